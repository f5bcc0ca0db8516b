#pragma once
// The report of a pre-check, or of an import that stopped at an error: the
// tallies of the file's tables and its failing records, as a run tells them
// (ReportSink), and the CSV file the operator saves.
//
// Memory stays flat however many records fail: the report keeps the tallies
// (one per table), the first `keep` failures for the window and a count;
// every failure goes as a CSV row to a temporary spool file as it comes,
// and saving copies that file into the report.
//
// The CSV file: UTF-8 with a byte order mark (spreadsheet programs then read
// the Chinese as it is), CRLF after every row, RFC 4180 quoting (a field
// holding a comma, a quote or a line break is quoted, its quotes doubled;
// a line break inside a text is written as CRLF). Three parts, an empty row
// between them:
//   the heading, two columns:  报告 | 数据文件 | 处理方式 | 结果, and the value;
//   the tables:   表名,本地表,文件中记录,新增,已存在（放弃导入|删除后导入）,失败,说明
//                 one row per server table and local table (the elements of one
//                 table in the file added up), then 合计; 说明 holds the question
//                 the import asks about a table it passes over;
//   the failures: 表名,本地表,记录序号,结果,关键字,原因
//                 one row per failing record in file order: its number in the
//                 whole file (from 1), 失败, its key fields as "name:value"
//                 joined by "; ", and the error's text.
// Written through the durable writer: a temporary file beside the target,
// synced, renamed over it, the folder synced; every step checked.
#include "ImportEngine.h"
#include "ImportReport.h"

#include <QString>
#include <QTemporaryFile>
#include <memory>
#include <vector>

namespace quorin::import {

class CheckReport : public ReportSink {
public:
    enum class Kind { PreCheck, Import };
    explicit CheckReport(size_t keep = 200) : keep_(keep) {}

    // Starts the report of a run, dropping the one before. False with
    // `error` set when the spool file cannot be made.
    bool start(Kind kind, const QString& dataFile, bool afterDelete, QString* error);
    // The run has ended so: its one-line result.
    void finish(const ImportOutcome& outcome);

    void tableDone(const TableTally& tally) override;
    void recordFailed(const RecordFailure& failure) override;

    bool started() const { return spool_ != nullptr; }
    Kind kind() const { return kind_; }
    bool afterDelete() const { return afterDelete_; }
    // The tables, in the order of their first element in the file.
    const std::vector<TableTally>& tables() const { return tables_; }
    // The sums over the tables (serverTable "合计").
    TableTally totals() const;
    const std::vector<RecordFailure>& firstFailures() const { return first_; }
    std::int64_t failureCount() const { return failures_; }
    // "预检完成：..." or how the import ended.
    const QString& result() const { return result_; }

    // The report as CSV at `path`. False with the operator's text in `error`
    // (nothing under `path` changed, or, where only the folder sync failed,
    // the new file stands).
    bool saveCsv(const QString& path, QString* error);

    // Header of the existing-rows column under a policy.
    static QString existingHeader(bool afterDelete);

private:
    size_t keep_;
    Kind kind_ = Kind::PreCheck;
    QString dataFile_;
    bool afterDelete_ = false;
    QString result_;
    std::vector<TableTally> tables_;
    std::vector<RecordFailure> first_;
    std::int64_t failures_ = 0;
    std::unique_ptr<QTemporaryFile> spool_;
    QString spoolError_; // the first failed write to the spool file
};

// One CSV row (RFC 4180 fields joined by commas, CRLF at its end), UTF-8.
QByteArray csvRow(const QStringList& fields);

} // namespace quorin::import
