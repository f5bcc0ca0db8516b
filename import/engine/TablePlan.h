#pragma once
// The table planner: what the run knows about each mapping entry's local
// table, found out once per run from the catalogue. Its columns and their
// kinds, the record attributes the entry reads (slots), the key select and
// the insert, and which way a replacement may go.
#include "ImportBackend.h"
#include "ImportSql.h"
#include "ImportStyle.h"
#include "RecordSource.h"

#include <QSqlDatabase>
#include <QStringList>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorin::import {

// How a column takes a value from the stage of a batch (PostgreSQL): by the
// class of its type; Other keeps the table on the record's own statements.
enum class StageClass { Other, Text, Integer, Decimal, Boolean, Temporal };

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
    // catalogue before the table's first write (TablePlanner::decidePaths).
    // A replacement inserts the new row before it deletes the old one, so a
    // refused insert leaves nothing to undo and no savepoint is needed.
    bool insertFirst = false;
    // Replaced receipt rows may get their names in one update per
    // transaction: nothing between can see the names or be changed by them.
    bool fillMayWait = false;
    // And they do (the deferred fill-in could be prepared).
    bool deferFill = false;
    // Catalogue facts behind those.
    bool plainRows = false; // no triggers, no unique index, no enforced foreign key
    QStringList primaryKey; // columns of the primary key
    bool autoIncrement = false;

    // Staged batches on PostgreSQL (StagedBatch), decided at the entry's
    // first record once its keys are known (TablePlanner::decideStaging):
    // whether the records go through them, and how their values enter the
    // stage.
    bool stagingDecided = false;
    bool staged = false;
    std::vector<StageClass> keyClass, valueClass; // per key, per insert column
    std::vector<bool> keyBoolean;                 // per key: bound as a Boolean (code "2")
    // Per receipt key (CZRQ, QYNM, SBH, XH): the mapping index whose value
    // the name fill-in takes; empty where no fill-in follows a replacement.
    std::vector<int> fillMapping;
    sql::ImportStage stage;
    struct StageStatements {
        QByteArray create, empty, copy, links, insertNew, keyFindsRows, deleteFound, insertAll, fill;
        QByteArray insertWhole; // insertAll over the whole stage (a batch of one group)
    } stageSql;
};

class TablePlanner {
public:
    // `native` is the sqlite3 connection of the native path, null on the
    // QtSql path (the short paths are then never taken).
    TablePlanner(const QSqlDatabase& db, sql::Dialect dialect, const TImportStyle& style, Backend& backend,
                 sqlite3* native, bool afterDelete);

    // The plan of `entry` onto the local table `spelled` (catalogue
    // spelling), made at the entry's first table in the run: the table's
    // columns and the attributes the entry reads. Throws DbError.
    TablePlan& planFor(int entry, const QString& spelled);
    // Before the entry's first look-up: the key columns (a name the table
    // lacks is the field-not-found error), the key select and the short
    // paths.
    void prepareKeys(TablePlan& plan);
    // Before the entry's first write: the insert columns (a column assigned
    // twice keeps the later value), the delete and the insert.
    void prepareInsert(TablePlan& plan);
    // Before the entry's first staged record (PostgreSQL): whether its
    // records may go through staged batches, and their statements. Every
    // local column must be there, the table a plain one without triggers
    // or rules (and, under delete-then-import, without a unique index on a
    // column the records fill, where deleting first could let a row in that
    // one record at a time would refuse), and every value must enter the
    // stage as the record's own statements would take it.
    void decideStaging(TablePlan& plan);
    // Finalises every table's statements.
    void clear() { plans_.clear(); }

private:
    void decidePaths(TablePlan& plan);

    QSqlDatabase db_;
    sql::Dialect dialect_;
    const TImportStyle& style_;
    Backend& backend_;
    sqlite3* native_;
    bool afterDelete_;
    std::unordered_map<int, TablePlan> plans_;
};

// Points `slotValue` at the record's value of each attribute the plan's
// entry reads (null where the record lacks it).
void locateSlots(TablePlan& plan, const RecordBuffer& record, std::vector<const std::string*>& slotValue);

// Whether a column is one of the names the receipt fill-in sets.
bool isFilledColumn(const QString& name);

} // namespace quorin::import
