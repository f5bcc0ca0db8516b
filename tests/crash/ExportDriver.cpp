// crash_export_driver <database> <folder> [kill switch options]
// One export run without a screen: every receipt the selection picks without
// criteria goes into a data file in <folder> with its manifest and is marked;
// every question is answered Yes. Exit status: 0 files written and receipts
// marked, 3 nothing left to export, 1 any other end (the boxes on stderr).
//
// crash_export_driver --settle <database> <folder>
// The export window's start-up check instead of a run (the journal's tables
// created first where missing): every cut-off run it finds is printed as
// "<verified|corrupt|missing|foreign> <data file>", every question answered
// Yes. Exit status 0, 1 on a database error.
#include "ExportDataModule.h"
#include "ExportRun.h"
#include "ExportSelection.h"
#include "InterruptedExport.h"
#include "KillSwitch.h"
#include "MessageBox.h"

#include <QCoreApplication>
#include <cstdio>

using namespace quorin::exporting;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool settle = args.removeAll(QStringLiteral("--settle")) > 0;
    KillSwitch killSwitch;
    if (!killSwitch.parse(args) || args.size() != 3) {
        std::fprintf(stderr, "usage: crash_export_driver <database> <folder> [--kill-on create|delete <regex> <n> "
                             "--watch <folder>...]\n");
        return 2;
    }
    if (!killSwitch.arm())
        return 2;
    msg::RecordingSink boxes; // answers Yes / Ok
    ExportDataModule dm{DbSettings{}};
    QString error;
    if (!dm.OpenDatabase(error, args[1], QString(), QString())) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return 1;
    }
    try {
        if (settle) {
            journal::ensureJournalTables(dm);
            for (const InterruptedExport& x : settleInterruptedExports(dm, boxes)) {
                const char* what = x.files == InterruptedFiles::Verified  ? "verified"
                                   : x.files == InterruptedFiles::Corrupt ? "corrupt"
                                   : x.files == InterruptedFiles::Missing ? "missing"
                                                                          : "foreign";
                std::printf("%s %s\n", what, x.entry.dataFile.toUtf8().constData());
            }
            return 0;
        }
        ExportSelection selection(dm, SelectionKind::Export);
        const SelectionResult selected = selection.select(QString());
        if (selected.rowCount == 0)
            return 3;
        ExportParams params;
        params.selection = &selection;
        params.folder = args[2];
        const RunResult r = RunExport(params);
        if (r.outcome == RunOutcome::Done)
            return 0;
        if (r.outcome == RunOutcome::NothingLeft)
            return 3;
        for (const auto& b : boxes.boxes)
            std::fprintf(stderr, "%s\n", b.text.toUtf8().constData());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
