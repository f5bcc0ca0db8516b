/*
 * Implements the per-test database fixture on SQLite or PostgreSQL. The constructor picks the
 * engine and calls create(), which makes either a SQLite file or a fresh PostgreSQL schema and
 * opens a Qt connection of the fixture's own under a unique name. Any failure is kept in error_
 * instead of being thrown. exec, scalar, column and insertRow all go through that connection and
 * throw std::runtime_error through fail(). build fills the database through the sqlite3 API,
 * staging PostgreSQL data in a scratch SQLite file that copyFrom then copies over; the destructor
 * drops the schema and unregisters the connection.
 */
#include "TestDb.h"

#include "FoundationSql.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>
#include <unistd.h>

namespace testdb {

namespace {

// Incremented by every constructor so connection names stay distinct within one process; create()
// also reads it for the schema name.
std::atomic<int> g_counter{0};

// Puts the failing statement or step in front of the driver's error text, so an escaping exception
// says what failed.
[[noreturn]] void fail(const QString& what, const QSqlError& e) {
    throw std::runtime_error((what + QStringLiteral(": ") + e.text()).toStdString());
}

// Anything that is not an integer, a double or a string becomes a null QString variant, so binding
// it writes SQL NULL.
QVariant toVariant(const sampledata::Value& v) {
    if (auto p = std::get_if<std::int64_t>(&v))
        return QVariant(qlonglong(*p));
    if (auto d = std::get_if<double>(&v))
        return QVariant(*d);
    if (auto t = std::get_if<std::string>(&v))
        return QVariant(QString::fromStdString(*t));
    return QVariant(QMetaType(QMetaType::QString));
}

// Deleters for std::unique_ptr, so a handle is closed or finalized even when a later step throws.
struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtCloser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

} // namespace

// Matching is done after trimming and lower-casing, e.g. " PG " selects PostgreSQL; an unset or
// unrecognised value selects SQLite.
Engine engine() {
    const QString v = qEnvironmentVariable("QUORIN_TEST_DB").trimmed().toLower();
    if (v == QLatin1String("postgres") || v == QLatin1String("postgresql") || v == QLatin1String("pg") ||
        v == QLatin1String("qpsql"))
        return Engine::Postgres;
    return Engine::Sqlite;
}

const char* engineName(Engine e) { return e == Engine::Postgres ? "PostgreSQL" : "SQLite"; }

// Only the host decides; port, user and name fall back to defaults in create().
bool serverConfigured() { return !qEnvironmentVariableIsEmpty("QUORIN_PG_HOST"); }

// Everything from "--" to the end of a line is dropped first, then the text is split on ';'. For
// example "create table a(x int); -- note" yields the single statement "create table a(x int)",
// and the empty piece after the last ';' is skipped.
void runScript(QSqlDatabase db, const QString& text) {
    QString clean;
    for (const QString& line : text.split(QChar('\n'))) {
        const qsizetype dash = line.indexOf(QStringLiteral("--"));
        clean += (dash >= 0 ? line.left(dash) : line) + QChar('\n');
    }
    for (const QString& part : clean.split(QChar(';'))) {
        const QString statement = part.trimmed();
        if (statement.isEmpty())
            continue;
        QSqlQuery q(db);
        if (!q.exec(statement))
            fail(statement.left(60), q.lastError());
    }
}

// Delegates with the engine that QUORIN_TEST_DB selects.
Database::Database(const QString& folder, bool withSchema) : Database(folder, testdb::engine(), withSchema) {}

Database::Database(const QString& folder, Engine engine, bool withSchema) : engine_(engine) {
    // For example pid 4242 and the third fixture give "testdb-4242-3".
    connectionName_ = QStringLiteral("testdb-%1-%2").arg(::getpid()).arg(++g_counter);
    try {
        create(folder, withSchema);
    } catch (const std::exception& e) {
        error_ = QString::fromStdString(e.what());
    }
}

void Database::create(const QString& folder, bool withSchema) {
    if (engine_ == Engine::Sqlite) {
        // The file name is fixed, so each fixture needs a folder of its own.
        file_ = QDir(folder).filePath(QStringLiteral("invoices_B.mdb"));
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open(file_.toUtf8().constData(), &raw);
        // Taken over even when the open fails, so a handle allocated on error is still closed.
        std::unique_ptr<sqlite3, SqliteCloser> owner(raw);
        if (rc != SQLITE_OK)
            throw std::runtime_error("cannot create " + file_.toStdString());
        if (withSchema) {
            // One transaction: the schema costs one sync, not one per table.
            sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
            sampledata::createSchema(raw);
            if (sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
                throw std::runtime_error(std::string("schema: ") + sqlite3_errmsg(raw));
        }
        // The sqlite3 handle is closed before Qt opens the same file, leaving the Qt connection as
        // the only one.
        owner.reset();
        settings_ = DbSettings{};
        settings_.fileName = file_;
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
        db.setDatabaseName(file_);
        // Waits up to 10 s for locks, e.g. while build() or a DataModule holds the file.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        if (!db.open())
            fail(QStringLiteral("open ") + file_, db.lastError());
        // Durability is not under test.
        QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous = OFF"));
        return;
    }

    // A missing server sets skip_, not error_, so TESTDB_REQUIRE skips the test instead of failing
    // it.
    if (!serverConfigured()) {
        skip_ = QStringLiteral("no PostgreSQL server configured (QUORIN_PG_HOST)");
        return;
    }
    settings_ = DbSettings{};
    settings_.driver = QStringLiteral("QPSQL");
    settings_.host = qEnvironmentVariable("QUORIN_PG_HOST");
    // 0 when unset or not a number; the port is then left to the driver below.
    settings_.port = qEnvironmentVariableIntValue("QUORIN_PG_PORT");
    settings_.databaseName = qEnvironmentVariable("QUORIN_PG_NAME", QStringLiteral("invoices"));
    settings_.user = qEnvironmentVariable("QUORIN_PG_USER", QStringLiteral("postgres"));
    settings_.password = qEnvironmentVariable("QUORIN_PG_PASSWORD");
    settings_.fileName = settings_.databaseName;
    // For example pid 4242, counter 3 and random 0xa1f3 give "t_4242_3_00a1f3": the 24-bit random
    // suffix, padded to six hex digits, keeps a reused pid from clashing with a schema left on the
    // server.
    schema_ = QStringLiteral("t_%1_%2_%3")
                  .arg(::getpid())
                  .arg(g_counter.load())
                  .arg(QRandomGenerator::global()->generate() & 0xffffff, 6, 16, QChar('0'));
    // Carried in the settings so a DataModule made with settings() works in the same schema.
    settings_.schema = schema_;

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName_);
    db.setHostName(settings_.host);
    if (settings_.port > 0)
        db.setPort(settings_.port);
    db.setDatabaseName(settings_.databaseName);
    db.setUserName(settings_.user);
    if (!settings_.password.isEmpty())
        db.setPassword(settings_.password);
    db.setConnectOptions(QStringLiteral("connect_timeout=10"));
    if (!db.open())
        fail(QStringLiteral("connect to the PostgreSQL server"), db.lastError());
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("Create Schema ") + schema_))
        fail(QStringLiteral("create schema"), q.lastError());
    // Puts the new schema on the connection's search path, so the unqualified names of the schema
    // script and the helpers land in it.
    if (!q.exec(sql::useSchema(sql::Dialect::Postgres, schema_)))
        fail(QStringLiteral("search path"), q.lastError());
    // Notices of the server (e.g. on Drop ... Cascade) stay out of the test output.
    q.exec(QStringLiteral("Set client_min_messages To warning"));
    if (withSchema) {
        QFile f(QString::fromStdString(sampledata::schemaPgPath()));
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read " + sampledata::schemaPgPath());
        // Runs on the fixture's connection, which already uses the new schema.
        runScript(QString::fromUtf8(f.readAll()));
    }
}

