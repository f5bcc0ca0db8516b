/*
 * Wraps one named Qt SQL connection, SQLite or PostgreSQL chosen by the driver setting, for the
 * tools. DbQuery objects register with their DataModule through attach, so reopening or tearing
 * down closes their statements first. A DbQuery runs its SQL forward-only and keeps a flag for
 * whether it sits on a row. Failures come out as DbError carrying the provider's text, with a hint
 * in front when the database is locked or read-only. tryExecQuery and ExecQuery set the SQL, open
 * the query, and turn a failure into text or a warning box.
 */
#include "DataModule.h"

#include "FoundationSql.h"
#include "MessageBox.h"
#include "PgHandle.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlRecord>
#include <QUrl>
#include <atomic>

namespace {

enum class Hold { None, Busy, ReadOnly };

// SQLITE_BUSY_SNAPSHOT (517) masks to 5 and counts as busy.
Hold sqliteHold(int resultCode) {
    switch (resultCode & 0xff) { // extended codes keep the primary one in the low byte
    case 5:                      // SQLITE_BUSY
    case 6:                      // SQLITE_LOCKED
        return Hold::Busy;
    case 8: // SQLITE_READONLY
        return Hold::ReadOnly;
    default:
        return Hold::None;
    }
}

Hold postgresHold(const QString& sqlState) {
    if (sqlState == QLatin1String("55P03")) // lock_not_available (lock timeout, Nowait)
        return Hold::Busy;
    if (sqlState == QLatin1String("25006")) // read_only_sql_transaction
        return Hold::ReadOnly;
    return Hold::None;
}

// An empty provider text gets a generic one, so a hint never stands alone.
QString withHold(Hold hold, const QString& providerText) {
    QString text = providerText.trimmed();
    if (text.isEmpty())
        text = QStringLiteral("未知的数据库错误");
    switch (hold) {
    case Hold::Busy:
        return QStringLiteral("数据库正被其他程序使用，请关闭其他程序后重试。\r") + text;
    case Hold::ReadOnly:
        return QStringLiteral("数据库文件是只读的，请检查文件权限后重试。\r") + text;
    case Hold::None:
        break;
    }
    return text;
}

} // namespace

QString database::errorText(const QSqlError& error, sql::Dialect dialect) {
    // The provider's message alone; the driver's text only stands in when
    // the provider gave none.
    QString provider = error.databaseText().trimmed();
    if (provider.isEmpty())
        provider = error.driverText().trimmed();
    const QString code = error.nativeErrorCode().trimmed();
    Hold hold = Hold::None;
    if (dialect == sql::Dialect::Postgres) {
        hold = postgresHold(code);
    } else {
        // For SQLite the code is read as a number; a code that does not parse leaves no hint.
        bool numeric = false;
        const int value = code.toInt(&numeric);
        if (numeric)
            hold = sqliteHold(value);
    }
    return withHold(hold, provider);
}

QString database::sqliteErrorText(int resultCode, const QString& message) {
    return withHold(sqliteHold(resultCode), message);
}

DbQuery::DbQuery(DataModule& owner, QString name) : owner_(owner), name_(std::move(name)) { owner_.attach(this); }

QString DbQuery::errorText(const QSqlError& e) const {
    // A lost server connection names the server: the provider's text alone
    // ("terminating connection ...") does not say which one.
    if (owner_.dialect() == sql::Dialect::Postgres) {
        PGconn* conn = quorin::pg::pgConnection(owner_.database());
        if (quorin::pg::connectionLost(conn))
            return quorin::pg::connectionLostText(conn, e.databaseText().isEmpty() ? e.driverText() : e.databaseText());
    }
    return database::errorText(e, owner_.dialect());
}

