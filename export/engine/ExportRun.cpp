#include "ExportRun.h"

#include "Crc32.h"
#include "CrcManifest.h"
#include "DataFileWriter.h"
#include "ExportDb.h"
#include "ExportFileName.h"
#include "ExportMarking.h"
#include "ExportSelection.h"
#include "ExportSql.h"
#include "ExportValidation.h"
#include "Prompts.h"
#include "Public.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlQuery>
#include <optional>

namespace quorin::exporting {

namespace {

// The claim table of an export run (a pin table of the connection).
const QString kClaim = QStringLiteral("ExportClaim");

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
    void commitMarking();

    int64_t claimStillQualifying();
    void placeFiles();
    bool overwriteAllowed();
    bool stop(RunOutcome outcome, const QString& failure);
    bool nothingLeft();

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
    // Nothing changed since the selection: the pinned receipts are written
    // and marked as they are, without a claim.
    bool unchanged_ = false;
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
    SelectionCloser closer{selection_};
    if (!claim() || !writeFiles())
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
    {
        exportdb::Transaction reading(dm_, sql::beginRead(d_));
        qyId_ = dm_.ReadQyId(); // also the transaction's first read
        if (!selection_.unchangedSummary(&summary_))
            summary_ = readExportSummary(dm_, selection_.pinnedSource(), &reading, sink_);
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
    folder_ = pub::AppendIfMissing(params_.folder.trimmed(), QLatin1Char('/'));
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
        if (claimed_ != pinnedCount_) {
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

// The pinned receipts that still qualify and that no other run holds go into
// the claim table and are marked; returns how many.
int64_t ExportRunner::claimStillQualifying() {
    exportdb::exec(dm_, sql::createClaimTable(d_, kClaim)).finish();
    exportdb::exec(dm_, sql::clearPickTable(d_, kClaim)).finish();
    if (d_ == sql::Dialect::Postgres) {
        // One statement: the pinned receipts are locked, marked and noted
        // without a round trip per receipt.
        exportdb::exec(dm_, sql::claimWorkMemory()).finish();
        QSqlQuery q =
            exportdb::exec(dm_, sql::claimAndMarkPinned(selection_.pinTable(), kClaim, selection_.condition()));
        const int64_t claimed = q.numRowsAffected();
        q.finish();
        return claimed;
    }
    exportdb::exec(dm_, sql::claimPinned(d_, selection_.pinTable(), kClaim, selection_.condition())).finish();
    QSqlQuery counted = exportdb::exec(dm_, sql::countClaimed(d_, kClaim));
    const int64_t claimed = counted.next() ? counted.value(0).toLongLong() : 0;
    counted.finish();
    if (claimed > 0)
        exportdb::exec(dm_, sql::markClaimed(d_, kClaim)).finish();
    return claimed;
}

// The data file, then its manifest. Either failing rolls the claim back,
// leaves neither file and shows why; false then.
bool ExportRunner::writeFiles() {
    request_.dataPath = result_.dataPath;
    request_.manifestPath = result_.manifestPath;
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

    QString error;
    bool manifestOk = false;
    try {
        manifestOk = manifest::WriteCRCFile(result_.dataPath, written.crc, result_.manifestPath, &error);
    } catch (const crc::IoError& e) {
        error = e.text();
    }
    if (manifestOk)
        return true;
    writing_->rollback();
    QFile::remove(result_.dataPath);
    QFile::remove(result_.manifestPath); // a manifest renamed into place whose folder sync failed
    const QString text = manifest::writeFailedText(error);
    sink_.show(msg::kNoticeAscii, text, msg::Icon::Warning, msg::Buttons::Ok);
    result_.exportEnabled = true;
    return stop(RunOutcome::ManifestFailed, text);
}

// Marks what an unchanged selection pinned (a claim marked its receipts
// already) and commits. Throws DbError after removing both files: unmarked
// receipts must not stay in a file, another run would write them again.
void ExportRunner::commitMarking() {
    try {
        if (unchanged_) {
            const int64_t marked = markPinned(dm_, selection_.pinTable());
            if (marked != claimed_)
                throw DbError(QStringLiteral("标记导出的记录数不一致：应为 %1，实为 %2").arg(claimed_).arg(marked));
        }
        writing_->commit();
    } catch (const DbError&) {
        QFile::remove(result_.dataPath);
        QFile::remove(result_.manifestPath);
        throw;
    }
    result_.marked = claimed_;
    result_.claimed = pinnedCount_ - claimed_;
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
