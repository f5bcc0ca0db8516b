#include "ExportRun.h"

#include "AtomicFile.h"
#include "Crc32.h"
#include "CrcManifest.h"
#include "DataFileWriter.h"
#include "ExportDb.h"
#include "ExportFileName.h"
#include "ExportJournal.h"
#include "ExportMarking.h"
#include "ExportSelection.h"
#include "ExportSql.h"
#include "ExportValidation.h"
#include "JournalSql.h"
#include "ManifestAside.h"
#include "PgHandle.h"
#include "Prompts.h"
#include "Public.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlQuery>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace quorin::exporting {

namespace {

// The claim table of an export run (a pin table of the connection).
const QString kClaim = QStringLiteral("ExportClaim");

// Renames `from` over `to` and syncs the folder; false with the failure.
bool renameIntoPlace(const QString& from, const QString& to, quorin::durable::Failure* failure) {
    using quorin::durable::Step;
    const QByteArray target = QFile::encodeName(to);
    if (std::rename(QFile::encodeName(from).constData(), target.constData()) != 0) {
        *failure = {Step::Rename, errno ? errno : EIO, target.toStdString()};
        return false;
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(to).path());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int e = dir < 0 ? errno : 0;
    if (dir >= 0) {
        if (::fsync(dir) != 0 && errno != EINVAL && errno != ENOTSUP)
            e = errno;
        ::close(dir);
    }
    if (e) {
        *failure = {Step::SyncFolder, e, folder.toStdString()};
        return false;
    }
    return true;
}

// Ends the selection once the run has reached the writing, whatever happens
// after: a further run needs a new selection.
struct SelectionCloser {
    ExportSelection& selection;
    ~SelectionCloser() { selection.close(); }
};

class ExportRunner {
public:
    explicit ExportRunner(const ExportParams& params)
        : params_(params), selection_(*params.selection), dm_(selection_.dataModule()), d_(dm_.dialect()),
          sink_(params.messages()) {}

    RunResult run();

private:
    bool plan();
    bool claim();
    bool writeFiles();
    void recordPending();
    bool giveFinalNames();
    void commitMarking();

    int64_t claimStillQualifying();
    int64_t claimWithTotals();
    bool anyPending();
    void placeFiles();
    bool overwriteAllowed();
    bool stop(RunOutcome outcome, const QString& failure);
    bool nothingLeft();
    void removeStaged();
    void dropPending();

    const ExportParams& params_;
    ExportSelection& selection_;
    ExportDataModule& dm_;
    const sql::Dialect d_;
    msg::MessageSink& sink_;
    RunResult result_;

    QString qyId_;
    QString folder_; // ending in "/"
    ExportSummary summary_;
    QString dataName_;
    // Data file paths the run may write: the operator agreed to replace the
    // file, or there was none when the run looked.
    QSet<QString> settled_;

