#pragma once
// Statements of the import run. Table and column names passed here are the
// catalogue's own spelling (looked up before), and are quoted; every value is
// a bound parameter ("?").
#include "Dialect.h"

#include <QStringList>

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
