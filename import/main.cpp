// ReceiptImport: started by the host program as
//   ReceiptImport QuorinImporter <operator part 1> <operator part 2>
#include "App.h"
#include "CommandLine.h"
#include "ImportDataModule.h"
#include "MainWindow.h"
#include "ToolStartup.h"

using quorin::import::App;
using quorin::import::ImportDataModule;
using quorin::import::TfrmMain;

int main(int argc, char** argv) {
    ToolApplication app(argc, argv);
    // App is initialised from the executable's path before anything reads it. The application
    // name, the command-line check and the database settings all use its fields.
    App.initialiseImport(QCoreApplication::applicationFilePath());
    QCoreApplication::setApplicationName(App.ProductName + QStringLiteral("－数据导入工具"));
    startup::loadChineseUi(app);

    QStringList args = QCoreApplication::arguments();
    // The program path is dropped, so args holds only the arguments that follow it.
    args.removeFirst();
    if (!cmdline::checkImportCommandLine(args, cmdline::kImporterArg, App.Operator)) {
        startup::showWrongCommandLine();
        // Exit code 1 means a wrong command line; 2 below means the database could not be opened.
        return 1;
    }

    const DbSettings settings = DbSettings::load(App.AppPath);
    // The data module is declared before the window, so it outlives the window, which keeps a
    // reference to it.
    ImportDataModule frmDM(settings);
    if (!startup::openStartupDatabase(App, frmDM, settings))
        return 2;

    TfrmMain frmMain(frmDM);
    frmMain.showMaximized();
    return app.exec();
}
