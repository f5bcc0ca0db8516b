#pragma once
// Reading the import mapping file "ImportStyle.imp" into TImportStyle.
#include "App.h"

#include <QString>

// Reads the mapping file at `path` into `style` (App.ImportStyle by default).
// True when the whole file was read. Otherwise one warning box titled
// "系统提示：" has been shown through the message facade and the result is
// false; a read that failed after the structure checks leaves a partial
// mapping (the caller stays on the file step, so it is never used).
// Every key Field must carry the FieldType "0", "1" or "2".
bool LoadImportStyle(const QString& path, TImportStyle& style = App.ImportStyle);

// Frees every list of `style` and sets its seven arrays to length 0;
// FileName stays. FreeImportStyle() is this on App.ImportStyle.
void FreeStyle(TImportStyle& style);
