#pragma once
// Where the run's statements go: native sqlite3 statements on SQLite (the
// quick path), QtSql anywhere else (PostgreSQL) or when asked for. The
// statement texts come from common/sql; every value is bound.
#include "ImportValues.h"

#include <QSqlDatabase>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

struct sqlite3;

namespace quorin::import {

// A row found by a table's key select: SQLite's rowid, or the row identity
// as QtSql gives it.
struct RowRef {
    std::int64_t id = 0;
    QVariant value;
};

// The prepared statements of one local table.
class TableStatements {
public:
    virtual ~TableStatements() = default;
    // The first row whose keys equal `keys` (any row for no keys).
    virtual bool findFirst(const std::vector<Bound>& keys, RowRef& row) = 0;
    virtual void deleteRow(const RowRef& row) = 0;
    // One bound value per insert column.
    virtual void insert(const std::vector<Bound>& values) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // A statement without values and rows (transaction control).
    virtual void exec(const QString& statement) = 0;
    // False when the database has already left the transaction by itself.
    virtual bool inTransaction() = 0;
    // The key select of a table; per key, whether its value binds as a
    // Boolean (PostgreSQL takes no number for a boolean column).
    virtual std::unique_ptr<TableStatements> prepareSelect(const QString& selectSql,
                                                           const std::vector<bool>& booleanKeys) = 0;
    // The delete and insert of the table; per insert column, whether its
    // value binds as a Boolean.
    virtual void prepareInsert(TableStatements& t, const QString& deleteSql, const QString& insertSql,
                               const std::vector<bool>& booleanColumns) = 0;
    // The name fill-in of one receipt row, prepared at its first use.
    virtual void fill(const QString& fillSql, const std::vector<Bound>& values) = 0;
};

// The sqlite3 connection under a QtSql connection; null for any other driver.
sqlite3* nativeHandle(const QSqlDatabase& db);

std::unique_ptr<Backend> makeSqliteBackend(sqlite3* db);
std::unique_ptr<Backend> makeQtSqlBackend(const QSqlDatabase& db, sql::Dialect dialect);

} // namespace quorin::import
