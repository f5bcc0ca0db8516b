#pragma once
// The import tool's application context: filled by the start sequence and
// the wizard, read by the wizard (the run takes what it needs as
// ImportParams).
#include "AppContext.h"
#include "ImportStyle.h"

#include <QString>

namespace quorin::import {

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

// Reads the mapping file at `path` into App.ImportStyle (LoadImportStyle of
// ImportStyle.h, with its boxes through the message facade).
bool LoadImportStyle(const QString& path);

} // namespace quorin::import
