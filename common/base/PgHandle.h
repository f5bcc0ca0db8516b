#pragma once
// The libpq side of an open QtSql connection to PostgreSQL: its PGconn, for
// the bulk paths QtSql does not offer (COPY), on the same connection and in
// the same transaction as the QtSql statements; and what the tools say when
// the server has dropped that connection.
#include <QSqlDatabase>
#include <QString>

struct pg_conn;
using PGconn = pg_conn;

namespace quorin::pg {

// The connection's PGconn, or nullptr for another driver (or no connection).
PGconn* pgConnection(const QSqlDatabase& db);

// True when libpq has found the server connection broken (the server ended
// the session, or the network failed). Only a statement finds that out.
bool connectionLost(PGconn* conn);
bool connectionLost(const QSqlDatabase& db);

// "host:port/database" of the connection (never its password), e.g.
// "127.0.0.1:5432/invoices". For a database whose PGconn is gone, the
// settings it was opened with; empty for a connection that is not
// PostgreSQL.
QString serverName(PGconn* conn);
QString serverName(const QSqlDatabase& db);

// The export's text for a statement that failed because the connection to
// the server was lost: names the server, then the provider's message.
QString connectionLostText(PGconn* conn, const QString& providerText);

// The import's text of a lost connection, naming the server:
//   "与数据库服务器127.0.0.1:5432/invoices的连接已断开。"
QString lostConnectionText(const QSqlDatabase& db);

} // namespace quorin::pg
