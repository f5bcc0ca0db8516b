#pragma once
// Statements of the export journal: a record of every export run and every
// release, in tables of the tools' own beside the receipt tables
// (QR_EXPORT_JOURNAL, one row per run; QR_EXPORT_JOURNAL_RECEIPT, the
// RecordIds it wrote or released). An export run's entry is 'pending' while
// its files are given their final names and turns 'done' in the transaction
// that marks its receipts; a release's entry is written 'done' in the
// release's transaction.
#include "Dialect.h"

#include <QString>
#include <QStringList>

namespace sql {

// The journal's states and modes as stored.
inline const QString kJournalPending = QStringLiteral("pending");
inline const QString kJournalDone = QStringLiteral("done");
inline const QString kJournalExport = QStringLiteral("export");
inline const QString kJournalRelease = QStringLiteral("release");

// The tables, each "If Not Exists": run in order on first use. The receipts
// are keyed by entry only: every look-up goes from an entry to its receipts,
// and a second index by RecordId would cost each export an insert per
// receipt at a random place.
QStringList journalTables(Dialect d);

// PostgreSQL: holds the creation of the tables to one workstation at a
// time (until the transaction ends). Empty for SQLite, whose write
// transaction already does.
QString lockJournalCreation(Dialect d);

// A new entry; bound in this order: State, Mode, StartedAt, FinishedAt,
// Operator, Workstation, Folder, DataFile, ManifestFile, ManifestCrc,
// ReceiptCount, DkseTotal, FirstDate, LastDate, SourceJournalId.
// PostgreSQL returns the new JournalId as its one row; SQLite's is the
// connection's last inserted row id.
QString insertJournalEntry(Dialect d);

// The entry's RecordIds from a pin or claim table of the connection (its
// base name, ExportSql's pickTableName): one bound value, the JournalId.
QString insertJournalReceiptsFrom(Dialect d, const QString& pick);

// Release of the receipts a cancellation selection pinned that still meet
// its condition, noting each released RecordId under the entry: one bound
// value, the JournalId. PostgreSQL: one statement, whose rows affected are
// the receipts released. SQLite: note them first (journalNoteReleased),
// then release them with ExportSql's cancelPinnedUpdate in the same write
// transaction.
QString releaseAndNotePinned(const QString& pick, const QString& condition);
QString journalNoteReleased(Dialect d, const QString& pick, const QString& condition);

// An entry's totals over its receipts as they stand (one bound value, the
// JournalId): myCount (each receipt once) and the DKSE total in hundredths;
// then MinKPRQ, MaxKPRQ, the earliest and latest receipt date.
QString journalReceiptTotals(Dialect d);
QString journalReceiptDates(Dialect d);
// Bound ReceiptCount, DkseTotal, FirstDate, LastDate, JournalId.
QString setJournalTotals();

// isExport = 1 on the entry's receipts where it is not 1 yet: one bound
// value, the JournalId. Its rows affected are the receipts marked.
QString markJournalReceipts();

// Of an entry's RecordIds (one bound value, the JournalId): Total, the ids
// noted; Unmarked, those whose receipt still exists with isExport not 1.
QString journalReceiptState();

// 'pending' -> 'done': bound FinishedAt, JournalId.
QString finishJournalEntry();

// The pending export entries, oldest first: JournalId, StartedAt, Operator,
// Workstation, Folder, DataFile, ManifestFile, ManifestCrc, ReceiptCount.
QString pendingJournalEntries();

// Whether any export entry is pending (one row, one value: 0 or more).
QString countPendingJournalEntries();

// Takes the receipts of pending entries out of a claim table: another
// workstation's run has them in files that are being given their names.
QString dropPendingFromClaim(Dialect d, const QString& claim);

// An entry and its RecordIds: one bound value each, the JournalId.
QString deleteJournalReceipts();
QString deleteJournalEntry();

// The DKSE total of a source ("<from> Where <condition>", as ExportSql
// builds them) in hundredths, exact: one value.
QString dkseCents(Dialect d, const QString& source);

} // namespace sql
