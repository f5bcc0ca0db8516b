/*
 * Returns the SQL text of the connection's basic statements for each dialect: the unit's
 * identification, the case-insensitive catalogue look-up, ending a transaction, the first probe
 * and the choice of schema. The texts carry only `?` placeholders, never values.
 */
#include "FoundationSql.h"

namespace sql {

QString readQyId(Dialect) { return QStringLiteral("Select QY_ID From VTKD_DJ_DZDW"); }

QString findTable(Dialect d) {
    switch (d) {
    case Dialect::Postgres:
        return QStringLiteral("Select table_name From information_schema.tables "
                              "Where table_schema = current_schema() And lower(table_name) = lower(?)");
    case Dialect::Sqlite:
        break;
    }
    // This is the SQLite path; views match too. A Dialect value that no case names also ends up
    // here.
    return QStringLiteral("Select name From sqlite_master Where type In ('table','view') "
                          "And lower(name) = lower(?)");
}

QString commit(Dialect) { return QStringLiteral("Commit"); }

QString rollback(Dialect) { return QStringLiteral("Rollback"); }

// PostgreSQL needs no table to answer. SQLite's probe has to read its catalogue, because only a
// page read shows that the file is no database.
QString connectionProbe(Dialect d) {
    return d == Dialect::Postgres ? QStringLiteral("Select 1") : QStringLiteral("Select count(*) From sqlite_master");
}

QString useSchema(Dialect d, const QString& schema) {
    if (d != Dialect::Postgres)
        return QString();
    return QStringLiteral("Set search_path To ") + quoteIdentifier(schema);
}

} // namespace sql
