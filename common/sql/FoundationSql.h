#pragma once
#include "Dialect.h"

namespace sql {

// The issuing unit's identification.
QString readQyId(Dialect d);

// Case-insensitive look-up of a table name in the database's catalogue:
// one bound value, the name; returns the catalogue's spelling.
QString findTable(Dialect d);

// Ends the connection's transaction: keeps or drops its changes.
QString commit(Dialect d);
QString rollback(Dialect d);

// A first read of a newly opened connection: a file that is no database
// opens lazily and fails here.
QString connectionProbe(Dialect d);

// PostgreSQL: makes `schema` (as the catalogue spells it) the connection's
// place for unqualified table names. Empty for SQLite.
QString useSchema(Dialect d, const QString& schema);

} // namespace sql
