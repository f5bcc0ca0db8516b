/*
 * Reaches the libpq connection behind a QtSql PostgreSQL connection through the driver's handle,
 * and builds the server-naming texts used when that connection is lost. The lookups return null,
 * false or empty text for another driver or no connection.
 */
#include "PgHandle.h"

#include <QSqlDriver>
#include <QVariant>
#include <libpq-fe.h>

namespace quorin::pg {

PGconn* pgConnection(const QSqlDatabase& db) {
    if (!db.isValid() || !db.driver())
        return nullptr;
    // handle() wraps the pointer in a QVariant; the type-name check makes sure constData holds a
    // PGconn* before it is read.
    const QVariant v = db.driver()->handle();
    // The driver's type is PGconn*, which the meta-type system spells by the
    // struct behind the typedef.
    if (!v.isValid() || (qstrcmp(v.typeName(), "pg_conn*") != 0 && qstrcmp(v.typeName(), "PGconn*") != 0))
        return nullptr;
    return *static_cast<PGconn* const*>(v.constData());
}

// Only CONNECTION_BAD counts; a null connection is never reported lost.
bool connectionLost(PGconn* conn) { return conn && PQstatus(conn) == CONNECTION_BAD; }

bool connectionLost(const QSqlDatabase& db) { return connectionLost(pgConnection(db)); }

QString serverName(PGconn* conn) {
    if (!conn)
        return QString();
    // What libpq connected to, defaults and ~/.pgpass resolved.
    const char* host = PQhost(conn);
    const char* port = PQport(conn);
    const char* name = PQdb(conn);
    // An empty or null host or port falls back to localhost and 5432: port "" and database
    // invoices give "localhost:5432/invoices".
    return QString::fromUtf8(host && *host ? host : "localhost") + QLatin1Char(':') +
           QString::fromUtf8(port && *port ? port : "5432") + QLatin1Char('/') + QString::fromUtf8(name ? name : "");
}

QString serverName(const QSqlDatabase& db) {
    if (PGconn* c = pgConnection(db))
        return serverName(c);
    // Without a PGconn, a QPSQL connection is named from its settings; a port of 0 or less shows
    // as 5432.
    if (db.driverName() != QLatin1String("QPSQL"))
        return QString();
    return QStringLiteral("%1:%2/%3")
        .arg(db.hostName(), db.port() > 0 ? QString::number(db.port()) : QStringLiteral("5432"), db.databaseName());
}

QString connectionLostText(PGconn* conn, const QString& providerText) {
    QString text = QStringLiteral("与数据库服务器 ") + serverName(conn) +
                   QStringLiteral(" 的连接已中断，本次操作没有完成，请检查网络和服务器后重试。");
    const QString why = providerText.trimmed();
    // The provider's text follows after a CR only when it holds more than whitespace.
    if (!why.isEmpty())
        text += QLatin1Char('\r') + why;
    return text;
}

QString lostConnectionText(const QSqlDatabase& db) {
    return QStringLiteral("与数据库服务器%1的连接已断开。").arg(serverName(db));
}

} // namespace quorin::pg