Database::~Database() {
    if (QSqlDatabase::contains(connectionName_)) {
        {
            QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
            // Dropped only when the schema was made and the connection is still open; Cascade
            // removes its tables with it.
            if (engine_ == Engine::Postgres && db.isOpen() && !schema_.isEmpty())
                QSqlQuery(db).exec(QStringLiteral("Drop Schema If Exists ") + schema_ + QStringLiteral(" Cascade"));
            db.close();
        }
        QSqlDatabase::removeDatabase(connectionName_);
    }
}

sql::Dialect Database::dialect() const {
    return engine_ == Engine::Postgres ? sql::Dialect::Postgres : sql::Dialect::Sqlite;
}

QString Database::openName() const { return engine_ == Engine::Postgres ? settings_.databaseName : file_; }

bool Database::open(DataModule& dm, QString& error) const {
    // User and password come from the settings; for SQLite they stay at their defaults.
    return dm.OpenDatabase(error, openName(), settings_.user, settings_.password);
}

QString Database::catalogueName(const QString& name) const {
    // For example "VTKD_KJBGB" becomes "vtkd_kjbgb" on PostgreSQL and stays as it is on SQLite.
    return engine_ == Engine::Postgres ? name.toLower() : name;
}

// false: returns the connection opened in create() without opening it again.
QSqlDatabase Database::connection() const { return QSqlDatabase::database(connectionName_, false); }

void Database::runScript(const QString& text) const { testdb::runScript(connection(), text); }

void Database::exec(const QString& statement) const {
    QSqlQuery q(connection());
    if (!q.exec(statement))
        fail(statement, q.lastError());
}

