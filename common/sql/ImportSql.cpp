/*
 * Builds the SQL text of the import. Catalogue look-ups describe a target table's columns, types,
 * triggers, indexes and unique keys. Single-row statements work through the row's physical
 * identity. The receipt name fill-in is an UPDATE ... FROM over the code tables, taking either
 * bound keys or a temporary table of remembered keys. For PostgreSQL, each batch is COPYed into a
 * temporary stage table, linked to the batch's earlier records, and has the rows its keys find
 * deleted. New rows are then inserted and names filled from the stage, one seq range at a time.
 * Both stage tables are dropped at commit, so they are created after Begin in each transaction,
 * before the COPY. Transaction, advisory lock and savepoint statements frame all of this.
 */
#include "ImportSql.h"

namespace sql {

// One bound value, the table name. The rows come back as name and declared type, in column order.
// PostgreSQL only searches the current schema, the one useSchema set.
QString tableColumns(Dialect d) {
    switch (d) {
    case Dialect::Postgres:
        return QStringLiteral("Select column_name, data_type From information_schema.columns "
                              "Where table_schema = current_schema() And table_name = ? "
                              "Order By ordinal_position");
    case Dialect::Sqlite:
        break;
    }
    return QStringLiteral("Select name, type From pragma_table_info(?) Order By cid");
}

namespace {
// The row's physical address in each dialect. selectFirstRow returns it, and deleteRow takes it
// back as its bound value.
QString rowIdentity(Dialect d) { return d == Dialect::Postgres ? QStringLiteral("ctid") : QStringLiteral("rowid"); }
} // namespace

// Binds one value per key column, in list order. For example, keys A and B give `Where A = ? And B
// = ? Limit 1`. With no keys there is no Where, so any row of the table matches.
QString selectFirstRow(Dialect d, const QString& table, const QStringList& keyColumns) {
    QString s = QStringLiteral("Select ") + rowIdentity(d) + QStringLiteral(" From ") + quoteIdentifier(table);
    for (qsizetype i = 0; i < keyColumns.size(); ++i)
        s += (i == 0 ? QStringLiteral(" Where ") : QStringLiteral(" And ")) + quoteIdentifier(keyColumns[i]) +
             QStringLiteral(" = ?");
    return s + QStringLiteral(" Limit 1");
}

QString deleteRow(Dialect d, const QString& table) {
    if (d == Dialect::Postgres)
        return QStringLiteral("Delete From ") + quoteIdentifier(table) + QStringLiteral(" Where ctid = Cast(? As tid)");
    return QStringLiteral("Delete From ") + quoteIdentifier(table) + QStringLiteral(" Where rowid = ?");
}

// Has no Where, so every row of the table goes.
QString deleteAllRows(Dialect, const QString& table) { return QStringLiteral("Delete From ") + quoteIdentifier(table); }

// One placeholder per column, in list order: columns X and Y give `(X, Y) Values (?, ?)`. An empty
// list still inserts one row, built from the table's defaults.
QString insertRow(Dialect, const QString& table, const QStringList& columns) {
    if (columns.isEmpty())
        return QStringLiteral("Insert Into ") + quoteIdentifier(table) + QStringLiteral(" Default Values");
    QString names, marks;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (i) {
            names += QStringLiteral(", ");
            marks += QStringLiteral(", ");
        }
        names += quoteIdentifier(columns[i]);
        marks += QLatin1Char('?');
    }
    return QStringLiteral("Insert Into ") + quoteIdentifier(table) + QStringLiteral(" (") + names +
           QStringLiteral(") Values (") + marks + QLatin1Char(')');
}