    int64_t pinnedCount_ = 0;
    std::optional<exportdb::Transaction> writing_;
    datafile::WriteRequest request_;
    int64_t claimed_ = 0;
    // PostgreSQL: what the claim found it holds (claimStillQualifying).
    std::optional<ExportSummary> claimSummary_;
    int64_t claimCents_ = 0;
    // Nothing changed since the selection: the pinned receipts are written
    // and marked as they are, without a claim.
    bool unchanged_ = false;
    // The files as written, before they get their final names.
    QString dataStaging_, manifestStaging_;
    uint32_t crc_ = 0;
    // The run's journal entry, once recorded as pending.
    int64_t journalId_ = 0;
};

RunResult ExportRunner::run() {
    if (!ValidateExport(params_, result_))
        return result_;
    if (selection_.withoutCriteria() &&
        !ask(sink_, QStringLiteral("您没有选择要导出数据的条件，所有未导出的数据都将被导出，是否继续？"))) {
        result_.outcome = RunOutcome::DeclinedNoCriteria;
        return result_;
    }
    if (!plan())
        return result_;
    if (!overwriteAllowed()) {
        result_.outcome = RunOutcome::DeclinedOverwrite;
        return result_;
    }
    journal::ensureJournalTables(dm_);
    SelectionCloser closer{selection_};
    if (!claim() || !writeFiles())
        return result_;
    recordPending();
    if (!giveFinalNames())
        return result_;
    commitMarking();

    sink_.show(msg::kNoticeAscii,
               QStringLiteral("数据导出成功，共 ") + QString::number(result_.written) +
                   QStringLiteral(" 条，保存至\r") + result_.dataPath,
               msg::Icon::Information, msg::Buttons::Ok);
    if (result_.claimed > 0)
        warn(sink_, QStringLiteral("所选数据中有 ") + QString::number(result_.claimed) +
                        QStringLiteral(" 条已被其他工作站导出或已更改，没有写入本次导出的文件。"));
    result_.exportEnabled = false;
    result_.outcome = RunOutcome::Done;
    return result_;
}

// What the file will hold and its name: the issuing unit, the count and the
// dates of the pinned receipts that still qualify, read in one read
// transaction; and the folder. False: the run ended (nothing left, or a
// QY_ID that cannot be part of a file name).
bool ExportRunner::plan() {
    folder_ = pub::AppendIfMissing(params_.folder.trimmed(), QLatin1Char('/'));
    {
        exportdb::Transaction reading(dm_, sql::beginRead(d_));
        qyId_ = dm_.ReadQyId(); // also the transaction's first read
        // PostgreSQL names the file from the selection's own totals while no
        // file has that name: the claim counts and dates what it takes
        // anyway, and the name follows it (claim). Where the operator is to
        // be asked about replacing a file, the question names the file the
        // receipts as they are now would go to.
        if (!selection_.unchangedSummary(&summary_)) {
            summary_ = selection_.pinnedSummary();
            if (d_ != sql::Dialect::Postgres || summary_.count <= 0 || !isSafeQyId(qyId_) ||
                QFileInfo::exists(folder_ + dataFileName(qyId_, summary_.earliest, summary_.latest)))
                summary_ = readExportSummary(dm_, selection_.pinnedSource(), &reading, sink_);
        }
        reading.rollback();
    }
    if (summary_.count <= 0)
        return nothingLeft();
    dataName_ = dataFileName(qyId_, summary_.earliest, summary_.latest);
    if (!isSafeQyId(qyId_)) {
        const QString text = QStringLiteral("本单位的编号（QY_ID）\"") + qyId_ +
                             QStringLiteral("\"含有路径分隔符或\"..\"，不能用作文件名，数据没有导出！");
        warn(sink_, text);
        return stop(RunOutcome::BadQyId, text);
    }
    placeFiles();
    return true;
}

// The run claims its receipts before it writes them: they are marked in the
// write transaction, which is committed only once both files are written.
// Another workstation's run at the same time claims none of them (it waits
// for this transaction, or skips the rows it holds), so no receipt goes into
// two files; a failure before the commit marks nothing. Leaves the write
// transaction open and request_ naming the rows; false: the run ended.
bool ExportRunner::claim() {
    pinnedCount_ = selection_.pinnedCount();
    const ExportSummary pinnedSummary = summary_;
    const QString pinnedName = dataName_;
    for (;;) {
        writing_.emplace(dm_, sql::beginWrite(d_));
        request_.rowsStatement.clear();
        request_.source.clear();
        // Nothing changed since the selection (SQLite): the pinned receipts
        // are exactly the ones to write, and the file is read straight from
        // the pin table; they are marked after the file, in the same
        // transaction.
        if (dm_.ReadQyId() == qyId_) // the write transaction's first read
            request_.rowsStatement = selection_.unchangedRowsStatement();
        // Receipts of a run whose files are being given their names (or of
        // one cut off there) are not taken: the claim leaves them out.
        if (!request_.rowsStatement.isEmpty() && anyPending())
            request_.rowsStatement.clear();
        unchanged_ = !request_.rowsStatement.isEmpty();
        if (unchanged_) {
            claimed_ = pinnedCount_;
            return true;
        }
        claimed_ = claimStillQualifying();
        if (claimed_ <= 0) {
            writing_.reset();
            return nothingLeft();
        }
        request_.source = sql::claimedSource(d_, kClaim);
        if (claimSummary_) {
            summary_ = *claimSummary_;
            dataName_ = dataFileName(qyId_, summary_.earliest, summary_.latest);
        } else if (claimed_ != pinnedCount_) {
            // Some receipts went meanwhile: count and date what is left.
            summary_ = readExportSummary(dm_, request_.source, &*writing_, sink_);
            dataName_ = dataFileName(qyId_, summary_.earliest, summary_.latest);
        } else {
            summary_ = pinnedSummary;
            dataName_ = pinnedName;
        }
        placeFiles();
        if (settled_.contains(result_.dataPath) || !QFileInfo::exists(result_.dataPath))
            return true;
        // The new name is taken by a file: the claim is given back while the
        // operator decides, and taken again afterwards (it may differ by then).
        writing_.reset();
        if (!overwriteAllowed()) {
            result_.outcome = RunOutcome::DeclinedOverwrite;
            return false;
        }
    }
}

// The pinned receipts that still qualify, that no other run holds and that
// no pending journal entry has go into the claim table; returns how many.
// PostgreSQL locks them until the pending entry is committed; the receipts
// of a pending entry are taken out afterwards, in a statement of their own,
// which sees an entry another workstation committed while this claim waited
// for its rows. They are marked only with the entry's completion.
int64_t ExportRunner::claimStillQualifying() {
    exportdb::exec(dm_, sql::createClaimTable(d_, kClaim)).finish();
    exportdb::exec(dm_, sql::clearPickTable(d_, kClaim)).finish();
    // PostgreSQL: the claim's joins hash in memory, not in batches on disk.
    if (d_ == sql::Dialect::Postgres)
        exportdb::exec(dm_, sql::claimWorkMemory()).finish();
    claimSummary_.reset();
    if (d_ == sql::Dialect::Postgres) {
        int64_t claimed = 0;
        try {
            claimed = claimWithTotals();
        } catch (const DbError&) {
            // The claim also reads the dates the file is named from. Where it
            // fails on a connection that still stands, the dates are read as
            // the file name reads them, with the claim given back: a failing
            // date statement then shows its own box and stops the run.
            writing_.reset();
            if (PGconn* conn = exportdb::pgHandle(dm_); conn && !pg::connectionLost(conn))
                readExportSummary(dm_, selection_.pinnedSource(), nullptr, sink_);
            throw;
        }
        // The claim's size and ids are known to the planner for the
        // statements that join it (the file's rows, the journal, the marking).
        exportdb::exec(dm_, sql::analyzeTable(sql::pickTableName(d_, kClaim))).finish();
        // Receipts of a pending entry leave the claim, and its totals with
        // them: they are read again from what is left.
        if (exportdb::exec(dm_, sql::dropPendingFromClaim(d_, kClaim)).numRowsAffected() == 0)
            return claimed;
        claimSummary_.reset();
    } else {
        exportdb::exec(dm_, sql::claimPinned(d_, selection_.pinTable(), kClaim, selection_.condition())).finish();
        exportdb::exec(dm_, sql::dropPendingFromClaim(d_, kClaim)).finish();
    }
    QSqlQuery counted = exportdb::exec(dm_, sql::countClaimed(d_, kClaim));
    const int64_t claimed = counted.next() ? counted.value(0).toLongLong() : 0;
    counted.finish();
    return claimed;
}

// PostgreSQL: claims and totals in one statement (claimPinnedWithTotals);
// returns how many receipts it claimed.
int64_t ExportRunner::claimWithTotals() {
    QSqlQuery q =
        exportdb::exec(dm_, sql::claimPinnedWithTotals(selection_.pinTable(), kClaim, selection_.condition()));
    ExportSummary s;
    int64_t claimed = 0;
    if (q.next()) {
        claimed = q.value(0).toLongLong();
        s.count = q.value(1).toLongLong();
        s.earliest = q.value(2).isNull() ? QString() : q.value(2).toString();
        s.latest = q.value(3).isNull() ? QString() : q.value(3).toString();
        claimCents_ = q.value(4).toLongLong();
    }
    q.finish();
    claimSummary_ = s;
    return claimed;
}

bool ExportRunner::anyPending() {
    QSqlQuery q = exportdb::exec(dm_, sql::countPendingJournalEntries());
    const bool any = q.next() && q.value(0).toLongLong() > 0;
    q.finish();
    return any;
}

// The data file, then its manifest, each under its staging name
// (stagingPathFor). Either failing rolls the claim back, leaves neither file
// and shows why; false then.
bool ExportRunner::writeFiles() {
    request_.dataPath = result_.dataPath;
    request_.manifestPath = result_.manifestPath;
    dataStaging_ = stagingPathFor(result_.dataPath);
    manifestStaging_ = stagingPathFor(result_.manifestPath);
    request_.stagingPath = dataStaging_;
    request_.progressStart = params_.progressStart;
    request_.progress = params_.progress;
    request_.forceQtSql = qEnvironmentVariableIsSet("QUORIN_EXPORT_QTSQL_ROWS");
    const datafile::WriteResult written = datafile::WriteDataFile(dm_, request_, summary_.count);
    selection_.close();

    if (!written.ok) {
        writing_->rollback();
        const QString text = QStringLiteral("导出数据失败：\r") + written.error;
        warn(sink_, text);
        result_.exportEnabled = true;
        return stop(RunOutcome::WriteFailed, text);
    }
    result_.written = written.written;
    crc_ = written.crc;

    QString error;
    bool manifestOk = false;
    try {
        manifestOk = manifest::WriteCRCFile(result_.dataPath, written.crc, manifestStaging_, &error);
    } catch (const crc::IoError& e) {
        error = e.text();
    }
    if (manifestOk)
        return true;
    writing_->rollback();
    removeStaged();
    const QString text = manifest::writeFailedText(error);
    sink_.show(msg::kNoticeAscii, text, msg::Icon::Warning, msg::Buttons::Ok);
    result_.exportEnabled = true;
    return stop(RunOutcome::ManifestFailed, text);
}

// The run's journal entry, 'pending', with the receipts the file holds, in
// the write transaction, which is committed: it changed no receipt (the
// claim only holds them), so a kill from here on leaves unmarked receipts
// and an entry that names the files. The claim ends with it; the entry keeps
// other runs off its receipts until it is done.
void ExportRunner::recordPending() {
    journal::NewEntry e;
    e.state = sql::kJournalPending;
    e.mode = sql::kJournalExport;
    e.startedAt = journal::now();
    e.operatorCode = dm_.operatorCode.isNull() ? QStringLiteral("") : dm_.operatorCode;
    e.workstation = journal::workstation();
    e.folder = folder_;
    e.dataFile = QFileInfo(result_.dataPath).fileName();
    e.manifestFile = QFileInfo(result_.manifestPath).fileName();
    e.manifestCrc = crc::crcText(crc_);
    e.receiptCount = result_.written;
    bool ok = false;
    if (const qlonglong first = summary_.earliest.toLongLong(&ok); ok)
        e.firstDate = first;
    if (const qlonglong last = summary_.latest.toLongLong(&ok); ok)
        e.lastDate = last;
    try {
        if (claimSummary_) {
            e.dkseTotal = journal::centsText(claimCents_);
        } else {
            const QString source = unchanged_ ? selection_.pinnedSource() : request_.source;
            QSqlQuery total = exportdb::exec(dm_, sql::dkseCents(d_, source));
            e.dkseTotal = journal::centsText(total.next() ? total.value(0).toLongLong() : 0);
            total.finish();
        }
        journalId_ = journal::insertEntry(dm_, e);
        journal::noteReceiptsFrom(dm_, journalId_, unchanged_ ? selection_.pinTable() : kClaim);
        writing_->commit();
    } catch (const DbError&) {
        writing_.reset();
        journalId_ = 0;
        removeStaged();
        throw;
    }
    writing_.reset();
}

// Both files take their final names: an earlier manifest of the name goes
// aside, the data file takes its name, then the manifest. A failure leaves
// neither new file, puts the earlier manifest back where its data file still
// stands, removes the pending entry and shows why; false then.
bool ExportRunner::giveFinalNames() {
    quorin::durable::Failure failure;
    bool manifestStep = false;
    bool dataPlaced = false;
    QString error;
    try {
        datafile::ManifestAside oldManifest(result_.manifestPath);
        if (renameIntoPlace(dataStaging_, result_.dataPath, &failure)) {
            oldManifest.drop();
            dataPlaced = true;
            manifestStep = true;
            if (renameIntoPlace(manifestStaging_, result_.manifestPath, &failure))
                return true;
            error = atomicfile::failureText(failure, result_.manifestPath);
        } else {
            error = atomicfile::failureText(failure, result_.dataPath);
            if (failure.step == quorin::durable::Step::SyncFolder) {
                dataPlaced = true; // in place, not yet safe: it does not stay
                oldManifest.drop();
            } else {
                QString stranded;
                if (!oldManifest.restore(&stranded))
                    error += QStringLiteral("\r") + stranded;
            }
        }
    } catch (const std::runtime_error& e) {
        error = QString::fromUtf8(e.what());
    }
    if (dataPlaced)
        QFile::remove(result_.dataPath);
    if (manifestStep && failure.step == quorin::durable::Step::SyncFolder)
        QFile::remove(result_.manifestPath);
    removeStaged();
    dropPending();
    result_.exportEnabled = true;
    if (manifestStep) {
        const QString text = manifest::writeFailedText(error);
        sink_.show(msg::kNoticeAscii, text, msg::Icon::Warning, msg::Buttons::Ok);
        return stop(RunOutcome::ManifestFailed, text);
    }
    const QString text = QStringLiteral("导出数据失败：\r") + error;
    warn(sink_, text);
    return stop(RunOutcome::WriteFailed, text);
}

// Marks the entry's receipts and turns the entry 'done', in one write
// transaction: the journal never disagrees with the flags. Throws DbError
// after removing both files and the entry: unmarked receipts must not stay
// in a file, another run would write them again.
void ExportRunner::commitMarking() {
    try {
        writing_.emplace(dm_, sql::beginWrite(d_));
        // PostgreSQL marks from the claim table the entry's receipts were
        // noted from (the same ids), as one hashed join: the planner knows a
        // temporary table's size, not how many of the journal's rows the new
        // entry holds, and would look the receipts up one by one.
        int64_t marked = 0;
        if (d_ == sql::Dialect::Postgres) {
            exportdb::exec(dm_, sql::claimWorkMemory()).finish();
            marked = exportdb::exec(dm_, sql::markExportedJoined(unchanged_ ? selection_.pinTable() : kClaim))
                         .numRowsAffected();
        } else {
            marked = journal::markReceipts(dm_, journalId_);
        }
        if (marked != claimed_)
            throw DbError(QStringLiteral("标记导出的记录数不一致：应为 %1，实为 %2").arg(claimed_).arg(marked));
        journal::finish(dm_, journalId_);
        writing_->commit();
        writing_.reset();
    } catch (const DbError&) {
        writing_.reset();
        QFile::remove(result_.dataPath);
        QFile::remove(result_.manifestPath);
        dropPending();
        throw;
    }
    result_.marked = claimed_;
    result_.claimed = pinnedCount_ - claimed_;
}

void ExportRunner::removeStaged() {
    if (!dataStaging_.isEmpty())
        QFile::remove(dataStaging_);
    if (!manifestStaging_.isEmpty())
        QFile::remove(manifestStaging_);
}

// The run ended before its marking: its pending entry goes (where that fails
// too, the next start finds the files gone and clears it).
void ExportRunner::dropPending() {
    if (journalId_ > 0)
        journal::removeNow(dm_, journalId_);
    journalId_ = 0;
}

void ExportRunner::placeFiles() {
    result_.dataPath = folder_ + dataName_;
    result_.manifestPath = folder_ + manifest::manifestNameFor(dataName_);
}

// The overwrite question; never asked while the run holds the database.
bool ExportRunner::overwriteAllowed() {
    if (QFileInfo::exists(result_.dataPath) &&
        !ask(sink_, QStringLiteral("文件\r") + result_.dataPath + QStringLiteral("\r已经存在，是否覆盖？")))
        return false;
    settled_.insert(result_.dataPath);
    return true;
}

bool ExportRunner::stop(RunOutcome outcome, const QString& failure) {
    result_.outcome = outcome;
    result_.failure = failure;
    return false;
}

bool ExportRunner::nothingLeft() {
    selection_.close();
    const QString text = QStringLiteral("没有可供导出的数据！");
    warn(sink_, text);
    result_.exportEnabled = false;
    return stop(RunOutcome::NothingLeft, text);
}

} // namespace

RunResult RunExport(const ExportParams& params) { return ExportRunner(params).run(); }

} // namespace quorin::exporting
