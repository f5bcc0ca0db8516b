#pragma once
// Release by export file (cancellation tab): instead of date ranges, the
// operator names a data file the export wrote; the cancellation selection is
// then exactly the receipts that file holds and that are still marked
// exported. Preview, count and release go on as for a selection by dates.
#include "ExportSelection.h"
#include "MessageBox.h"

#include <QString>

namespace quorin::exporting {

// Checks the data file at `dataPath` against its manifest (the manifest the
// export writes beside it, manifest::manifestNameFor), finds the journal's
// export entry for the file's name and the manifest's CRC, and makes
// `cancelSelection` (SelectionKind::Cancel) select that entry's receipts
// still marked exported (ExportSelection::selectExportFile, which shows
// "没有可供取消导出的数据！" when none is left).
//
// Refused, with the selection closed and a warning to `sink`:
//   no path given            "请选择要取消导出的数据文件！"
//   no such file             "找不到数据文件“<path>”，不能按此文件取消导出。"
//   file and manifest differ "数据文件“<path>”与其校验文件不符，不能按此文件取消导出。"
//                            CR the import's message for the failure
//   no journal entry         "导出记录中没有数据文件“<path>”，不能按此文件取消导出。"
// Throws DbError for a failing statement.
SelectionResult selectByExportFile(ExportSelection& cancelSelection, const QString& dataPath,
                                   msg::MessageSink& sink = msg::sink());

} // namespace quorin::exporting
