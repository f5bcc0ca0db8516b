#pragma once
#include "Dialect.h"

namespace sql {

// The issuing unit's identification.
QString readQyId(Dialect d);

// Case-insensitive look-up of a table name in the database's catalogue:
// one bound value, the name; returns the catalogue's spelling.
QString findTable(Dialect d);

} // namespace sql
