#include "PgHandle.h"

#include <QSqlDriver>
#include <QVariant>
#include <cstring>
#include <libpq-fe.h>

namespace pg {

PGconn* connectionOf(const QSqlDatabase& db) {
    if (!db.isValid() || !db.driver())
        return nullptr;
    const QVariant h = db.driver()->handle();
    // The QPSQL driver hands its PGconn* out (named by the struct behind the
    // typedef).
    if (!h.isValid() || (std::strcmp(h.typeName(), "pg_conn*") != 0 && std::strcmp(h.typeName(), "PGconn*") != 0))
        return nullptr;
    return *static_cast<PGconn* const*>(h.constData());
}

bool connectionLost(const QSqlDatabase& db) {
    PGconn* c = connectionOf(db);
    return c && PQstatus(c) == CONNECTION_BAD;
}

QString serverName(const QSqlDatabase& db) {
    if (PGconn* c = connectionOf(db)) {
        // What libpq connected to, defaults and ~/.pgpass resolved.
        const char* host = PQhost(c);
        const char* port = PQport(c);
        const char* name = PQdb(c);
        return QStringLiteral("%1:%2/%3")
            .arg(QString::fromUtf8(host ? host : ""), QString::fromUtf8(port ? port : ""),
                 QString::fromUtf8(name ? name : ""));
    }
    if (db.driverName() != QLatin1String("QPSQL"))
        return QString();
    return QStringLiteral("%1:%2/%3")
        .arg(db.hostName(), db.port() > 0 ? QString::number(db.port()) : QStringLiteral("5432"), db.databaseName());
}

QString lostConnectionText(const QSqlDatabase& db) {
    return QStringLiteral("与数据库服务器%1的连接已断开。").arg(serverName(db));
}

} // namespace pg