QVariant Database::scalar(const QString& statement) const {
    QSqlQuery q(connection());
    if (!q.exec(statement))
        fail(statement, q.lastError());
    // An invalid QVariant when the statement returns no row.
    return q.next() ? q.value(0) : QVariant();
}

QStringList Database::column(const QString& statement) const {
    QSqlQuery q(connection());
    if (!q.exec(statement))
        fail(statement, q.lastError());
    QStringList out;
    while (q.next())
        out << (q.value(0).isNull() ? QStringLiteral("<null>") : q.value(0).toString());
    return out;
}

// For example the row {RecordId: 5, Name: "x"} on PostgreSQL becomes Insert Into vtkd_kjbgb
// (recordid,name) Values (?,?) Returning *, with each name passed through sql::quoteIdentifier. An
// empty row inserts Default Values.
qint64 Database::insertRow(const QString& table, const sampledata::Row& row) const {
    const bool pg = engine_ == Engine::Postgres;
    QString statement = QStringLiteral("Insert Into ") + sql::quoteIdentifier(catalogueName(table));
    bool explicitId = false;
    if (row.columns.empty()) {
        statement += QStringLiteral(" Default Values");
    } else {
        QString names, marks;
        for (const auto& [name, value] : row.columns) {
            const QString column = QString::fromStdString(name);
            // Matches case-insensitively, so "recordid" also counts as an explicit id.
            explicitId = explicitId || column.compare(QLatin1String("RecordId"), Qt::CaseInsensitive) == 0;
            names += (names.isEmpty() ? QString() : QStringLiteral(",")) + sql::quoteIdentifier(catalogueName(column));
            marks += marks.isEmpty() ? QStringLiteral("?") : QStringLiteral(",?");
        }
        statement += QStringLiteral(" (") + names + QStringLiteral(") Values (") + marks + QChar(')');
    }
    // PostgreSQL hands the new row back so its id can be read; SQLite uses the driver's
    // lastInsertId instead.
    if (pg)
        statement += QStringLiteral(" Returning *");
    QSqlQuery q(connection());
    if (!q.prepare(statement))
        fail(statement, q.lastError());
    for (const auto& column : row.columns)
        q.addBindValue(toVariant(column.second));
    if (!q.exec())
        fail(statement, q.lastError());
    if (!pg)
        return q.lastInsertId().toLongLong();
    qint64 id = 0;
    if (q.next()) {
        // Looked up in lower case because PostgreSQL folds the column names it returns; a table
        // without the column yields 0.
        const int index = q.record().indexOf(QStringLiteral("recordid"));
        if (index >= 0)
            id = q.value(index).toLongLong();
    }
    // An explicit id bypasses the sequence, so it is moved on to keep later default inserts from
    // colliding.
    if (explicitId)
        syncIdentity();
    return id;
}

void Database::syncIdentity() const {
    if (engine_ != Engine::Postgres)
        return;
    QSqlQuery q(connection());
    // With is_called false the next nextval returns exactly Max+1, e.g. 42 after a largest
    // RecordId of 41, and 1 on an empty table.
    const QString statement = QStringLiteral(
        "Select setval(pg_get_serial_sequence('vtkd_kjbgb', 'recordid'), Coalesce(Max(recordid), 0) + 1, false) "
        "From vtkd_kjbgb");
    if (!q.exec(statement))
        fail(statement, q.lastError());
}

void skipCurrentTest(const QString& reason) {
    // GTEST_SKIP() contains a return, so it is wrapped in a lambda that can return anywhere, e.g.
    // from a constructor; only the skip is recorded and the caller carries on.
    [&] { GTEST_SKIP() << reason.toStdString(); }();
}

