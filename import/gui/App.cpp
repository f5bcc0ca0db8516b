/*
 * Defines the single TApp instance, resets its import state at start-up, and points the style load
 * and free helpers at App.ImportStyle.
 */
#include "App.h"

namespace quorin::import {

TApp App;

void TApp::initialiseImport(const QString& programFile) {
    initialise(programFile, QStringLiteral("19"));
    ProductName = kProductName;
    ToolName = QStringLiteral("数据导入工具");
    buildCaption();
    ImportStyle = TImportStyle{};
    // AppPath is joined directly, with no separator added between it and the file name.
    ImportStyle.FileName = AppPath + QStringLiteral("ImportStyle.imp");
    DataXMLFile = TDataXMLFile{};
    CRCFileName.clear();
}

void FreeImportStyle() { freeStyle(App.ImportStyle); }

bool LoadImportStyle(const QString& path) { return LoadImportStyle(path, App.ImportStyle); }

} // namespace quorin::import