// Counting runs a separate count statement first, so rowCount holds the full number. Without it
// rowCount is only 1 or 0 after the first fetch, because a forward-only query gives no size.
void DbQuery::open(bool countRows) {
    close();
    QSqlDatabase db = owner_.database();
    if (countRows) {
        QSqlQuery counter(db);
        if (!counter.exec(sql::countOf(owner_.dialect(), sql_)) || !counter.next())
            throw DbError(errorText(counter.lastError()));
        rowCount_ = counter.value(0).toInt();
        // The counting result is released before the main statement runs on the same connection.
        counter.finish();
    }
    query_ = QSqlQuery(db);
    query_.setForwardOnly(true);
    if (!query_.exec(sql_)) {
        const QString message = errorText(query_.lastError());
        // The failed query is dropped before throwing, so nothing stays held on the connection.
        query_ = QSqlQuery();
        rowCount_ = 0;
        throw DbError(message);
    }
    open_ = true;
    // The first row is fetched at once, so first() answers without moving the query.
    onRow_ = query_.next();
    if (!countRows)
        rowCount_ = onRow_ ? 1 : 0;
}

// Runs a statement that yields no rows and returns the affected-row count. open_ stays false, so a
// later field() throws.
int DbQuery::exec() {
    close();
    query_ = QSqlQuery(owner_.database());
    if (!query_.exec(sql_)) {
        const QString message = errorText(query_.lastError());
        query_ = QSqlQuery();
        throw DbError(message);
    }
    const int affected = query_.numRowsAffected();
    query_.finish();
    return affected;
}

void DbQuery::close() {
    if (query_.isActive())
        query_.finish();
    query_ = QSqlQuery();
    open_ = false;
    onRow_ = false;
    rowCount_ = 0;
}

// Once a fetch finds no row, later calls return false without touching the query again.
bool DbQuery::next() {
    if (!open_ || !onRow_)
        return false;
    onRow_ = query_.next();
    return onRow_;
}

// Does not rewind. It only tells whether the query sits on a row, which right after open is the
// first one.
bool DbQuery::first() { return onRow_; }

QVariant DbQuery::field(const QString& fieldName) const {
    if (!open_)
        throw DbError(QStringLiteral("%1: 找不到字段 '%2'").arg(name_, fieldName));
    const QSqlRecord rec = query_.record();
    const int index = rec.indexOf(fieldName);
    if (index < 0)
        throw DbError(QStringLiteral("%1: 找不到字段 '%2'").arg(name_, fieldName));
    // Past the last row, a field that exists gives a null variant instead of throwing.
    return onRow_ ? query_.value(index) : QVariant();
}

DataModule::DataModule(DbSettings settings)
    : settings_(std::move(settings)), dialect_(sql::dialectOf(settings_.driver)) {
    // Each instance gets its own name, "frmDM-1", "frmDM-2" and so on, so several modules can hold
    // connections in Qt's registry at once.
    static std::atomic<int> counter{0};
    connectionName_ = QStringLiteral("frmDM-%1").arg(++counter);
}

DataModule::~DataModule() {
    CloseAllQueries();
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
        if (db.isValid())
            db.close();
    }
    if (QSqlDatabase::contains(connectionName_))
        QSqlDatabase::removeDatabase(connectionName_);
}

