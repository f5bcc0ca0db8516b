#include "TablePlan.h"

#include "DataModule.h"
#include "ImportSql.h"
#include "QtSqlBackend.h"
#include "SqliteBackend.h"

#include <QSqlQuery>

namespace quorin::import {

namespace {

const QString kReceiptTable = QStringLiteral("VTKD_KJBGB");

// The name columns the fill-in sets on a receipt row.
const char* const kFilledColumns[6] = {"SZMC", "NSRMC", "ADDR", "JJXZ", "ZSJGMC", "SMMC"};

// The receipt key columns, remembered for the fill-in.
const char* const kRemembered[4] = {"CZRQ", "QYNM", "SBH", "XH"};

QString fieldNotFound(const QString& name) { return QStringLiteral("queryCommon: 找不到字段 '%1'").arg(name); }

const Column* findColumn(const TablePlan& plan, const QString& name) {
    for (const Column& c : plan.columns)
        if (c.name.compare(name, Qt::CaseInsensitive) == 0)
            return &c;
    return nullptr;
}

} // namespace

bool isFilledColumn(const QString& name) {
    for (const char* c : kFilledColumns)
        if (name.compare(QLatin1String(c), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

TablePlanner::TablePlanner(const QSqlDatabase& db, sql::Dialect dialect, const TImportStyle& style,
                           Backend& backend, sqlite3* native, bool afterDelete)
    : db_(db), dialect_(dialect), style_(style), backend_(backend), native_(native), afterDelete_(afterDelete) {}

TablePlan& TablePlanner::planFor(int entry, const QString& spelled) {
    TablePlan& plan = plans_[entry];
    if (plan.entry >= 0)
        return plan;
    plan.entry = entry;
    plan.localTable = spelled;
    plan.receipt = spelled.compare(kReceiptTable, Qt::CaseInsensitive) == 0;
    QSqlQuery q(db_);
    q.prepare(sql::tableColumns(dialect_));
    q.addBindValue(spelled);
    if (!q.exec())
        throwQueryError(q);
    while (q.next())
        plan.columns.push_back({q.value(0).toString(), columnKind(dialect_, q.value(1).toString())});
    const auto slotFor = [&plan](const QString& name) {
        const std::string n = name.toStdString();
        for (size_t w = 0; w < plan.wanted.size(); ++w)
            if (plan.wanted[w] == n)
                return static_cast<int>(w);
        plan.wanted.push_back(n);
        return static_cast<int>(plan.wanted.size() - 1);
    };
    for (const QString& f : style_.ServerFields[entry])
        plan.columnSlot.push_back(slotFor(f));
    for (const QString& k : style_.KeyFieldTexts[entry])
        plan.keySlot.push_back(slotFor(k));
    plan.keyless = style_.KeyFieldNames[entry].isEmpty();
    return plan;
}

void TablePlanner::prepareKeys(TablePlan& plan) {
    for (const QString& n : style_.KeyFieldNames[plan.entry]) {
        const Column* c = findColumn(plan, n);
        if (!c)
            throw DbError(fieldNotFound(n));
        plan.keyColumns.append(c->name);
    }
    std::vector<bool> booleanKeys;
    for (const QString& code : style_.KeyFieldTypes[plan.entry])
        booleanKeys.push_back(code == QStringLiteral("2"));
    plan.stmts = backend_.prepareSelect(sql::selectFirstRow(dialect_, plan.localTable, plan.keyColumns), booleanKeys);
    plan.keysReady = true;
    decidePaths(plan);
}

void TablePlanner::prepareInsert(TablePlan& plan) {
    const QStringList& locals = style_.LocalFields[plan.entry];
    plan.remembered.assign(static_cast<size_t>(locals.size()), -1);
    for (qsizetype i = 0; i < locals.size(); ++i) {
        const Column* c = findColumn(plan, locals[i]);
        if (!c)
            throw DbError(fieldNotFound(locals[i]));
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
    std::vector<bool> booleanColumns;
    for (const auto& ic : plan.insertColumns) {
        names.append(ic.first.name);
        booleanColumns.push_back(ic.first.kind == ColumnKind::Boolean);
    }
    backend_.prepareInsert(*plan.stmts, sql::deleteRow(dialect_, plan.localTable),
                           sql::insertRow(dialect_, plan.localTable, names), booleanColumns);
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

namespace {

// Runs a catalogue query with the table name bound, calling `onRow` for each
// row; false on an error.
template <class OnRow>
bool eachRow(sqlite3* db, const QString& sql, const QByteArray& table, const OnRow& onRow) {
    Stmt st;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), static_cast<int>(text.size()), &st.s, nullptr) != SQLITE_OK ||
        sqlite3_bind_text(st.s, 1, table.constData(), static_cast<int>(table.size()), SQLITE_STATIC) != SQLITE_OK)
        return false;
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW)
        onRow(st.s);
    return rc == SQLITE_DONE;
}

QString columnText(sqlite3_stmt* st, int col) {
    const auto* v = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    return v ? QString::fromUtf8(v) : QString();
}

// What the SQLite catalogue says about a table, for the short paths.
struct TableFacts {
    bool triggers = false, uniqueIndex = false, generated = false, autoIncrement = false;
    // An index reads a name column of the fill-in (or may: a partial or
    // expression index).
    bool indexOnNames = false;
    bool foreignKeys = true; // enforced on the connection
    QStringList primaryKey;
};

// False when a catalogue query fails.
bool readTableFacts(sqlite3* db, const QString& tableName, TableFacts& f) {
    const QByteArray table = tableName.toUtf8();
    if (!eachRow(db, sql::sqliteTableTriggers(), table, [&](sqlite3_stmt*) { f.triggers = true; }))
        return false;
    if (!eachRow(db, sql::sqliteIndexedColumns(), table, [&](sqlite3_stmt* st) {
            if (sqlite3_column_int(st, 0) != 0)
                f.uniqueIndex = true;
            if (sqlite3_column_int(st, 1) != 0 || sqlite3_column_type(st, 2) == SQLITE_NULL ||
                isFilledColumn(columnText(st, 2)))
                f.indexOnNames = true;
        }))
        return false;
    if (!eachRow(db, sql::sqliteTableColumns(), table, [&](sqlite3_stmt* st) {
            if (sqlite3_column_int(st, 1) > 0)
                f.primaryKey.append(columnText(st, 0));
            if (sqlite3_column_int(st, 2) >= 2)
                f.generated = true;
        }))
        return false;
    for (const QString& c : f.primaryKey) {
        int autoinc = 0;
        if (sqlite3_table_column_metadata(db, nullptr, table.constData(), c.toUtf8().constData(), nullptr, nullptr,
                                          nullptr, nullptr, &autoinc) != SQLITE_OK ||
            autoinc)
            f.autoIncrement = true;
    }
    Stmt st;
    const QByteArray pragma = sql::sqliteForeignKeysEnabled().toUtf8();
    if (sqlite3_prepare_v2(db, pragma.constData(), static_cast<int>(pragma.size()), &st.s, nullptr) == SQLITE_OK &&
        sqlite3_step(st.s) == SQLITE_ROW)
        f.foreignKeys = sqlite3_column_int(st.s, 0) != 0;
    return true;
}

// Whether a table of the database's own has the temporary key table's name
// (true also when that cannot be told).
bool fillKeysNameTaken(sqlite3* db, const QString& tableName) {
    bool taken = false;
    return !eachRow(db, sql::sqliteTableNamed(), tableName.toUtf8(), [&](sqlite3_stmt*) { taken = true; }) || taken;
}

} // namespace

// Decides the short paths of a native SQLite replacement from the catalogue
// (called once the key columns are known, before the table's first write).
// A catalogue query that fails leaves the paths not taken.
void TablePlanner::decidePaths(TablePlan& plan) {
    if (!native_ || !afterDelete_ || plan.keyless)
        return;
    TableFacts f;
    if (!readTableFacts(native_, plan.localTable, f))
        return;
    plan.primaryKey = f.primaryKey;
    plan.autoIncrement = f.autoIncrement;
    plan.plainRows = !f.triggers && !f.uniqueIndex && !f.foreignKeys;

    // The fill-in may wait for the end of the transaction where nothing
    // between can see the names or be changed by them: no trigger, no index
    // and no key of the look-up on a name column.
    bool keyOnNames = false;
    for (const QString& k : plan.keyColumns)
        keyOnNames = keyOnNames || isFilledColumn(k);
    if (!plan.receipt || f.triggers || f.indexOnNames || f.generated || keyOnNames)
        return;
    // The temporary key table must not hide a table of the database's own.
    plan.fillMayWait = !fillKeysNameTaken(native_, plan.localTable);
}

void locateSlots(TablePlan& plan, const RecordBuffer& record, std::vector<const std::string*>& slotValue) {
    slotValue.assign(plan.wanted.size(), nullptr);
    for (size_t k = 0; k < record.count; ++k) {
        const auto& [attrName, attrValue] = record.attrs[k];
        const char* name = reinterpret_cast<const char*>(attrName);
        auto it = plan.slotOf.find(attrName);
        // Keyed by the reader's interned name; the name is compared too, so
        // the cache stays right even for a name that is not interned.
        if (it == plan.slotOf.end() || it->second.name != name) {
            int slot = -1;
            for (size_t w = 0; w < plan.wanted.size(); ++w)
                if (plan.wanted[w] == name) {
                    slot = static_cast<int>(w);
                    break;
                }
            it = plan.slotOf.insert_or_assign(attrName, TablePlan::Slot{slot, name}).first;
        }
        if (it->second.index >= 0)
            slotValue[static_cast<size_t>(it->second.index)] = &attrValue;
    }
}

} // namespace quorin::import