// Bind four values in the order CZRQ, QYNM, SBH, XH. The joins are inner joins, so a receipt whose
// code is missing from any code table keeps its old names.
QString fillReceiptNames(Dialect) {
    // Same text for both dialects (UPDATE ... FROM).
    return QStringLiteral(
        "Update VTKD_KJBGB As bgb Set SZMC = sz.ZSPM, NSRMC = nsr.QYMC, ADDR = nsr.ADDR, JJXZ = jjxz.JJXZ, "
        "ZSJGMC = swjg.MC, SMMC = pm.ZSPM "
        "From VTKD_BM_ZSPM sz, VTKD_DJ_SWDJZB nsr, VTKD_BM_JJXZ jjxz, VTKD_BM_SWJG swjg, VTKD_BM_ZSPM pm "
        "Where bgb.SZBM = sz.ZSPMBM And bgb.NSRSBH = nsr.NSRSBH And bgb.JJXZBM = jjxz.JJXZBM "
        "And bgb.ZSJGBM = swjg.BM And bgb.ZSPMBM = pm.ZSPMBM "
        "And bgb.CZRQ = ? And bgb.QYNM = ? And bgb.SBH = ? And bgb.XH = ?");
}

namespace {
// The insert, clear, drop and fill statements all name the table through the temp schema.
// createFillKeysTable names it bare, and Create Temp Table puts it in that same schema.
const char* const kFillKeys = "temp.quorin_fill_keys";
}

QString fillReceiptNamesFromKeys(Dialect) {
    // Unary plus: the key values compare as the bound values of the single
    // fill-in do (the column's affinity decides), and the receipt key index
    // is still used for every remembered key.
    return QStringLiteral(
               "Update VTKD_KJBGB As bgb Set SZMC = sz.ZSPM, NSRMC = nsr.QYMC, ADDR = nsr.ADDR, JJXZ = jjxz.JJXZ, "
               "ZSJGMC = swjg.MC, SMMC = pm.ZSPM "
               "From %1 k, VTKD_BM_ZSPM sz, VTKD_DJ_SWDJZB nsr, VTKD_BM_JJXZ jjxz, VTKD_BM_SWJG swjg, VTKD_BM_ZSPM pm "
               "Where bgb.SZBM = sz.ZSPMBM And bgb.NSRSBH = nsr.NSRSBH And bgb.JJXZBM = jjxz.JJXZBM "
               "And bgb.ZSJGBM = swjg.BM And bgb.ZSPMBM = pm.ZSPMBM "
               "And bgb.CZRQ = +k.CZRQ And bgb.QYNM = +k.QYNM And bgb.SBH = +k.SBH And bgb.XH = +k.XH")
        .arg(QLatin1String(kFillKeys));
}
// If Not Exists lets this run again on the same connection without failing.
QString createFillKeysTable(Dialect) {
    // Columns without a type keep the text as it was bound.
    return QStringLiteral("Create Temp Table If Not Exists quorin_fill_keys (CZRQ, QYNM, SBH, XH)");
}
QString insertFillKey(Dialect) {
    return QStringLiteral("Insert Into %1 (CZRQ, QYNM, SBH, XH) Values (?, ?, ?, ?)").arg(QLatin1String(kFillKeys));
}
QString clearFillKeys(Dialect) { return QStringLiteral("Delete From %1").arg(QLatin1String(kFillKeys)); }
QString dropFillKeysTable(Dialect) { return QStringLiteral("Drop Table If Exists %1").arg(QLatin1String(kFillKeys)); }

// `?1` is bound once and serves both branches. The search covers the main and temp catalogues, and
// the table name is compared without regard to case.
QString sqliteTableTriggers() {
    return QStringLiteral(
        "Select name From sqlite_master Where type = 'trigger' And tbl_name = ?1 Collate NoCase "
        "Union All "
        "Select name From sqlite_temp_master Where type = 'trigger' And tbl_name = ?1 Collate NoCase");
}
// Returns one row per key column of each index on table `?1`: its unique flag, its partial flag
// and the column name. `ix.key = 1` leaves out the auxiliary columns an index also stores.
QString sqliteIndexedColumns() {
    return QStringLiteral("Select il.\"unique\", il.partial, ix.name From pragma_index_list(?1) il, "
                          "pragma_index_xinfo(il.name) ix Where ix.key = 1");
}
// Returns a row only when the main catalogue holds an object spelled like the fill-keys table,
// compared without case, and `?1` is bound to a non-null value.
QString sqliteTableNamed() {
    return QStringLiteral("Select name From sqlite_master Where name = 'quorin_fill_keys' Collate NoCase "
                          "And ?1 Is Not Null");
}
// `pk` gives the column's place in the primary key (0 when it has none). `hidden` is nonzero for
// hidden and generated columns.
QString sqliteTableColumns() { return QStringLiteral("Select name, pk, hidden From pragma_table_xinfo(?1)"); }
QString sqliteForeignKeysEnabled() { return QStringLiteral("PRAGMA foreign_keys"); }
// Keeps temporary tables and their indexes in memory, such as the fill-keys table.
QString sqliteTempStoreInMemory() { return QStringLiteral("PRAGMA temp_store = MEMORY"); }

