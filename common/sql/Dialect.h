#pragma once
// Every statement the tools run lives under common/sql, one function per
// statement, with the text for each database dialect side by side.
#include <QString>

namespace sql {

enum class Dialect { Sqlite, Postgres };

// The dialect of a QtSql driver name ("QSQLITE", "QPSQL").
Dialect dialectOf(const QString& driverName);

// Identifier quoting: "name" with inner quotes doubled (both dialects).
QString quoteIdentifier(const QString& name);

// SELECT COUNT(*) over the rows a statement returns.
QString countOf(Dialect d, const QString& statement);

} // namespace sql
