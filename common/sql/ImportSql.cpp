#include "ImportSql.h"

namespace sql {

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
QString rowIdentity(Dialect d) {
    return d == Dialect::Postgres ? QStringLiteral("ctid") : QStringLiteral("rowid");
}
} // namespace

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

QString deleteAllRows(Dialect, const QString& table) {
    return QStringLiteral("Delete From ") + quoteIdentifier(table);
}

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
        marks += QChar('?');
    }
    return QStringLiteral("Insert Into ") + quoteIdentifier(table) + QStringLiteral(" (") + names +
           QStringLiteral(") Values (") + marks + QChar(')');
}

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
QString createFillKeysTable(Dialect) {
    // Columns without a type keep the text as it was bound.
    return QStringLiteral("Create Temp Table If Not Exists quorin_fill_keys (CZRQ, QYNM, SBH, XH)");
}
QString insertFillKey(Dialect) {
    return QStringLiteral("Insert Into %1 (CZRQ, QYNM, SBH, XH) Values (?, ?, ?, ?)").arg(QLatin1String(kFillKeys));
}
QString clearFillKeys(Dialect) { return QStringLiteral("Delete From %1").arg(QLatin1String(kFillKeys)); }
QString dropFillKeysTable(Dialect) { return QStringLiteral("Drop Table If Exists %1").arg(QLatin1String(kFillKeys)); }

QString sqliteTableTriggers() {
    return QStringLiteral("Select name From sqlite_master Where type = 'trigger' And tbl_name = ?1 Collate NoCase "
                          "Union All "
                          "Select name From sqlite_temp_master Where type = 'trigger' And tbl_name = ?1 Collate NoCase");
}
QString sqliteIndexedColumns() {
    return QStringLiteral("Select il.\"unique\", il.partial, ix.name From pragma_index_list(?1) il, "
                          "pragma_index_xinfo(il.name) ix Where ix.key = 1");
}
QString sqliteTableNamed() {
    return QStringLiteral("Select name From sqlite_master Where name = 'quorin_fill_keys' Collate NoCase "
                          "And ?1 Is Not Null");
}
QString sqliteTableColumns() { return QStringLiteral("Select name, pk, hidden From pragma_table_xinfo(?1)"); }
QString sqliteForeignKeysEnabled() { return QStringLiteral("PRAGMA foreign_keys"); }
QString sqliteTempStoreInMemory() { return QStringLiteral("PRAGMA temp_store = MEMORY"); }

QString beginTransaction(Dialect d) {
    return d == Dialect::Sqlite ? QStringLiteral("Begin Immediate") : QStringLiteral("Begin");
}
QString importLock(Dialect d) {
    // A transaction-level advisory lock: released by Commit or Rollback.
    // The pair of keys is this system's own ("QRCP", 1: the import).
    return d == Dialect::Postgres ? QStringLiteral("Select pg_advisory_xact_lock(1364345680, 1)") : QString();
}
QString commitTransaction(Dialect) { return QStringLiteral("Commit"); }
QString rollbackTransaction(Dialect) { return QStringLiteral("Rollback"); }
QString savepointRow(Dialect) { return QStringLiteral("Savepoint import_row"); }
QString releaseRow(Dialect) { return QStringLiteral("Release Savepoint import_row"); }
QString rollbackToRow(Dialect) { return QStringLiteral("Rollback To Savepoint import_row"); }

} // namespace sql