// ---- PostgreSQL: records staged in batches -------------------------------

namespace {
// The stage holds one row per record of a batch. It has seq, the key values k0.., the column
// values c0.. and the fill-in's receipt key r0..r3.
const char* const kStage = "quorin_import_stage";
// The records of the stage whose key found a row that was deleted (a narrow
// table of its own: marking the wide stage rows rewrote each of them).
const char* const kReplaced = "quorin_import_replaced";

// A letter followed by an index: ('k', 2) gives "k2". Every stage column apart from seq is named
// this way.
QString stageColumn(char kind, qsizetype i) { return QStringLiteral("%1%2").arg(QLatin1Char(kind)).arg(i); }

// " And t.<key> = s.k<i>" for every key.
QString keysMatch(const ImportStage& s) {
    QString m;
    for (qsizetype i = 0; i < s.keyColumns.size(); ++i)
        m += QStringLiteral(" And t.") + quoteIdentifier(s.keyColumns[i]) + QStringLiteral(" = s.") +
             stageColumn('k', i);
    return m;
}

QString quotedList(const QStringList& names) {
    QStringList q;
    for (const QString& n : names)
        q << quoteIdentifier(n);
    return q.join(QStringLiteral(", "));
}

// Lists c0..cN in the order of s.columns, so the values line up with quotedList(s.columns).
QString valueList(const ImportStage& s) {
    QStringList v;
    for (qsizetype i = 0; i < s.columns.size(); ++i)
        v << QStringLiteral("s.") + stageColumn('c', i);
    return v.join(QStringLiteral(", "));
}

// Per record, the latest earlier record with a tuple equal to one of the
// record's `tuples`; the earlier records' `tuples` and `alsoEarlier` count.
// Both are lists of select lists over the stage, `width` columns each.
QString latestEarlier(const QStringList& tuples, const QStringList& alsoEarlier, qsizetype width) {
    QStringList parts, cols;
    for (qsizetype i = 0; i < width; ++i)
        cols << QStringLiteral("a%1").arg(i);
    for (const QString& l : tuples)
        parts << QStringLiteral("Select seq, 0 As later, ") + l + QStringLiteral(" From ") + QLatin1String(kStage);
    for (const QString& e : alsoEarlier)
        parts << QStringLiteral("Select seq, 1, ") + e + QStringLiteral(" From ") + QLatin1String(kStage);
    const QString all = QStringLiteral("(") + parts.join(QStringLiteral(" Union All ")) +
                        QStringLiteral(") u (seq, later, ") + cols.join(QStringLiteral(", ")) + QStringLiteral(")");
    // The window runs only where some tuple comes from two records (one
    // hashed pass over the stage tells; in most batches none does).
    return QStringLiteral("Select seq, prev From (Select seq, later, Max(seq) Over (Partition By ") +
           cols.join(QStringLiteral(", ")) +
           QStringLiteral(" Order By seq Range Between Unbounded Preceding And 1 Preceding) As prev From ") + all +
           QStringLiteral(") w Where later = 0 And prev Is Not Null And Exists (Select 1 From ") + all +
           QStringLiteral(" Group By ") + cols.join(QStringLiteral(", ")) +
           QStringLiteral(" Having Min(seq) <> Max(seq))");
}
// Whether the name fill-in reaches a replaced record of stage row `alias`
// (the record's receipt key may find a row other than its new one): true
// unless its look-up key is its receipt key (see receiptLookupKey).
QString fillReaches(const ImportStage& s, const QString& alias) {
    if (s.receiptLookupKey.size() != 4)
        return QStringLiteral("true");
    QStringList same;
    for (int r = 0; r < 4; ++r)
        same << QStringLiteral("%1.%2 = %1.%3")
                    .arg(alias, stageColumn('k', s.receiptLookupKey[static_cast<size_t>(r)]), stageColumn('r', r));
    return QStringLiteral("Not (") + same.join(QStringLiteral(" And ")) + QLatin1Char(')');
}
} // namespace

