#pragma once
#include "Dialect.h"

namespace sql {

// The issuing unit's identification.
QString readQyId(Dialect d);

// Case-insensitive look-up of a table name in the database's catalogue:
// one bound value, the name; returns the catalogue's spelling.
QString findTable(Dialect d);

// PostgreSQL: makes `schema` (as the catalogue spells it) the connection's
// place for unqualified table names. Empty for SQLite.
QString useSchema(Dialect d, const QString& schema);

} // namespace sql
