/*
 * Runs the import's statements directly on a native sqlite3 handle. Shared helpers prepare, bind
 * and step statements, and turn any failing result code into a DbError carrying the connection's
 * message. SqliteTable holds one table's select, delete and insert statements, and reads the found
 * row's id from the select's first column. SqliteBackend caches transaction statements by their
 * text and prepares the fill-in statement on first use. nativeHandle extracts the handle from a
 * QtSql connection only when its driver reports a sqlite3* handle.
 */
#include "SqliteBackend.h"

#include "DataModule.h"
#include "ImportSql.h"

#include <QSqlDriver>
#include <unordered_map>

namespace quorin::import {

[[noreturn]] void throwSqlite(sqlite3* db) { throw DbError(QString::fromUtf8(sqlite3_errmsg(db))); }

void prepare(sqlite3* db, Stmt& st, const QString& sql) {
    const QByteArray text = sql.toUtf8();
    // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be kept and reused many times.
    if (sqlite3_prepare_v3(db, text.constData(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT, &st.s,
                           nullptr) != SQLITE_OK)
        throwSqlite(db);
}

void bindAll(sqlite3* db, sqlite3_stmt* s, const std::vector<Bound>& values) {
    // The reset comes first because binding to a statement that has stepped without a reset fails
    // with SQLITE_MISUSE.
    sqlite3_reset(s);
    int rc = SQLITE_OK;
    // Binding stops at the first failure, and that failure's message is thrown.
    for (size_t k = 0; k < values.size() && rc == SQLITE_OK; ++k) {
        const Bound& b = values[k];
        // SQLite parameters are numbered from 1, so values[0] binds ?1.
        const int idx = static_cast<int>(k) + 1;
        switch (b.kind) {
        case Bound::Null:
            rc = sqlite3_bind_null(s, idx);
            break;
        case Bound::Int:
            rc = sqlite3_bind_int64(s, idx, b.i);
            break;
        case Bound::Real:
            rc = sqlite3_bind_double(s, idx, b.d);
            break;
        case Bound::Text:
            // With SQLITE_STATIC, SQLite uses the bytes in place, so each Bound text must stay
            // unchanged until the statement has been stepped and reset.
            rc = sqlite3_bind_text(s, idx, b.s.data(), static_cast<int>(b.s.size()), SQLITE_STATIC);
            break;
        }
    }
    if (rc != SQLITE_OK)
        throwSqlite(db);
}

void runToEnd(sqlite3* db, sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    // Resetting right after the step leaves the statement ready for its next binding, whatever the
    // step returned.
    sqlite3_reset(s);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        throwSqlite(db);
}

sqlite3* nativeHandle(const QSqlDatabase& db) {
    if (!db.driver())
        return nullptr;
    const QVariant v = db.driver()->handle();
    // Only a driver whose handle QVariant is typed sqlite3* yields a handle; any other driver
    // gives null.
    if (v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3* const*>(v.constData());
    return nullptr;
}

namespace {

class SqliteTable : public TableStatements {
public:
    explicit SqliteTable(sqlite3* db) : db_(db) {}
    Stmt select, del, ins;
    bool findFirst(const std::vector<Bound>& keys, RowRef& row) override {
        bindAll(db_, select.s, keys);
        const int rc = sqlite3_step(select.s);
        if (rc == SQLITE_ROW)
            row.id = sqlite3_column_int64(select.s, 0);
        sqlite3_reset(select.s);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            throwSqlite(db_);
        return rc == SQLITE_ROW;
    }
    void deleteRow(const RowRef& row) override {
        sqlite3_reset(del.s);
        if (sqlite3_bind_int64(del.s, 1, row.id) != SQLITE_OK)
            throwSqlite(db_);
        runToEnd(db_, del.s);
    }
    void insert(const std::vector<Bound>& values) override {
        bindAll(db_, ins.s, values);
        runToEnd(db_, ins.s);
    }

private:
    sqlite3* db_;
};

class SqliteBackend : public Backend {
public:
    // The undo records of each replacement (its savepoint) stay in memory
    // instead of a temporary file.
    explicit SqliteBackend(sqlite3* db) : db_(db) {
        const QByteArray pragma = sql::sqliteTempStoreInMemory().toUtf8();
        sqlite3_exec(db_, pragma.constData(), nullptr, nullptr, nullptr);
    }
    // Transaction statements run often: each is prepared once.
    void exec(const QString& statement) override {
        // operator[] inserts a null slot for new text, and the slot is set only after prepare
        // succeeds, so a failed prepare is retried on the next call.
        std::unique_ptr<Stmt>& st = cache_[statement];
        if (!st) {
            auto fresh = std::make_unique<Stmt>();
            prepare(db_, *fresh, statement);
            st = std::move(fresh);
        }
        runToEnd(db_, st->s);
    }
    bool inTransaction() override { return sqlite3_get_autocommit(db_) == 0; }
    std::unique_ptr<TableStatements> prepareSelect(const QString& selectSql, const std::vector<bool>&) override {
        auto t = std::make_unique<SqliteTable>(db_);
        prepare(db_, t->select, selectSql);
        return t;
    }
    void prepareInsert(TableStatements& t, const QString& deleteSql, const QString& insertSql,
                       const std::vector<bool>&) override {
        auto& s = static_cast<SqliteTable&>(t);
        prepare(db_, s.del, deleteSql);
        prepare(db_, s.ins, insertSql);
    }
    void fill(const QString& fillSql, const std::vector<Bound>& values) override {
        // The fill statement is prepared from the first fillSql given, and later calls reuse it
        // whatever text they pass.
        if (!fill_.s)
            prepare(db_, fill_, fillSql);
        bindAll(db_, fill_.s, values);
        runToEnd(db_, fill_.s);
    }

private:
    sqlite3* db_;
    Stmt fill_;
    std::unordered_map<QString, std::unique_ptr<Stmt>> cache_;
};

} // namespace

std::unique_ptr<Backend> makeSqliteBackend(sqlite3* db) { return std::make_unique<SqliteBackend>(db); }

} // namespace quorin::import