// Returns per column, in order: the name, the type with its modifier, the bare type, and whether
// the database supplies the value itself (default, identity or generated). attnum > 0 skips system
// columns.
QString pgColumnTypes() {
    return QStringLiteral("Select a.attname, format_type(a.atttypid, a.atttypmod), format_type(a.atttypid, -1), "
                          "a.atthasdef Or a.attidentity <> '' Or a.attgenerated <> '' "
                          "From pg_attribute a Join pg_class c On c.oid = a.attrelid "
                          "Join pg_namespace n On n.oid = c.relnamespace "
                          "Where n.nspname = current_schema() And c.relname = ? And a.attnum > 0 "
                          "And Not a.attisdropped Order By a.attnum");
}
// Returns the relkind, whether any user (non-internal) trigger exists and whether any rewrite rule
// exists. There is no row when the current schema has no such table.
QString pgTableFacts() {
    return QStringLiteral("Select c.relkind, "
                          "Exists (Select 1 From pg_trigger g Where g.tgrelid = c.oid And Not g.tgisinternal), "
                          "Exists (Select 1 From pg_rewrite r Where r.ev_class = c.oid) "
                          "From pg_class c Join pg_namespace n On n.oid = c.relnamespace "
                          "Where n.nspname = current_schema() And c.relname = ?");
}
// Returns one row per column of each unique or exclusion index. The name is null for the columns
// of a partial index, and for expression entries, whose attnum 0 finds no attribute.
QString pgUniqueColumns() {
    return QStringLiteral("Select Case When i.indpred Is Null Then a.attname End "
                          "From pg_index i Join pg_class c On c.oid = i.indrelid "
                          "Join pg_namespace n On n.oid = c.relnamespace "
                          "Cross Join Lateral unnest(i.indkey) k(attnum) "
                          "Left Join pg_attribute a On a.attrelid = c.oid And a.attnum = k.attnum "
                          "Where n.nspname = current_schema() And c.relname = ? "
                          "And (i.indisunique Or i.indisexclusion)");
}

// Returns two statements in one text. The column order seq, k*, c*, r* is also the order
// copyIntoImportStage lists. The types come from the caller, so the COPY text is read as the
// target's types.
QString createImportStage(const ImportStage& s) {
    QStringList cols{QStringLiteral("seq integer")};
    for (qsizetype i = 0; i < s.keyTypes.size(); ++i)
        cols << stageColumn('k', i) + QLatin1Char(' ') + s.keyTypes[i];
    for (qsizetype i = 0; i < s.columnTypes.size(); ++i)
        cols << stageColumn('c', i) + QLatin1Char(' ') + s.columnTypes[i];
    for (qsizetype i = 0; i < s.receiptTypes.size(); ++i)
        cols << stageColumn('r', i) + QLatin1Char(' ') + s.receiptTypes[i];
    return QStringLiteral("Create Temp Table %1 (").arg(QLatin1String(kStage)) + cols.join(QStringLiteral(", ")) +
           QStringLiteral(") On Commit Drop; Create Temp Table %1 (seq integer) On Commit Drop")
               .arg(QLatin1String(kReplaced));
}
// Empties both stage tables together, between batches of the same transaction.
QString emptyImportStage() {
    return QStringLiteral("Truncate %1, %2").arg(QLatin1String(kStage), QLatin1String(kReplaced));
}

// COPY text format from stdin: the fields of each line follow the column order of
// createImportStage.
QString copyIntoImportStage(const ImportStage& s) {
    QStringList cols{QStringLiteral("seq")};
    for (qsizetype i = 0; i < s.keyTypes.size(); ++i)
        cols << stageColumn('k', i);
    for (qsizetype i = 0; i < s.columnTypes.size(); ++i)
        cols << stageColumn('c', i);
    for (qsizetype i = 0; i < s.receiptTypes.size(); ++i)
        cols << stageColumn('r', i);
    return QStringLiteral("Copy %1 (").arg(QLatin1String(kStage)) + cols.join(QStringLiteral(", ")) +
           QStringLiteral(") From Stdin");
}

