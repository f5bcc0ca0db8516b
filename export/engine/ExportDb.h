#pragma once
// Statement helpers of the export engine: run a statement or throw, a
// transaction that rolls back unless committed, and the native SQLite handle
// for the fast paths.
#include "DataModule.h"

#include <QSqlQuery>
#include <QString>
#include <QVariantList>

struct sqlite3;
typedef struct pg_conn PGconn;

namespace quorin::exporting::exportdb {

// Runs a statement on the connection; throws DbError (database::errorText).
QSqlQuery exec(DataModule& dm, const QString& statement);
// The same, prepared, with `values` bound to its placeholders in order.
QSqlQuery exec(DataModule& dm, const QString& statement, const QVariantList& values);

// The operator's text of a failed statement (database::errorText); when the server
// connection was lost, a text naming the server (PgHandle.h).
QString errorText(DataModule& dm, const QSqlError& error);

// The connection's PGconn (PostgreSQL), or nullptr for other drivers.
PGconn* pgHandle(DataModule& dm);

// The connection's sqlite3 handle, or nullptr for other drivers.
sqlite3* sqliteHandle(DataModule& dm);

// A transaction begun with `beginStatement`; rolled back on destruction
// unless commit() ran. commit() throws DbError.
class Transaction {
public:
    Transaction(DataModule& dm, const QString& beginStatement);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();
    void rollback();

private:
    DataModule& dm_;
    bool active_ = false;
};

} // namespace quorin::exporting::exportdb
