#include "ExportFileName.h"

#include <QFileInfo>

#include "ExportDb.h"
#include "ExportSql.h"

namespace quorin::exporting {

namespace {

// Opens a statement of the file name on queryCommon as ExecQuery does, except
// that a transaction the run holds (`within`) is rolled back before the box
// "执行查询出错:" is shown: no box waits while the database is held. After a
// failure the query is closed, so reading its fields fails like a missing
// field and the run stops with the application's error box. Its statements
// give one row each: they are not counted first.
void openNameQuery(ExportDataModule& dm, const QString& statement, exportdb::Transaction* within,
                   msg::MessageSink& sink) {
    QString error;
    if (dm.tryExecQuery(dm.queryCommon, statement, &error, false))
        return;
    if (within)
        within->rollback();
    DataModule::showQueryError(error, sink);
}

struct QueryCloser {
    DbQuery& query;
    ~QueryCloser() { query.close(); }
};

QString dateField(DbQuery& query, const QString& name) {
    const QVariant v = query.field(name);
    return v.isNull() ? QString() : v.toString();
}

QString readDate(ExportDataModule& dm, const QString& statement, const QString& field) {
    openNameQuery(dm, statement, nullptr, msg::sink());
    QueryCloser closer{dm.queryCommon};
    return dateField(dm.queryCommon, field);
}

} // namespace

ExportSummary readExportSummary(ExportDataModule& dm, const QString& source, exportdb::Transaction* within,
                                msg::MessageSink& sink) {
    openNameQuery(dm, sql::exportSummary(dm.dialect(), source), within, sink);
    QueryCloser closer{dm.queryCommon};
    ExportSummary s;
    s.earliest = dateField(dm.queryCommon, QStringLiteral("MinKPRQ"));
    s.latest = dateField(dm.queryCommon, QStringLiteral("MaxKPRQ"));
    s.count = dm.queryCommon.field(QStringLiteral("myCount")).toLongLong();
    return s;
}

// ReadEarliestDate, ReadLatestDate and MakeDataFileName are kept for callers
// and tests; the run reads the dates with readExportSummary and names the file
// with dataFileName (ExportRun.cpp, its plan).
QString ReadEarliestDate(ExportDataModule& dm, const QString& source) {
    return readDate(dm, sql::earliestDate(dm.dialect(), source), QStringLiteral("MinKPRQ"));
}

QString ReadLatestDate(ExportDataModule& dm, const QString& source) {
    return readDate(dm, sql::latestDate(dm.dialect(), source), QStringLiteral("MaxKPRQ"));
}

QString dataFileName(const QString& qyId, const QString& earliest, const QString& latest) {
    return QStringLiteral("VTKD_") + qyId + QStringLiteral("_") + earliest + QStringLiteral("_") + latest +
           QStringLiteral(".xml");
}

bool isSafeQyId(const QString& qyId) {
    return !qyId.contains(QLatin1Char('/')) && !qyId.contains(QLatin1Char('\\')) &&
           !qyId.contains(QStringLiteral("..")) && !qyId.contains(QChar(0));
}

// Kept for callers and tests (see ReadEarliestDate above).
QString MakeDataFileName(ExportDataModule& dm, const ExportSummary& summary, QString* qyIdOut) {
    const QString qyId = dm.ReadQyId();
    if (qyIdOut)
        *qyIdOut = qyId;
    return dataFileName(qyId, summary.earliest, summary.latest);
}

QString stagingPathFor(const QString& path) {
    const QFileInfo info(path);
    return info.path() + QStringLiteral("/.") + info.fileName();
}

} // namespace quorin::exporting
