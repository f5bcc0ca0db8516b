#include "ExportSelection.h"

#include "ExportDb.h"
#include "ExportSql.h"
#include "MessageBox.h"
#include "Public.h"

#include <QSqlRecord>
#include <sqlite3.h>

namespace {
QString pickOf(SelectionKind kind) {
    return kind == SelectionKind::Export ? QStringLiteral("ExportPick") : QStringLiteral("CancelPick");
}
} // namespace

ExportSelection::ExportSelection(ExportDataModule& dm, SelectionKind kind) : dm_(dm), kind_(kind) {}

ExportSelection::~ExportSelection() = default;

void ExportSelection::close() {
    open_ = false;
    result_ = SelectionResult{};
    summary_ = ExportSummary{};
    stamp_ = Stamp{};
    pinned_ = 0;
    oneRowEach_ = false;
}

ExportSelection::Stamp ExportSelection::stamp() {
    Stamp s;
    sqlite3* h = exportdb::sqliteHandle(dm_);
    if (!h)
        return s;
    QSqlQuery q = exportdb::exec(dm_, QStringLiteral("Pragma data_version"));
    if (!q.next())
        return s;
    s.dataVersion = q.value(0).toLongLong();
    s.totalChanges = sqlite3_total_changes64(h);
    s.valid = true;
    return s;
}

bool ExportSelection::UnchangedSummary(ExportSummary* summary) {
    if (!open_ || !stamp_.valid)
        return false;
    const Stamp now = stamp();
    if (!now.valid || now.dataVersion != stamp_.dataVersion || now.totalChanges != stamp_.totalChanges)
        return false;
    *summary = summary_;
    return true;
}

SelectionResult ExportSelection::Select(const QString& criteriaText) {
    close();
    const sql::Dialect d = dm_.dialect();
    const QString criteria = criteriaText.trimmed();
    const QString suffix = pub::IfThen(!criteria.isEmpty(), QStringLiteral(" And ") + criteria);
    const bool exporting = kind_ == SelectionKind::Export;
    condition_ = exporting ? sql::exportCondition(suffix) : sql::cancelCondition(suffix);
    const QString statement =
        exporting ? sql::exportSelectStatement(d, suffix) : sql::cancelSelectStatement(d, suffix);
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
        exportdb::Transaction txn(dm_, sql::beginRead(d));
        exportdb::exec(dm_, sql::clearPickTable(d, pick)).finish();
        exportdb::exec(dm_, sql::fillPickTable(d, pick, statement)).finish();
        QSqlQuery q = exportdb::exec(dm_, sql::pickTotals(d, pick, condition_));
        if (q.next()) {
            result.rowCount = q.value(0).toLongLong();
            result.dkseSum = q.value(1).toDouble();
            summary.count = result.rowCount;
            summary.earliest = q.value(2).isNull() ? QString() : q.value(2).toString();
            summary.latest = q.value(3).isNull() ? QString() : q.value(3).toString();
            oneRowEach = q.value(4).toLongLong() <= 1;
            pinned = q.value(5).toLongLong();
        }
        q.finish();
        stamp = this->stamp();
        txn.commit();
    }

    if (result.rowCount <= 0) {
        msg::show(msg::kNotice,
                  exporting ? QStringLiteral("没有可供导出的数据！") : QStringLiteral("没有可供取消导出的数据！"),
                  msg::Icon::Warning);
        return result;
    }
    result_ = result;
    summary_ = summary;
    stamp_ = stamp;
    pinned_ = pinned;
    oneRowEach_ = oneRowEach;
    open_ = true;
    withoutCriteria_ = criteria.isEmpty();
    return result;
}

const QStringList& ExportSelection::PreviewColumns() {
    static const QStringList columns{QStringLiteral("RecordId"), QStringLiteral("PZMC"),  QStringLiteral("ZGMC"),
                                     QStringLiteral("SPH"),      QStringLiteral("XH"),    QStringLiteral("SZMC"),
                                     QStringLiteral("SMMC"),     QStringLiteral("NSRSBH"), QStringLiteral("NSRMC"),
                                     QStringLiteral("CZRQ"),     QStringLiteral("DKSE"),  QStringLiteral("ZT")};
    return columns;
}

QString ExportSelection::PinTable() const { return pickOf(kind_); }

QString ExportSelection::UnchangedRowsStatement() {
    ExportSummary unused;
    if (kind_ != SelectionKind::Export || !oneRowEach_ || !UnchangedSummary(&unused))
        return QString();
    return sql::pinnedDataFileRows(dm_.dialect(), pickOf(kind_));
}

QString ExportSelection::PinnedSource() const {
    return sql::pinnedSource(dm_.dialect(), pickOf(kind_), condition_);
}

QString ExportSelection::PreviewStatement() const { return sql::previewRows(PinnedSource()); }

QVector<QVariantList> ExportSelection::FetchPreviewPage(qint64 afterRecordId, int limit) {
    QVector<QVariantList> rows;
    if (!open_ || limit <= 0)
        return rows;
    QSqlQuery q = exportdb::exec(dm_, sql::previewPage(PinnedSource(), afterRecordId, limit));
    const int columns = int(PreviewColumns().size());
    while (q.next()) {
        QVariantList row;
        row.reserve(columns);
        for (int i = 0; i < columns; ++i)
            row.append(q.value(i));
        rows.append(std::move(row));
    }
    return rows;
}

QVector<QVariantList> ExportSelection::FetchPreviewPageAt(qint64 offset, int limit) {
    if (!open_ || limit <= 0 || offset < 0)
        return {};
    if (offset == 0)
        return FetchPreviewPage(-1, limit);
    QSqlQuery q = exportdb::exec(dm_, sql::pinnedIdAt(dm_.dialect(), pickOf(kind_), offset));
    if (!q.next())
        return {};
    const qint64 first = q.value(0).toLongLong();
    q.finish();
    return FetchPreviewPage(first - 1, limit);
}
