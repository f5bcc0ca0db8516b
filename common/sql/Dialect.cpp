/*
 * Maps driver names to dialects (anything not starting with QPSQL is SQLite), quotes identifiers
 * and wraps statements for counting.
 */
#include "Dialect.h"

namespace sql {

Dialect dialectOf(const QString& driverName) {
    return driverName.startsWith(QStringLiteral("QPSQL"), Qt::CaseInsensitive) ? Dialect::Postgres : Dialect::Sqlite;
}

QString quoteIdentifier(const QString& name) {
    QString inner = name;
    inner.replace(QChar('"'), QStringLiteral("\"\""));
    return QChar('"') + inner + QChar('"');
}

QString countOf(Dialect, const QString& statement) {
    return QStringLiteral("Select Count(*) From (") + statement + QStringLiteral(") counted_rows");
}

} // namespace sql