// Returns (seq, prev) pairs, each naming a record that depends on an earlier record of the batch;
// an empty text when there are neither keys nor receipt types. keyValueColumn[i] and
// receiptColumn[i] point at the c column holding the new row's key value. Both sides are cast to
// one type, so the window partitions compare like with like.
QString importStageLinks(const ImportStage& s) {
    QStringList parts;
    if (!s.keyColumns.isEmpty()) {
        QStringList keys, newKeys;
        for (qsizetype i = 0; i < s.keyColumns.size(); ++i) {
            keys << stageColumn('k', i);
            newKeys << QStringLiteral("Cast(%1 As %2)")
                           .arg(stageColumn('c', s.keyValueColumn[static_cast<size_t>(i)]), s.keyTypes[i]);
        }
        // Its key equals an earlier record's key, or the key of an earlier
        // record's new row.
        parts << latestEarlier({keys.join(QStringLiteral(", "))}, {newKeys.join(QStringLiteral(", "))},
                               s.keyColumns.size());
    }
    if (!s.receiptTypes.isEmpty()) {
        QStringList fill, rows;
        for (qsizetype i = 0; i < s.receiptTypes.size(); ++i) {
            fill << stageColumn('r', i);
            rows << QStringLiteral("Cast(%1 As %2)")
                        .arg(stageColumn('c', s.receiptColumn[static_cast<size_t>(i)]), s.receiptTypes[i]);
        }
        // A fill-in that reaches an earlier record's row, or an earlier
        // fill-in that reaches the record's.
        const QString f = fill.join(QStringLiteral(", ")), r = rows.join(QStringLiteral(", "));
        // Both tuples count as the record's own. A record therefore links to an earlier one
        // whenever either of its tuples equals either of the earlier record's.
        parts << latestEarlier({f, r}, {}, s.receiptTypes.size());
    }
    return parts.join(QStringLiteral(" Union All "));
}

// $1 and $2 bound the seq range, [from, to). Only records whose key finds no target row are
// inserted, in seq order. With no key columns, keysMatch adds nothing, so records are inserted
// only while the table is empty.
QString insertNewFromStage(const ImportStage& s) {
    return QStringLiteral("Insert Into ") + quoteIdentifier(s.table) + QStringLiteral(" (") + quotedList(s.columns) +
           QStringLiteral(") Select ") + valueList(s) +
           QStringLiteral(" From %1 s Where s.seq >= $1 And s.seq < $2 "
                          "And Not Exists (Select 1 From ")
               .arg(QLatin1String(kStage)) +
           quoteIdentifier(s.table) + QStringLiteral(" t Where true") + keysMatch(s) +
           QStringLiteral(") Order By s.seq");
}

// Deletes the target rows that a staged record in range finds by key. Each such seq goes into the
// replaced table once (Distinct, since a record may find several rows). The result is one row
// holding three counts: rows deleted, records that replaced something, and deleted rows whose
// record's fill-in may reach another row.
QString deleteFoundForStage(const ImportStage& s) {
    return QStringLiteral("With d As (Delete From ") + quoteIdentifier(s.table) +
           QStringLiteral(" t Using %1 s Where s.seq >= $1 And s.seq < $2").arg(QLatin1String(kStage)) + keysMatch(s) +
           QStringLiteral(" Returning s.seq, %1 As reach), u As (Insert Into %2 (seq) Select Distinct seq From d "
                          "Returning 1) "
                          "Select (Select Count(*) From d), (Select Count(*) From u), "
                          "(Select Count(*) From d Where reach)")
               .arg(fillReaches(s, QStringLiteral("s")), QLatin1String(kReplaced));
}

// Returns a row, over the whole stage, as soon as some record's key finds more than one target
// row. Limit 1 stops at the first one.
QString stageKeyFindsRows(const ImportStage& s) {
    return QStringLiteral("Select 1 From %1 s Join ").arg(QLatin1String(kStage)) + quoteIdentifier(s.table) +
           QStringLiteral(" t On true") + keysMatch(s) + QStringLiteral(" Group By s.seq Having Count(*) > 1 Limit 1");
}

