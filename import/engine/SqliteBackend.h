#pragma once
// The native SQLite statements of the run, and the small sqlite3 helpers
// the planner and the deferred fill-in share with them.
#include "ImportBackend.h"

#include <sqlite3.h>

namespace quorin::import {

// A prepared statement, finalised with its owner.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    Stmt() = default;
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt() { sqlite3_finalize(s); }
};

// Throws DbError with the connection's last message.
[[noreturn]] void throwSqlite(sqlite3* db);
// Prepares `sql` into `st` for repeated use; throws DbError.
void prepare(sqlite3* db, Stmt& st, const QString& sql);
// Resets `s` and binds `values` in order; throws DbError.
void bindAll(sqlite3* db, sqlite3_stmt* s, const std::vector<Bound>& values);
// Steps `s` once and resets it; throws DbError unless it gave a row or ended.
void runToEnd(sqlite3* db, sqlite3_stmt* s);

} // namespace quorin::import
