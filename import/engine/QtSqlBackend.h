#pragma once
// The run's statements through QtSql (PostgreSQL, or SQLite when asked for).
#include "ImportBackend.h"

class QSqlQuery;

namespace quorin::import {

// Throws DbError with the query's last error text.
[[noreturn]] void throwQueryError(const QSqlQuery& q);

} // namespace quorin::import
