#pragma once
// The export journal's tables and entries for tests that read the journal:
// the tables as the tools create them on first use, and finished entries
// filled in directly.
//
// createJournalTables is the one place that makes the tables in tests.
#include "Dialect.h"
#include "JournalSql.h"
#include "TestDb.h"

#include <QString>
#include <QStringList>
#include <initializer_list>

namespace testjournal {

inline void createJournalTables(const testdb::Database& db) {
    for (const QString& statement : sql::journalTables(db.isPostgres() ? sql::Dialect::Postgres : sql::Dialect::Sqlite))
        db.exec(statement);
}

// An entry as the journal holds it; the receipts are the entry's RecordIds.
struct Entry {
    QString state = QStringLiteral("done");
    QString mode = QStringLiteral("export");
    QString dataFile, manifestCrc;
    QString finishedAt = QStringLiteral("2024-03-15 10:00:01");
    QString operatorCode = QStringLiteral("0001");
    QString workstation = QStringLiteral("ws-1");
    QList<qint64> receipts;
};

inline QString text(const QString& value) {
    return QLatin1Char('\'') + QString(value).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

// Adds the entry with its receipts (the tables must exist); returns its JournalId.
inline qint64 addEntry(const testdb::Database& db, const Entry& e) {
    db.exec(QStringLiteral("INSERT INTO QR_EXPORT_JOURNAL (State, Mode, StartedAt, FinishedAt, Operator, Workstation,"
                           " DataFile, ManifestCrc, ReceiptCount) VALUES (%1, %2, '2024-03-15 10:00:00', %3, %4, %5,"
                           " %6, %7, %8)")
                .arg(text(e.state), text(e.mode), text(e.finishedAt), text(e.operatorCode), text(e.workstation),
                     text(e.dataFile), text(e.manifestCrc))
                .arg(e.receipts.size()));
    const qint64 id = db.scalar(QStringLiteral("SELECT max(JournalId) FROM QR_EXPORT_JOURNAL")).toLongLong();
    for (qint64 rid : e.receipts)
        db.exec(QStringLiteral("INSERT INTO QR_EXPORT_JOURNAL_RECEIPT (JournalId, RecordId) VALUES (%1, %2)")
                    .arg(id)
                    .arg(rid));
    return id;
}

} // namespace testjournal
