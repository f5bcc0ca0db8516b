#pragma once
// The libpq connection under a QtSql PostgreSQL connection, for the bulk
// paths QtSql has none of (COPY): one connection, one transaction for both.
// And what the tools say when the server has dropped that connection.
#include <QSqlDatabase>
#include <QString>

struct pg_conn;
using PGconn = pg_conn;

namespace pg {

// The PGconn of an open QPSQL connection; null for any other driver or a
// closed connection.
PGconn* connectionOf(const QSqlDatabase& db);

// Whether libpq has found the connection broken (the server ended the
// session, the network went away). Only a statement finds that out.
bool connectionLost(const QSqlDatabase& db);

// "host:port/database" of the server the connection was made to (never the
// password); empty for a connection that is not PostgreSQL.
QString serverName(const QSqlDatabase& db);

// The text of a lost connection, naming the server:
//   "与数据库服务器127.0.0.1:5432/invoices的连接已断开。"
QString lostConnectionText(const QSqlDatabase& db);

} // namespace pg
