/*
 * Builds the export journal's SQL text for SQLite or PostgreSQL: table creation, entries, an
 * entry's RecordIds taken from pin or claim tables, totals over those receipts, marking, state
 * checks, the pending-to-done step and clean-up. Functions only return text, and callers bind
 * values in the order each statement lists. Statements that reuse ExportSql's pickTableName,
 * pinnedSource, receiptDateExpr and markExportedBatch use the same table names and sources as the
 * export side.
 */
#include "JournalSql.h"

#include "ExportSql.h"

namespace sql {

QStringList journalTables(Dialect d) {
    // Both dialects create identical columns, so every later statement here serves both; only key
    // types and id generation differ.
    if (d == Dialect::Postgres)
        return {QStringLiteral("Create Table If Not Exists QR_EXPORT_JOURNAL ("
                               " JournalId BIGSERIAL Primary Key, State TEXT Not Null, Mode TEXT Not Null,"
                               " StartedAt TEXT Not Null, FinishedAt TEXT, Operator TEXT Not Null,"
                               " Workstation TEXT Not Null, Folder TEXT, DataFile TEXT, ManifestFile TEXT,"
                               " ManifestCrc TEXT, ReceiptCount BIGINT Not Null Default 0, DkseTotal TEXT,"
                               " FirstDate INTEGER, LastDate INTEGER, SourceJournalId BIGINT)"),
                QStringLiteral("Create Table If Not Exists QR_EXPORT_JOURNAL_RECEIPT ("
                               " JournalId BIGINT Not Null, RecordId BIGINT Not Null,"
                               " Primary Key (JournalId, RecordId))")};
    // Autoincrement keeps SQLite from giving a deleted entry's JournalId to a new entry.
    return {QStringLiteral("Create Table If Not Exists QR_EXPORT_JOURNAL ("
                           " JournalId INTEGER Primary Key Autoincrement, State TEXT Not Null, Mode TEXT Not Null,"
                           " StartedAt TEXT Not Null, FinishedAt TEXT, Operator TEXT Not Null,"
                           " Workstation TEXT Not Null, Folder TEXT, DataFile TEXT, ManifestFile TEXT,"
                           " ManifestCrc TEXT, ReceiptCount INTEGER Not Null Default 0, DkseTotal TEXT,"
                           " FirstDate INTEGER, LastDate INTEGER, SourceJournalId INTEGER)"),
            QStringLiteral("Create Table If Not Exists QR_EXPORT_JOURNAL_RECEIPT ("
                           " JournalId INTEGER Not Null, RecordId INTEGER Not Null,"
                           " Primary Key (JournalId, RecordId))")};
}

QString lockJournalCreation(Dialect d) {
    if (d != Dialect::Postgres)
        return QString();
    // This transaction-level advisory lock is released at commit or rollback. Hashing the fixed
    // table name gives every workstation the same key, so concurrent creators wait in turn.
    return QStringLiteral("Select pg_advisory_xact_lock(hashtext('QR_EXPORT_JOURNAL'))");
}

QString insertJournalEntry(Dialect d) {
    const QString text = QStringLiteral(
        "Insert Into QR_EXPORT_JOURNAL (State, Mode, StartedAt, FinishedAt, Operator, Workstation, Folder,"
        " DataFile, ManifestFile, ManifestCrc, ReceiptCount, DkseTotal, FirstDate, LastDate, SourceJournalId)"
        " Values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // There are fifteen placeholders for fifteen columns. Only PostgreSQL appends Returning.
    return d == Dialect::Postgres ? text + QStringLiteral(" Returning JournalId") : text;
}

QString insertJournalReceiptsFrom(Dialect d, const QString& pick) {
    return QStringLiteral("Insert Into QR_EXPORT_JOURNAL_RECEIPT (JournalId, RecordId) Select ?, RecordId From ") +
           pickTableName(d, pick);
}

QString releaseAndNotePinned(const QString& pick, const QString& condition) {
    const Dialect d = Dialect::Postgres;
    // Where isExport=1 lets only rows this update actually changes come back through Returning, so
    // already released receipts are not noted.
    return QStringLiteral("With r As (Update VTKD_KJBGB Set isExport=0 Where isExport=1 And RecordId In"
                          " (Select p.RecordId From ") +
           pinnedSource(d, pick, condition) +
           QStringLiteral(") Returning RecordId) Insert Into QR_EXPORT_JOURNAL_RECEIPT (JournalId, RecordId)"
                          " Select ?, RecordId From r");
}

QString journalNoteReleased(Dialect d, const QString& pick, const QString& condition) {
    // Distinct keeps a RecordId that the pinned source yields twice from breaking the (JournalId,
    // RecordId) primary key.
    return QStringLiteral("Insert Into QR_EXPORT_JOURNAL_RECEIPT (JournalId, RecordId) Select Distinct ?, p.RecordId"
                          " From ") +
           pinnedSource(d, pick, condition);
}

QString journalReceiptTotals(Dialect d) {
    // Each DKSE is rounded to hundredths before summing, so the total is an exact integer. For
    // example, 10.10 and 0.20 give 1010 + 20 = 1030. Coalesce makes an empty entry 0, not NULL.
    const QString cents = d == Dialect::Postgres
                              ? QStringLiteral("Coalesce(Sum(Round(a.DKSE::numeric * 100)), 0)::bigint")
                              : QStringLiteral("Coalesce(Sum(Cast(Round(a.DKSE * 100) As Integer)), 0)");
    // The inner join drops noted RecordIds whose receipt no longer exists.
    return QStringLiteral("Select Count(*) As myCount, %1 As Cents From QR_EXPORT_JOURNAL_RECEIPT r"
                          " Join VTKD_KJBGB a On a.RecordId = r.RecordId Where r.JournalId = ?")
        .arg(cents);
}

QString journalReceiptDates(Dialect d) {
    // The %1 appears twice and arg fills both. Receipts whose NSRSBH finds no VTKD_DJ_SWDJZB row
    // drop out, and with no rows both values are NULL.
    return QStringLiteral("Select Min(%1) As MinKPRQ, Max(%1) As MaxKPRQ From QR_EXPORT_JOURNAL_RECEIPT r"
                          " Join VTKD_KJBGB a On a.RecordId = r.RecordId Join VTKD_DJ_SWDJZB b On b.NSRSBH = a.NSRSBH"
                          " Where r.JournalId = ?")
        .arg(receiptDateExpr(d));
}

QString setJournalTotals() {
    return QStringLiteral("Update QR_EXPORT_JOURNAL Set ReceiptCount=?, DkseTotal=?, FirstDate=?, LastDate=?"
                          " Where JournalId=?");
}

QString markJournalReceipts() {
    return markExportedBatch(QStringLiteral("Select RecordId From QR_EXPORT_JOURNAL_RECEIPT Where JournalId = ?"));
}

QString journalReceiptState() {
    // The isExport test sits in the join, not in Where. Total therefore counts every noted id,
    // while marked or deleted receipts give NULL and miss Unmarked. For example, ids marked,
    // deleted and at 0 give Total 3, Unmarked 1.
    return QStringLiteral("Select Count(*) As Total, Count(a.RecordId) As Unmarked From QR_EXPORT_JOURNAL_RECEIPT r"
                          " Left Join VTKD_KJBGB a On a.RecordId = r.RecordId And (a.isExport Is Null Or a.isExport<>1)"
                          " Where r.JournalId = ?");
}

QString finishJournalEntry() {
    // The State='pending' guard makes a repeated call change no row, so rows affected tell the
    // caller whether it finished the entry.
    return QStringLiteral(
        "Update QR_EXPORT_JOURNAL Set State='done', FinishedAt=? Where JournalId=? And State='pending'");
}

QString pendingJournalEntries() {
    return QStringLiteral("Select JournalId, StartedAt, Operator, Workstation, Folder, DataFile, ManifestFile,"
                          " ManifestCrc, ReceiptCount From QR_EXPORT_JOURNAL Where State='pending' And Mode='export'"
                          " Order By JournalId");
}

QString countPendingJournalEntries() {
    return QStringLiteral("Select Count(*) From QR_EXPORT_JOURNAL Where State='pending'");
}

QString dropPendingFromClaim(Dialect d, const QString& claim) {
    // Any pending entry counts, whichever workstation wrote it.
    return QStringLiteral("Delete From %1 Where RecordId In (Select r.RecordId From QR_EXPORT_JOURNAL_RECEIPT r"
                          " Join QR_EXPORT_JOURNAL j On j.JournalId = r.JournalId Where j.State='pending')")
        .arg(pickTableName(d, claim));
}

QString deleteJournalReceipts() { return QStringLiteral("Delete From QR_EXPORT_JOURNAL_RECEIPT Where JournalId = ?"); }

QString deleteJournalEntry() { return QStringLiteral("Delete From QR_EXPORT_JOURNAL Where JournalId = ?"); }

QString dkseCents(Dialect d, const QString& source) {
    if (d == Dialect::Postgres)
        return QStringLiteral("Select Coalesce(Sum(Round(a.DKSE::numeric * 100)), 0)::bigint From ") + source;
    return QStringLiteral("Select Coalesce(Sum(Cast(Round(a.DKSE * 100) As Integer)), 0) From ") + source;
}

} // namespace sql
