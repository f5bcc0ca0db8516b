#pragma once
// The export journal's entry that wrote a data file, found by the file's
// name and the CRC its manifest records.
#include "DataModule.h"

#include <QString>
#include <optional>

namespace quorin::exporting {

struct ExportJournalEntry {
    qint64 journalId = 0;
    QString startedAt, finishedAt; // local time "yyyy-MM-dd HH:mm:ss"; finishedAt empty when not recorded
    QString operatorCode;
    QString workstation;
    qint64 receiptCount = 0;
};

// The latest finished export entry that wrote the data file `dataFile` (its
// name, no folder) with the manifest CRC `manifestCrc`; empty when there is
// none, also when the journal's tables do not exist (no export recorded
// yet: they are never created here). Throws DbError.
std::optional<ExportJournalEntry> findExportEntry(DataModule& dm, const QString& dataFile, const QString& manifestCrc);

} // namespace quorin::exporting