// Inserts every staged record with no key check. With wholeBatch there is no range and no value to
// bind; otherwise $1 and $2 bound seq.
QString insertAllFromStage(const ImportStage& s, bool wholeBatch) {
    // (without the range the planner sees the stage's size: its rows are
    // hashed against the small code tables, not the other way round)
    const QString range = wholeBatch ? QString() : QStringLiteral(" Where s.seq >= $1 And s.seq < $2");
    if (s.joinColumn.empty())
        return QStringLiteral("Insert Into ") + quoteIdentifier(s.table) + QStringLiteral(" (") +
               quotedList(s.columns) + QStringLiteral(") Select ") + valueList(s) +
               QStringLiteral(" From %1 s").arg(QLatin1String(kStage)) + range + QStringLiteral(" Order By s.seq");
    // The names of the fill-in's update, from the same joins on the values
    // the new row gets, where its receipt key is the one remembered: one row
    // of each code table per code (as the update takes one), joined by hash
    // over the whole batch instead of looked up record by record.
    QStringList values;
    // columnName[i] picks which looked-up name n<k> column i takes. A negative value keeps the
    // staged value. A named record takes the name; any other record keeps its own value.
    for (qsizetype i = 0; i < s.columns.size(); ++i) {
        const int n = s.columnName[static_cast<size_t>(i)];
        values << (n < 0
                       ? QStringLiteral("s.") + stageColumn('c', i)
                       : QStringLiteral("Case When s.named Then s.n%1 Else s.%2 End").arg(n).arg(stageColumn('c', i)));
    }
    // The extra columns get their name only on named records and are null everywhere else.
    for (const int n : s.extraName)
        values << QStringLiteral("Case When s.named Then s.n%1 End").arg(n);
    QStringList all = s.columns;
    all << s.extraColumns;
    // Maps a position in a map vector to its stage column. It reads receiptColumn[0..3] and
    // joinColumn[0..4], so those vectors need at least four and five entries.
    const auto c = [&s](const std::vector<int>& at, size_t i) -> QString {
        return QStringLiteral("s.") + stageColumn('c', at[i]);
    };
    // A record is named when it replaced a row, its new row's receipt key equals its fill key
    // r0..r3, and all five code look-ups found a row. Distinct On keeps one row per code, so the
    // left joins never multiply a record.
    return QStringLiteral("Insert Into ") + quoteIdentifier(s.table) + QStringLiteral(" (") + quotedList(all) +
           QStringLiteral(") Select ") + values.join(QStringLiteral(", ")) +
           QStringLiteral(" From (Select s.*, x.seq Is Not Null ") +
           QStringLiteral("And %1 = s.r0 And %2 = s.r1 And %3 = s.r2 And %4 = s.r3 ")
               .arg(c(s.receiptColumn, 0), c(s.receiptColumn, 1), c(s.receiptColumn, 2), c(s.receiptColumn, 3)) +
           QStringLiteral(
               "And sz.ZSPMBM Is Not Null And nsr.NSRSBH Is Not Null And jjxz.JJXZBM Is Not Null "
               "And swjg.BM Is Not Null And pm.ZSPMBM Is Not Null As named, sz.ZSPM As n0, nsr.QYMC As n1, "
               "nsr.ADDR As n2, jjxz.JJXZ As n3, swjg.MC As n4, pm.ZSPM As n5 From %1 s "
               "Left Join %7 x On x.seq = s.seq "
               "Left Join (Select Distinct On (ZSPMBM) ZSPMBM, ZSPM From VTKD_BM_ZSPM) sz On sz.ZSPMBM = %2 "
               "Left Join (Select Distinct On (NSRSBH) NSRSBH, QYMC, ADDR From VTKD_DJ_SWDJZB) nsr "
               "On nsr.NSRSBH = %3 "
               "Left Join (Select Distinct On (JJXZBM) JJXZBM, JJXZ From VTKD_BM_JJXZ) jjxz On jjxz.JJXZBM = %4 "
               "Left Join (Select Distinct On (BM) BM, MC From VTKD_BM_SWJG) swjg On swjg.BM = %5 "
               "Left Join (Select Distinct On (ZSPMBM) ZSPMBM, ZSPM From VTKD_BM_ZSPM) pm On pm.ZSPMBM = %6")
               .arg(QLatin1String(kStage), c(s.joinColumn, 0), c(s.joinColumn, 1), c(s.joinColumn, 2),
                    c(s.joinColumn, 3), c(s.joinColumn, 4), QLatin1String(kReplaced)) +
           range + QStringLiteral(") s Order By s.seq");
}

