#pragma once
// Setting the export flag of receipts that went into a data file.
#include "ExportDataModule.h"
#include "IdList.h"

#include <QString>
#include <cstdint>

namespace quorin::exporting {

// isExport = 1 on every receipt of a pin table (ExportSelection::pinTable)
// where it is not 1 yet, inside the caller's write transaction. Returns the
// receipts marked. Throws DbError.
int64_t markPinned(ExportDataModule& dm, const QString& pinTable);

// MarkExported: isExport = 1 on exactly the written receipts, in one
// transaction of its own, only where isExport is not already 1. When the
// written ids are exactly the ones a selection pinned, pass its pin table's
// base name: one statement then marks them. Returns the receipts marked;
// `claimed` gets those another program had marked. Throws DbError (nothing
// marked then). Kept for callers and tests: the run marks inside its own
// write transaction (its claim, or markPinned), so that the files and the
// marking stand or fall together.
int64_t MarkExported(ExportDataModule& dm, const datafile::IdList& ids, int64_t* claimed,
                     const QString& samePinTable = QString());

} // namespace quorin::exporting
