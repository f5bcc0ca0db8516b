// crash_import_driver <database> <data file> <mapping file> [kill switch options]
// One import run without a screen under the replace policy (delete, then
// import); every question is answered Yes. Exit status 0 when the run
// completed, 1 otherwise (the last box on stderr).
#include "DataModule.h"
#include "ImportEngine.h"
#include "ImportStyle.h"
#include "KillSwitch.h"
#include "MessageBox.h"

#include <QCoreApplication>
#include <cstdio>

using namespace quorin::import;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    KillSwitch killSwitch;
    if (!killSwitch.parse(args) || args.size() != 4) {
        std::fprintf(stderr, "usage: crash_import_driver <database> <data file> <mapping file> "
                             "[--kill-on create|delete <regex> <n> --watch <folder>...]\n");
        return 2;
    }
    msg::RecordingSink boxes; // answers Yes / Ok
    TImportStyle style;
    if (!LoadImportStyle(args[3], style)) {
        std::fprintf(stderr, "cannot read the mapping file\n");
        return 2;
    }
    if (!killSwitch.arm())
        return 2;
    DataModule dm{DbSettings{}};
    QString error;
    if (!dm.OpenDatabase(error, args[1], QString(), QString())) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return 1;
    }
    NullImportProgress progress;
    const ImportOutcome o = runImport(dm, {args[2], &style, true, false}, progress, boxes);
    if (o.kind == ImportOutcome::Completed)
        return 0;
    std::fprintf(stderr, "%s\n", boxes.boxes.isEmpty() ? "?" : boxes.boxes.last().text.toUtf8().constData());
    return 1;
}
