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

TablePlanner::TablePlanner(const QSqlDatabase& db, sql::Dialect dialect, const TImportStyle& style, Backend& backend,
                           sqlite3* native, bool afterDelete)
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
    // (again after a failure: the pre-check takes the next record)
    plan.keyColumns.clear();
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
    plan.insertColumns.clear();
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

namespace {

// The class of a PostgreSQL type by its name without modifiers.
StageClass stageClassOf(const QString& base) {
    static const struct {
        const char* name;
        StageClass cls;
    } kTypes[] = {
        {"text", StageClass::Text},
        {"character varying", StageClass::Text},
        {"bpchar", StageClass::Text},
        {"smallint", StageClass::Integer},
        {"integer", StageClass::Integer},
        {"bigint", StageClass::Integer},
        {"numeric", StageClass::Decimal},
        {"real", StageClass::Decimal},
        {"double precision", StageClass::Decimal},
        {"boolean", StageClass::Boolean},
        {"date", StageClass::Temporal},
        {"time without time zone", StageClass::Temporal},
        {"time with time zone", StageClass::Temporal},
        {"timestamp without time zone", StageClass::Temporal},
        {"timestamp with time zone", StageClass::Temporal},
    };
    for (const auto& t : kTypes)
        if (base == QLatin1String(t.name))
            return t.cls;
    return StageClass::Other;
}

// Whether a column of `kind` (as the record's statements convert its value)
// takes its value from a stage column of class `cls` the same way.
bool kindFits(ColumnKind kind, StageClass cls) {
    switch (kind) {
    case ColumnKind::Text:
        return cls == StageClass::Text;
    case ColumnKind::Number:
        return cls == StageClass::Integer || cls == StageClass::Decimal;
    case ColumnKind::Boolean:
        return cls == StageClass::Boolean;
    case ColumnKind::Temporal:
        return cls == StageClass::Temporal;
    }
    return false;
}

int indexOfColumn(const std::vector<std::pair<Column, int>>& columns, const QString& name) {
    for (size_t c = 0; c < columns.size(); ++c)
        if (columns[c].first.name.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(c);
    return -1;
}

} // namespace

void TablePlanner::decideStaging(TablePlan& plan) {
    plan.stagingDecided = true;
    plan.staged = false;
    if (dialect_ != sql::Dialect::Postgres || style_.LocalFields[plan.entry].isEmpty())
        return;
    // A local column the table lacks is reported at the first write.
    for (const QString& n : style_.LocalFields[plan.entry])
        if (!findColumn(plan, n))
            return;
    try {
        if (!plan.insertReady)
            prepareInsert(plan);
    } catch (const DbError&) {
        return;
    }

    QSqlQuery q(db_);
    q.setForwardOnly(true);
    q.prepare(sql::pgTableFacts());
    q.addBindValue(plan.localTable);
    if (!q.exec() || !q.next())
        return;
    const QString relkind = q.value(0).toString();
    if ((relkind != QLatin1String("r") && relkind != QLatin1String("p")) || q.value(1).toBool() || q.value(2).toBool())
        return;
    q.finish();
    if (afterDelete_) {
        q.prepare(sql::pgUniqueColumns());
        q.addBindValue(plan.localTable);
        if (!q.exec())
            return;
        while (q.next())
            if (q.value(0).isNull() || indexOfColumn(plan.insertColumns, q.value(0).toString()) >= 0)
                return;
        q.finish();
    }
    struct TypeOf {
        QString full, base; // with and without modifiers
        bool hasDefault = false;
    };
    // Column name -> type, of a table (lower case: the fill-in's unquoted
    // names).
    const auto typesOf = [&q](const QString& table, std::unordered_map<QString, TypeOf>& out) {
        q.prepare(sql::pgColumnTypes());
        q.addBindValue(table);
        if (!q.exec())
            return false;
        while (q.next())
            out[q.value(0).toString()] = {q.value(1).toString(), q.value(2).toString(), q.value(3).toBool()};
        q.finish();
        return true;
    };
    std::unordered_map<QString, TypeOf> types;
    if (!typesOf(plan.localTable, types))
        return;

    sql::ImportStage& st = plan.stage;
    st = sql::ImportStage{};
    st.table = plan.localTable;
    plan.valueClass.clear();
    for (const auto& [column, mapping] : plan.insertColumns) {
        const auto t = types.find(column.name);
        if (t == types.end())
            return;
        const StageClass cls = stageClassOf(t->second.base);
        if (!kindFits(column.kind, cls))
            return;
        plan.valueClass.push_back(cls);
        st.columns << column.name;
        st.columnTypes << t->second.full;
    }
    plan.keyClass.clear();
    plan.keyBoolean.clear();
    const QStringList& codes = style_.KeyFieldTypes[plan.entry];
    for (qsizetype k = 0; k < plan.keyColumns.size(); ++k) {
        const auto t = types.find(plan.keyColumns[k]);
        const int filled = indexOfColumn(plan.insertColumns, plan.keyColumns[k]);
        // The key column must be one the records fill: a later record's key
        // is compared with the values an earlier one wrote.
        if (t == types.end() || filled < 0)
            return;
        const StageClass cls = stageClassOf(t->second.base);
        if (cls == StageClass::Other)
            return;
        plan.keyClass.push_back(cls);
        plan.keyBoolean.push_back(codes[k] == QStringLiteral("2"));
        st.keyColumns << plan.keyColumns[k];
        st.keyTypes << t->second.base;
        st.keyValueColumn.push_back(filled);
    }
    plan.fillMapping.clear();
    if (plan.receipt && afterDelete_ && !plan.keyless) {
        // The fill-in keys on the values the mapping writes into CZRQ, QYNM,
        // SBH and XH (the later mapping where one is written twice).
        plan.fillMapping.assign(4, -1);
        for (size_t i = 0; i < plan.remembered.size(); ++i)
            if (plan.remembered[i] >= 0)
                plan.fillMapping[static_cast<size_t>(plan.remembered[i])] = static_cast<int>(i);
        for (int k = 0; k < 4; ++k) {
            const int i = plan.fillMapping[static_cast<size_t>(k)];
            // A receipt key the mapping does not write fails every
            // replacement's fill-in: one record at a time reports it.
            if (i < 0)
                return;
            const int filled = indexOfColumn(plan.insertColumns, style_.LocalFields[plan.entry][i]);
            if (filled < 0)
                return;
            const auto t = types.find(plan.insertColumns[static_cast<size_t>(filled)].first.name);
            if (t == types.end() || stageClassOf(t->second.base) == StageClass::Other)
                return;
            st.receiptTypes << t->second.base;
            st.receiptColumn.push_back(filled);
        }
        // The new rows take their names as they are inserted where the
        // columns the joins read are ones the records fill, and each name
        // column has the type of the code column it takes (or, left out by
        // the records, no default).
        static const struct {
            const char* column; // of the receipt table
            const char* table;  // the code table and column it takes
            const char* from;
        } kNames[6] = {{"szmc", "vtkd_bm_zspm", "zspm"},   {"nsrmc", "vtkd_dj_swdjzb", "qymc"},
                       {"addr", "vtkd_dj_swdjzb", "addr"}, {"jjxz", "vtkd_bm_jjxz", "jjxz"},
                       {"zsjgmc", "vtkd_bm_swjg", "mc"},   {"smmc", "vtkd_bm_zspm", "zspm"}};
        static const char* const kJoins[5] = {"szbm", "nsrsbh", "jjxzbm", "zsjgbm", "zspmbm"};
        std::unordered_map<QString, std::unordered_map<QString, TypeOf>> codeTypes;
        bool fold = true;
        std::vector<int> joinColumn;
        for (const char* j : kJoins) {
            const int filled = indexOfColumn(plan.insertColumns, QLatin1String(j));
            fold = fold && filled >= 0;
            joinColumn.push_back(filled);
        }
        std::vector<int> columnName(plan.insertColumns.size(), -1);
        QStringList extraColumns;
        std::vector<int> extraName;
        for (int n = 0; fold && n < 6; ++n) {
            const QString table = QLatin1String(kNames[n].table);
            if (!codeTypes.count(table) && !typesOf(table, codeTypes[table]))
                return;
            const auto from = codeTypes[table].find(QLatin1String(kNames[n].from));
            const auto col = types.find(QLatin1String(kNames[n].column));
            if (from == codeTypes[table].end() || col == types.end() || from->second.full != col->second.full) {
                fold = false;
                break;
            }
            const int filled = indexOfColumn(plan.insertColumns, col->first);
            if (filled >= 0) {
                columnName[static_cast<size_t>(filled)] = n;
            } else if (!col->second.hasDefault) {
                extraColumns << col->first;
                extraName.push_back(n);
            } else {
                fold = false;
            }
        }
        if (fold) {
            st.columnName = std::move(columnName);
            st.extraColumns = extraColumns;
            st.extraName = std::move(extraName);
            st.joinColumn = std::move(joinColumn);
            std::vector<int> lookup;
            for (size_t r = 0; r < 4 && plan.keyColumns.size() == 4; ++r)
                for (qsizetype k = 0; k < plan.keyColumns.size(); ++k)
                    if (plan.keyColumns[k] == plan.insertColumns[static_cast<size_t>(st.receiptColumn[r])].first.name)
                        lookup.push_back(static_cast<int>(k));
            if (lookup.size() == 4)
                st.receiptLookupKey = std::move(lookup);
        }
    }
    TablePlan::StageStatements& s = plan.stageSql;
    s.create = sql::createImportStage(st).toUtf8();
    s.empty = sql::emptyImportStage().toUtf8();
    s.copy = sql::copyIntoImportStage(st).toUtf8();
    s.links = sql::importStageLinks(st).toUtf8();
    s.insertNew = sql::insertNewFromStage(st).toUtf8();
    s.keyFindsRows = sql::stageKeyFindsRows(st).toUtf8();
    s.deleteFound = sql::deleteFoundForStage(st).toUtf8();
    s.insertAll = sql::insertAllFromStage(st, false).toUtf8();
    s.insertWhole = sql::insertAllFromStage(st, true).toUtf8();
    s.fill = sql::fillReceiptNamesFromStage(st).toUtf8();
    plan.staged = true;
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
