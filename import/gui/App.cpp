#include "App.h"

TApp App;

void TApp::initialiseImport(const QString& programFile) {
    initialise(programFile, QStringLiteral("19"));
    ProductName = kProductName;
    ToolName = QStringLiteral("数据导入工具");
    buildCaption();
    ImportStyle = TImportStyle{};
    ImportStyle.FileName = AppPath + QStringLiteral("ImportStyle.imp");
    DataXMLFile = TDataXMLFile{};
    CRCFileName.clear();
}

void FreeImportStyle() {
    TImportStyle& s = App.ImportStyle;
    s.LocalTables.clear();
    s.ServerTables.clear();
    s.LocalFields.clear();
    s.ServerFields.clear();
    s.KeyFieldNames.clear();
    s.KeyFieldTypes.clear();
    s.KeyFieldTexts.clear();
}
