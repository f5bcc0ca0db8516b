/*
 * Stores the data module, then names, titles and fixes the export window's size.
 */
#include "MainWindow.h"
#include "App.h"

TfrmMain::TfrmMain(ExportDataModule& dm, QWidget* parent) : QWidget(parent), dm_(dm) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(App.Caption);
    setFixedSize(695, 506);
}
