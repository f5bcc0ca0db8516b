#pragma once
// The name fill-in of replaced receipt rows: the tax-type, taxpayer,
// economic-nature, tax-office and tax-item names taken from the code tables
// for a receipt key (CZRQ, QYNM, SBH, XH). One row at a time through the
// backend, or, on the native SQLite path, deferred: the keys of a
// transaction's replaced rows are remembered and filled in one update at its
// end, with copies of its records kept to take them again one by one should
// that update fail.
#include "ImportBackend.h"
#include "RecordSource.h"
#include "SqliteBackend.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

class DbError;

namespace quorin::import {

// The receipt key of a row being replaced: CZRQ, QYNM, SBH, XH as the
// record gives them (null where the mapping writes no such column).
using ReceiptKey = const std::string* [4];

// The first of the receipt keys (0..3) that is missing or empty after
// trimming, or -1.
int missingFillKey(const std::string* const values[4]);
// The error for a missing receipt key: "名称填充找不到收据的<name>值".
DbError missingFillKeyError(int k);

// The fill-in of one receipt row, keyed by the values trimmed. Throws
// DbError, also for a missing key.
void FillReceiptNames(Backend& backend, sql::Dialect dialect, const std::string* const values[4]);

// The fill-in deferred to the end of the transaction (native SQLite).
class DeferredFill {
public:
    explicit DeferredFill(sqlite3* db) : db_(db) {}
    DeferredFill(const DeferredFill&) = delete;
    DeferredFill& operator=(const DeferredFill&) = delete;

    // Makes the temporary key table and prepares the statements, once;
    // false when that fails (a code table is missing, say: the fill-in of
    // one row then reports it).
    bool prepare();
    // Remembers a replaced row's key, trimmed.
    void remember(const std::string* const values[4]);
    size_t pending() const { return count_; }
    // Forgets the remembered keys (their transaction is gone).
    void forget() { count_ = 0; }
    // Fills in the names of the remembered rows in one update; false, with
    // the keys still remembered, when a statement fails.
    bool flush();
    // Finalises the statements and drops the key table (the run's end).
    void release();

private:
    struct Statements {
        Stmt insertKey, update, clear;
    };
    sqlite3* db_;
    std::vector<std::array<std::string, 4>> keys_;
    size_t count_ = 0;
    std::unique_ptr<Statements> stmts_;
    bool tableMade_ = false;
};

// Copies of the records of the open transaction while its fill-in waits:
// attribute names and values, each ended by a zero byte.
class KeptRecords {
public:
    void clear() {
        text_.clear();
        ends_.clear();
    }
    size_t size() const { return ends_.size(); }
    void keep(const RecordBuffer& record);
    // Takes the kept records out and loads each into `record` in turn (its
    // names then point into this object) before calling `each`.
    template <class Each>
    void replay(RecordBuffer& record, Each each) {
        replaying_ = std::move(text_);
        const std::vector<size_t> ends = std::move(ends_);
        clear();
        size_t at = 0;
        for (size_t end : ends) {
            record.count = 0;
            while (at < end) {
                if (record.count == record.attrs.size())
                    record.attrs.emplace_back();
                auto& a = record.attrs[record.count++];
                a.first = reinterpret_cast<const xmlChar*>(replaying_.data() + at);
                at += std::strlen(replaying_.data() + at) + 1;
                a.second.assign(replaying_.data() + at);
                at += a.second.size() + 1;
            }
            each();
        }
    }

private:
    std::string text_;
    std::vector<size_t> ends_;
    std::string replaying_; // the records being taken again
};

} // namespace quorin::import