void Database::build(const std::function<void(sqlite3*)>& fill) const {
    QTemporaryDir scratch;
    // The scratch folder and its file go away when `scratch` leaves scope at the end of this call,
    // after the copy.
    const QString path = engine_ == Engine::Sqlite ? file_ : scratch.filePath(QStringLiteral("scratch.db"));
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open(path.toUtf8().constData(), &raw);
    std::unique_ptr<sqlite3, SqliteCloser> owner(raw);
    if (rc != SQLITE_OK)
        throw std::runtime_error("cannot open " + path.toStdString());
    // The fixture's own Qt connection may hold the same SQLite file, so this handle waits for its
    // locks too.
    sqlite3_busy_timeout(raw, 10000);
    auto run = [&](const char* statement) {
        if (sqlite3_exec(raw, statement, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(statement) + ": " + sqlite3_errmsg(raw));
    };
    run("BEGIN");
    if (engine_ == Engine::Postgres)
        sampledata::createSchema(raw);
    fill(raw);
    run("COMMIT");
    // Committed and closed before copyFrom opens the file again read-only.
    owner.reset();
    if (engine_ == Engine::Postgres)
        copyFrom(path);
}

void Database::copyFrom(const QString& sqliteFile) const {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(sqliteFile.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, SqliteCloser> src(raw);
    if (rc != SQLITE_OK)
        throw std::runtime_error("cannot open " + sqliteFile.toStdString());
    auto prepare = [&](const std::string& text) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(src.get(), text.c_str(), -1, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(text + ": " + sqlite3_errmsg(src.get()));
        return std::unique_ptr<sqlite3_stmt, StmtCloser>(s);
    };
    QStringList tables;
    {
        // Skips SQLite's internal tables; the copy goes in name order.
        auto s = prepare("select name from sqlite_master where type='table' and name not like 'sqlite%' order by name");
        while (sqlite3_step(s.get()) == SQLITE_ROW)
            tables << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)));
    }
    QSqlDatabase db = connection();
    // All tables are copied in one transaction; the catch below rolls it back and rethrows, so a
    // failed copy leaves no rows.
    if (!db.transaction())
        fail(QStringLiteral("begin"), db.lastError());
    try {
        for (const QString& table : tables) {
            // Only tables this database has.
            const QString target = catalogueName(table);
            // Tables missing from the current PostgreSQL schema are skipped; on SQLite no check is
            // made.
            if (engine_ == Engine::Postgres) {
                QSqlQuery has(db);
                has.prepare(QStringLiteral("Select 1 From information_schema.tables "
                                           "Where table_schema = current_schema() And table_name = ?"));
                has.addBindValue(target);
                if (!has.exec() || !has.next())
                    continue;
            }
            auto s = prepare("select * from \"" + table.toStdString() + "\"");
            const int columns = sqlite3_column_count(s.get());
            if (columns == 0)
                continue;
            QString names;
            for (int c = 0; c < columns; ++c)
                names += (c ? QStringLiteral(",") : QString()) +
                         sql::quoteIdentifier(catalogueName(QString::fromUtf8(sqlite3_column_name(s.get(), c))));
            // Several rows per statement, each value bound.
            const int perStatement = std::max(1, 2000 / columns);
            QString rowMarks = QStringLiteral("(");
            for (int c = 0; c < columns; ++c)
                rowMarks += c ? QStringLiteral(",?") : QStringLiteral("?");
            rowMarks += QChar(')');
            auto insertText = [&](int rows) {
                QString t = QStringLiteral("Insert Into ") + sql::quoteIdentifier(target) + QStringLiteral(" (") +
                            names + QStringLiteral(") Values ");
                for (int r = 0; r < rows; ++r)
                    t += (r ? QStringLiteral(",") : QString()) + rowMarks;
                return t;
            };
            // Prepared once and reused for every full batch.
            QSqlQuery full(db);
            if (!full.prepare(insertText(perStatement)))
                fail(QStringLiteral("prepare copy of ") + table, full.lastError());
            QVariantList pending;
            int pendingRows = 0;
            // Only a last batch shorter than perStatement gets a statement prepared to its exact
            // size. For example 600 rows in batches of 285 run the full statement twice, then a
            // 30-row partial one.
            auto flush = [&](bool all) {
                if (pendingRows == 0)
                    return;
                QSqlQuery partial(db);
                QSqlQuery& q = (all && pendingRows < perStatement) ? partial : full;
                if (&q == &partial && !partial.prepare(insertText(pendingRows)))
                    fail(QStringLiteral("prepare copy of ") + table, partial.lastError());
                for (int i = 0; i < pending.size(); ++i)
                    q.bindValue(i, pending[i]);
                if (!q.exec())
                    fail(QStringLiteral("copy of ") + table, q.lastError());
                pending.clear();
                pendingRows = 0;
            };
            // Values are read by their stored type; NULL becomes a null QString variant, and every
            // other type is read as UTF-8 text of its stored byte length.
            while (sqlite3_step(s.get()) == SQLITE_ROW) {
                for (int c = 0; c < columns; ++c) {
                    switch (sqlite3_column_type(s.get(), c)) {
                    case SQLITE_INTEGER:
                        pending << QVariant(qlonglong(sqlite3_column_int64(s.get(), c)));
                        break;
                    case SQLITE_FLOAT:
                        pending << QVariant(sqlite3_column_double(s.get(), c));
                        break;
                    case SQLITE_NULL:
                        pending << QVariant(QMetaType(QMetaType::QString));
                        break;
                    default:
                        pending << QVariant(
                            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), c)),
                                              sqlite3_column_bytes(s.get(), c)));
                    }
                }
                if (++pendingRows == perStatement)
                    flush(false);
            }
            flush(true);
        }
    } catch (...) {
        db.rollback();
        throw;
    }
    if (!db.commit())
        fail(QStringLiteral("commit"), db.lastError());
    // Runs after the commit, so the sequence moves past the RecordIds copied in.
    syncIdentity();
}

} // namespace testdb
