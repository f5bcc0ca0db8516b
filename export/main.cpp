// ReceiptExport: started by the host program as
//   ReceiptExport QuorinExporter <operator part 1> <operator part 2> <mode>
#include "App.h"
#include "CommandLine.h"
#include "ExportDataModule.h"
#include "MainWindow.h"
#include "ToolStartup.h"

using quorin::exporting::App;

int main(int argc, char** argv) {
    ToolApplication app(argc, argv);
    App.initialise(QCoreApplication::applicationFilePath(), QStringLiteral("16"));
    QCoreApplication::setApplicationName(quorin::exporting::kExportAppTitle);
    startup::loadChineseUi(app);

    QStringList args = QCoreApplication::arguments();
    // The first argument is the program's own path; removing it leaves the two operator parts and
    // the mode for the command-line check.
    args.removeFirst();
    try {
        // Exit code 1 covers both a command line that fails the check and a conversion error
        // thrown while reading it; code 2 is returned when the start-up database does not open.
        if (!cmdline::checkExportCommandLine(args, App.Operator, App.Mode)) {
            startup::showWrongCommandLine();
            return 1;
        }
    } catch (const cmdline::ConversionError& e) {
        quorin::gui::showException(e);
        return 1;
    }
    App.ProductName = kProductName;
    App.ToolName = quorin::exporting::exportToolName(App.Mode);
    App.buildCaption();

    const DbSettings settings = DbSettings::load(App.AppPath);
    quorin::exporting::ExportDataModule frmDM(settings);
    if (!startup::openStartupDatabase(App, frmDM, settings))
        return 2;

    quorin::exporting::TfrmMain frmMain(frmDM);
    // Exports cut off in an earlier start are settled before the main window is shown and before
    // the event loop starts.
    frmMain.SettleInterruptedExports();
    frmMain.show();
    return app.exec();
}
