#pragma once
// The libpq side of an open QtSql connection to PostgreSQL: its PGconn, for
// the bulk paths QtSql does not offer (COPY), on the same connection and in
// the same transaction as the QtSql statements.
#include <QSqlDatabase>
#include <QString>

typedef struct pg_conn PGconn;

namespace quorin::pg {

// The connection's PGconn, or nullptr for another driver (or no connection).
PGconn* pgConnection(const QSqlDatabase& db);

// True when the server connection behind `conn` is gone (the server ended
// the session, or the network failed).
bool connectionLost(PGconn* conn);

// "host:port/database" of the connection (never its password), e.g.
// "127.0.0.1:5432/invoices".
QString serverName(PGconn* conn);

// The operator's text for a statement that failed because the connection to
// the server was lost: names the server, then the provider's message.
QString connectionLostText(PGconn* conn, const QString& providerText);

} // namespace quorin::pg
