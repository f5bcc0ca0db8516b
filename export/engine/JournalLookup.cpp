/*
 * Looks up the export entry by data file name and manifest CRC, checking first that the journal
 * table exists, so a database without one yields nothing instead of a failing statement. Only the
 * first row returned is mapped, field by field in column order.
 */
#include "JournalLookup.h"

#include "ExportDb.h"
#include "JournalReadSql.h"

#include <QSqlQuery>

namespace quorin::exporting {

std::optional<ExportJournalEntry> findExportEntry(DataModule& dm, const QString& dataFile, const QString& manifestCrc) {
    if (!dm.TableExists(sql::journalTable()))
        return std::nullopt;
    QSqlQuery q = exportdb::exec(dm, sql::findExportEntry(dm.dialect()), {dataFile, manifestCrc});
    if (!q.next())
        return std::nullopt;
    ExportJournalEntry e;
    e.journalId = q.value(0).toLongLong();
    e.startedAt = q.value(1).toString();
    // A NULL finish time becomes empty text.
    e.finishedAt = q.value(2).isNull() ? QString() : q.value(2).toString();
    e.operatorCode = q.value(3).toString();
    e.workstation = q.value(4).toString();
    e.receiptCount = q.value(5).toLongLong();
    return e;
}

} // namespace quorin::exporting
