/*
 * Builds read-only journal statements: the latest finished export entry for a data file and
 * manifest CRC, and a criterion limiting a selection to an entry's receipts.
 */
#include "JournalReadSql.h"

namespace sql {

QString journalTable() { return QStringLiteral("QR_EXPORT_JOURNAL"); }

QString journalReceiptTable() { return QStringLiteral("QR_EXPORT_JOURNAL_RECEIPT"); }

QString findExportEntry(Dialect) {
    // Descending JournalId with Limit 1 picks the latest entry when one file and CRC were exported
    // more than once.
    return QStringLiteral("Select JournalId, StartedAt, FinishedAt, Operator, Workstation, ReceiptCount"
                          " From QR_EXPORT_JOURNAL Where DataFile = ? And ManifestCrc = ?"
                          " And Mode = 'export' And State = 'done' Order By JournalId Desc Limit 1");
}

QString journalReceiptsCriteria(qint64 journalId) {
    // JournalId leads the table's key.
    return QStringLiteral("a.RecordId In (Select RecordId From QR_EXPORT_JOURNAL_RECEIPT Where JournalId = %1)")
        .arg(journalId);
}

} // namespace sql