bool DataModule::OpenDatabase(QString& error, const QString& fileName, const QString& user, const QString& password) {
    CloseAllQueries();
    // A connection left from an earlier open is closed and removed before the same name is added
    // again.
    if (QSqlDatabase::contains(connectionName_)) {
        {
            QSqlDatabase old = QSqlDatabase::database(connectionName_, false);
            old.close();
        }
        QSqlDatabase::removeDatabase(connectionName_);
    }
    if (!QSqlDatabase::isDriverAvailable(settings_.driver)) {
        error = QStringLiteral("找不到数据库驱动程序 %1").arg(settings_.driver);
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(settings_.driver, connectionName_);
    if (settings_.isPostgres()) {
        db.setHostName(settings_.host);
        if (settings_.port > 0)
            db.setPort(settings_.port);
        // For PostgreSQL, a database name in the settings wins over the file name.
        db.setDatabaseName(settings_.databaseName.isEmpty() ? fileName : settings_.databaseName);
        db.setUserName(user);
        if (!password.isEmpty())
            db.setPassword(password);
        db.setConnectOptions(QStringLiteral("connect_timeout=10"));
    } else {
        // Through a URI with mode=rw, so that a missing file is an error and
        // never becomes a new empty database.
        const QString uri = QUrl::fromLocalFile(QFileInfo(fileName).absoluteFilePath()).toString(QUrl::FullyEncoded) +
                            QStringLiteral("?mode=rw");
        db.setDatabaseName(uri);
        // The busy timeout makes SQLite wait on a lock before it reports SQLITE_BUSY.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(settings_.busyTimeoutMs));
    }
    if (!db.open()) {
        error = database::errorText(db.lastError(), dialect_);
        return false;
    }
    // A file that is no database opens lazily; read its catalogue once now.
    QSqlQuery probe(db);
    if (!probe.exec(sql::connectionProbe(dialect_))) {
        error = database::errorText(probe.lastError(), dialect_);
        // The query is dropped before close, so the connection has no active statement when it
        // shuts.
        probe = QSqlQuery();
        db.close();
        return false;
    }
    // The schema is applied right after the probe. A failure closes the connection, so isConnected
    // then reports false.
    if (settings_.isPostgres() && !settings_.schema.isEmpty() &&
        !probe.exec(sql::useSchema(dialect_, settings_.schema))) {
        error = database::errorText(probe.lastError(), dialect_);
        probe = QSqlQuery();
        db.close();
        return false;
    }
    return true;
}

bool DataModule::isConnected() const {
    return QSqlDatabase::contains(connectionName_) && QSqlDatabase::database(connectionName_, false).isOpen();
}

bool DataModule::ReopenIfLost(QString& error) {
    // (QPSQL counts a connection libpq has found broken as not open.)
    if (!settings_.isPostgres() || database().isOpen())
        return true;
    // Queries are closed first because their statements belong to the broken session.
    CloseAllQueries();
    QSqlDatabase db = database();
    db.close();
    // The host, port, user and password it was opened with stay with it.
    if (!db.open()) {
        error = database::errorText(db.lastError(), dialect_);
        return false;
    }
    QSqlQuery q(db);
    // The schema is applied again just as OpenDatabase does, and a failure closes the connection.
    if (!settings_.schema.isEmpty() && !q.exec(sql::useSchema(dialect_, settings_.schema))) {
        error = database::errorText(q.lastError(), dialect_);
        q = QSqlQuery();
        db.close();
        return false;
    }
    return true;
}

QSqlDatabase DataModule::database() const { return QSqlDatabase::database(connectionName_, false); }

void DataModule::CloseAllQueries() {
    for (DbQuery* q : queries_)
        q->close();
}

// Returns 0 after showing the warning. An empty result also gives 0, so the value alone does not
// tell the two apart.
int DataModule::ExecQuery(DbQuery& query, const QString& statement) {
    QString error;
    if (tryExecQuery(query, statement, &error))
        return query.rowCount();
    showQueryError(error);
    return 0;
}

bool DataModule::tryExecQuery(DbQuery& query, const QString& statement, QString* error, bool countRows) {
    try {
        query.close();
        query.setSql(statement);
        query.open(countRows);
        return true;
    } catch (const DbError& e) {
        // Closed before anything is shown: an open statement would keep the
        // database held while the box waits.
        query.close();
        if (error)
            *error = e.text();
        return false;
    }
}

void DataModule::showQueryError(const QString& error) { showQueryError(error, msg::sink()); }

void DataModule::showQueryError(const QString& error, msg::MessageSink& sink) {
    sink.show(msg::kNoticeAscii, QStringLiteral("执行查询出错:\r\n") + error, msg::Icon::Warning, msg::Buttons::Ok);
}

QString DataModule::ReadQyId() {
    queryCommon.close();
    queryCommon.setSql(sql::readQyId(dialect_));
    // The Closer closes queryCommon on every exit, including a throw from open or field.
    struct Closer {
        DbQuery& q;
        ~Closer() { q.close(); }
    } closer{queryCommon};
    queryCommon.open();
    // No row gives an empty text, the same as a null QY_ID.
    if (queryCommon.eof())
        return QString();
    const QVariant v = queryCommon.field(QStringLiteral("QY_ID"));
    return v.isNull() ? QString() : v.toString();
}

QString DataModule::findTable(const QString& name) {
    QSqlQuery q(database());
    // The name is bound as a parameter rather than spliced into the SQL. The result is the first
    // column of the first row, or empty when nothing matches.
    q.prepare(sql::findTable(dialect_));
    q.addBindValue(name);
    if (!q.exec())
        throw DbError(database::errorText(q.lastError(), dialect_));
    return q.next() ? q.value(0).toString() : QString();
}