// Updates existing receipts whose key equals the fill key of a replaced record in the range. It
// reads the replaced table, so it runs after deleteFoundForStage. When the look-up key has four
// entries, passBy skips the records whose fill-in can reach only their own new row;
// insertAllFromStage named those already.
QString fillReceiptNamesFromStage(const ImportStage& s) {
    const QString passBy = s.receiptLookupKey.size() == 4
                               ? QStringLiteral("And ") + fillReaches(s, QStringLiteral("k")) + QLatin1Char(' ')
                               : QString();
    return QStringLiteral(
               "Update VTKD_KJBGB As bgb Set SZMC = sz.ZSPM, NSRMC = nsr.QYMC, ADDR = nsr.ADDR, JJXZ = jjxz.JJXZ, "
               "ZSJGMC = swjg.MC, SMMC = pm.ZSPM "
               "From %1 k Join %3 x On x.seq = k.seq, VTKD_BM_ZSPM sz, VTKD_DJ_SWDJZB nsr, VTKD_BM_JJXZ jjxz, "
               "VTKD_BM_SWJG swjg, VTKD_BM_ZSPM pm "
               "Where k.seq >= $1 And k.seq < $2 %2"
               "And bgb.SZBM = sz.ZSPMBM And bgb.NSRSBH = nsr.NSRSBH And bgb.JJXZBM = jjxz.JJXZBM "
               "And bgb.ZSJGBM = swjg.BM And bgb.ZSPMBM = pm.ZSPMBM "
               "And bgb.CZRQ = k.r0 And bgb.QYNM = k.r1 And bgb.SBH = k.r2 And bgb.XH = k.r3 "
               // (a row that holds its names already stays as it is)
               "And (bgb.SZMC, bgb.NSRMC, bgb.ADDR, bgb.JJXZ, bgb.ZSJGMC, bgb.SMMC) Is Distinct From "
               "(sz.ZSPM, nsr.QYMC, nsr.ADDR, jjxz.JJXZ, swjg.MC, pm.ZSPM)")
        .arg(QLatin1String(kStage), passBy, QLatin1String(kReplaced));
}
// Statements of a failed batch can be undone back to this point, so the transaction and its
// earlier batches survive. Release keeps the batch.
QString savepointBatch() { return QStringLiteral("Savepoint import_batch"); }
QString releaseBatch() { return QStringLiteral("Release Savepoint import_batch"); }
QString rollbackToBatch() { return QStringLiteral("Rollback To Savepoint import_batch"); }

// Begin Immediate takes SQLite's write lock at once, so no other writer gets in between Begin and
// the first write.
QString beginTransaction(Dialect d) {
    return d == Dialect::Sqlite ? QStringLiteral("Begin Immediate") : QStringLiteral("Begin");
}
// Returns an empty text for SQLite. In PostgreSQL the lock waits until another session holding the
// same key pair ends its transaction, so imports run one at a time.
QString importLock(Dialect d) {
    // A transaction-level advisory lock: released by Commit or Rollback.
    // The pair of keys is this system's own ("QRCP", 1: the import).
    return d == Dialect::Postgres ? QStringLiteral("Select pg_advisory_xact_lock(1364345680, 1)") : QString();
}
QString commitTransaction(Dialect) { return QStringLiteral("Commit"); }
QString rollbackTransaction(Dialect) { return QStringLiteral("Rollback"); }
// These savepoints work like the batch ones but for a single row: a failed row is undone without
// losing the rows before it.
QString savepointRow(Dialect) { return QStringLiteral("Savepoint import_row"); }
QString releaseRow(Dialect) { return QStringLiteral("Release Savepoint import_row"); }
QString rollbackToRow(Dialect) { return QStringLiteral("Rollback To Savepoint import_row"); }

} // namespace sql
