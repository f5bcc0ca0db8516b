/*
 * The main window keeps the data module by reference and takes its title from App.Caption.
 */
#include "MainWindow.h"
#include "App.h"

TfrmMain::TfrmMain(ImportDataModule& dm, QWidget* parent) : QWidget(parent), dm_(dm) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(App.Caption);
}
