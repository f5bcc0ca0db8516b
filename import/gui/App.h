#pragma once
// The import tool's application context.
#include "AppContext.h"

#include <QStringList>
#include <vector>

struct TImportStyle {
    QString FileName; // AppPath + "ImportStyle.imp"
    QStringList LocalTables;
    QStringList ServerTables;
    std::vector<QStringList> LocalFields;
    std::vector<QStringList> ServerFields;
    std::vector<QStringList> KeyFieldNames;
    std::vector<QStringList> KeyFieldTypes;
    std::vector<QStringList> KeyFieldTexts;
};

struct TDataXMLFile {
    QString FullName;
    QString FileName;
    QString BaseName;
};

struct TApp : TAppBase {
    TImportStyle ImportStyle;
    TDataXMLFile DataXMLFile;
    QString CRCFileName;

    // Unit start-up of the import tool.
    void initialiseImport(const QString& programFile);
};

extern TApp App;

// Empties every list of App.ImportStyle.
void FreeImportStyle();
