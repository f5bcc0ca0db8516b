#pragma once
// The import mapping file "ImportStyle.imp" and its in-memory form.
#include "MessageBox.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace quorin::import {

// The parsed mapping: one element per Table entry in each of the seven
// arrays, in document order.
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

// Reads the mapping file at `path` into `style`. True when the whole file was
// read. Otherwise one warning box titled "系统提示：" has been shown through
// `sink` and the result is false; a read that failed after the structure
// checks leaves a partial mapping (the caller stays on the file step, so it
// is never used). Every key Field must carry the FieldType "0", "1" or "2".
bool LoadImportStyle(const QString& path, TImportStyle& style, msg::MessageSink& sink = msg::sink());

// Frees every list of `style` and sets its seven arrays to length 0;
// FileName stays.
void freeStyle(TImportStyle& style);

} // namespace quorin::import
