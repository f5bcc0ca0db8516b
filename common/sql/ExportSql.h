#pragma once
// Statements of the export tool.
#include "Dialect.h"

#include <QStringList>

#include <QString>

namespace sql {

// The receipt date of a row: KPRQ when the taxpayer's DEQY is 1, else CZRQ.
QString receiptDateExpr(Dialect d); // "iif(b.deqy<>1,CZRQ,kprq)"

// The criteria text of the ticked date ranges (dates as eight digits), empty
// when nothing is ticked; the window's BuildDateCriteria.
QString dateCriteria(bool issueTicked, const QString& issueStart, const QString& issueEnd, bool periodTicked,
                     const QString& periodStart, const QString& periodEnd, Dialect d);

// The export selection (the statement the operator's criteria extend) and its
// remembered condition; `suffix` is "" or " And " + criteria.
QString exportSelectStatement(Dialect d, const QString& suffix);
QString exportCondition(const QString& suffix);
// The same for the cancellation tab.
QString cancelSelectStatement(Dialect d, const QString& suffix);
QString cancelCondition(const QString& suffix);

// A temporary table of the connection holding the RecordIds a selection
// pinned; `pick` is its base name ("ExportPick", "CancelPick").
QString pickTableName(Dialect d, const QString& pick);
QString createPickTable(Dialect d, const QString& pick);
// The claim table of an export run: RecordIds only.
QString createClaimTable(Dialect d, const QString& claim);
QString clearPickTable(Dialect d, const QString& pick);
// PostgreSQL keeps a pin table's key as an index built once the ids are in
// (one sorted build instead of a look-up per id): emptyPickTable drops it
// and empties the table, indexPickTable builds it. Both outside a read-only
// transaction.
QStringList emptyPickTable(const QString& pick);
QString indexPickTable(const QString& pick);
// PostgreSQL: statistics of a temporary table (no autovacuum reads those),
// so that the planner sizes its joins with the table right.
QString analyzeTable(const QString& table);
// Pins the RecordIds of a selection statement.
QString fillPickTable(Dialect d, const QString& pick, const QString& selectStatement);
// The selection's totals over what a pin table holds (SQLite; PostgreSQL
// reads them over the pinned receipts that meet `condition`): myCount,
// mySum (DKSE), MinKPRQ, MaxKPRQ, MaxN, the most rows one receipt gave
// (more than 1 when its NSRSBH names several taxpayer rows), and Pinned, the
// receipts pinned.
QString pickTotals(Dialect d, const QString& pick, const QString& condition);
// PostgreSQL: pins the RecordIds of a selection statement and reads the
// totals of pickTotals over its rows, in one pass.
QString pinAndTotal(const QString& pick, const QString& selectStatement);
// "<from> Where <condition>" over the pinned receipts that still meet the
// condition, in RecordId order; the pinned id is p.RecordId.
QString pinnedSource(Dialect d, const QString& pick, const QString& condition);

// Count, earliest and latest receipt date over a source: myCount, MinKPRQ, MaxKPRQ.
QString exportSummary(Dialect d, const QString& source);
QString earliestDate(Dialect d, const QString& source); // MinKPRQ
QString latestDate(Dialect d, const QString& source);   // MaxKPRQ

// A page of preview rows (RecordId, PZMC, ZGMC, SPH, XH, SZMC, SMMC, NSRSBH,
// NSRMC, CZRQ, DKSE, ZT) in RecordId order, with RecordId > after.
QString previewPage(const QString& source, qint64 afterRecordId, int limit);

// The RecordId at a position (0-based) of a pin table, in RecordId order.
QString pinnedIdAt(Dialect d, const QString& pick, qint64 offset);

// The data file's rows: RecordId, then the 24 receipt attributes in file order.
// SQLite gives them in RecordId order, PostgreSQL in the order it reads them.
QString dataFileRows(Dialect d, const QString& source);
// The same straight from a pin table with the values the selection pinned
// (SQLite): for a database unchanged since the selection, whose receipts
// each gave one row.
QString pinnedDataFileRows(Dialect d, const QString& pick);

// isExport = 1 on a batch of RecordIds (as text "1,2,3") where it is not 1 yet.
QString markExportedBatch(const QString& idList);
// The same with `count` bound values (?, ?, ...).
QString markExportedBound(int count);
// The same for every RecordId of a pin table.
QString markExportedPinned(Dialect d, const QString& pick);
// PostgreSQL: the same as a join (the receipt table read once, in its own
// order, against a hash of the pinned ids, instead of one index look-up per
// receipt); each receipt is updated once.
QString markExportedJoined(const QString& pick);

// Claiming for an export run, inside its write transaction: the pinned
// receipts that still meet `condition` and that no other workstation is
// exporting right now go into the claim table `claim` (a pin table of the
// connection); PostgreSQL locks them (rows another transaction holds are
// skipped), SQLite's write transaction already excludes every other writer.
// They are marked isExport = 1 later, from the run's journal entry. Receipts
// another run claimed first are left out: they are neither written nor
// marked by this run.
QString claimPinned(Dialect d, const QString& pick, const QString& claim, const QString& condition);
// PostgreSQL: claimPinned, returning in one row what the file will hold:
// Claimed (receipts claimed), myCount (rows, one per taxpayer row of a
// receipt's NSRSBH), MinKPRQ, MaxKPRQ (their dates) and Cents (the exact sum
// of DKSE in cents).
QString claimPinnedWithTotals(const QString& pick, const QString& claim, const QString& condition);
// PostgreSQL, for the rest of the claim's transaction: memory enough for the
// claim's joins to hash a million receipts at once. Spilled to disk in parts,
// they would lock the receipts in an order that visits each page of the
// table once per part.
QString claimWorkMemory();

// PostgreSQL: a statement's rows as one COPY stream (text format), and its
// columns without rows (for their types).
QString copyOut(const QString& statement);
QString columnsOf(const QString& statement);
QString countClaimed(Dialect d, const QString& claim);
// "<from> Where <condition>" over the claimed receipts with their taxpayers.
QString claimedSource(Dialect d, const QString& claim);

// Release of the receipts a cancellation selection pinned that still meet
// its condition: count (myCount, each receipt once) and update. Receipts
// exported after the selection (by another workstation) are not released:
// they are in a file the operator has not seen.
QString cancelPinnedCount(Dialect d, const QString& pick, const QString& condition);
QString cancelPinnedUpdate(Dialect d, const QString& pick, const QString& condition);

// Read transactions for a consistent export.
QString beginRead(Dialect d);
QString beginWrite(Dialect d);

// SQLite: the counter that moves when another connection commits (one
// value), and the connection's page cache size (read: one value; set: in
// the units SQLite takes, negative for KiB).
QString dataVersion();
QString readCacheSize();
QString setCacheSize(qint64 size);

} // namespace sql
