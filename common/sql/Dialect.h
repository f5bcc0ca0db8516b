#pragma once
// The database dialects the statements are written for, and what every
// statement file shares (identifier quoting, counting). The statements live
// beside this file, one function per statement with the text of each dialect
// side by side: ExportSql and ImportSql for each tool's own, FoundationSql for
// the ones both tools run (connection, transactions, catalogue).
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
