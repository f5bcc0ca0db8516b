#pragma once
// Records in batches on PostgreSQL: the records of a batch go to a temporary
// stage with COPY (through libpq, on the QtSql connection's own PGconn, in
// its transaction), and the batch is applied to the local table with a few
// statements over the stage, giving what the records' own statements one at
// a time would give:
//   give up       insert the records whose key finds no row;
//   delete, then  delete the row each key finds, insert every record, fill in
//   import        the names of the replaced receipt rows in one update.
// Records that could see what an earlier record of the batch wrote (its key
// equals the earlier one's, or the key or receipt key of the row the earlier
// one wrote) start a new group, applied after the groups before it. A batch
// whose statements the database refuses, or where a key finds more than one
// row (which one goes is the look-up's choice), is taken back to its
// savepoint and left to the records' own statements.
#include "ImportValues.h"
#include "TablePlan.h"

#include <cstdint>
#include <future>
#include <string>

struct pg_conn;

namespace quorin::import {

class StagedBatch {
public:
    explicit StagedBatch(pg_conn* conn) : conn_(conn) {}
    StagedBatch(const StagedBatch&) = delete;
    StagedBatch& operator=(const StagedBatch&) = delete;

    // Appends a record: its key values, its insert values and, where a
    // fill-in follows a replacement, its receipt key (trimmed). False, with
    // nothing appended, when a value would not enter the stage as the
    // record's own statements would take it.
    bool add(const TablePlan& plan, const std::vector<Bound>& keys, const std::vector<Bound>& values,
             const std::string_view* receiptKey);
    size_t size() const { return count_; }
    size_t bytes() const { return rows_.size(); }
    void clear() {
        rows_.clear();
        count_ = 0;
    }

    struct Result {
        bool applied = false;     // false: taken back, nothing of the batch is written
        std::int64_t written = 0; // records inserted or replaced
    };
    // Applies the batch to the plan's table inside a savepoint of the open
    // transaction. `write`: for an entry without key fields, whether its
    // records are written (decided for the table). Throws DbError when the
    // connection is lost.
    Result apply(const TablePlan& plan, bool afterDelete, bool write) {
        start(plan, afterDelete, write);
        return finish();
    }
    // The same in two steps: start() sends the batch from a thread of its
    // own and leaves an empty one to fill meanwhile; until finish() has
    // returned (or thrown), nothing else may use the connection, and the
    // plan must stay.
    void start(const TablePlan& plan, bool afterDelete, bool write);
    bool running() const { return running_.valid(); }
    Result finish() { return running_.get(); }

    // The open transaction ended (its stage went with it).
    void transactionEnded() { stageMade_ = false; }

private:
    Result applySent(const TablePlan& plan, bool afterDelete, bool write);
    bool applyGroups(const TablePlan& plan, bool afterDelete, std::int64_t& written);

    pg_conn* conn_;
    std::string rows_; // COPY text of the batch being filled
    size_t count_ = 0;
    // The batch started, while it is applied.
    std::string sent_;
    size_t sentCount_ = 0;
    std::future<Result> running_;
    bool stageMade_ = false;
};

} // namespace quorin::import
