#pragma once
// Statements of the import run. Table and column names passed here are the
// catalogue's own spelling (looked up before), and are quoted; every value is
// a bound parameter ("?").
#include "Dialect.h"

#include <QStringList>
#include <vector>

namespace sql {

// Columns of a table: one bound value, the table name as the catalogue
// spells it; rows of (name, declared type) in column order.
QString tableColumns(Dialect d);

// The row identity of the first row whose key columns equal the bound values
// (all rows when there are no keys); one bound value per key column.
QString selectFirstRow(Dialect d, const QString& table, const QStringList& keyColumns);

// Deletes one row by the identity selectFirstRow returned (one bound value).
QString deleteRow(Dialect d, const QString& table);

// Deletes every row of the table (an entry without key fields replaces the
// local table as a whole).
QString deleteAllRows(Dialect d, const QString& table);

// Inserts one row: one bound value per column, in order.
QString insertRow(Dialect d, const QString& table, const QStringList& columns);

// The name fill-in of one receipt row: the tax-type, taxpayer, economic
// nature, tax office and tax-item names from the code tables, through inner
// joins. Bound values: CZRQ, QYNM, SBH, XH of the receipt row.
QString fillReceiptNames(Dialect d);

// The name fill-in of many replaced receipt rows at once (SQLite): the same
// update as fillReceiptNames, with the receipt keys taken from the rows of
// the temporary table fillKeysTable() instead of bound values. The keys are
// compared as bound values would be (without an affinity of their own).
QString fillReceiptNamesFromKeys(Dialect d);
// The temporary table of remembered receipt keys (CZRQ, QYNM, SBH, XH, as
// text), its insert (four bound values) and the statement that empties it.
QString createFillKeysTable(Dialect d);
QString insertFillKey(Dialect d);
QString clearFillKeys(Dialect d);
QString dropFillKeysTable(Dialect d);

// SQLite catalogue facts that decide whether a replacement may take the
// short path. Each takes the table name as its one bound value.
// Triggers on the table (also temporary ones): one row per trigger.
QString sqliteTableTriggers();
// Indexed columns: rows of (unique, partial, column name or NULL for an
// expression) per key column of each index of the table.
QString sqliteIndexedColumns();
// Columns of the table with their primary-key position and hidden flag
// (generated columns are hidden 2 or 3): rows of (name, pk, hidden).
QString sqliteTableColumns();

// Main tables named like the temporary key table (one row each); its bound
// value is ignored.
QString sqliteTableNamed();
// One row: whether SQLite enforces foreign keys on the connection (1 or 0).
QString sqliteForeignKeysEnabled();
// Keeps the connection's temporary files (the undo records of a savepoint)
// in memory.
QString sqliteTempStoreInMemory();

// ---- PostgreSQL: records staged in batches -------------------------------
// A batch of records goes to a temporary staging table with COPY, then is
// applied to the local table with a few statements over that table. Stage
// columns: seq (the record's place in the batch, from 0), k0.. (the key
// values, typed as the key columns without their modifiers), c0.. (the insert
// values, typed as the insert columns), r0..r3 (the receipt key of the name
// fill-in, typed as the receipt table's CZRQ, QYNM, SBH, XH); beside it a
// table of the seqs of the records that replaced a row. Types are the
// catalogue's own (format_type).
struct ImportStage {
    QString table;           // local table, catalogue spelling
    QStringList keyColumns;  // catalogue spelling
    QStringList keyTypes;    // per key column
    QStringList columns;     // insert columns, catalogue spelling
    QStringList columnTypes; // per insert column, with modifiers
    // Per key: the insert column that fills its key column, and that
    // column's type without modifiers (the key's own type).
    std::vector<int> keyValueColumn;
    QStringList receiptTypes;       // CZRQ, QYNM, SBH, XH; empty: no fill-in
    std::vector<int> receiptColumn; // the insert columns filling them
    // Replaced receipt rows named as they are inserted (the update then
    // rewrites no row that already holds its names). Per insert column the
    // name it takes (0..5: SZMC, NSRMC, ADDR, JJXZ, ZSJGMC, SMMC) or -1; the
    // name columns the records leave out (no default: NULL unless named)
    // with their names; the insert columns of SZBM, NSRSBH, JJXZBM, ZSJGBM,
    // ZSPMBM. Empty joinColumn: the update alone names them.
    std::vector<int> columnName;
    QStringList extraColumns;
    std::vector<int> extraName;
    std::vector<int> joinColumn;
    // With joinColumn: per receipt key, the key of the look-up on the same
    // column, where the look-up keys are exactly the four receipt keys. A
    // replaced row whose receipt key equals its look-up key then leaves no
    // row of that receipt key but its new one (which the insert named), and
    // the update passes it by.
    std::vector<int> receiptLookupKey;
};

// Columns of a table in the current schema: one bound value, the table name
// as the catalogue spells it; rows of (name, type with modifiers, type
// without them, whether it has a default or is generated).
QString pgColumnTypes();
// One row of what keeps a table from taking set-based statements as it takes
// one row at a time: (relation kind, has triggers of its own, has rules).
// One bound value, the table name.
QString pgTableFacts();
// Columns of the table's unique indexes and exclusion constraints: one row
// per column (NULL for an expression or the predicate of a partial index).
// One bound value, the table name.
QString pgUniqueColumns();

// The stage of the open transaction, dropped at its end.
QString createImportStage(const ImportStage& s);
QString emptyImportStage();
// COPY of the stage's rows (text format) from the client.
QString copyIntoImportStage(const ImportStage& s);
// Records of the batch that may see the row an earlier record of it wrote or
// took away: rows (seq, seq of the latest such earlier record). An earlier
// record whose key, or the key its new row carries, equals the record's
// key; with a fill-in also one whose receipt key equals the record's.
QString importStageLinks(const ImportStage& s);
// Give up the keys that exist: inserts the records $1 <= seq < $2 whose key
// finds no row, in record order.
QString insertNewFromStage(const ImportStage& s);
// Delete, then import: deletes the rows the keys of records $1 <= seq < $2
// find and marks those records replaced; one row (rows deleted, records
// replaced, rows deleted for records whose name fill-in may reach a row
// other than their new one: where none, the fill-in changes nothing).
QString deleteFoundForStage(const ImportStage& s);
// One row when a key of the batch finds more than one row.
QString stageKeyFindsRows(const ImportStage& s);
// Inserts every record $1 <= seq < $2, in record order (with joinColumn,
// the replaced receipt rows named as the fill-in would name them).
// `wholeBatch`: every record of the stage, without parameters.
QString insertAllFromStage(const ImportStage& s, bool wholeBatch);
// The name fill-in of the replaced receipt rows of records $1 <= seq < $2,
// in one update (the update of fillReceiptNames, keyed by the stage).
QString fillReceiptNamesFromStage(const ImportStage& s);
QString savepointBatch();
QString releaseBatch();
QString rollbackToBatch();

// Transaction control of the run.
QString beginTransaction(Dialect d);
// Taken right after beginTransaction: imports on several workstations take
// turns per transaction, so a record's key look-up and its insert are never
// interleaved with another import's (no row twice for one key). Empty where
// the transaction itself already excludes other writers (SQLite's Begin
// Immediate).
QString importLock(Dialect d);
QString commitTransaction(Dialect d);
QString rollbackTransaction(Dialect d);
QString savepointRow(Dialect d);
QString releaseRow(Dialect d);
QString rollbackToRow(Dialect d);

} // namespace sql
