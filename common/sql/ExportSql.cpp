/*
 * Builds the export tool's SQL as text for each dialect. It covers selections of receipts joined
 * to their taxpayer, date filters, and temporary pick and claim tables that pin the chosen
 * RecordIds. It also covers the totals, previews and file rows read through those pins, and the
 * updates that set or clear isExport. Callers put the pieces together: a suffix follows the fixed
 * Where text, and pinnedSource supplies the From and Where for later reads. On SQLite the pick
 * table keeps a per-receipt row count, while PostgreSQL pins distinct ids and computes totals from
 * the joined rows.
 */
#include "ExportSql.h"

namespace sql {

namespace {

// The receipt columns the selections deliver, with the joined taxpayer's
// DEQY last; the remainder operator is "%" in both dialects.
QString selectHead(Dialect) {
    // The text ends in "and ", so every caller must append a further condition. SZBM drops the
    // last four digits of ZSPMBM, so 10101234 gives 10100000.
    return QStringLiteral(
        " Select  a.RecordId,         a.PZBM,         a.PZMC,         a.ZGBM,         a.ZGMC,         a.SBH ,"
        "         a.SPH ,           a.QYNM,           a.NSRSBH,         a.NSRMC,         a.XH  ,"
        "           (a.ZSPMBM-a.ZSPMBM % 10000) As SZBM,         a.SZMC,         a.ZSPMBM  As SMBM,"
        "         a.SMMC,         a.SXBM,         a.SKSRLXBM,         a.SSQSRQ,         a.SSZZRQ,"
        "         a.KSSL,         a.JSJE,         a.SL,         a.YNSE,         a.WXSPJMS,         a.SPJMS,"
        "         a.DJS,         a.YJS,         a.CZRQ,         a.DKSE,          a.KPRID,         a.YSJCBM,"
        "         a.ZSPMBM,         a.KPRQ,         b.DEQY From    VTKD_KJBGB a, VTKD_DJ_SWDJZB b "
        " where a.NSRSBH = b.NSRSBH and SPH <> 0 and ");
}

} // namespace

QString receiptDateExpr(Dialect d) {
    // Receipts whose taxpayer has a DEQY other than 1 are dated by CZRQ, the rest by KPRQ.
    // PostgreSQL has no iif, hence the Case form.
    if (d == Dialect::Postgres)
        return QStringLiteral("(Case When b.deqy<>1 Then CZRQ Else kprq End)");
    return QStringLiteral("iif(b.deqy<>1,CZRQ,kprq)");
}

QString dateCriteria(bool issueTicked, const QString& issueStart, const QString& issueEnd, bool periodTicked,
                     const QString& periodStart, const QString& periodEnd, Dialect d) {
    // The bounds are pasted in as they stand, so they must already be SQL literals.
    QString text;
    if (issueTicked)
        text = QStringLiteral(" ") + receiptDateExpr(d) + QStringLiteral(" Between ") + issueStart +
               QStringLiteral(" And ") + issueEnd;
    // With both boxes ticked, the period test narrows to starting on or after periodStart and
    // ending on or before periodEnd. Ticked alone, it only requires SSQSRQ inside the range. With
    // neither ticked the result is empty.
    if (periodTicked) {
        if (text.isEmpty())
            text = QStringLiteral(" SSQSRQ Between ") + periodStart + QStringLiteral(" And ") + periodEnd;
        else
            text = text + QStringLiteral(" And ") + QStringLiteral(" SSQSRQ>=") + periodStart +
                   QStringLiteral(" And SSZZRQ<=") + periodEnd;
    }
    return text;
}

QString exportSelectStatement(Dialect d, const QString& suffix) {
    // The suffix follows directly, so a non-empty suffix must begin with its own And.
    return selectHead(d) +
           QStringLiteral("         a.ZT=0 And          (a.isUpLoad<>1) And          (a.isExport<>1)     ") + suffix;
}

QString exportCondition(const QString& suffix) {
    // Same filter as exportSelectStatement in bare Where form, for use with pinnedSource, where a
    // and b are in scope.
    return QStringLiteral(" a.NSRSBH = b.NSRSBH and ZT=0 And SPH <> 0 and  (isUpLoad<>1 And isExport<>1) ") + suffix;
}

QString cancelSelectStatement(Dialect d, const QString& suffix) {
    // Cancelling takes receipts already marked exported, and upload state is not tested.
    return selectHead(d) + QStringLiteral("          a.ZT=0 And          (a.isExport=1)     ") + suffix;
}

QString cancelCondition(const QString& suffix) {
    return QStringLiteral(" a.NSRSBH = b.NSRSBH and ZT=0 And SPH <> 0 and     isExport=1 ") + suffix;
}

QString pickTableName(Dialect d, const QString& pick) {
    // SQLite temp tables live in the temp schema. PostgreSQL folds unquoted names to lower case,
    // so the name is lowered to match the created table.
    return d == Dialect::Postgres ? pick.toLower() : QStringLiteral("temp.") + pick;
}

QString createPickTable(Dialect d, const QString& pick) {
    // The PostgreSQL pick holds ids only. If Not Exists lets one session reuse the table across
    // runs.
    if (d == Dialect::Postgres)
        return QStringLiteral("Create Temp Table If Not Exists %1 (RecordId bigint)").arg(pick.toLower());
    // N: rows the receipt gave in the selection (one per taxpayer row of its
    // NSRSBH); DKSE, its receipt date D and the taxpayer's DEQY as selected.
    return QStringLiteral("Create Temp Table If Not Exists %1 (RecordId Integer Primary Key, N Integer, DKSE, D, DEQY)")
        .arg(pick);
}

QString createClaimTable(Dialect d, const QString& claim) {
    // PostgreSQL fills it from one update's returned rows, each receipt once:
    // no key to keep (a key costs the claim a look-up per receipt).
    if (d == Dialect::Postgres)
        return QStringLiteral("Create Temp Table If Not Exists %1 (RecordId bigint)").arg(claim.toLower());
    return QStringLiteral("Create Temp Table If Not Exists %1 (RecordId Integer Primary Key)").arg(claim);
}

QString clearPickTable(Dialect d, const QString& pick) {
    return QStringLiteral("Delete From ") + pickTableName(d, pick);
}

QStringList emptyPickTable(const QString& pick) {
    // The index is dropped before Truncate so the next fill inserts without index upkeep, and
    // indexPickTable can build it again. Both live in the session's pg_temp schema.
    const QString table = pick.toLower();
    return {QStringLiteral("Drop Index If Exists pg_temp.%1_key").arg(table), QStringLiteral("Truncate %1").arg(table)};
}

QString analyzeTable(const QString& table) { return QStringLiteral("Analyze ") + table; }

QString indexPickTable(const QString& pick) {
    const QString table = pick.toLower();
    return QStringLiteral("Create Unique Index %1_key On %1 (RecordId)").arg(table);
}

QString fillPickTable(Dialect d, const QString& pick, const QString& selectStatement) {
    // PostgreSQL pins each id once through Distinct. The SQLite upsert instead adds 1 to N for
    // every repeat, so a receipt joined to two taxpayer rows ends with N = 2, and totals weighted
    // by N still match the selection's row count.
    if (d == Dialect::Postgres)
        return QStringLiteral("Insert Into %1 (RecordId) Select Distinct RecordId From (").arg(pickTableName(d, pick)) +
               selectStatement + QStringLiteral(") s");
    // One pass over the receipts: the totals then come from the pin table.
    // ("Where true" lets the parser tell the upsert from a join.)
    return QStringLiteral("Insert Into %1 (RecordId, N, DKSE, D, DEQY) Select RecordId, 1, DKSE,"
                          " iif(DEQY<>1,CZRQ,KPRQ), DEQY From (")
               .arg(pickTableName(d, pick)) +
           selectStatement + QStringLiteral(") Where true On Conflict(RecordId) Do Update Set N = N + 1");
}

QString pinAndTotal(const QString& pick, const QString& selectStatement) {
    // One statement both pins and totals. Pinned counts the distinct ids inserted, while myCount
    // counts every selected row, so a receipt repeated across taxpayer rows raises myCount above
    // Pinned. MaxN is fixed at 1, giving the same columns as pickTotals.
    const Dialect d = Dialect::Postgres;
    // (s keeps only the columns the totals read.)
    return QStringLiteral("With s As (Select RecordId, DKSE, CZRQ, KPRQ, DEQY From (") + selectStatement +
           QStringLiteral(") r), i As (Insert Into %1 (RecordId) Select Distinct RecordId From s"
                          " Returning 1) Select Count(*) As myCount, Coalesce(Sum(DKSE),0) As mySum,"
                          " Min(%2) As MinKPRQ, Max(%2) As MaxKPRQ, 1 As MaxN, (Select Count(*) From i) As Pinned"
                          " From s")
               .arg(pickTableName(d, pick), QStringLiteral("(Case When s.DEQY<>1 Then s.CZRQ Else s.KPRQ End)"));
}

QString pickTotals(Dialect d, const QString& pick, const QString& condition) {
    // PostgreSQL totals are recomputed by joining the pins back to the receipts under the
    // condition, while Pinned counts every pick row.
    if (d == Dialect::Postgres)
        return QStringLiteral("Select Count(*) As myCount, Coalesce(Sum(a.DKSE),0) As mySum, Min(%1) As MinKPRQ,"
                              " Max(%1) As MaxKPRQ, 1 As MaxN, (Select Count(*) From %2) As Pinned From ")
                   .arg(receiptDateExpr(d), pickTableName(d, pick)) +
               pinnedSource(d, pick, condition);
    // SQLite reads the pick table alone. A receipt with N = 2 and DKSE 10.5 adds 2 to myCount and
    // 21 to mySum, and a MaxN above 1 shows that some receipt matched several taxpayer rows.
    return QStringLiteral(
               "Select Coalesce(Sum(N),0) As myCount, Coalesce(Sum(DKSE*N),0) As mySum,"
               " Min(D) As MinKPRQ, Max(D) As MaxKPRQ, Coalesce(Max(N),0) As MaxN, Count(*) As Pinned From ") +
           pickTableName(d, pick);
}

QString pinnedSource(Dialect d, const QString& pick, const QString& condition) {
    // The pinned ids drive the join (in RecordId order); each receipt and its
    // taxpayer are then looked up by key.
    if (d == Dialect::Postgres)
        return pickTableName(d, pick) +
               QStringLiteral(" p Join VTKD_KJBGB a On a.RecordId = p.RecordId, VTKD_DJ_SWDJZB b Where (") + condition +
               QStringLiteral(")");
    // In SQLite, Cross Join keeps the tables in written order, so the pick table drives the loop.
    // The condition must refer only to a and b.
    return pickTableName(d, pick) +
           QStringLiteral(
               " p Cross Join VTKD_KJBGB a Cross Join VTKD_DJ_SWDJZB b Where a.RecordId = p.RecordId And (") +
           condition + QStringLiteral(")");
}

QString exportSummary(Dialect d, const QString& source) {
    // The source is a whole From clause with its Where, such as the text pinnedSource builds.
    const QString e = receiptDateExpr(d);
    return QStringLiteral("Select Count(*) As myCount, Min(%1) As MinKPRQ, Max(%1) As MaxKPRQ From ").arg(e) + source;
}

QString earliestDate(Dialect d, const QString& source) {
    return QStringLiteral("Select Min(%1) As MinKPRQ  From ").arg(receiptDateExpr(d)) + source;
}

QString latestDate(Dialect d, const QString& source) {
    return QStringLiteral("Select Max(%1) As MaxKPRQ  From ").arg(receiptDateExpr(d)) + source;
}

namespace {
const QString kPreviewColumns = QStringLiteral(
    "Select p.RecordId, a.PZMC, a.ZGMC, a.SPH, a.XH, a.SZMC, a.SMMC, a.NSRSBH, a.NSRMC, a.CZRQ, a.DKSE, a.ZT From ");
}

QString previewPage(const QString& source, qint64 afterRecordId, int limit) {
    // Keyset paging: the source must end in a Where clause for the appended And to apply. Passing
    // the last id of one page, say 5120, with limit 100 gives the next 100 ids above 5120 without
    // stepping over the earlier rows as an Offset would.
    return kPreviewColumns + source +
           QStringLiteral(" And p.RecordId > %1 Order By p.RecordId Limit %2").arg(afterRecordId).arg(limit);
}

QString pinnedIdAt(Dialect d, const QString& pick, qint64 offset) {
    // Offset 0 gives the smallest pinned id. With 1000 pins, offset 999 gives the largest and
    // offset 1000 gives no row.
    return QStringLiteral("Select RecordId From %1 Order By RecordId Limit 1 Offset %2")
        .arg(pickTableName(d, pick))
        .arg(offset);
}

QString dataFileRows(Dialect d, const QString& source) {
    const QString rows =
        QStringLiteral("Select p.RecordId, a.CZRQ, a.QYNM, a.SBH, a.XH, a.SXBM, a.ZSPMBM, a.SKSRLXBM, a.SSQSRQ,"
                       " a.SSZZRQ, a.KSSL, a.JSJE, a.SL, a.YNSE, a.WXSPJMS, a.SPJMS, a.DJS, a.YJS, a.DKSE,"
                       " a.SPH, a.PZBM, a.ZGBM, a.YSJCBM, b.DEQY, a.KPRQ From ") +
        source;
    // PostgreSQL hands the rows over in the order it reads the receipts: put
    // in RecordId order, a million of them would be sorted on disk first.
    if (d == Dialect::Postgres)
        return rows;
    return rows + QStringLiteral(" Order By p.RecordId");
}

QString pinnedDataFileRows(Dialect d, const QString& pick) {
    // DEQY comes from the pick table, so no join with VTKD_DJ_SWDJZB is made and a receipt does
    // not repeat once per taxpayer row.
    return QStringLiteral("Select p.RecordId, a.CZRQ, a.QYNM, a.SBH, a.XH, a.SXBM, a.ZSPMBM, a.SKSRLXBM, a.SSQSRQ,"
                          " a.SSZZRQ, a.KSSL, a.JSJE, a.SL, a.YNSE, a.WXSPJMS, a.SPJMS, a.DJS, a.YJS, a.DKSE,"
                          " a.SPH, a.PZBM, a.ZGBM, a.YSJCBM, p.DEQY, a.KPRQ From ") +
           pickTableName(d, pick) +
           QStringLiteral(" p Cross Join VTKD_KJBGB a Where a.RecordId = p.RecordId Order By p.RecordId");
}

QString markExportedBatch(const QString& idList) {
    // The isExport test skips rows already marked, so only newly marked receipts count as changed.
    // Is Null is needed because Null<>1 is not true.
    return QStringLiteral(
               "Update VTKD_KJBGB Set isExport=1 Where (isExport Is Null Or isExport<>1) And RecordId In (") +
           idList + QStringLiteral(")");
}

QString markExportedBound(int count) {
    // Builds count placeholders for bound values, so count 3 gives ?,?,?.
    QString marks;
    marks.reserve(count * 2);
    for (int i = 0; i < count; ++i)
        marks += i ? QStringLiteral(",?") : QStringLiteral("?");
    return markExportedBatch(marks);
}

QString markExportedPinned(Dialect d, const QString& pick) {
    // Marks every pinned id in one statement through a subquery rather than a literal list.
    return markExportedBatch(QStringLiteral("Select RecordId From ") + pickTableName(d, pick));
}

QString markExportedJoined(const QString& pick) {
    // PostgreSQL's Update ... From joins the pins directly instead of filtering through an In
    // subquery.
    return QStringLiteral("Update VTKD_KJBGB a Set isExport=1 From %1 p Where a.RecordId = p.RecordId"
                          " And (a.isExport Is Null Or a.isExport<>1)")
        .arg(pickTableName(Dialect::Postgres, pick));
}

QString claimPinned(Dialect d, const QString& pick, const QString& claim, const QString& condition) {
    const QString source = pinnedSource(d, pick, condition);
    // PostgreSQL locks the matching receipt rows and skips any held by another transaction, so
    // concurrent claims take disjoint receipts. Distinct and On Conflict Do Nothing keep one claim
    // row per receipt.
    if (d == Dialect::Postgres)
        return QStringLiteral("Insert Into %1 (RecordId) Select Distinct RecordId From (Select a.RecordId From ")
                   .arg(pickTableName(d, claim)) +
               source + QStringLiteral(" For Update Of a Skip Locked) c On Conflict Do Nothing");
    // SQLite has no row locks. Insert Or Ignore relies on the claim table's primary key to drop
    // ids already claimed.
    return QStringLiteral("Insert Or Ignore Into %1 (RecordId) Select p.RecordId From ").arg(pickTableName(d, claim)) +
           source;
}

QString claimPinnedWithTotals(const QString& pick, const QString& claim, const QString& condition) {
    // Claims and totals come from one statement: Claimed counts the distinct ids inserted, and
    // myCount counts the joined rows. Cents sums DKSE rounded to whole cents in numeric, so 12.345
    // and 0.105 give 1235 + 11 = 1246 as an exact integer.
    const Dialect d = Dialect::Postgres;
    // (c keeps only the columns the totals read; a receipt gives one row per
    // taxpayer row of its NSRSBH, as in the file.)
    return QStringLiteral("With c As (Select a.RecordId, a.DKSE, %1 As D From ").arg(receiptDateExpr(d)) +
           pinnedSource(d, pick, condition) +
           QStringLiteral(" For Update Of a Skip Locked), i As (Insert Into %1 (RecordId) Select Distinct RecordId"
                          " From c Returning 1) Select (Select Count(*) From i) As Claimed, Count(*) As myCount,"
                          " Min(c.D) As MinKPRQ, Max(c.D) As MaxKPRQ,"
                          " Coalesce(Sum(Round(c.DKSE::numeric * 100)), 0)::bigint As Cents From c")
               .arg(pickTableName(d, claim));
}

// Set Local lasts only until the current transaction ends, so it must run inside the claim's
// transaction.
QString claimWorkMemory() { return QStringLiteral("Set Local work_mem = '64MB'"); }

QString copyOut(const QString& statement) {
    // Wraps a query in PostgreSQL's COPY so its rows stream to the client as text.
    return QStringLiteral("Copy (") + statement + QStringLiteral(") To Stdout");
}

QString columnsOf(const QString& statement) {
    // Limit 0 returns the statement's columns with no rows.
    return QStringLiteral("Select * From (") + statement + QStringLiteral(") c Limit 0");
}

QString countClaimed(Dialect d, const QString& claim) {
    return QStringLiteral("Select Count(*) From ") + pickTableName(d, claim);
}

QString claimedSource(Dialect d, const QString& claim) {
    // Claimed receipts are exported already in this transaction: only the
    // join with the taxpayer remains of the condition.
    return pinnedSource(d, claim, QStringLiteral(" a.NSRSBH = b.NSRSBH "));
}

QString cancelPinnedCount(Dialect d, const QString& pick, const QString& condition) {
    // Distinct counts each receipt once, even when it joins several taxpayer rows.
    return QStringLiteral("Select Count(Distinct p.RecordId) As myCount From ") + pinnedSource(d, pick, condition);
}

QString cancelPinnedUpdate(Dialect d, const QString& pick, const QString& condition) {
    // Clears isExport on pinned receipts that still meet the condition. A receipt joined twice is
    // updated once through In.
    return QStringLiteral("Update VTKD_KJBGB Set isExport=0 Where RecordId In (Select p.RecordId From ") +
           pinnedSource(d, pick, condition) + QStringLiteral(")");
}

QString beginRead(Dialect d) {
    // On PostgreSQL, every query of a read transaction sees one repeatable-read snapshot.
    return d == Dialect::Postgres ? QStringLiteral("Begin Isolation Level Repeatable Read, Read Only")
                                  : QStringLiteral("Begin");
}

QString beginWrite(Dialect d) {
    // SQLite's Begin Immediate takes the write lock at once, so a conflicting writer fails at
    // Begin rather than partway through.
    return d == Dialect::Postgres ? QStringLiteral("Begin") : QStringLiteral("Begin Immediate");
}

// The value changes when another connection commits to the file, telling a caller whether the
// database changed since its last read.
QString dataVersion() { return QStringLiteral("Pragma data_version"); }

QString readCacheSize() { return QStringLiteral("Pragma cache_size"); }

// SQLite takes a negative size as kibibytes and a positive one as pages.
QString setCacheSize(qint64 size) { return QStringLiteral("Pragma cache_size=%1").arg(size); }

} // namespace sql
