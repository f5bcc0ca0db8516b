/*
 * Builds and keeps the export and cancellation selections. select and selectExportFile build a
 * statement and a condition and hand them to pin, which fills the kind's pick table with the
 * qualifying RecordIds and reads the count, DKSE sum, dates, rows per receipt and pinned count in
 * one read transaction. The results are stored only when rows were found, and close clears them. A
 * stamp taken in that transaction lets unchangedSummary and unchangedRowsStatement reuse the
 * stored results while the database has not moved. Preview pages are read by RecordId over
 * pinnedSource.
 */
#include "ExportSelection.h"

#include "ExportDb.h"
#include "ExportSql.h"
#include "JournalReadSql.h"
#include "Prompts.h"
#include "Public.h"

#include <QSqlRecord>
#include <sqlite3.h>

namespace quorin::exporting {

namespace {
// Each kind has its own pick table base name, so an export and a cancellation selection on one
// connection keep separate pinned ids.
QString pickOf(SelectionKind kind) {
    return kind == SelectionKind::Export ? QStringLiteral("ExportPick") : QStringLiteral("CancelPick");
}
} // namespace

ExportSelection::ExportSelection(ExportDataModule& dm, SelectionKind kind) : dm_(dm), kind_(kind) {}

ExportSelection::~ExportSelection() = default;

// Leaves condition_, withoutCriteria_ and the pick table's rows as they are; only the stored
// results and the export file are dropped.
void ExportSelection::close() {
    open_ = false;
    result_ = SelectionResult{};
    summary_ = ExportSummary{};
    stamp_ = Stamp{};
    pinned_ = 0;
    oneRowEach_ = false;
    exportFile_.reset();
}

// Without a native SQLite handle, or when the version query gives no row, the stamp stays invalid,
// so no reuse is ever offered.
ExportSelection::Stamp ExportSelection::stamp() {
    Stamp s;
    sqlite3* h = exportdb::sqliteHandle(dm_);
    if (!h)
        return s;
    QSqlQuery q = exportdb::exec(dm_, sql::dataVersion());
    if (!q.next())
        return s;
    s.dataVersion = q.value(0).toLongLong();
    s.totalChanges = sqlite3_total_changes64(h);
    s.valid = true;
    return s;
}

// Both values must match: the data version moves when another connection commits, and the total
// change count moves when this connection changes rows.
bool ExportSelection::unchangedSummary(ExportSummary* summary) {
    if (!open_ || !stamp_.valid)
        return false;
    const Stamp now = stamp();
    if (!now.valid || now.dataVersion != stamp_.dataVersion || now.totalChanges != stamp_.totalChanges)
        return false;
    *summary = summary_;
    return true;
}

SelectionResult ExportSelection::select(const QString& criteriaText, msg::MessageSink& sink) {
    close();
    const sql::Dialect d = dm_.dialect();
    const QString criteria = criteriaText.trimmed();
    // The " And " clause is built only for non-empty trimmed criteria, and that emptiness becomes
    // withoutCriteria.
    const QString suffix = pub::IfThen(!criteria.isEmpty(), QStringLiteral(" And ") + criteria);
    const bool exporting = kind_ == SelectionKind::Export;
    return pin(exporting ? sql::exportSelectStatement(d, suffix) : sql::cancelSelectStatement(d, suffix),
               exporting ? sql::exportCondition(suffix) : sql::cancelCondition(suffix), criteria.isEmpty(), sink);
}

SelectionResult ExportSelection::selectExportFile(const ExportFileRef& file, msg::MessageSink& sink) {
    close();
    // The cancellation's own rules (void receipts stay exported) over the
    // entry's receipts.
    const QString suffix = QStringLiteral(" And ") + sql::journalReceiptsCriteria(file.journalId);
    const SelectionResult result =
        pin(sql::cancelSelectStatement(dm_.dialect(), suffix), sql::cancelCondition(suffix), false, sink);
    // close() at the start cleared exportFile_, so only a selection that found rows gets the file.
    if (open_)
        exportFile_ = file;
    return result;
}

SelectionResult ExportSelection::pin(const QString& statement, const QString& condition, bool withoutCriteria,
                                     msg::MessageSink& sink) {
    const sql::Dialect d = dm_.dialect();
    const bool exporting = kind_ == SelectionKind::Export;
    // Set before anything can throw or find nothing, so condition() reflects the last attempt.
    condition_ = condition;
    const QString pick = pickOf(kind_);

    SelectionResult result;
    ExportSummary summary;
    Stamp stamp;
    qint64 pinned = 0;
    bool oneRowEach = false;
    {
        // The ids are pinned and counted in one transaction, so the footer
        // describes exactly the pinned rows.
        exportdb::exec(dm_, sql::createPickTable(d, pick)).finish();
        if (d == sql::Dialect::Postgres)
            for (const QString& step : sql::emptyPickTable(pick))
                exportdb::exec(dm_, step).finish();
        exportdb::Transaction txn(dm_, sql::beginRead(d));
        if (d != sql::Dialect::Postgres)
            exportdb::exec(dm_, sql::clearPickTable(d, pick)).finish();
        // PostgreSQL pins and totals the selection's rows in one pass.
        if (d != sql::Dialect::Postgres)
            exportdb::exec(dm_, sql::fillPickTable(d, pick, statement)).finish();
        // The non-PostgreSQL totals read the pick table under the condition, so they count the
        // rows just pinned.
        QSqlQuery q = exportdb::exec(dm_, d == sql::Dialect::Postgres ? sql::pinAndTotal(pick, statement)
                                                                      : sql::pickTotals(d, pick, condition_));
        if (q.next()) {
            result.rowCount = q.value(0).toLongLong();
            result.dkseSum = q.value(1).toDouble();
            summary.count = result.rowCount;
            summary.earliest = q.value(2).isNull() ? QString() : q.value(2).toString();
            summary.latest = q.value(3).isNull() ? QString() : q.value(3).toString();
            // Column 4 at most 1 means each pinned receipt gave one row, which
            // unchangedRowsStatement requires.
            oneRowEach = q.value(4).toLongLong() <= 1;
            pinned = q.value(5).toLongLong();
        }
        q.finish();
        // Taken inside the transaction after the reads, so the stamp matches the snapshot the
        // totals describe.
        stamp = this->stamp();
        txn.commit();
    }
    // On PostgreSQL the pick table is indexed and analyzed only after the commit, for the later
    // preview and run reads.
    if (d == sql::Dialect::Postgres) {
        exportdb::exec(dm_, sql::indexPickTable(pick)).finish();
        exportdb::exec(dm_, sql::analyzeTable(sql::pickTableName(d, pick))).finish();
    }

    // The selection stays closed and withoutCriteria_ keeps its earlier value.
    if (result.rowCount <= 0) {
        warn(sink, exporting ? QStringLiteral("没有可供导出的数据！") : QStringLiteral("没有可供取消导出的数据！"));
        return result;
    }
    result_ = result;
    summary_ = summary;
    stamp_ = stamp;
    pinned_ = pinned;
    oneRowEach_ = oneRowEach;
    open_ = true;
    withoutCriteria_ = withoutCriteria;
    return result;
}

const QStringList& ExportSelection::previewColumns() {
    static const QStringList columns{QStringLiteral("RecordId"), QStringLiteral("PZMC"),   QStringLiteral("ZGMC"),
                                     QStringLiteral("SPH"),      QStringLiteral("XH"),     QStringLiteral("SZMC"),
                                     QStringLiteral("SMMC"),     QStringLiteral("NSRSBH"), QStringLiteral("NSRMC"),
                                     QStringLiteral("CZRQ"),     QStringLiteral("DKSE"),   QStringLiteral("ZT")};
    return columns;
}

QString ExportSelection::pinTable() const { return pickOf(kind_); }

// Empty unless this is an export selection whose receipts each gave one row and whose stamp still
// matches. The run then falls back to pinnedSource.
QString ExportSelection::unchangedRowsStatement() {
    ExportSummary unused;
    if (kind_ != SelectionKind::Export || !oneRowEach_ || !unchangedSummary(&unused))
        return QString();
    return sql::pinnedDataFileRows(dm_.dialect(), pickOf(kind_));
}

QString ExportSelection::pinnedSource() const { return sql::pinnedSource(dm_.dialect(), pickOf(kind_), condition_); }

// Keyset paging: the first page passes -1, and each next page passes the last RecordId shown.
QVector<QVariantList> ExportSelection::fetchPreviewPage(qint64 afterRecordId, int limit) {
    QVector<QVariantList> rows;
    if (!open_ || limit <= 0)
        return rows;
    QSqlQuery q = exportdb::exec(dm_, sql::previewPage(pinnedSource(), afterRecordId, limit));
    const int columns = int(previewColumns().size());
    while (q.next()) {
        QVariantList row;
        row.reserve(columns);
        for (int i = 0; i < columns; ++i)
            row.append(q.value(i));
        rows.append(std::move(row));
    }
    return rows;
}

// Example: offset 200 finds the pinned RecordId there, say 517, then fetches after 516 so that row
// is included. An offset past the pinned set gives no rows.
QVector<QVariantList> ExportSelection::fetchPreviewPageAt(qint64 offset, int limit) {
    if (!open_ || limit <= 0 || offset < 0)
        return {};
    if (offset == 0)
        return fetchPreviewPage(-1, limit);
    QSqlQuery q = exportdb::exec(dm_, sql::pinnedIdAt(dm_.dialect(), pickOf(kind_), offset));
    if (!q.next())
        return {};
    const qint64 first = q.value(0).toLongLong();
    q.finish();
    return fetchPreviewPage(first - 1, limit);
}

} // namespace quorin::exporting
