#pragma once
// Reading the export journal (QR_EXPORT_JOURNAL, QR_EXPORT_JOURNAL_RECEIPT):
// the export entry that wrote a data file, and the receipts of an entry that
// are still marked exported, as a cancellation selection takes them.
#include "Dialect.h"

#include <QString>

namespace sql {

// The journal's tables, as the catalogue look-up takes them.
QString journalTable();
QString journalReceiptTable();

// The finished export entry that wrote a data file: two bound values, the
// data file's name (no folder) and the CRC its manifest records. One row at
// the most (the latest such entry): JournalId, StartedAt, FinishedAt,
// Operator, Workstation, ReceiptCount.
QString findExportEntry(Dialect d);

// The criterion that keeps a cancellation selection (cancelSelectStatement,
// cancelCondition) to the receipts of the journal entry `journalId`.
QString journalReceiptsCriteria(qint64 journalId);

} // namespace sql
