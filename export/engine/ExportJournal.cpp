/*
 * Keeps the export journal through statements from JournalSql.h, each run with exportdb::exec, so
 * a failing statement throws DbError. An export run inserts a pending entry, notes its RecordIds,
 * later marks those receipts and finishes the entry. remove and removeNow take an entry back out,
 * and pendingEntries lists the entries still pending. ensureJournalTables and removeNow open write
 * transactions of their own; the other functions run inside the caller's. centsText gives the
 * decimal text stored as DkseTotal.
 */
#include "ExportJournal.h"

#include "ExportDb.h"
#include "ExportSql.h"
#include "FoundationSql.h"
#include "JournalSql.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QVariant>

namespace quorin::exporting::journal {

namespace {

// A null QString or an unset optional binds as a typed null (string or long long), so the column
// receives NULL rather than a value.
QVariant text(const QString& s) { return s.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(s); }
QVariant number(const std::optional<int64_t>& n) {
    return n ? QVariant(qlonglong(*n)) : QVariant(QMetaType(QMetaType::LongLong));
}

using exportdb::exec;

} // namespace

bool journalTablesExist(DataModule& dm) {
    return dm.TableExists(QStringLiteral("QR_EXPORT_JOURNAL")) &&
           dm.TableExists(QStringLiteral("QR_EXPORT_JOURNAL_RECEIPT"));
}

void ensureJournalTables(DataModule& dm) {
    if (journalTablesExist(dm))
        return;
    const sql::Dialect d = dm.dialect();
    // If a statement throws, txn leaves scope uncommitted and its destructor rolls the partial
    // creation back.
    exportdb::Transaction txn(dm, sql::beginWrite(d));
    // The dialect may give an empty lock statement; a non-empty one runs before the table
    // statements, inside the same transaction.
    if (const QString lock = sql::lockJournalCreation(d); !lock.isEmpty())
        exec(dm, lock).finish();
    for (const QString& statement : sql::journalTables(d))
        exec(dm, statement).finish();
    txn.commit();
}

QString now() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

QString workstation() { return QSysInfo::machineHostName(); }

int64_t insertEntry(DataModule& dm, const NewEntry& e) {
    QSqlQuery q = exec(dm, sql::insertJournalEntry(dm.dialect()),
                       {e.state, e.mode, e.startedAt, text(e.finishedAt), e.operatorCode, e.workstation, text(e.folder),
                        text(e.dataFile), text(e.manifestFile), text(e.manifestCrc), qlonglong(e.receiptCount),
                        text(e.dkseTotal), number(e.firstDate), number(e.lastDate), number(e.sourceJournalId)});
    // On PostgreSQL the new id comes back as the statement's first result row; other drivers
    // report it through lastInsertId.
    if (dm.dialect() == sql::Dialect::Postgres) {
        if (!q.next())
            throw DbError(QStringLiteral("导出日志没有返回新条目的编号"));
        return q.value(0).toLongLong();
    }
    return q.lastInsertId().toLongLong();
}

void noteReceiptsFrom(DataModule& dm, int64_t journalId, const QString& pick) {
    exec(dm, sql::insertJournalReceiptsFrom(dm.dialect(), pick), {qlonglong(journalId)}).finish();
}

void setTotalsFromReceipts(DataModule& dm, int64_t journalId) {
    const QVariant id = qlonglong(journalId);
    QSqlQuery totals = exec(dm, sql::journalReceiptTotals(dm.dialect()), {id});
    // With no totals row, both the count and the hundredths fall to 0, so the stored total becomes
    // "0.00".
    const bool any = totals.next();
    const qlonglong count = any ? totals.value(0).toLongLong() : 0;
    const QString dkse = centsText(any ? totals.value(1).toLongLong() : 0);
    totals.finish();
    QSqlQuery dates = exec(dm, sql::journalReceiptDates(dm.dialect()), {id});
    std::optional<int64_t> first, last;
    // A null date stays unset, and number() then binds it as NULL in setJournalTotals.
    if (dates.next()) {
        if (!dates.value(0).isNull())
            first = dates.value(0).toLongLong();
        if (!dates.value(1).isNull())
            last = dates.value(1).toLongLong();
    }
    // Each result set is finished before the next statement runs on the same connection.
    dates.finish();
    exec(dm, sql::setJournalTotals(), {count, dkse, number(first), number(last), id}).finish();
}

int64_t markReceipts(DataModule& dm, int64_t journalId) {
    return exec(dm, sql::markJournalReceipts(), {qlonglong(journalId)}).numRowsAffected();
}

void finish(DataModule& dm, int64_t journalId) {
    // Exactly one row must change: zero means no pending entry has this id, and that is reported
    // as an error rather than ignored.
    if (exec(dm, sql::finishJournalEntry(), {now(), qlonglong(journalId)}).numRowsAffected() != 1)
        throw DbError(QStringLiteral("导出日志中找不到待完成的条目 %1").arg(journalId));
}

void remove(DataModule& dm, int64_t journalId) {
    // The entry's receipts are deleted before the entry row itself.
    exec(dm, sql::deleteJournalReceipts(), {qlonglong(journalId)}).finish();
    exec(dm, sql::deleteJournalEntry(), {qlonglong(journalId)}).finish();
}

bool removeNow(DataModule& dm, int64_t journalId) {
    // Any DbError, from the begin, the deletes or the commit, becomes false; an uncommitted txn
    // rolls back in its destructor.
    try {
        exportdb::Transaction txn(dm, sql::beginWrite(dm.dialect()));
        remove(dm, journalId);
        txn.commit();
        return true;
    } catch (const DbError&) {
        return false;
    }
}

// The run stores folder ending in "/", so plain concatenation yields the full path.
QString PendingEntry::dataPath() const { return folder + dataFile; }
QString PendingEntry::manifestPath() const { return folder + manifestFile; }

QList<PendingEntry> pendingEntries(DataModule& dm) {
    QList<PendingEntry> entries;
    QSqlQuery q = exec(dm, sql::pendingJournalEntries(), {});
    while (q.next()) {
        PendingEntry e;
        e.journalId = q.value(0).toLongLong();
        e.startedAt = q.value(1).toString();
        e.operatorCode = q.value(2).toString();
        e.workstation = q.value(3).toString();
        e.folder = q.value(4).toString();
        e.dataFile = q.value(5).toString();
        e.manifestFile = q.value(6).toString();
        e.manifestCrc = q.value(7).toString();
        e.receiptCount = q.value(8).toLongLong();
        entries << e;
    }
    return entries;
}

ReceiptState receiptState(DataModule& dm, int64_t journalId) {
    QSqlQuery q = exec(dm, sql::journalReceiptState(), {qlonglong(journalId)});
    ReceiptState s;
    if (q.next()) {
        s.total = q.value(0).toLongLong();
        s.unmarked = q.value(1).toLongLong();
    }
    return s;
}

QString centsText(int64_t cents) {
    const bool negative = cents < 0;
    // Negating in unsigned arithmetic keeps INT64_MIN from overflowing. Example: -1230 gives
    // magnitude 1230, hence "-12.30"; 5 gives "0.05".
    const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(cents) : uint64_t(cents);
    return (negative ? QStringLiteral("-") : QString()) + QString::number(magnitude / 100) + QLatin1Char('.') +
           QStringLiteral("%1").arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

} // namespace quorin::exporting::journal
