#pragma once
// What a run tells about each table of the data file and each record that
// failed: the pre-check tells it for every record of the file, an import up
// to the record that stopped it. The run hands it to a ReportSink as it
// goes, so that nothing of it has to stay in memory.
#include <QString>
#include <cstdint>

namespace quorin::import {

// One table element of the data file, at its end (or where the run ended).
struct TableTally {
    enum class State {
        Taken,       // mapped onto a local table that exists
        Unmapped,    // no local table in the mapping: the run asks whether to go on
        LocalMissing // the mapped local table does not exist: the run asks whether to go on
    };
    QString serverTable; // TableName as the file gives it
    QString localTable;  // catalogue spelling when found, else the mapping's name (empty: none)
    State state = State::Taken;
    // For Unmapped and LocalMissing: the question the import asks there.
    QString question;
    std::int64_t records = 0; // records of the element in the file
    std::int64_t added = 0;   // written as new rows
    // Whose key found a row: given up, or (delete-then-import) replacing the
    // first row found. Keyless entries: a table that held rows gives up
    // every record under the give-up policy; under delete-then-import its
    // rows are deleted and every record counts as added. Staged batches on
    // PostgreSQL under delete-then-import do not tell replaced rows from
    // new ones: all their records count as added.
    std::int64_t existing = 0;
    std::int64_t failed = 0; // records that fail (an import stops at the first)
};

// A record that fails, as the import's box would tell it:
//   "数据导入遇到错误：\r" + keys + reason
struct RecordFailure {
    QString serverTable;
    QString localTable;
    std::int64_t recordNumber = 0; // position in the whole file, from 1 (0: not at a record)
    QString keys;                  // "name:value\r" per key field of the entry
    QString reason;                // the error's own text
    QString text() const { return QStringLiteral("数据导入遇到错误：\r") + keys + reason; }
};

class ReportSink {
public:
    virtual ~ReportSink() = default;
    virtual void tableDone(const TableTally& tally) = 0;
    virtual void recordFailed(const RecordFailure& failure) = 0;
};

} // namespace quorin::import
