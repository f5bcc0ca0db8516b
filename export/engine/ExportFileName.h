#pragma once
// The data file's name: "VTKD_" + QY_ID + "_" + earliest + "_" + latest +
// ".xml", from the issuing unit and the receipt dates of the rows written.
#include "ExportDataModule.h"
#include "ExportSelection.h"
#include "MessageBox.h"

#include <QString>

namespace quorin::exporting {

namespace exportdb {
class Transaction;
}

// The row count and the earliest and latest receipt date of the rows the
// run will write (`source` as ExportSelection::pinnedSource), in one
// statement on queryCommon. A failing statement is reported as ExecQuery
// does ("执行查询出错:" to `sink`, shown after the transaction `within` is
// rolled back), then reading the closed query's fields throws DbError (field
// not found). Other failures throw DbError.
ExportSummary readExportSummary(ExportDataModule& dm, const QString& source, exportdb::Transaction* within = nullptr,
                                msg::MessageSink& sink = msg::sink());

// ReadEarliestDate / ReadLatestDate: the two dates of readExportSummary, one
// statement each. Kept for callers and tests: the run reads both dates with
// the count in one statement.
QString ReadEarliestDate(ExportDataModule& dm, const QString& source);
QString ReadLatestDate(ExportDataModule& dm, const QString& source);

// MakeDataFileName: "VTKD_" + ReadQyId + "_" + earliest + "_" + latest +
// ".xml". Throws DbError (missing VTKD_DJ_DZDW...). Kept for callers and
// tests: the run reads QY_ID first in its read transaction (the read that
// fixes what the transaction sees), then names the file with dataFileName.
QString MakeDataFileName(ExportDataModule& dm, const ExportSummary& summary, QString* qyId = nullptr);

// "VTKD_" + QY_ID + "_" + earliest + "_" + latest + ".xml".
QString dataFileName(const QString& qyId, const QString& earliest, const QString& latest);
// A QY_ID that may become part of a file name (no "/", "\\", "..", NUL).
bool isSafeQyId(const QString& qyId);

} // namespace quorin::exporting
