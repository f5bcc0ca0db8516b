#include "ImportEngine.h"

#include "Crc32.h"
#include "CrcManifest.h"
#include "DataFileReader.h"
#include "ImportSql.h"
#include "MessageBox.h"
#include "Public.h"
#include "Xml.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <array>
#include <optional>
#include <sqlite3.h>
#include <string_view>
#include <unordered_map>

namespace {

// Event processing, gauge updates and commits happen at most this often.
constexpr qint64 kTickMs = 250;
// And a transaction never holds more records than this.
constexpr std::int64_t kMaxRecordsPerCommit = 50000;
// A transaction whose receipt names are filled in at its end keeps a copy of
// its records (to take them again one by one should that fill-in fail), so
// it holds at most this many.
constexpr size_t kMaxKeptRecords = 8192;

// The name columns the fill-in sets on a receipt row.
const char* const kFilledColumns[6] = {"SZMC", "NSRMC", "ADDR", "JJXZ", "ZSJGMC", "SMMC"};
bool isFilledColumn(const QString& name) {
    for (const char* c : kFilledColumns)
        if (name.compare(QLatin1String(c), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

const QString kReceiptTable = QStringLiteral("VTKD_KJBGB");

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

// A value to bind. Text points into a buffer that outlives the statement.
struct Bound {
    enum Kind { Null, Int, Real, Text } kind = Null;
    std::int64_t i = 0;
    double d = 0;
    std::string_view s;
};

bool isTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Leading and trailing blanks and control characters removed.
std::string_view trimmed(std::string_view v) {
    while (!v.empty() && isTrimmed(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && isTrimmed(v.back()))
        v.remove_suffix(1);
    return v;
}

QString qs(std::string_view v) { return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size())); }

// A decimal number: an integer when it is one and fits, else a real.
bool parseNumber(std::string_view text, Bound& out) {
    const std::string_view t = trimmed(text);
    if (t.empty() || t.size() > 64)
        return false;
    // Most values are short integers: read at once what strtoll would give.
    {
        const size_t sign = t[0] == '-' ? 1 : 0;
        if (t.size() > sign && t.size() - sign <= 18) {
            std::int64_t v = 0;
            size_t k = sign;
            for (; k < t.size() && t[k] >= '0' && t[k] <= '9'; ++k)
                v = v * 10 + (t[k] - '0');
            if (k == t.size()) {
                out.kind = Bound::Int;
                out.i = sign ? -v : v;
                return true;
            }
            // Digits, a point, digits, 15 digits at most: the digits and the
            // power of ten are exact doubles, so their quotient is the
            // correctly rounded value strtod gives.
            if (k > sign && k < t.size() && t[k] == '.' && t.size() - sign <= 16) {
                std::int64_t m = v;
                size_t f = k + 1;
                for (; f < t.size() && t[f] >= '0' && t[f] <= '9'; ++f)
                    m = m * 10 + (t[f] - '0');
                const size_t decimals = f - k - 1;
                if (f == t.size() && decimals > 0) {
                    static const double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
                    const double d = static_cast<double>(m) / kPow10[decimals];
                    out.kind = Bound::Real;
                    out.d = sign ? -d : d;
                    return true;
                }
            }
        }
    }
    for (char c : t)
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
            return false;
    char buf[72];
    std::memcpy(buf, t.data(), t.size());
    buf[t.size()] = 0;
    char* end = nullptr;
    errno = 0;
    const long long ll = std::strtoll(buf, &end, 10);
    if (*end == 0 && errno == 0) {
        out.kind = Bound::Int;
        out.i = ll;
        return true;
    }
    end = nullptr;
    const double d = std::strtod(buf, &end);
    if (*end != 0 || !std::isfinite(d))
        return false;
    out.kind = Bound::Real;
    out.d = d;
    return true;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k) {
        char x = a[k], y = b[k];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

// "True"/"False" in any letter case, or a number (0 is false).
bool parseBoolean(std::string_view text, bool& out) {
    if (equalsIgnoringAsciiCase(text, "true")) {
        out = true;
        return true;
    }
    if (equalsIgnoringAsciiCase(text, "false")) {
        out = false;
        return true;
    }
    Bound n;
    if (!parseNumber(text, n))
        return false;
    out = n.kind == Bound::Int ? n.i != 0 : n.d != 0;
    return true;
}

// The bound value of a key by its code; `text` must outlive the binding. A
// text key is trimmed as the column value written from it is, so that the
// key finds the row the same record wrote.
Bound keyValue(const QString& code, std::string_view text) {
    Bound b;
    if (code == QStringLiteral("0")) {
        b.kind = Bound::Text;
        b.s = trimmed(text);
    } else if (code == QStringLiteral("1")) {
        if (!parseNumber(text, b))
            throw ImportConversionError(QChar('"') + qs(text) + QStringLiteral("\"不是有效的数字"));
    } else if (code == QStringLiteral("2")) {
        bool v = false;
        if (!parseBoolean(text, v))
            throw ImportConversionError(QChar('"') + qs(text) + QStringLiteral("\"不是有效的布尔值"));
        b.kind = Bound::Int;
        b.i = v ? 1 : 0;
    } else {
        throw ImportConversionError(QStringLiteral("未知的关键字段类型\"") + code + QChar('"'));
    }
    return b;
}

// How a column takes a text value.
enum class ColumnKind { Text, Number, Boolean, Temporal };

ColumnKind kindOf(sql::Dialect d, const QString& declared) {
    const QString t = declared.toUpper();
    if (d == sql::Dialect::Postgres) {
        if (t == QStringLiteral("BOOLEAN"))
            return ColumnKind::Boolean;
        if (t.contains(QStringLiteral("INT")) || t == QStringLiteral("NUMERIC") || t == QStringLiteral("REAL") ||
            t.contains(QStringLiteral("DOUBLE")) || t.contains(QStringLiteral("DECIMAL")))
            return ColumnKind::Number;
        if (t.contains(QStringLiteral("DATE")) || t.contains(QStringLiteral("TIME")))
            return ColumnKind::Temporal;
        return ColumnKind::Text;
    }
    // SQLite's affinity rules.
    if (t.contains(QStringLiteral("INT")))
        return t.contains(QStringLiteral("BOOL")) ? ColumnKind::Boolean : ColumnKind::Number;
    if (t.contains(QStringLiteral("CHAR")) || t.contains(QStringLiteral("CLOB")) || t.contains(QStringLiteral("TEXT")))
        return ColumnKind::Text;
    if (t.isEmpty() || t.contains(QStringLiteral("BLOB")))
        return ColumnKind::Text;
    if (t.contains(QStringLiteral("BOOL")))
        return ColumnKind::Boolean;
    if (t.contains(QStringLiteral("DATE")) || t.contains(QStringLiteral("TIME")))
        return ColumnKind::Temporal;
    return ColumnKind::Number;
}

// A record value handed to a column as text, converted as the column's
// type would: an empty text leaves a non-text column without a value.
Bound columnValue(ColumnKind kind, std::string_view value, const QString& column) {
    Bound b;
    if (kind == ColumnKind::Text) {
        b.kind = Bound::Text;
        b.s = value;
        return b;
    }
    if (value.empty())
        return b;
    switch (kind) {
    case ColumnKind::Number:
        if (parseNumber(value, b))
            return b;
        break;
    case ColumnKind::Boolean: {
        bool v = false;
        if (parseBoolean(value, v)) {
            b.kind = Bound::Int;
            b.i = v ? 1 : 0;
            return b;
        }
        break;
    }
    default:
        b.kind = Bound::Text;
        b.s = value;
        return b;
    }
    throw ImportConversionError(QChar('"') + qs(value) + QStringLiteral("\"不能转换为字段") + column +
                                QStringLiteral("的类型"));
}

QVariant toVariant(const Bound& b, bool booleanKey = false) {
    switch (b.kind) {
    case Bound::Int:
        return booleanKey ? QVariant(b.i != 0) : QVariant(qlonglong(b.i));
    case Bound::Real:
        return QVariant(b.d);
    case Bound::Text:
        return QVariant(qs(b.s));
    case Bound::Null:
        break;
    }
    return QVariant(QMetaType(QMetaType::QString));
}

QString fieldNotFound(const QString& name) {
    return QStringLiteral("queryCommon: 找不到字段 '%1'").arg(name);
}

// ---------------------------------------------------------------------------
// Database access: native sqlite3 statements, or QtSql (PostgreSQL)
// ---------------------------------------------------------------------------

struct RowRef {
    std::int64_t id = 0;
    QVariant value;
};

class TableStatements {
public:
    virtual ~TableStatements() = default;
    virtual bool findFirst(const std::vector<Bound>& keys, RowRef& row) = 0;
    virtual void deleteRow(const RowRef& row) = 0;
    virtual void insert(const std::vector<Bound>& values) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual void exec(const QString& statement) = 0;
    // False when the database has already left the transaction by itself.
    virtual bool inTransaction() = 0;
    virtual std::unique_ptr<TableStatements> prepareSelect(const QString& sql) = 0;
    virtual void prepareInsert(TableStatements& t, const QString& deleteSql, const QString& insertSql) = 0;
    virtual void fill(const QString& sql, const std::vector<Bound>& values) = 0;
};

// --- native SQLite ---

struct Stmt {
    sqlite3_stmt* s = nullptr;
    Stmt() = default;
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt() { sqlite3_finalize(s); }
};

[[noreturn]] void throwSqlite(sqlite3* db) { throw DbError(QString::fromUtf8(sqlite3_errmsg(db))); }

void prepare(sqlite3* db, Stmt& st, const QString& sql) {
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v3(db, text.constData(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT, &st.s,
                           nullptr) != SQLITE_OK)
        throwSqlite(db);
}

void bindAll(sqlite3* db, sqlite3_stmt* s, const std::vector<Bound>& values) {
    sqlite3_reset(s);
    int rc = SQLITE_OK;
    for (size_t k = 0; k < values.size() && rc == SQLITE_OK; ++k) {
        const Bound& b = values[k];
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
            rc = sqlite3_bind_text(s, idx, b.s.data(), static_cast<int>(b.s.size()), SQLITE_STATIC);
            break;
        }
    }
    if (rc != SQLITE_OK)
        throwSqlite(db);
}

void runToEnd(sqlite3* db, sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        throwSqlite(db);
}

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
        sqlite3_exec(db_, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
    }
    // Transaction statements run often: each is prepared once.
    void exec(const QString& statement) override {
        std::unique_ptr<Stmt>& st = cache_[statement];
        if (!st) {
            auto fresh = std::make_unique<Stmt>();
            prepare(db_, *fresh, statement);
            st = std::move(fresh);
        }
        runToEnd(db_, st->s);
    }
    bool inTransaction() override { return sqlite3_get_autocommit(db_) == 0; }
    sqlite3* handle() const { return db_; }
    std::unique_ptr<TableStatements> prepareSelect(const QString& sql) override {
        auto t = std::make_unique<SqliteTable>(db_);
        prepare(db_, t->select, sql);
        return t;
    }
    void prepareInsert(TableStatements& t, const QString& deleteSql, const QString& insertSql) override {
        auto& s = static_cast<SqliteTable&>(t);
        prepare(db_, s.del, deleteSql);
        prepare(db_, s.ins, insertSql);
    }
    void fill(const QString& sql, const std::vector<Bound>& values) override {
        if (!fill_.s)
            prepare(db_, fill_, sql);
        bindAll(db_, fill_.s, values);
        runToEnd(db_, fill_.s);
    }

private:
    sqlite3* db_;
    Stmt fill_;
    std::unordered_map<QString, std::unique_ptr<Stmt>> cache_;
};

// --- QtSql ---

[[noreturn]] void throwQuery(const QSqlQuery& q) {
    QString t = q.lastError().text().trimmed();
    throw DbError(t.isEmpty() ? QStringLiteral("未知的数据库错误") : t);
}

void bindAll(QSqlQuery& q, const std::vector<Bound>& values) {
    for (size_t k = 0; k < values.size(); ++k)
        q.bindValue(static_cast<int>(k), toVariant(values[k]));
}

class QtTable : public TableStatements {
public:
    explicit QtTable(const QSqlDatabase& db) : select(db), del(db), ins(db) {}
    QSqlQuery select, del, ins;
    std::vector<bool> booleanKey;
    // Insert columns of a Boolean type: their values are bound as Booleans
    // (PostgreSQL does not take a number for a boolean column).
    std::vector<bool> booleanColumn;
    bool findFirst(const std::vector<Bound>& keys, RowRef& row) override {
        for (size_t k = 0; k < keys.size(); ++k)
            select.bindValue(static_cast<int>(k), toVariant(keys[k], k < booleanKey.size() && booleanKey[k]));
        if (!select.exec())
            throwQuery(select);
        const bool found = select.next();
        if (found)
            row.value = select.value(0);
        select.finish();
        return found;
    }
    void deleteRow(const RowRef& row) override {
        del.bindValue(0, row.value);
        if (!del.exec())
            throwQuery(del);
    }
    void insert(const std::vector<Bound>& values) override {
        for (size_t k = 0; k < values.size(); ++k)
            ins.bindValue(static_cast<int>(k),
                          toVariant(values[k], k < booleanColumn.size() && booleanColumn[k]));
        if (!ins.exec())
            throwQuery(ins);
    }
};

class QtBackend : public Backend {
public:
    explicit QtBackend(QSqlDatabase db) : db_(std::move(db)), fill_(db_) {}
    void exec(const QString& statement) override {
        QSqlQuery q(db_);
        if (!q.exec(statement))
            throwQuery(q);
        if (statement.startsWith(QStringLiteral("Begin")))
            open_ = true;
        else if (statement == sql::commitTransaction(sql::Dialect::Sqlite) ||
                 statement == sql::rollbackTransaction(sql::Dialect::Sqlite))
            open_ = false;
    }
    bool inTransaction() override { return open_; }
    std::unique_ptr<TableStatements> prepareSelect(const QString& sql) override {
        auto t = std::make_unique<QtTable>(db_);
        t->select.setForwardOnly(true);
        if (!t->select.prepare(sql))
            throwQuery(t->select);
        return t;
    }
    void prepareInsert(TableStatements& t, const QString& deleteSql, const QString& insertSql) override {
        auto& s = static_cast<QtTable&>(t);
        if (!s.del.prepare(deleteSql))
            throwQuery(s.del);
        if (!s.ins.prepare(insertSql))
            throwQuery(s.ins);
    }
    void fill(const QString& sql, const std::vector<Bound>& values) override {
        if (!fillPrepared_) {
            if (!fill_.prepare(sql))
                throwQuery(fill_);
            fillPrepared_ = true;
        }
        bindAll(fill_, values);
        if (!fill_.exec())
            throwQuery(fill_);
    }

private:
    QSqlDatabase db_;
    QSqlQuery fill_;
    bool fillPrepared_ = false;
    bool open_ = false;
};

sqlite3* nativeHandle(const QSqlDatabase& db) {
    if (!db.driver())
        return nullptr;
    const QVariant v = db.driver()->handle();
    if (v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3* const*>(v.constData());
    return nullptr;
}

// ---------------------------------------------------------------------------
// The run
// ---------------------------------------------------------------------------

// Why a run stops without the general error message.
struct Stop {};

struct Column {
    QString name; // catalogue spelling
    ColumnKind kind;
};

// One mapping entry prepared against the catalogue.
struct TablePlan {
    int entry = -1;
    QString localTable; // catalogue spelling
    bool receipt = false;
    std::vector<Column> columns;            // catalogue columns of the table
    std::unique_ptr<TableStatements> stmts; // select prepared at the first record
    bool insertReady = false;
    // Insert columns: catalogue name, kind and the mapping index that fills it.
    std::vector<std::pair<Column, int>> insertColumns;
    // Per mapping index: the receipt key column it fills (0..3 for CZRQ, QYNM,
    // SBH, XH) or -1.
    std::vector<int> remembered;
    QStringList keyColumns; // catalogue spelling
    bool keysReady = false;
    // The entry has no key fields: it treats the local table as a whole.
    bool keyless = false;
    // The record attributes the entry reads, by UTF-8 name; per column
    // mapping and per key the index into `wanted`.
    std::vector<std::string> wanted;
    std::vector<int> columnSlot, keySlot;
    // Attribute name (the reader's interned string) -> index into `wanted`,
    // or -1 for an attribute the entry does not read.
    struct Slot {
        int index;
        std::string name;
    };
    std::unordered_map<const xmlChar*, Slot> slotOf;

    // Short paths of the native SQLite replacement, decided from the
    // catalogue before the table's first write (see Run::decidePaths).
    // A replacement inserts the new row before it deletes the old one, so a
    // refused insert leaves nothing to undo and no savepoint is needed.
    bool insertFirst = false;
    // Replaced receipt rows get their names in one update per transaction.
    bool deferFill = false;
    // Catalogue facts behind those two.
    bool plainRows = false;        // no triggers, no unique index, no enforced foreign key
    QStringList primaryKey;        // columns of the primary key
    bool autoIncrement = false;
};

// Thrown from a record that is about to be written as a new receipt row
// while the transaction's name fill-in failed: the transaction is taken
// again record by record, then the record itself.
struct RedoBatch {};

class Run {
public:
    Run(ImportDataModule& dm, ImportProgress& progress, const TImportStyle& style, const QString& dataFile,
        bool afterDelete, bool forceQtSql)
        : dm_(dm), progress_(progress), style_(style), dataFile_(dataFile), afterDelete_(afterDelete) {
        dialect_ = dm.dialect();
        sqlite3* h = forceQtSql || dialect_ != sql::Dialect::Sqlite ? nullptr : nativeHandle(dm.database());
        if (h) {
            backend_ = std::make_unique<SqliteBackend>(h);
            native_ = h;
        } else
            backend_ = std::make_unique<QtBackend>(dm.database());
    }

    ImportOutcome go();

private:
    void warn(const QString& text) { msg::show(msg::kNotice, text, msg::Icon::Warning); }
    bool askToGoOn(const QString& text, msg::Icon icon) {
        commit();
        settle();
        return msg::show(msg::kQuestion, text, icon, msg::Buttons::YesNo) == msg::Answer::Yes;
    }
    void checkAndVerify();
    void importTables(const datafile::Scan& scan);
    void startTable(xmlTextReader* r, std::int64_t size, bool& skip);
    void startTableNamed(const QString* tableName, std::int64_t size, bool& skip);
    void importPlainTables(const datafile::Scan& scan);
    // Keeps a copy of the record most recently taken up, for the error
    // message, before the reader or stream that owns its attribute names
    // goes (also when an error leaves the walk).
    struct KeepLastRecord {
        Run& run;
        ~KeepLastRecord() {
            run.lastRecord_.clear();
            for (size_t k = 0; k < run.attrCount_; ++k)
                run.lastRecord_.append({xml::fromXml(run.attrs_[k].first), QString::fromStdString(run.attrs_[k].second)});
            run.attrCount_ = 0;
        }
    };
    void importRecord(xmlTextReader* r);
    void readAttributes(xmlTextReader* r);
    void locateSlots(TablePlan& plan);
    void finishAfterError() noexcept;
    void prepareKeys(TablePlan& plan);
    void prepareInsert(TablePlan& plan);
    void fillReceiptNames(const std::string* values[4]);
    void importCurrent();
    void importLoaded();
    void decidePaths(TablePlan& plan);
    bool keylessWrites(TablePlan& plan);
    bool replaceInsertingFirst(TablePlan& plan, const RowRef& old);
    void rememberFill(const std::string* values[4]);
    bool flushFills();
    void settleFills();
    void redoPerRecord();
    void keepRecord();

    void begin() {
        if (!inTx_) {
            backend_->exec(sql::beginTransaction(dialect_));
            inTx_ = true;
            txRecords_ = 0;
            txStart_ = {written_, tablePos_, filePos_};
            keeping_ = plan_ && plan_->deferFill;
            kept_.clear();
            keptEnds_.clear();
            const QString lock = sql::importLock(dialect_);
            if (!lock.isEmpty())
                backend_->exec(lock);
        }
    }
    void commit() {
        if (inTx_) {
            settleFills();
            inTx_ = false;
            wholeTable_ = false;
            if (backend_->inTransaction())
                backend_->exec(sql::commitTransaction(dialect_));
        }
    }
    void pushGauges() {
        progress_.setFileGauge(fileMax_, filePos_);
        progress_.setTableGauge(tableMax_, tablePos_);
    }
    // Commit, show the gauges and let the window breathe. A transaction
    // that replaces a table as a whole stays open until the table ends.
    void settle() {
        if (!wholeTable_)
            commit();
        pushGauges();
        progress_.processEvents();
        tick_.restart();
    }
    // Between records: settle a few times per second, and whenever the open
    // transaction holds as many records as it may.
    void settleWhenDue() {
        if (tick_.elapsed() >= kTickMs ||
            (!wholeTable_ &&
             (txRecords_ >= kMaxRecordsPerCommit || (keeping_ && keptEnds_.size() >= kMaxKeptRecords))))
            settle();
    }

    ImportDataModule& dm_;
    ImportProgress& progress_;
    const TImportStyle& style_;
    QString dataFile_;
    bool afterDelete_;
    sql::Dialect dialect_;
    std::unique_ptr<Backend> backend_;
    bool inTx_ = false;
    std::int64_t txRecords_ = 0;
    // The open transaction has deleted a table's rows for a keyless entry:
    // it holds that table's records until the table ends, and a failure
    // rolls it back (the old rows stay).
    bool wholeTable_ = false;
    // Per local table of a keyless entry (catalogue spelling), decided at its
    // first record in the run: whether its records are written.
    std::unordered_map<QString, bool> keylessWrite_;
    QElapsedTimer tick_;

    std::int64_t written_ = 0;
    std::int64_t fileMax_ = 0, filePos_ = 0, tableMax_ = 0, tablePos_ = 0;

    // The current entry and the record most recently taken up.
    int entry_ = -1;
    bool recordTaken_ = false;
    std::vector<std::pair<const xmlChar*, std::string>> attrs_; // names owned by the reader
    size_t attrCount_ = 0;
    QList<QPair<QString, QString>> lastRecord_; // copy kept when the reader closes

    TablePlan* plan_ = nullptr; // null while a table is skipped
    std::unordered_map<int, TablePlan> plans_;

    // Buffers reused per record.
    std::vector<std::string> keyTexts_;
    std::vector<Bound> keys_;
    std::vector<std::string> valueTexts_;
    std::vector<Bound> values_;
    std::vector<const std::string*> slotValue_;
    // A replacement could not be undone: the open transaction must not be kept.
    bool poisoned_ = false;

    // The native SQLite connection (null on the QtSql path).
    sqlite3* native_ = nullptr;
    // Deferred name fill-in: the receipt keys (CZRQ, QYNM, SBH, XH, trimmed)
    // of the rows replaced in the open transaction, and its statements.
    std::vector<std::array<std::string, 4>> fillKeys_;
    size_t fillCount_ = 0;
    struct FillStatements {
        Stmt insertKey, update, clear;
    };
    std::unique_ptr<FillStatements> fillStmts_;
    bool fillTableMade_ = false;
    // Copies of the open transaction's records while its fill-in is
    // deferred: attribute names and values, each ended by a zero byte.
    bool keeping_ = false;
    std::string kept_;
    std::vector<size_t> keptEnds_;
    std::string redone_; // the records being taken again (attrs_ points into it)
    struct Counts {
        std::int64_t written = 0, tablePos = 0, filePos = 0;
    } txStart_;
};

ImportOutcome Run::go() {
    ImportOutcome outcome;
    progress_.setImportEnabled(false);
    tick_.start();
    try {
        try {
            checkAndVerify();
            outcome.kind = ImportOutcome::Completed;
        } catch (...) {
            finishAfterError();
            throw;
        }
    } catch (const Stop&) {
        outcome.kind = ImportOutcome::Stopped;
    } catch (const std::exception& e) {
        outcome.kind = ImportOutcome::Failed;
        QString keyText;
        if (recordTaken_ && entry_ >= 0)
            keyText = ImportEngine::RecordKeyText(style_, entry_, lastRecord_);
        warn(QStringLiteral("数据导入遇到错误：\r") + keyText + QString::fromUtf8(e.what()));
    }
    outcome.written = written_;
    // The final step, on every way out.
    plans_.clear();
    fillStmts_.reset();
    if (fillTableMade_) {
        const QByteArray drop = sql::dropFillKeysTable(dialect_).toUtf8();
        sqlite3_exec(native_, drop.constData(), nullptr, nullptr, nullptr);
    }
    dm_.queryCommon.close();
    pushGauges();
    progress_.setImportEnabled(true);
    return outcome;
}

// Every record before the failing one stays: the open transaction is
// committed, unless a replacement in it could not be undone or it replaces a
// table as a whole (that table keeps its old rows).
void Run::finishAfterError() noexcept {
    if (!inTx_)
        return;
    inTx_ = false;
    const bool keep = !poisoned_ && !wholeTable_;
    wholeTable_ = false;
    try {
        if (backend_->inTransaction() && keep) {
            backend_->exec(sql::commitTransaction(dialect_));
            return;
        }
    } catch (...) {
    }
    // The transaction's records are gone (also where the database has given
    // the transaction up by itself).
    written_ = txStart_.written;
    try {
        if (backend_->inTransaction())
            backend_->exec(sql::rollbackTransaction(dialect_));
    } catch (...) {
    }
}

void Run::checkAndVerify() {
    const datafile::Scan scan = datafile::scan(dataFile_);
    if (!scan.wellFormed) {
        warn(QStringLiteral("读取文件出错，可能导入的不是正确的数据文件！"));
        throw Stop{};
    }
    if (!equalsIgnoringAsciiCase(scan.rootName, "SCHEMA")) {
        warn(QStringLiteral("错误数据导入文件：\r") + dataFile_ + QStringLiteral("\r找不到节点\"SCHEMA\""));
        throw Stop{};
    }
    if (!scan.hasCrcFile)
        throw ImportConversionError(QStringLiteral("数据文件的根节点缺少属性\"CRCFile\""));

    // The manifest lies in the data file's folder and is named by a bare file
    // name; anything else (a path, "..") is not looked for.
    const qsizetype slash = dataFile_.lastIndexOf(QChar('/'));
    const QString folder = slash < 0 ? QString() : dataFile_.left(slash + 1);
    App.CRCFileName = pub::AppendIfMissing(folder, QChar('/')) + scan.crcFile;
    const QString& name = scan.crcFile;
    const bool bareName = !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") &&
                          !name.contains(QChar('/')) && !name.contains(QChar('\\'));
    if (!bareName || !QFileInfo(App.CRCFileName).isFile()) {
        warn(QStringLiteral("找不到校验文件：\r") + App.CRCFileName);
        throw Stop{};
    }
    QString recorded, message;
    if (manifest::ReadCRCFile(App.CRCFileName, dataFile_, &recorded, &message) != manifest::ReadResult::Ok) {
        warn(message);
        throw Stop{};
    }
    if (crc::CrcText(crc::CalcFileCRC(dataFile_)) != recorded) {
        warn(QStringLiteral("对导入数据的数据校验失败：\r数据导入文件") + dataFile_ +
             QStringLiteral("\r可能已被修改！"));
        throw Stop{};
    }
    if (scan.tableSizes.empty()) {
        warn(QStringLiteral("错误的数据导入文件：\r") + dataFile_ + QStringLiteral("\r找不到服务端Table节点！"));
        throw Stop{};
    }
    fileMax_ = scan.totalRecords;
    filePos_ = 0;
    progress_.setFileGauge(fileMax_, filePos_);
    importTables(scan);
    commit();
    pushGauges();
    msg::show(msg::kNotice, QStringLiteral("数据导入完毕，共%1条！").arg(written_), msg::Icon::Information);
}

void Run::importTables(const datafile::Scan& scan) {
    if (scan.plain) {
        importPlainTables(scan);
        return;
    }
    datafile::ReaderPtr reader = datafile::open(dataFile_);
    if (!reader)
        throw ImportConversionError(QStringLiteral("无法打开数据文件") + dataFile_);
    xmlTextReader* r = reader.get();
    KeepLastRecord keep{*this};
    try {
        size_t table = 0;
        bool inTable = false;
        int ret = xmlTextReaderRead(r);
        while (ret == 1) {
            const int depth = xmlTextReaderDepth(r);
            if (depth == 1 && datafile::countsAsNode(r)) {
                if (table >= scan.tableSizes.size())
                    throw ImportConversionError(QStringLiteral("数据文件在导入时被改变"));
                commit();
                bool skip = false;
                startTable(r, scan.tableSizes[table++], skip);
                const bool element = xmlTextReaderNodeType(r) == XML_READER_TYPE_ELEMENT;
                if (skip || !element || xmlTextReaderIsEmptyElement(r)) {
                    inTable = false;
                    ret = skip && element ? xmlTextReaderNext(r) : xmlTextReaderRead(r);
                    continue;
                }
                inTable = true;
            } else if (depth == 2 && inTable && datafile::countsAsNode(r)) {
                importRecord(r);
                settleWhenDue();
            }
            ret = xmlTextReaderRead(r);
        }
        if (ret != 0)
            throw ImportConversionError(QStringLiteral("数据文件在导入时被改变"));
        settleFills();
    } catch (...) {
        // The receipts replaced before the error get their names, as they
        // would have had one by one; should that fail, the failing earlier
        // record is the one reported.
        if (fillCount_ > 0 && !poisoned_)
            settleFills();
        throw;
    }
}

// The same walk as importTables on a plain file, from its element stream
// instead of the reader (no tree is built for the records).
void Run::importPlainTables(const datafile::Scan& scan) {
    datafile::ElementStream stream(dataFile_);
    if (!stream.ok())
        throw ImportConversionError(QStringLiteral("无法打开数据文件") + dataFile_);
    KeepLastRecord keep{*this};
    try {
        datafile::ElementStream::Nodes nodes;
        size_t table = 0;
        bool inTable = false;
        for (;;) {
            const int ret = stream.read(nodes);
            for (size_t i = 0; i < nodes.count; ++i) {
                datafile::ElementStream::Node& n = nodes.nodes[i];
                if (n.depth == 1 && n.end) {
                    inTable = false;
                } else if (n.depth == 1) {
                    if (table >= scan.tableSizes.size())
                        throw ImportConversionError(QStringLiteral("数据文件在导入时被改变"));
                    commit();
                    std::optional<QString> name;
                    for (size_t k = 0; k < n.attrCount && !name; ++k)
                        if (std::strcmp(reinterpret_cast<const char*>(n.attrs[k].first), "TableName") == 0)
                            name = QString::fromStdString(n.attrs[k].second);
                    bool skip = false;
                    startTableNamed(name ? &*name : nullptr, scan.tableSizes[table++], skip);
                    inTable = !skip;
                } else if (inTable) {
                    attrCount_ = n.attrCount;
                    if (attrs_.size() < attrCount_)
                        attrs_.resize(attrCount_);
                    for (size_t k = 0; k < attrCount_; ++k)
                        std::swap(attrs_[k], n.attrs[k]);
                    recordTaken_ = true;
                    importLoaded();
                    settleWhenDue();
                }
            }
            if (ret < 0)
                throw ImportConversionError(QStringLiteral("数据文件在导入时被改变"));
            if (ret == 0)
                break;
        }
        settleFills();
    } catch (...) {
        if (fillCount_ > 0 && !poisoned_)
            settleFills();
        throw;
    }
}

void Run::startTable(xmlTextReader* r, std::int64_t size, bool& skip) {
    xmlChar* nameAttr = xmlTextReaderNodeType(r) == XML_READER_TYPE_ELEMENT
                            ? xmlTextReaderGetAttribute(r, BAD_CAST "TableName")
                            : nullptr;
    if (!nameAttr) {
        startTableNamed(nullptr, size, skip);
        return;
    }
    const QString tableName = xml::fromXml(nameAttr);
    xmlFree(nameAttr);
    startTableNamed(&tableName, size, skip);
}

// Starts a table element named `tableName` (null: the element has no
// TableName attribute, or is no element).
void Run::startTableNamed(const QString* name, std::int64_t size, bool& skip) {
    if (!name)
        throw ImportConversionError(QStringLiteral("服务端表节点缺少属性\"TableName\""));
    const QString& tableName = *name;

    entry_ = ImportEngine::FindMapping(style_, tableName);
    const QString local = entry_ < 0 ? QString() : style_.LocalTables[entry_];
    const auto skipTable = [&] {
        filePos_ += size;
        pushGauges();
        skip = true;
        plan_ = nullptr;
    };
    if (local.isEmpty()) {
        if (!askToGoOn(QStringLiteral("要导入的服务端表") + tableName + QStringLiteral("没有本地映射表！\r是否继续导入？"),
                       msg::Icon::Question))
            throw Stop{};
        skipTable();
        return;
    }
    const QString spelled = dm_.FindTable(local);
    if (spelled.isEmpty()) {
        if (!askToGoOn(QStringLiteral("服务端表") + tableName + QStringLiteral("的映射本地表") + local +
                           QStringLiteral("不存在！是否继续导入？"),
                       msg::Icon::Warning))
            throw Stop{};
        skipTable();
        return;
    }
    TablePlan& plan = plans_[entry_];
    if (plan.entry < 0) {
        plan.entry = entry_;
        plan.localTable = spelled;
        plan.receipt = spelled.compare(kReceiptTable, Qt::CaseInsensitive) == 0;
        QSqlQuery q(dm_.database());
        q.prepare(sql::tableColumns(dialect_));
        q.addBindValue(spelled);
        if (!q.exec())
            throwQuery(q);
        while (q.next())
            plan.columns.push_back({q.value(0).toString(), kindOf(dialect_, q.value(1).toString())});
        const auto slotFor = [&plan](const QString& name) {
            const std::string n = name.toStdString();
            for (size_t w = 0; w < plan.wanted.size(); ++w)
                if (plan.wanted[w] == n)
                    return static_cast<int>(w);
            plan.wanted.push_back(n);
            return static_cast<int>(plan.wanted.size() - 1);
        };
        for (const QString& f : style_.ServerFields[entry_])
            plan.columnSlot.push_back(slotFor(f));
        for (const QString& k : style_.KeyFieldTexts[entry_])
            plan.keySlot.push_back(slotFor(k));
        plan.keyless = style_.KeyFieldNames[entry_].isEmpty();
    }
    plan_ = &plan;
    tableMax_ = size;
    tablePos_ = 0;
    pushGauges();
}

const Column* findColumn(const TablePlan& plan, const QString& name) {
    for (const Column& c : plan.columns)
        if (c.name.compare(name, Qt::CaseInsensitive) == 0)
            return &c;
    return nullptr;
}

void Run::prepareKeys(TablePlan& plan) {
    const QStringList& names = style_.KeyFieldNames[plan.entry];
    for (const QString& n : names) {
        const Column* c = findColumn(plan, n);
        if (!c)
            throw DbError(fieldNotFound(n));
        plan.keyColumns.append(c->name);
    }
    plan.stmts = backend_->prepareSelect(sql::selectFirstRow(dialect_, plan.localTable, plan.keyColumns));
    if (auto* qt = dynamic_cast<QtTable*>(plan.stmts.get()))
        for (const QString& code : style_.KeyFieldTypes[plan.entry])
            qt->booleanKey.push_back(code == QStringLiteral("2"));
    plan.keysReady = true;
    decidePaths(plan);
}

void Run::prepareInsert(TablePlan& plan) {
    const QStringList& locals = style_.LocalFields[plan.entry];
    static const char* const kRemembered[4] = {"CZRQ", "QYNM", "SBH", "XH"};
    plan.remembered.assign(static_cast<size_t>(locals.size()), -1);
    for (qsizetype i = 0; i < locals.size(); ++i) {
        const Column* c = findColumn(plan, locals[i]);
        if (!c)
            throw DbError(fieldNotFound(locals[i]));
        // A column assigned twice keeps the later value.
        bool replaced = false;
        for (auto& ic : plan.insertColumns)
            if (ic.first.name == c->name) {
                ic.second = static_cast<int>(i);
                replaced = true;
            }
        if (!replaced)
            plan.insertColumns.push_back({*c, static_cast<int>(i)});
        for (int k = 0; k < 4; ++k)
            if (locals[i].compare(QLatin1String(kRemembered[k]), Qt::CaseInsensitive) == 0)
                plan.remembered[static_cast<size_t>(i)] = k;
    }
    QStringList names;
    auto* qt = dynamic_cast<QtTable*>(plan.stmts.get());
    if (qt)
        qt->booleanColumn.clear();
    for (const auto& ic : plan.insertColumns) {
        names.append(ic.first.name);
        if (qt)
            qt->booleanColumn.push_back(ic.first.kind == ColumnKind::Boolean);
    }
    backend_->prepareInsert(*plan.stmts, sql::deleteRow(dialect_, plan.localTable),
                            sql::insertRow(dialect_, plan.localTable, names));
    plan.insertReady = true;
    // Inserting first gives the same row as deleting first only where the
    // database picks the new rowid as max + 1 (no AUTOINCREMENT sequence, no
    // primary key value of the record's own) and the old row cannot clash
    // with the new one or be seen between the two steps.
    plan.insertFirst = plan.plainRows && !plan.autoIncrement;
    for (const QString& n : names)
        if (plan.primaryKey.contains(n, Qt::CaseInsensitive))
            plan.insertFirst = false;
}

void Run::readAttributes(xmlTextReader* r) {
    // A value or node the reader cannot give whole (the scan has refused
    // such a file already).
    const auto whole = [r] {
        if (!datafile::readsWhole(r))
            throw ImportConversionError(QStringLiteral("读取文件出错，可能导入的不是正确的数据文件！"));
    };
    attrCount_ = 0;
    whole();
    if (xmlTextReaderNodeType(r) != XML_READER_TYPE_ELEMENT)
        return;
    for (int ok = xmlTextReaderMoveToFirstAttribute(r); ok == 1; ok = xmlTextReaderMoveToNextAttribute(r)) {
        if (attrCount_ == attrs_.size())
            attrs_.emplace_back();
        whole();
        auto& a = attrs_[attrCount_++];
        a.first = xmlTextReaderConstName(r);
        const xmlChar* v = xmlTextReaderConstValue(r);
        a.second.assign(v ? reinterpret_cast<const char*>(v) : "");
    }
    xmlTextReaderMoveToElement(r);
}

// Points slotValue_ at the current record's value of each attribute the
// entry reads (null when the record lacks it).
void Run::locateSlots(TablePlan& plan) {
    slotValue_.assign(plan.wanted.size(), nullptr);
    for (size_t k = 0; k < attrCount_; ++k) {
        const char* name = reinterpret_cast<const char*>(attrs_[k].first);
        auto it = plan.slotOf.find(attrs_[k].first);
        // Keyed by the reader's interned name; the name is compared too, so
        // the cache stays right even for a name that is not interned.
        if (it == plan.slotOf.end() || it->second.name != name) {
            int slot = -1;
            for (size_t w = 0; w < plan.wanted.size(); ++w)
                if (plan.wanted[w] == name) {
                    slot = static_cast<int>(w);
                    break;
                }
            it = plan.slotOf.insert_or_assign(attrs_[k].first, TablePlan::Slot{slot, name}).first;
        }
        if (it->second.index >= 0)
            slotValue_[static_cast<size_t>(it->second.index)] = &attrs_[k].second;
    }
}

// The first of the receipt keys CZRQ, QYNM, SBH, XH (0..3) that is empty
// after trimming, or -1.
int missingFillKey(const std::string* const values[4]) {
    for (int k = 0; k < 4; ++k)
        if (!values[k] || trimmed(*values[k]).empty())
            return k;
    return -1;
}

DbError missingFillKeyError(int k) {
    static const char* const kNames[4] = {"CZRQ", "QYNM", "SBH", "XH"};
    return DbError(QStringLiteral("名称填充找不到收据的%1值").arg(QLatin1String(kNames[k])));
}

void Run::importRecord(xmlTextReader* r) {
    readAttributes(r);
    recordTaken_ = true;
    importLoaded();
}

// Imports the record in attrs_.
void Run::importLoaded() {
    try {
        importCurrent();
    } catch (const RedoBatch&) {
        // The transaction's fill-in failed before this record (a new
        // receipt row) could be written: take the transaction's records
        // again one by one, then this one.
        const std::vector<std::pair<const xmlChar*, std::string>> current(
            attrs_.begin(), attrs_.begin() + static_cast<std::ptrdiff_t>(attrCount_));
        redoPerRecord();
        attrCount_ = current.size();
        std::copy(current.begin(), current.end(), attrs_.begin());
        importCurrent();
    }
}

void Run::importCurrent() {
    TablePlan& plan = *plan_;
    const int e = plan.entry;

    locateSlots(plan);

    // Key values: a key attribute must be there.
    const QStringList& keyNames = style_.KeyFieldTexts[e];
    const QStringList& keyCodes = style_.KeyFieldTypes[e];
    keys_.resize(static_cast<size_t>(keyNames.size()));
    for (qsizetype k = 0; k < keyNames.size(); ++k) {
        const std::string* v = slotValue_[static_cast<size_t>(plan.keySlot[static_cast<size_t>(k)])];
        if (!v)
            throw ImportConversionError(QStringLiteral("记录缺少关键字段属性\"") + keyNames[k] + QChar('"'));
        keys_[static_cast<size_t>(k)] = keyValue(keyCodes[k], *v);
    }
    if (!plan.keysReady)
        prepareKeys(plan);

    begin();
    // A replacement is undone as a whole when any part of it fails. On
    // PostgreSQL, where any failed statement spoils the transaction, every
    // record is guarded so that the records before it can still be committed.
    const bool guardAll = dialect_ == sql::Dialect::Postgres;
    bool guarded = false, wrote = false;
    const std::string* remembered[4] = {nullptr, nullptr, nullptr, nullptr};
    bool rememberLater = false;
    try {
        if (guardAll) {
            backend_->exec(sql::savepointRow(dialect_));
            guarded = true;
        }
        RowRef row;
        // A keyless entry's record is written as a new row or given up, as
        // decided for its table.
        const bool found = plan.keyless ? !keylessWrites(plan) : plan.stmts->findFirst(keys_, row);
        if (!found || afterDelete_) {
            if (!plan.insertReady)
                prepareInsert(plan);
            static const std::string kEmpty;
            values_.resize(plan.insertColumns.size());
            for (size_t c = 0; c < plan.insertColumns.size(); ++c) {
                const auto& [column, i] = plan.insertColumns[c];
                const std::string* v = slotValue_[static_cast<size_t>(plan.columnSlot[static_cast<size_t>(i)])];
                values_[c] = columnValue(column.kind, trimmed(v ? *v : kEmpty), column.name);
            }
            if (plan.receipt && found)
                for (size_t i = 0; i < plan.remembered.size(); ++i)
                    if (plan.remembered[i] >= 0) {
                        const std::string* v = slotValue_[static_cast<size_t>(plan.columnSlot[i])];
                        remembered[plan.remembered[i]] = v ? v : &kEmpty;
                    }
            if (!found) {
                // A new receipt row must not be given the names of the
                // replacements still waiting for theirs.
                if (plan.receipt && fillCount_ > 0 && !flushFills())
                    throw RedoBatch{};
                plan.stmts->insert(values_);
            } else {
                const bool deferred = plan.receipt && plan.deferFill;
                // The short path only where the record's fill-in cannot fail
                // at once; a receipt key that is missing takes the guarded
                // path and fails there as it always has.
                const bool direct =
                    plan.insertFirst && (!plan.receipt || (deferred && missingFillKey(remembered) < 0));
                if (!(direct && replaceInsertingFirst(plan, row))) {
                    // The old row goes only together with its replacement.
                    if (!guarded) {
                        backend_->exec(sql::savepointRow(dialect_));
                        guarded = true;
                    }
                    plan.stmts->deleteRow(row);
                    plan.stmts->insert(values_);
                    if (plan.receipt && !deferred)
                        fillReceiptNames(remembered);
                }
                if (deferred) {
                    const int missing = missingFillKey(remembered);
                    if (missing >= 0)
                        throw missingFillKeyError(missing);
                    rememberLater = true;
                }
            }
            wrote = true;
        }
        if (guarded)
            backend_->exec(sql::releaseRow(dialect_));
        if (wrote) {
            ++written_;
            ++txRecords_;
        }
    } catch (...) {
        if (guarded) {
            try {
                if (backend_->inTransaction()) {
                    backend_->exec(sql::rollbackToRow(dialect_));
                    backend_->exec(sql::releaseRow(dialect_));
                }
            } catch (...) {
                poisoned_ = true;
            }
        }
        throw;
    }
    if (rememberLater)
        rememberFill(remembered);
    ++tablePos_;
    ++filePos_;
    if (keeping_)
        keepRecord();
}

void Run::fillReceiptNames(const std::string* values[4]) {
    const int missing = missingFillKey(values);
    if (missing >= 0)
        throw missingFillKeyError(missing);
    std::vector<Bound> bound(4);
    for (int k = 0; k < 4; ++k)
        bound[static_cast<size_t>(k)] = Bound{Bound::Text, 0, 0, trimmed(*values[k])};
    backend_->fill(sql::fillReceiptNames(dialect_), bound);
}

// Whether a record of a keyless entry is written, decided once per local
// table in the run, at the first such record (inside its transaction): under
// the give-up policy every record is written when the table was empty then
// and given up otherwise; under the delete-then-import policy the table's
// rows are deleted then, in the transaction that goes on to write all of the
// table's records, and every record is written.
bool Run::keylessWrites(TablePlan& plan) {
    const auto known = keylessWrite_.find(plan.localTable);
    if (known != keylessWrite_.end())
        return known->second;
    bool write = true;
    if (afterDelete_) {
        wholeTable_ = true;
        backend_->exec(sql::deleteAllRows(dialect_, plan.localTable));
    } else {
        RowRef row;
        write = !plan.stmts->findFirst({}, row);
    }
    keylessWrite_.emplace(plan.localTable, write);
    return write;
}

// The replacement without a savepoint: the new row is inserted first (an
// insert the database refuses changes nothing), then the old row deleted by
// its rowid. Where the old row is the table's last, deleting it first would
// have given the new row another rowid: the insert is taken back and false
// returned, having changed nothing, for the guarded path to do it.
bool Run::replaceInsertingFirst(TablePlan& plan, const RowRef& old) {
    plan.stmts->insert(values_);
    const std::int64_t added = sqlite3_last_insert_rowid(native_);
    const bool oldIsLast = old.id == added - 1;
    try {
        plan.stmts->deleteRow(RowRef{oldIsLast ? added : old.id, {}});
    } catch (...) {
        if (!oldIsLast) {
            try {
                plan.stmts->deleteRow(RowRef{added, {}});
            } catch (...) {
                poisoned_ = true;
            }
        } else {
            poisoned_ = true;
        }
        throw;
    }
    return !oldIsLast;
}

void Run::rememberFill(const std::string* values[4]) {
    if (fillCount_ == fillKeys_.size())
        fillKeys_.emplace_back();
    auto& keys = fillKeys_[fillCount_++];
    for (int k = 0; k < 4; ++k) {
        const std::string_view v = trimmed(*values[k]);
        keys[static_cast<size_t>(k)].assign(v.data(), v.size());
    }
}

// Fills in the names of the rows replaced in the open transaction, in one
// update. False, with the transaction as it was, when that fails.
bool Run::flushFills() {
    if (fillCount_ == 0)
        return true;
    if (!backend_->inTransaction()) {
        // The database has given the transaction up, and the rows with it.
        fillCount_ = 0;
        return true;
    }
    FillStatements& f = *fillStmts_;
    int rc = SQLITE_OK;
    for (size_t i = 0; i < fillCount_ && rc == SQLITE_OK; ++i) {
        sqlite3_reset(f.insertKey.s);
        for (int k = 0; k < 4 && rc == SQLITE_OK; ++k) {
            const std::string& v = fillKeys_[i][static_cast<size_t>(k)];
            rc = sqlite3_bind_text(f.insertKey.s, k + 1, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        }
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(f.insertKey.s);
            rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
        }
        sqlite3_reset(f.insertKey.s);
    }
    for (Stmt* st : {&f.update, &f.clear}) {
        if (rc != SQLITE_OK)
            break;
        rc = sqlite3_step(st->s);
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
        sqlite3_reset(st->s);
    }
    if (rc != SQLITE_OK)
        return false;
    fillCount_ = 0;
    return true;
}

// Flushes the deferred fill-in; when it fails, the transaction is taken
// again record by record (the error of a failing record ends the run). The
// record most recently taken up stays the current one.
void Run::settleFills() {
    if (fillCount_ == 0 || flushFills())
        return;
    const std::vector<std::pair<const xmlChar*, std::string>> current(
        attrs_.begin(), attrs_.begin() + static_cast<std::ptrdiff_t>(attrCount_));
    redoPerRecord();
    attrCount_ = current.size();
    std::copy(current.begin(), current.end(), attrs_.begin());
}

// Rolls the open transaction back and imports its records again, each
// replaced receipt row with its own fill-in and savepoint, as the records
// before it were: the outcome is the one of that path, failure included.
void Run::redoPerRecord() {
    fillCount_ = 0;
    plan_->deferFill = false;
    keeping_ = false;
    try {
        if (backend_->inTransaction())
            backend_->exec(sql::rollbackTransaction(dialect_));
    } catch (...) {
        poisoned_ = true;
        throw;
    }
    inTx_ = false;
    written_ = txStart_.written;
    tablePos_ = txStart_.tablePos;
    filePos_ = txStart_.filePos;
    redone_ = std::move(kept_);
    const std::vector<size_t> ends = std::move(keptEnds_);
    kept_.clear();
    keptEnds_.clear();
    size_t at = 0;
    for (size_t end : ends) {
        attrCount_ = 0;
        while (at < end) {
            if (attrCount_ == attrs_.size())
                attrs_.emplace_back();
            auto& a = attrs_[attrCount_++];
            a.first = reinterpret_cast<const xmlChar*>(redone_.data() + at);
            at += std::strlen(redone_.data() + at) + 1;
            a.second.assign(redone_.data() + at);
            at += a.second.size() + 1;
        }
        importCurrent();
    }
}

// Keeps a copy of the record just imported for redoPerRecord.
void Run::keepRecord() {
    for (size_t k = 0; k < attrCount_; ++k) {
        kept_.append(reinterpret_cast<const char*>(attrs_[k].first));
        kept_.push_back('\0');
        kept_.append(attrs_[k].second);
        kept_.push_back('\0');
    }
    keptEnds_.push_back(kept_.size());
}

// Decides the short paths of a native SQLite replacement from the catalogue
// (called once the key columns are known, before the table's first write).
void Run::decidePaths(TablePlan& plan) {
    if (!native_ || !afterDelete_ || plan.keyless)
        return;
    const QString& t = plan.localTable;
    const QByteArray table = t.toUtf8();
    // Runs a catalogue query with the table name bound; false on an error.
    const auto eachRow = [&](const QString& sql, const auto& onRow) {
        Stmt st;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(native_, text.constData(), static_cast<int>(text.size()), &st.s, nullptr) != SQLITE_OK ||
            sqlite3_bind_text(st.s, 1, table.constData(), static_cast<int>(table.size()), SQLITE_STATIC) != SQLITE_OK)
            return false;
        int rc;
        while ((rc = sqlite3_step(st.s)) == SQLITE_ROW)
            onRow(st.s);
        return rc == SQLITE_DONE;
    };
    const auto text = [](sqlite3_stmt* st, int col) {
        const auto* v = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
        return v ? QString::fromUtf8(v) : QString();
    };
    bool triggers = false, uniqueIndex = false, indexOnNames = false, generated = false;
    if (!eachRow(sql::sqliteTableTriggers(), [&](sqlite3_stmt*) { triggers = true; }))
        return;
    if (!eachRow(sql::sqliteIndexedColumns(), [&](sqlite3_stmt* st) {
            if (sqlite3_column_int(st, 0) != 0)
                uniqueIndex = true;
            // A partial or expression index may read a name column too.
            if (sqlite3_column_int(st, 1) != 0 || sqlite3_column_type(st, 2) == SQLITE_NULL ||
                isFilledColumn(text(st, 2)))
                indexOnNames = true;
        }))
        return;
    if (!eachRow(sql::sqliteTableColumns(), [&](sqlite3_stmt* st) {
            if (sqlite3_column_int(st, 1) > 0)
                plan.primaryKey.append(text(st, 0));
            if (sqlite3_column_int(st, 2) >= 2)
                generated = true;
        }))
        return;
    for (const QString& c : plan.primaryKey) {
        int autoinc = 0;
        if (sqlite3_table_column_metadata(native_, nullptr, table.constData(), c.toUtf8().constData(), nullptr,
                                          nullptr, nullptr, nullptr, &autoinc) != SQLITE_OK ||
            autoinc)
            plan.autoIncrement = true;
    }
    bool foreignKeys = true;
    {
        Stmt st;
        if (sqlite3_prepare_v2(native_, "PRAGMA foreign_keys", -1, &st.s, nullptr) == SQLITE_OK &&
            sqlite3_step(st.s) == SQLITE_ROW)
            foreignKeys = sqlite3_column_int(st.s, 0) != 0;
    }
    plan.plainRows = !triggers && !uniqueIndex && !foreignKeys;

    // The fill-in may wait for the end of the transaction where nothing
    // between can see the names or be changed by them: no trigger, no index
    // and no key of the look-up on a name column.
    bool keyOnNames = false;
    for (const QString& k : plan.keyColumns)
        keyOnNames = keyOnNames || isFilledColumn(k);
    if (!plan.receipt || triggers || indexOnNames || generated || keyOnNames)
        return;
    // The temporary key table must not hide a table of the database's own.
    bool nameTaken = false;
    if (!eachRow(sql::sqliteTableNamed(), [&](sqlite3_stmt*) { nameTaken = true; }) || nameTaken)
        return;
    if (!fillStmts_) {
        try {
            if (!fillTableMade_) {
                const QByteArray create = sql::createFillKeysTable(dialect_).toUtf8();
                if (sqlite3_exec(native_, create.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
                    return;
                fillTableMade_ = true;
            }
            auto f = std::make_unique<FillStatements>();
            prepare(native_, f->insertKey, sql::insertFillKey(dialect_));
            prepare(native_, f->update, sql::fillReceiptNamesFromKeys(dialect_));
            prepare(native_, f->clear, sql::clearFillKeys(dialect_));
            fillStmts_ = std::move(f);
        } catch (const DbError&) {
            // (e.g. a code table is missing: the single fill-in reports it)
            return;
        }
    }
    plan.deferFill = true;
}

} // namespace

// ---------------------------------------------------------------------------

ImportEngine::ImportEngine(ImportDataModule& dm, ImportProgress& progress) : dm_(dm), progress_(progress) {}

ImportOutcome ImportEngine::ImportData(bool ImportAfterDelete) {
    const TImportStyle& style = style_ ? *style_ : App.ImportStyle;
    const QString file = dataFileSet_ ? dataFile_ : App.DataXMLFile.FullName;
    Run run(dm_, progress_, style, file, ImportAfterDelete, forceQtSql_);
    return run.go();
}

int ImportEngine::FindMapping(const TImportStyle& style, const QString& serverTable) {
    const auto upper = [](const QString& s) {
        QString u = s;
        for (QChar& c : u)
            if (c >= QChar('a') && c <= QChar('z'))
                c = QChar(c.unicode() - 32);
        return u;
    };
    const QString wanted = upper(serverTable);
    for (qsizetype i = 0; i < style.ServerTables.size(); ++i)
        if (upper(style.ServerTables[i]) == wanted)
            return static_cast<int>(i);
    return -1;
}

QVariant ImportEngine::KeyLiteral(const QString& code, const QString& value) {
    const std::string text = value.toStdString();
    const Bound b = keyValue(code, text);
    return toVariant(b, code == QStringLiteral("2"));
}

KeyCondition ImportEngine::BuildKeyCondition(const QStringList& names, const QStringList& codes,
                                             const QStringList& values) {
    KeyCondition c;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i)
            c.text += QStringLiteral(" And ");
        c.text += QChar(' ') + sql::quoteIdentifier(names[i]) + QStringLiteral("=?");
        c.values.append(KeyLiteral(codes.value(i), values.value(i)));
    }
    return c;
}

QString ImportEngine::RecordKeyText(const TImportStyle& style, int entry,
                                    const QList<QPair<QString, QString>>& recordAttributes) {
    QString out;
    if (entry < 0 || static_cast<size_t>(entry) >= style.KeyFieldNames.size())
        return out;
    const QStringList& names = style.KeyFieldNames[entry];
    const QStringList& texts = style.KeyFieldTexts[entry];
    for (qsizetype i = 0; i < names.size(); ++i) {
        QString value;
        for (const auto& a : recordAttributes)
            if (a.first == texts.value(i)) {
                value = a.second;
                break;
            }
        out += names[i] + QChar(':') + value + QChar('\r');
    }
    return out;
}

std::int64_t ImportEngine::TotalRecordCount(const QString& dataFile) {
    const datafile::Scan s = datafile::scan(dataFile);
    if (!s.wellFormed)
        throw ImportConversionError(QStringLiteral("读取文件出错，可能导入的不是正确的数据文件！"));
    return s.totalRecords;
}
