// export_run_bench <database> <folder>: one export run without criteria on
// the database (which it changes: the receipts become exported), answering
// every question with Yes. Prints the counts on one line.
// export_run_bench --sql: the selection statement, for the reference run.
// The database settings come from DbSettings::load (QUORIN_DB_DRIVER=QPSQL,
// QUORIN_DB_HOST, ... for a PostgreSQL server; <database> is then its name),
// and --sql prints the statement in that database's dialect (run-pg.sh).
#include "ExportDataModule.h"
#include "ExportRun.h"
#include "ExportSelection.h"
#include "ExportSql.h"
#include "MessageBox.h"

#include "CrcManifest.h"
#include "DataFileWriter.h"
#include "ExportDb.h"
#include "ExportMarking.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <cstdio>
#include <ctime>

using namespace quorin::exporting;

// The run's steps one by one with their times (diagnostics: --phases).
int phases(ExportDataModule& dm, const QString& folder) {
    QElapsedTimer t;
    t.start();
    std::clock_t cpu = std::clock();
    auto lap = [&](const char* what) {
        const std::clock_t now = std::clock();
        std::fprintf(stderr, "%-10s %7.3f s elapsed %7.3f s cpu\n", what, t.nsecsElapsed() / 1e9,
                     double(now - cpu) / CLOCKS_PER_SEC);
        t.restart();
        cpu = now;
    };
    ExportSelection selection(dm, SelectionKind::Export);
    selection.select(QString());
    lap("select");
    QDir().mkpath(folder);
    exportdb::Transaction writing(dm, sql::beginWrite(dm.dialect()));
    dm.ReadQyId();
    ExportSummary summary;
    const bool unchanged = selection.unchangedSummary(&summary);
    datafile::WriteRequest request;
    request.dataPath = folder + QStringLiteral("/data.xml");
    request.manifestPath = folder + QStringLiteral("/dataCRC.xml");
    request.rowsStatement = selection.unchangedRowsStatement();
    if (!unchanged || request.rowsStatement.isEmpty()) {
        std::fprintf(stderr, "the database changed since the selection\n");
        return 1;
    }
    lap("summary");
    const datafile::WriteResult w = datafile::WriteDataFile(dm, request, summary.count);
    lap("write");
    QString error;
    manifest::WriteCRCFile(request.dataPath, w.crc, request.manifestPath, &error);
    lap("manifest");
    if (qEnvironmentVariableIsSet("MARK_CACHE"))
        exportdb::exec(dm, sql::setCacheSize(qEnvironmentVariable("MARK_CACHE").toLongLong())).finish();
    markPinned(dm, selection.pinTable());
    lap("mark");
    writing.commit();
    lap("commit");
    return w.ok ? 0 : 1;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const DbSettings settings = DbSettings::load(QDir::currentPath());
    if (args.size() == 2 && args[1] == QLatin1String("--sql")) {
        std::printf("%s\n",
                    sql::exportSelectStatement(sql::dialectOf(settings.driver), QString()).toUtf8().constData());
        return 0;
    }
    if (args.size() != 3 && !(args.size() == 4 && args[3] == QLatin1String("--phases"))) {
        std::fprintf(stderr, "usage: export_run_bench <database> <folder> | --sql\n");
        return 2;
    }
    msg::RecordingSink boxes; // answers Yes / Ok
    ExportDataModule dm{settings};
    QString error;
    if (!dm.OpenDatabase(error, args[1], settings.user, settings.password)) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return 1;
    }
    try {
        if (args.size() == 4)
            return phases(dm, args[2]);
        ExportSelection selection(dm, SelectionKind::Export);
        const SelectionResult selected = selection.select(QString());
        ExportParams params;
        params.selection = &selection;
        params.folder = args[2];
        const RunResult r = RunExport(params);
        std::printf("selected=%lld written=%lld marked=%lld outcome=%d\n", (long long)selected.rowCount,
                    (long long)r.written, (long long)r.marked, int(r.outcome));
        if (r.outcome != RunOutcome::Done) {
            for (const auto& b : boxes.boxes)
                std::fprintf(stderr, "%s\n", b.text.toUtf8().constData());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
