/*
 * Runs statements on the data module's QtSql connection and turns failures into DbError, with a
 * message that names a lost PostgreSQL connection. It also exposes the native SQLite or libpq
 * handle behind the connection, and wraps a transaction that rolls back unless it was committed.
 */
#include "ExportDb.h"

#include "FoundationSql.h"
#include "PgHandle.h"

#include <QSqlDriver>
#include <QSqlError>
#include <sqlite3.h>

namespace quorin::exporting::exportdb {

QSqlQuery exec(DataModule& dm, const QString& statement) {
    QSqlQuery q(dm.database());
    // Forward-only: the results are read once, in order, without QtSql keeping earlier rows.
    q.setForwardOnly(true);
    if (!q.exec(statement))
        throw DbError(errorText(dm, q.lastError()));
    return q;
}

QSqlQuery exec(DataModule& dm, const QString& statement, const QVariantList& values) {
    QSqlQuery q(dm.database());
    q.setForwardOnly(true);
    if (!q.prepare(statement))
        throw DbError(errorText(dm, q.lastError()));
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw DbError(errorText(dm, q.lastError()));
    return q;
}

QString errorText(DataModule& dm, const QSqlError& error) {
    // The server ending the session (57P01 administrator command, 57P02
    // crash of another process, 57P03 shutting down) is a lost connection
    // too, also when its message arrives before libpq has seen the socket
    // close.
    const bool ended = error.nativeErrorCode().trimmed().startsWith(QLatin1String("57P0"));
    // Uses the lost-connection text only with a PostgreSQL handle and either a 57P0 code or libpq
    // reporting the connection lost; otherwise the general error text.
    if (PGconn* conn = pgHandle(dm); conn && (ended || pg::connectionLost(conn))) {
        const QString why = error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
        return pg::connectionLostText(conn, why);
    }
    return database::errorText(error, dm.dialect());
}

PGconn* pgHandle(DataModule& dm) {
    return dm.dialect() == sql::Dialect::Postgres ? pg::pgConnection(dm.database()) : nullptr;
}

sqlite3* sqliteHandle(DataModule& dm) {
    if (dm.dialect() != sql::Dialect::Sqlite)
        return nullptr;
    QSqlDatabase db = dm.database();
    if (!db.isValid() || !db.driver())
        return nullptr;
    const QVariant v = db.driver()->handle();
    // The handle is returned only when the driver's variant holds a sqlite3*, whose pointer value
    // is read out of the variant's storage.
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(v.data());
}

Transaction::Transaction(DataModule& dm, const QString& beginStatement) : dm_(dm) {
    exec(dm_, beginStatement).finish();
    // Set only after BEGIN succeeded: a failing BEGIN throws from the constructor, so no
    // destructor runs and nothing is rolled back.
    active_ = true;
}

Transaction::~Transaction() { rollback(); }

void Transaction::commit() {
    if (!active_)
        return;
    // A failing COMMIT throws with active_ still true, so the destructor's rollback still runs.
    exec(dm_, sql::commit(dm_.dialect())).finish();
    active_ = false;
}

void Transaction::rollback() {
    if (!active_)
        return;
    // Cleared first and the ROLLBACK's result ignored, so the destructor does not throw and a
    // second call does nothing.
    active_ = false;
    QSqlQuery q(dm_.database());
    q.exec(sql::rollback(dm_.dialect()));
}

} // namespace quorin::exporting::exportdb
