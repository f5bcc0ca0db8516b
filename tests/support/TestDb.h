#pragma once
// A fresh local database for one test, on either engine.
//
// The database tests run once on SQLite (the default) and once on
// PostgreSQL: QUORIN_TEST_DB=postgres selects the server named by
// QUORIN_PG_HOST, QUORIN_PG_PORT, QUORIN_PG_USER, QUORIN_PG_NAME and
// optionally QUORIN_PG_PASSWORD (scripts/pg-server.sh prints them). Each
// PostgreSQL database is a schema of its own on that server, created with
// db/schema_pg.sql and dropped when the object goes; a SQLite database is the
// file "invoices_B.mdb" in the folder given, created with db/schema_sqlite.sql.
//
//     testdb::Database db(dir.path());
//     TESTDB_REQUIRE(db);                       // skips when no server is configured
//     db.insertRow("VTKD_KJBGB", sampledata::sampleReceipt());
//     DataModule dm(db.settings());
//     QString error;
//     ASSERT_TRUE(db.open(dm, error)) << error.toStdString();
//     EXPECT_EQ(db.scalar("select count(*) from VTKD_KJBGB").toInt(), 1);
//
// The helpers below throw std::runtime_error on a database error (a test
// that lets it escape fails with the server's text).
#include "DataModule.h"
#include "DbSettings.h"
#include "Dialect.h"
#include "SampleData.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <gtest/gtest.h>

struct sqlite3;

namespace testdb {

enum class Engine { Sqlite, Postgres };

// The engine this run of the tests uses (QUORIN_TEST_DB: "postgres" or "sqlite").
Engine engine();
const char* engineName(Engine e);
// Whether a PostgreSQL server is named in the environment.
bool serverConfigured();

class Database {
public:
    // A new database with the local schema (withSchema false: no tables).
    explicit Database(const QString& folder, bool withSchema = true);
    Database(const QString& folder, Engine engine, bool withSchema = true);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // False when the database could not be made; skipReason() or error() says why.
    bool ok() const { return error_.isEmpty() && skip_.isEmpty(); }
    const QString& skipReason() const { return skip_; }
    const QString& error() const { return error_; }

    Engine engine() const { return engine_; }
    sql::Dialect dialect() const;
    bool isPostgres() const { return engine_ == Engine::Postgres; }

    // Settings that reach this database through a DataModule (also the
    // settings a tool started in the database's folder would need).
    DbSettings settings() const { return settings_; }
    // The name to hand to DataModule::OpenDatabase: the file path for SQLite,
    // the database name for PostgreSQL.
    QString openName() const;
    // Opens `dm` (made with settings()) on this database.
    bool open(DataModule& dm, QString& error) const;
    // The file of a SQLite database; empty for PostgreSQL.
    QString filePath() const { return engine_ == Engine::Sqlite ? file_ : QString(); }

    // A table or column name as the catalogue spells it (PostgreSQL keeps
    // unquoted names in lower case).
    QString catalogueName(const QString& name) const;

    // Direct access through a connection of the fixture's own.
    QSqlDatabase connection() const;
    void exec(const QString& statement) const;
    // The first column of the first row (invalid QVariant when there is none).
    QVariant scalar(const QString& statement) const;
    // The first column of every row, as text ("<null>" for NULL).
    QStringList column(const QString& statement) const;
    // Inserts one row with bound values; returns its RecordId for the
    // receipt table (any table with such a column), else 0.
    qint64 insertRow(const QString& table, const sampledata::Row& row) const;
    // Copies every row of every table of a SQLite database file whose tables
    // this database has too (e.g. made by sampledata::createDatabaseFile).
    void copyFrom(const QString& sqliteFile) const;
    // Fills the database with the sqlite3-based sample helpers: on SQLite
    // directly in the file (one transaction), on PostgreSQL in a scratch SQLite
    // database with the same schema whose rows are then copied over.
    void build(const std::function<void(sqlite3*)>& fill) const;
    // PostgreSQL: moves the receipt id sequence past the largest RecordId, after
    // rows were written with explicit ids. No-op for SQLite.
    void syncIdentity() const;

private:
    void create(const QString& folder, bool withSchema);
    void runScript(const QString& text) const;

    Engine engine_;
    QString skip_, error_;
    QString file_;
    QString schema_;
    QString connectionName_;
    DbSettings settings_;
};

// Marks the running test as skipped (usable where GTEST_SKIP cannot return,
// e.g. in a fixture's constructor; the test body then does not run).
void skipCurrentTest(const QString& reason);

// Runs a semicolon-separated script ("--" comments allowed, no semicolons
// inside literals) on a connection; throws std::runtime_error.
void runScript(QSqlDatabase db, const QString& text);

} // namespace testdb

// Ends the current test as skipped when the database could not be provided
// because no server is configured, and fails it on any other error.
#define TESTDB_REQUIRE(db)                                                                                             \
    do {                                                                                                               \
        if (!(db).skipReason().isEmpty())                                                                              \
            GTEST_SKIP() << (db).skipReason().toStdString();                                                           \
        ASSERT_TRUE((db).error().isEmpty()) << (db).error().toStdString();                                             \
    } while (0)
