#pragma once
// The data module both tools share: the one database connection and the
// queries that run on it.
#include "DbSettings.h"
#include "Dialect.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <stdexcept>
#include <vector>

namespace msg {
class MessageSink;
}

// A database failure; the text is what the operator reads (database::errorText).
class DbError : public std::runtime_error {
public:
    explicit DbError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

namespace database {

// The text of a failed statement: the provider's own message (never the
// driver's wrapper such as "Unable to fetch row"), after one plain sentence
// when another program holds the database (SQLite SQLITE_BUSY / SQLITE_LOCKED,
// PostgreSQL 55P03) or it cannot be written (SQLITE_READONLY, PostgreSQL
// 25006):
//   "数据库正被其他程序使用，请关闭其他程序后重试。" CR "database is locked"
QString errorText(const QSqlError& error, sql::Dialect dialect);
// The same from a native SQLite result code (primary or extended) and message.
QString sqliteErrorText(int resultCode, const QString& message);

} // namespace database

class DataModule;

// A named query that is opened on a statement, walked row by row and closed,
// with fields read by name.
class DbQuery {
public:
    DbQuery(DataModule& owner, QString name);
    const QString& name() const { return name_; }

    void setSql(const QString& statement) { sql_ = statement; }
    const QString& sqlText() const { return sql_; }

    // Runs the selection (counting its rows first); throws DbError. Without
    // counting (a statement of one row, an aggregate), rowCount() is the rows
    // read so far: 1 or 0.
    void open(bool countRows = true);
    // Runs a statement that returns no rows; returns the rows affected. Throws DbError.
    int exec();
    void close();
    bool isOpen() const { return open_; }
    int rowCount() const { return rowCount_; }
    bool eof() const { return !open_ || !onRow_; }
    bool next();
    bool first();
    // A field of the current row by name (letter case ignored); throws DbError
    // when the query is closed or has no such field.
    QVariant field(const QString& fieldName) const;
    QSqlQuery& raw() { return query_; }

private:
    QString errorText(const QSqlError& e) const;
    DataModule& owner_;
    QString name_;
    QString sql_;
    QSqlQuery query_;
    bool open_ = false;
    bool onRow_ = false;
    int rowCount_ = 0;
};

class DataModule {
    // Declared first: the queries below register here while they are built.
    std::vector<DbQuery*> queries_;

public:
    explicit DataModule(DbSettings settings);
    virtual ~DataModule();
    DataModule(const DataModule&) = delete;
    DataModule& operator=(const DataModule&) = delete;

    // Opens the connection; on failure false with the provider's text in
    // `error`. The SQLite file must exist: it is never created here. The
    // password is never part of any message.
    bool OpenDatabase(QString& error, const QString& fileName, const QString& user, const QString& password);
    bool isConnected() const;
    // Opens the connection again, with the settings it was opened with, when
    // the server has dropped it (PostgreSQL); true when it is usable. On
    // failure false with the provider's text in `error`.
    bool ReopenIfLost(QString& error);
    QSqlDatabase database() const;
    sql::Dialect dialect() const { return dialect_; }
    const DbSettings& settings() const { return settings_; }

    void CloseAllQueries();

    // Runs a selection on `query` and returns its row count; on failure closes
    // the query, shows "执行查询出错:" with the message and returns 0.
    int ExecQuery(DbQuery& query, const QString& statement);
    // ExecQuery without the box, for a selection inside a write transaction:
    // on failure false with the message in `error` and the query closed; the
    // caller ends its transaction, then shows showQueryError, so that no box
    // waits while the database is held.
    // countRows false: DbQuery::open without counting.
    bool tryExecQuery(DbQuery& query, const QString& statement, QString* error, bool countRows = true);
    // ExecQuery's box: warning "执行查询出错:" CR LF + message, title "系统提示:",
    // through the process's message sink or the one given.
    static void showQueryError(const QString& error);
    static void showQueryError(const QString& error, msg::MessageSink& sink);

    // The issuing unit's QY_ID ("" for an empty table or a null); throws DbError.
    QString ReadQyId();

    // The catalogue's spelling of a table name, compared without regard to
    // letter case; empty when there is no such table.
    QString findTable(const QString& name);
    bool TableExists(const QString& name) { return !findTable(name).isEmpty(); }

    DbQuery queryCommon{*this, QStringLiteral("queryCommon")};

protected:
    friend class DbQuery;
    void attach(DbQuery* q) { queries_.push_back(q); }

private:
    DbSettings settings_;
    sql::Dialect dialect_;
    QString connectionName_;
};
