#pragma once
// The export journal (JournalSql.h): an entry for every export run and every
// release, with the RecordIds it wrote or released. The functions run inside
// the caller's transaction unless they say otherwise; each throws DbError.
#include "DataModule.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace quorin::exporting::journal {

// Creates the journal's tables where they are missing, in a short write
// transaction of its own (nothing when both stand already). Call outside
// any transaction.
void ensureJournalTables(DataModule& dm);
// Both tables stand (a read only: for a database that may be read-only).
bool journalTablesExist(DataModule& dm);

// The local time as the journal stores it ("yyyy-MM-dd HH:mm:ss").
QString now();
// This computer's name.
QString workstation();

// A new entry's fields (null where a QString is null or an optional unset).
struct NewEntry {
    QString state, mode, startedAt, finishedAt, operatorCode, workstation;
    QString folder, dataFile, manifestFile, manifestCrc;
    int64_t receiptCount = 0;
    QString dkseTotal;
    std::optional<int64_t> firstDate, lastDate, sourceJournalId;
};
// Inserts the entry; returns its JournalId.
int64_t insertEntry(DataModule& dm, const NewEntry& entry);
// Notes every RecordId of a pin or claim table (base name) under the entry.
void noteReceiptsFrom(DataModule& dm, int64_t journalId, const QString& pick);
// Sets the entry's ReceiptCount, DkseTotal, FirstDate and LastDate from its
// receipts as they stand (a release's entry, after the release).
void setTotalsFromReceipts(DataModule& dm, int64_t journalId);
// isExport = 1 on the entry's receipts where it is not yet; returns how many.
int64_t markReceipts(DataModule& dm, int64_t journalId);
// The pending entry turns 'done' (FinishedAt now); DbError when no pending
// entry of that id stands.
void finish(DataModule& dm, int64_t journalId);
// The entry and its RecordIds go.
void remove(DataModule& dm, int64_t journalId);
// Removes the entry in a transaction of its own; false (nothing thrown)
// when that failed: the entry then stays pending, for the next start.
bool removeNow(DataModule& dm, int64_t journalId);

// A pending export entry.
struct PendingEntry {
    int64_t journalId = 0;
    QString startedAt, operatorCode, workstation, folder, dataFile, manifestFile, manifestCrc;
    int64_t receiptCount = 0;
    QString dataPath() const;
    QString manifestPath() const;
};
QList<PendingEntry> pendingEntries(DataModule& dm);

// Of an entry's RecordIds: how many were noted, and how many of them still
// stand unmarked (isExport not 1).
struct ReceiptState {
    int64_t total = 0;
    int64_t unmarked = 0;
};
ReceiptState receiptState(DataModule& dm, int64_t journalId);

// An exact decimal text ("-12.30") of a number of hundredths.
QString centsText(int64_t cents);

} // namespace quorin::exporting::journal
