// One import run: the checks before anything is written, the walk over the
// data file's tables and records, and each record's look-up and write inside
// the run's transactions.
#include "ImportEngine.h"

#include "Crc32.h"
#include "CrcManifest.h"
#include "DataFileReader.h"
#include "DataModule.h"
#include "ImportBackend.h"
#include "ImportSql.h"
#include "PgHandle.h"
#include "Public.h"
#include "ReceiptFill.h"
#include "RecordSource.h"
#include "SqliteBackend.h"
#include "StagedBatch.h"
#include "TablePlan.h"
#include "Xml.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <libpq-fe.h>
#include <unordered_map>

namespace quorin::import {

namespace {

// Event processing, gauge updates and commits happen at most this often.
constexpr qint64 kTickMs = 250;
// And a transaction never holds more records than this.
constexpr std::int64_t kMaxRecordsPerCommit = 50000;
// A staged batch (PostgreSQL) is applied at the latest when it holds this
// many records or bytes of COPY text. (A stage of a few thousand records
// stays within the server's buffers for temporary tables, 8 MB unless set
// otherwise, and its statements sort in memory.)
constexpr size_t kMaxBatchRecords = 5000;
constexpr size_t kMaxBatchBytes = 32u << 20;
// A transaction whose receipt names are filled in at its end keeps a copy of
// its records (to take them again one by one should that fill-in fail), so
// it holds at most this many.
constexpr size_t kMaxKeptRecords = 8192;

// Why a run stops without the general error message.
struct Stop {};

// Thrown from a record that is about to be written as a new receipt row
// while the transaction's name fill-in failed: the transaction is taken
// again record by record, then the record itself.
struct RedoBatch {};

sqlite3* nativeFor(const DataModule& dm, bool forceQtSql) {
    return forceQtSql || dm.dialect() != sql::Dialect::Sqlite ? nullptr : nativeHandle(dm.database());
}

std::unique_ptr<Backend> backendFor(const DataModule& dm, sqlite3* native) {
    return native ? makeSqliteBackend(native) : makeQtSqlBackend(dm.database(), dm.dialect());
}

// The attributes of a record as text, for the key text of an error.
QList<QPair<QString, QString>> attributesOf(const RecordBuffer& record) {
    QList<QPair<QString, QString>> out;
    for (size_t k = 0; k < record.count; ++k)
        out.append({xml::fromXml(record.attrs[k].first), QString::fromStdString(record.attrs[k].second)});
    return out;
}

// What a run is for: writing the records, or the pre-check, which writes
// them inside one transaction that it rolls back, and goes on past a
// failing record.
enum class Mode { Import, PreCheck };

class Run {
public:
    Run(DataModule& dm, const ImportParams& params, ImportProgress& progress, msg::MessageSink& sink, Mode mode,
        ReportSink* report)
        : dm_(dm), progress_(progress), sink_(sink), preCheck_(mode == Mode::PreCheck), report_(report),
          style_(*params.style), dataFile_(params.dataFile), afterDelete_(params.afterDelete), dialect_(dm.dialect()),
          native_(nativeFor(dm, params.forceQtSql)), backend_(backendFor(dm, native_)),
          planner_(dm.database(), dialect_, style_, *backend_, native_, afterDelete_), fill_(native_),
          // The pre-check under delete-then-import takes every record
          // through its own statements: a staged batch then does not tell
          // replaced rows from new ones.
          staging_(dialect_ == sql::Dialect::Postgres && !params.perRecord && !(preCheck_ && afterDelete_) &&
                   pg::pgConnection(dm.database())),
          batch_(pg::pgConnection(dm.database())) {}

    // `reopenError`: the connection was lost and could not be opened again.
    ImportOutcome go(const QString& reopenError);

private:
    void warn(const QString& text) { sink_.show(msg::kNotice, text, msg::Icon::Warning, msg::Buttons::Ok); }
    // A check failed: its message, and the run stops.
    [[noreturn]] void stop(const QString& text) {
        failureText_ = text;
        warn(text);
        throw Stop{};
    }
    // A question while no transaction is open; false: the operator said No.
    bool askToGoOn(const QString& text, msg::Icon icon) {
        commit();
        settle();
        return sink_.show(msg::kQuestion, text, icon, msg::Buttons::YesNo) == msg::Answer::Yes;
    }

    void importFile();
    void checkDataFile(const datafile::Scan& scan);
    void checkManifest(const datafile::Scan& scan);
    void importTables(const datafile::Scan& scan);
    void startTable(const QString* tableName, std::int64_t size, bool& skip);
    void finishAfterError() noexcept;
    void rollBackPreCheck() noexcept;
    void finalStep() noexcept;

    // Keeps a copy of the record most recently taken up, for the error
    // message, before the source that owns its attribute names goes (also
    // when an error leaves the walk).
    struct KeepLastRecord {
        Run& run;
        ~KeepLastRecord() {
            run.lastRecord_ = attributesOf(run.record_);
            run.record_.count = 0;
        }
    };

    // What writing one record has done so far.
    struct RecordWrite {
        bool guarded = false; // a savepoint is open for it
        bool found = false;   // its key found a row (keyless: its table is given up)
        bool wrote = false;
        bool rememberLater = false; // its receipt key goes to the deferred fill-in
        const std::string* remembered[4] = {nullptr, nullptr, nullptr, nullptr};
    };

    void prepareKeys(TablePlan& plan);
    void importLoaded();
    void checkLoaded();
    void checkCurrent();
    // The record in record_ through its own statements, as the run goes.
    void takeCurrent() {
        if (preCheck_)
            checkCurrent();
        else
            importCurrent();
    }
    bool canGoOnAfterError();
    void openTally(const QString& serverTable, const QString& localTable, std::int64_t size);
    void closeTally();
    void tellFailure(const QString& keys, const QString& reason, std::int64_t recordNumber);
    void stageCurrent();
    bool stageRecord(TablePlan& plan);
    void flushBatch() {
        sendBatch();
        landBatch();
    }
    void sendBatch();
    void landBatch();
    void importCurrent();
    void readKeys(const TablePlan& plan);
    void writeRecord(TablePlan& plan, RecordWrite& w);
    void readValues(const TablePlan& plan, bool found, RecordWrite& w);
    void replaceRow(TablePlan& plan, const RowRef& row, RecordWrite& w);
    void guardRow(RecordWrite& w);
    void undoRow() noexcept;
    bool keylessWrites(TablePlan& plan);
    bool replaceInsertingFirst(TablePlan& plan, const RowRef& old);
    bool flushFills();
    void settleFills();
    void redoPerRecord();

    void begin() {
        if (!inTx_) {
            batch_.transactionEnded();
            backend_->exec(sql::beginTransaction(dialect_));
            inTx_ = true;
            txRecords_ = 0;
            txStart_ = {written_, tablePos_, filePos_, tally_.added, tally_.existing};
            keeping_ = plan_ && plan_->deferFill;
            kept_.clear();
            const QString lock = sql::importLock(dialect_);
            if (!lock.isEmpty())
                backend_->exec(lock);
        }
    }
    // The pre-check keeps its one transaction open until it rolls it back.
    void commit() {
        landBatch();
        if (inTx_ && !preCheck_) {
            settleFills();
            inTx_ = false;
            wholeTable_ = false;
            if (backend_->inTransaction())
                backend_->exec(sql::commitTransaction(dialect_));
        }
    }
    void pushGauges() {
        progress_.setFileGauge(fileMax_, filePos_);
        progress_.setTableGauge(tableMax_, tablePos_);
    }
    // Commit, show the gauges and let the window breathe. A transaction
    // that replaces a table as a whole stays open until the table ends.
    void settle() {
        landBatch();
        if (!wholeTable_)
            commit();
        pushGauges();
        progress_.processEvents();
        tick_.restart();
    }
    // Between records: settle a few times per second, and whenever the open
    // transaction holds as many records as it may.
    void settleWhenDue() {
        const bool due = tick_.elapsed() >= kTickMs;
        // A full batch is applied while the next one fills.
        if (batch_.size() > 0 && (batch_.size() >= kMaxBatchRecords || batch_.bytes() >= kMaxBatchBytes))
            sendBatch();
        if (due)
            flushBatch();
        if (due ||
            (!wholeTable_ && (txRecords_ >= kMaxRecordsPerCommit || (keeping_ && kept_.size() >= kMaxKeptRecords))))
            settle();
    }

    DataModule& dm_;
    ImportProgress& progress_;
    msg::MessageSink& sink_;
    const bool preCheck_;
    ReportSink* report_;
    // The table element being taken up, as told to report_.
    TableTally tally_;
    bool tallyOpen_ = false;
    std::optional<RecordFailure> failedRecord_;
    std::int64_t failedCount_ = 0;
    const TImportStyle& style_;
    QString dataFile_;
    bool afterDelete_;
    sql::Dialect dialect_;
    // The native SQLite connection (null on the QtSql path).
    sqlite3* native_;
    std::unique_ptr<Backend> backend_;
    TablePlanner planner_;
    // The deferred name fill-in of the open transaction (native SQLite).
    DeferredFill fill_;

    bool inTx_ = false;
    std::int64_t txRecords_ = 0;
    // The open transaction has deleted a table's rows for a keyless entry:
    // it holds that table's records until the table ends, and a failure
    // rolls it back (the old rows stay).
    bool wholeTable_ = false;
    // Per local table of a keyless entry (catalogue spelling), decided at its
    // first record in the run: whether its records are written.
    std::unordered_map<QString, bool> keylessWrite_;
    QElapsedTimer tick_;

    std::int64_t written_ = 0;
    std::int64_t staged_ = 0;
    std::int64_t fileMax_ = 0, filePos_ = 0, tableMax_ = 0, tablePos_ = 0;
    std::optional<QString> crcFileName_;
    QString failureText_;

    // The current entry and the record most recently taken up.
    int entry_ = -1;
    bool recordTaken_ = false;
    RecordBuffer record_;
    QList<QPair<QString, QString>> lastRecord_; // copy kept when the source closes

    TablePlan* plan_ = nullptr; // null while a table is skipped

    // Buffers reused per record.
    std::vector<Bound> keys_;
    std::vector<Bound> values_;
    std::vector<const std::string*> slotValue_;
    // A replacement could not be undone: the open transaction must not be kept.
    bool poisoned_ = false;

    // Copies of the open transaction's records while its fill-in is deferred.
    bool keeping_ = false;
    KeptRecords kept_;

    // PostgreSQL: records go through staged batches where their plan allows;
    // the batch not yet applied, with copies of its records (to take them
    // one by one should the batch be taken back), and the batch being
    // applied meanwhile, its records and their number.
    bool staging_;
    StagedBatch batch_;
    KeptRecords batchKept_;
    KeptRecords sentKept_;
    std::int64_t sentCount_ = 0;
    struct Counts {
        std::int64_t written = 0, tablePos = 0, filePos = 0, added = 0, existing = 0;
    } txStart_;
    // Takes the counts back to the start of the open transaction.
    void restoreCounts(bool positions) {
        written_ = txStart_.written;
        tally_.added = txStart_.added;
        tally_.existing = txStart_.existing;
        if (positions) {
            tablePos_ = txStart_.tablePos;
            filePos_ = txStart_.filePos;
        }
    }
};

ImportOutcome Run::go(const QString& reopenError) {
    ImportOutcome outcome;
    progress_.setImportEnabled(false);
    tick_.start();
    // The final step, on every way out.
    struct AtEnd {
        Run& run;
        ~AtEnd() { run.finalStep(); }
    } atEnd{*this};
    try {
        try {
            if (!reopenError.isEmpty())
                throw DbError(reopenError);
            importFile();
            outcome.kind = ImportOutcome::Completed;
        } catch (...) {
            finishAfterError();
            throw;
        }
    } catch (const Stop&) {
        outcome.kind = ImportOutcome::Stopped;
    } catch (const std::exception& e) {
        outcome.kind = ImportOutcome::Failed;
        QString keyText;
        if (recordTaken_ && entry_ >= 0)
            keyText = RecordKeyText(style_, entry_, lastRecord_);
        QString reason = QString::fromUtf8(e.what());
        // A connection the server dropped is named, whatever statement
        // found it out.
        if (dialect_ == sql::Dialect::Postgres && !dm_.database().isOpen())
            reason = pg::lostConnectionText(dm_.database()) + QLatin1Char('\r') + reason;
        failureText_ = QStringLiteral("数据导入遇到错误：\r") + keyText + reason;
        tellFailure(keyText, reason, recordTaken_ ? filePos_ + 1 : 0);
        warn(failureText_);
    }
    if (preCheck_)
        rollBackPreCheck();
    try {
        closeTally();
    } catch (...) {
        // (a report that cannot take its tables has told its own failure)
    }
    outcome.written = written_;
    outcome.failed = failedCount_;
    outcome.failedRecord = failedRecord_;
    outcome.staged = staged_;
    outcome.crcFileName = crcFileName_;
    outcome.failureText = failureText_;
    return outcome;
}

void Run::finalStep() noexcept {
    try {
        planner_.clear();
        fill_.release();
        dm_.queryCommon.close();
        pushGauges();
        progress_.setImportEnabled(true);
    } catch (...) {
        // (the page's own calls do not throw)
    }
}

// Every record before the failing one stays: the open transaction is
// committed, unless a replacement in it could not be undone or it replaces a
// table as a whole (that table keeps its old rows).
void Run::finishAfterError() noexcept {
    if (preCheck_) {
        rollBackPreCheck();
        return;
    }
    if (!inTx_)
        return;
    inTx_ = false;
    const bool keep = !poisoned_ && !wholeTable_;
    wholeTable_ = false;
    try {
        if (backend_->inTransaction() && keep) {
            backend_->exec(sql::commitTransaction(dialect_));
            return;
        }
    } catch (...) {
    }
    // The transaction's records are gone (also where the database has given
    // the transaction up by itself).
    restoreCounts(false);
    try {
        if (backend_->inTransaction())
            backend_->exec(sql::rollbackTransaction(dialect_));
    } catch (...) {
    }
}

// The pre-check's end, on every way out: its one transaction goes.
void Run::rollBackPreCheck() noexcept {
    if (!inTx_)
        return;
    inTx_ = false;
    wholeTable_ = false;
    try {
        if (backend_->inTransaction())
            backend_->exec(sql::rollbackTransaction(dialect_));
    } catch (...) {
        // (a connection that is gone has taken the transaction with it)
    }
}

void Run::importFile() {
    const datafile::Scan scan = datafile::scan(dataFile_);
    checkDataFile(scan);
    checkManifest(scan);
    if (scan.tableSizes.empty())
        stop(QStringLiteral("错误的数据导入文件：\r") + dataFile_ + QStringLiteral("\r找不到服务端Table节点！"));
    fileMax_ = scan.totalRecords;
    filePos_ = 0;
    progress_.setFileGauge(fileMax_, filePos_);
    importTables(scan);
    commit();
    pushGauges();
    if (preCheck_)
        return;
    sink_.show(msg::kNotice, QStringLiteral("数据导入完毕，共%1条！").arg(written_), msg::Icon::Information,
               msg::Buttons::Ok);
}

void Run::checkDataFile(const datafile::Scan& scan) {
    if (!scan.wellFormed)
        stop(QStringLiteral("读取文件出错，可能导入的不是正确的数据文件！"));
    if (!equalsIgnoringAsciiCase(scan.rootName, "SCHEMA"))
        stop(QStringLiteral("错误数据导入文件：\r") + dataFile_ + QStringLiteral("\r找不到节点\"SCHEMA\""));
    if (!scan.hasCrcFile)
        throw ImportConversionError(QStringLiteral("数据文件的根节点缺少属性\"CRCFile\""));
}

// The data file against its checksum manifest.
void Run::checkManifest(const datafile::Scan& scan) {
    // The manifest lies in the data file's folder and is named by a bare file
    // name; anything else (a path, "..") is not looked for.
    const manifest::Verification verified = manifest::verifyDataFile(dataFile_, scan.crcFile);
    crcFileName_ = verified.manifestPath;
    if (verified.result != manifest::VerifyResult::Ok)
        stop(verified.message);
}

// The one walk over the file's tables and records, from the element stream
// of a plain file or the node reader of any other.
void Run::importTables(const datafile::Scan& scan) {
    const std::unique_ptr<RecordSource> source = openRecordSource(dataFile_, scan.plain);
    KeepLastRecord keep{*this};
    try {
        size_t table = 0;
        for (;;) {
            const RecordSource::Step step = source->next(record_);
            if (step == RecordSource::Step::End)
                break;
            if (step == RecordSource::Step::Table) {
                if (table >= scan.tableSizes.size())
                    throw ImportConversionError(QStringLiteral("数据文件在导入时被改变"));
                flushBatch();
                commit();
                closeTally();
                bool skip = false;
                startTable(source->tableName(), scan.tableSizes[table++], skip);
                if (skip)
                    source->skipTable();
                continue;
            }
            recordTaken_ = true;
            if (preCheck_)
                checkLoaded();
            else
                importLoaded();
            settleWhenDue();
        }
        flushBatch();
        settleFills();
    } catch (...) {
        // The staged records before the error are written (an error among
        // them is the one reported).
        if (batch_.size() > 0 || batch_.running())
            flushBatch();
        // The receipts replaced before the error get their names, as they
        // would have had one by one; should that fail, the failing earlier
        // record is the one reported.
        if (fill_.pending() > 0 && !poisoned_)
            settleFills();
        throw;
    }
}

// Starts a table element named `name` (null: the element has no TableName
// attribute, or is no element). `skip`: its records are not taken up.
void Run::startTable(const QString* name, std::int64_t size, bool& skip) {
    if (!name)
        throw ImportConversionError(QStringLiteral("服务端表节点缺少属性\"TableName\""));
    const QString& tableName = *name;

    entry_ = FindMapping(style_, tableName);
    const QString local = entry_ < 0 ? QString() : style_.LocalTables[entry_];
    const auto skipTable = [&] {
        filePos_ += size;
        pushGauges();
        skip = true;
        plan_ = nullptr;
    };
    // A table the import asks about: the pre-check tells the question
    // instead and passes the table over, as a Yes would.
    const auto passOver = [&](TableTally::State state, const QString& question, msg::Icon icon) {
        if (!preCheck_ && !askToGoOn(question, icon))
            throw Stop{};
        openTally(tableName, local, size);
        tally_.state = state;
        tally_.question = question;
        skipTable();
    };
    if (local.isEmpty()) {
        passOver(TableTally::State::Unmapped,
                 QStringLiteral("要导入的服务端表") + tableName + QStringLiteral("没有本地映射表！\r是否继续导入？"),
                 msg::Icon::Question);
        return;
    }
    const QString spelled = dm_.findTable(local);
    if (spelled.isEmpty()) {
        passOver(TableTally::State::LocalMissing,
                 QStringLiteral("服务端表") + tableName + QStringLiteral("的映射本地表") + local +
                     QStringLiteral("不存在！是否继续导入？"),
                 msg::Icon::Warning);
        return;
    }
    openTally(tableName, spelled, size);
    plan_ = &planner_.planFor(entry_, spelled);
    tableMax_ = size;
    tablePos_ = 0;
    pushGauges();
}

void Run::prepareKeys(TablePlan& plan) {
    planner_.prepareKeys(plan);
    // The pre-check fills in each replaced receipt row at once: a deferred
    // fill-in that fails takes the whole transaction again.
    plan.deferFill = !preCheck_ && plan.fillMayWait && fill_.prepare();
}

// The pre-check of the record in record_, through a staged batch where the
// import would take it so (give-up policy), else through its own statements.
void Run::checkLoaded() {
    if (staging_ && !(plan_->stagingDecided && !plan_->staged))
        stageCurrent();
    else
        checkCurrent();
}

// The pre-check of the record in record_ through its own statements: a
// record that fails is told, with the text the import would show, and the
// pass goes on, unless the transaction cannot (then the error ends the pass
// as it ends an import).
void Run::checkCurrent() {
    try {
        importCurrent();
    } catch (const std::exception& e) {
        if (!canGoOnAfterError())
            throw;
        tellFailure(RecordKeyText(style_, entry_, attributesOf(record_)), QString::fromUtf8(e.what()), filePos_ + 1);
        ++tablePos_;
        ++filePos_;
    }
}

// Whether the pre-check's transaction is still as the failing record found
// it (the record's own changes undone).
bool Run::canGoOnAfterError() {
    if (poisoned_ || !dm_.database().isOpen())
        return false;
    if (!inTx_)
        return true; // it failed before it opened the transaction
    if (dialect_ == sql::Dialect::Postgres) {
        PGconn* conn = pg::pgConnection(dm_.database());
        return conn && PQtransactionStatus(conn) == PQTRANS_INTRANS;
    }
    return backend_->inTransaction();
}

void Run::openTally(const QString& serverTable, const QString& localTable, std::int64_t size) {
    tally_ = TableTally{};
    tally_.serverTable = serverTable;
    tally_.localTable = localTable;
    tally_.records = size;
    tallyOpen_ = true;
}

void Run::closeTally() {
    if (!tallyOpen_)
        return;
    tallyOpen_ = false;
    if (report_)
        report_->tableDone(tally_);
}

void Run::tellFailure(const QString& keys, const QString& reason, std::int64_t recordNumber) {
    RecordFailure f;
    f.serverTable = tally_.serverTable;
    f.localTable = tally_.localTable;
    f.recordNumber = recordNumber;
    f.keys = keys;
    f.reason = reason;
    ++failedCount_;
    if (tallyOpen_)
        ++tally_.failed;
    if (!failedRecord_)
        failedRecord_ = f;
    if (report_)
        report_->recordFailed(f);
}

// Imports the record in record_.
void Run::importLoaded() {
    if (staging_ && !(plan_->stagingDecided && !plan_->staged)) {
        stageCurrent();
        return;
    }
    try {
        importCurrent();
    } catch (const RedoBatch&) {
        // The transaction's fill-in failed before this record (a new
        // receipt row) could be written: take the transaction's records
        // again one by one, then this one.
        const std::vector<std::pair<const xmlChar*, std::string>> current(
            record_.attrs.begin(), record_.attrs.begin() + static_cast<std::ptrdiff_t>(record_.count));
        redoPerRecord();
        record_.count = current.size();
        std::copy(current.begin(), current.end(), record_.attrs.begin());
        importCurrent();
    }
}

void Run::importCurrent() {
    TablePlan& plan = *plan_;
    locateSlots(plan, record_, slotValue_);
    readKeys(plan);
    if (!plan.keysReady)
        prepareKeys(plan);

    begin();
    RecordWrite w;
    try {
        // A replacement is undone as a whole when any part of it fails. On
        // PostgreSQL, where any failed statement spoils the transaction,
        // every record is guarded so that the records before it can still
        // be committed.
        if (dialect_ == sql::Dialect::Postgres)
            guardRow(w);
        writeRecord(plan, w);
        if (w.guarded)
            backend_->exec(sql::releaseRow(dialect_));
        if (w.wrote) {
            ++written_;
            ++txRecords_;
        }
        ++(w.found ? tally_.existing : tally_.added);
    } catch (...) {
        if (w.guarded)
            undoRow();
        throw;
    }
    if (w.rememberLater)
        fill_.remember(w.remembered);
    ++tablePos_;
    ++filePos_;
    if (keeping_)
        kept_.keep(record_);
}

// Adds the record in record_ to the staged batch; a record that cannot go
// there (an error of its own, a value the stage would take otherwise) goes
// through its own statements once the batch before it is applied.
void Run::stageCurrent() {
    TablePlan& plan = *plan_;
    if (!plan.keysReady || !plan.stagingDecided)
        landBatch(); // (the catalogue is read on the connection)
    bool staged = false;
    try {
        locateSlots(plan, record_, slotValue_);
        readKeys(plan);
        if (!plan.keysReady)
            prepareKeys(plan);
        if (!plan.stagingDecided)
            planner_.decideStaging(plan);
        staged = plan.staged && stageRecord(plan);
    } catch (const std::exception&) {
        // (its own statements report it, in its turn)
    }
    if (staged) {
        batchKept_.keep(record_);
        return;
    }
    flushBatch();
    takeCurrent();
}

bool Run::stageRecord(TablePlan& plan) {
    RecordWrite w;
    readValues(plan, false, w);
    std::string_view receiptKey[4];
    if (!plan.fillMapping.empty()) {
        // Without a receipt key, a replacement's fill-in fails.
        for (size_t k = 0; k < 4; ++k) {
            const int i = plan.fillMapping[k];
            const std::string* v = slotValue_[static_cast<size_t>(plan.columnSlot[static_cast<size_t>(i)])];
            receiptKey[k] = v ? trimmed(*v) : std::string_view();
            if (receiptKey[k].empty())
                return false;
        }
    }
    return batch_.add(plan, keys_, values_, receiptKey);
}

// Starts applying the staged batch in the open transaction, once the batch
// before it has landed; the next one fills meanwhile.
void Run::sendBatch() {
    landBatch();
    if (batch_.size() == 0)
        return;
    TablePlan& plan = *plan_;
    const auto n = static_cast<std::int64_t>(batch_.size());
    try {
        begin();
        const bool write = !plan.keyless || keylessWrites(plan);
        batch_.start(plan, afterDelete_, write);
    } catch (...) {
        batch_.clear();
        batchKept_.clear();
        throw;
    }
    std::swap(sentKept_, batchKept_);
    batchKept_.clear();
    sentCount_ = n;
}

// Waits for the batch being applied. Taken back, its records go through
// their own statements one by one, as they would have without it; the
// record most recently taken up stays the current one. An error among them
// (or a lost connection) also drops the batch that was filling: its records
// come after the failing one.
void Run::landBatch() {
    if (!batch_.running())
        return;
    const std::int64_t n = sentCount_;
    sentCount_ = 0;
    StagedBatch::Result r;
    try {
        r = batch_.finish();
        if (r.applied) {
            sentKept_.clear();
            // Given up: the records that wrote nothing; replaced rows are
            // not told apart from new ones.
            tally_.added += r.written;
            if (!afterDelete_)
                tally_.existing += n - r.written;
            written_ += r.written;
            staged_ += n;
            txRecords_ += r.written;
            tablePos_ += n;
            filePos_ += n;
            return;
        }
        const std::vector<std::pair<const xmlChar*, std::string>> current(
            record_.attrs.begin(), record_.attrs.begin() + static_cast<std::ptrdiff_t>(record_.count));
        sentKept_.replay(record_, [this] { takeCurrent(); });
        record_.count = current.size();
        std::copy(current.begin(), current.end(), record_.attrs.begin());
    } catch (...) {
        sentKept_.clear();
        batch_.clear();
        batchKept_.clear();
        throw;
    }
}

// The record's key values: a key attribute must be there.
void Run::readKeys(const TablePlan& plan) {
    const QStringList& keyNames = style_.KeyFieldTexts[plan.entry];
    const QStringList& keyCodes = style_.KeyFieldTypes[plan.entry];
    keys_.resize(static_cast<size_t>(keyNames.size()));
    for (qsizetype k = 0; k < keyNames.size(); ++k) {
        const std::string* v = slotValue_[static_cast<size_t>(plan.keySlot[static_cast<size_t>(k)])];
        if (!v)
            throw ImportConversionError(QStringLiteral("记录缺少关键字段属性\"") + keyNames[k] + QLatin1Char('"'));
        keys_[static_cast<size_t>(k)] = keyValue(keyCodes[k], *v);
    }
}

// Looks the record up and writes it as a new row, replaces the row found
// or gives it up, as the policy says.
void Run::writeRecord(TablePlan& plan, RecordWrite& w) {
    RowRef row;
    // A keyless entry's record is written as a new row or given up, as
    // decided for its table.
    const bool found = plan.keyless ? !keylessWrites(plan) : plan.stmts->findFirst(keys_, row);
    w.found = found;
    if (found && !afterDelete_)
        return;
    if (!plan.insertReady)
        planner_.prepareInsert(plan);
    readValues(plan, found, w);
    if (!found) {
        // A new receipt row must not be given the names of the replacements
        // still waiting for theirs.
        if (plan.receipt && fill_.pending() > 0 && !flushFills())
            throw RedoBatch{};
        plan.stmts->insert(values_);
    } else {
        replaceRow(plan, row, w);
    }
    w.wrote = true;
}

// The values of the insert columns, and of a replaced receipt row its
// receipt key as the record gives it.
void Run::readValues(const TablePlan& plan, bool found, RecordWrite& w) {
    static const std::string kEmpty;
    values_.resize(plan.insertColumns.size());
    for (size_t c = 0; c < plan.insertColumns.size(); ++c) {
        const auto& [column, i] = plan.insertColumns[c];
        const std::string* v = slotValue_[static_cast<size_t>(plan.columnSlot[static_cast<size_t>(i)])];
        values_[c] = columnValue(column.kind, trimmed(v ? *v : kEmpty), column.name);
    }
    if (plan.receipt && found)
        for (size_t i = 0; i < plan.remembered.size(); ++i)
            if (plan.remembered[i] >= 0) {
                const std::string* v = slotValue_[static_cast<size_t>(plan.columnSlot[i])];
                w.remembered[plan.remembered[i]] = v ? v : &kEmpty;
            }
}

// Replaces the row found by the record; a receipt row gets its names at
// once or at the end of the transaction.
void Run::replaceRow(TablePlan& plan, const RowRef& row, RecordWrite& w) {
    const bool deferred = plan.receipt && plan.deferFill;
    // The short path only where the record's fill-in cannot fail at once; a
    // receipt key that is missing takes the guarded path and fails there as
    // it always has.
    const bool direct = plan.insertFirst && (!plan.receipt || (deferred && missingFillKey(w.remembered) < 0));
    if (!(direct && replaceInsertingFirst(plan, row))) {
        // The old row goes only together with its replacement.
        if (!w.guarded)
            guardRow(w);
        plan.stmts->deleteRow(row);
        plan.stmts->insert(values_);
        if (plan.receipt && !deferred)
            FillReceiptNames(*backend_, dialect_, w.remembered);
    }
    if (deferred) {
        const int missing = missingFillKey(w.remembered);
        if (missing >= 0)
            throw missingFillKeyError(missing);
        w.rememberLater = true;
    }
}

void Run::guardRow(RecordWrite& w) {
    backend_->exec(sql::savepointRow(dialect_));
    w.guarded = true;
}

// Takes back what the record wrote since its savepoint.
void Run::undoRow() noexcept {
    try {
        if (backend_->inTransaction()) {
            backend_->exec(sql::rollbackToRow(dialect_));
            backend_->exec(sql::releaseRow(dialect_));
        }
    } catch (...) {
        poisoned_ = true;
    }
}

// Whether a record of a keyless entry is written, decided once per local
// table in the run, at the first such record (inside its transaction): under
// the give-up policy every record is written when the table was empty then
// and given up otherwise; under the delete-then-import policy the table's
// rows are deleted then, in the transaction that goes on to write all of the
// table's records, and every record is written.
bool Run::keylessWrites(TablePlan& plan) {
    const auto known = keylessWrite_.find(plan.localTable);
    if (known != keylessWrite_.end())
        return known->second;
    bool write = true;
    if (afterDelete_) {
        wholeTable_ = true;
        backend_->exec(sql::deleteAllRows(dialect_, plan.localTable));
    } else {
        RowRef row;
        write = !plan.stmts->findFirst({}, row);
    }
    keylessWrite_.emplace(plan.localTable, write);
    return write;
}

// The replacement without a savepoint: the new row is inserted first (an
// insert the database refuses changes nothing), then the old row deleted by
// its rowid. Where the old row is the table's last, deleting it first would
// have given the new row another rowid: the insert is taken back and false
// returned, having changed nothing, for the guarded path to do it.
bool Run::replaceInsertingFirst(TablePlan& plan, const RowRef& old) {
    plan.stmts->insert(values_);
    const std::int64_t added = sqlite3_last_insert_rowid(native_);
    const bool oldIsLast = old.id == added - 1;
    try {
        plan.stmts->deleteRow(RowRef{oldIsLast ? added : old.id, {}});
    } catch (...) {
        if (!oldIsLast) {
            try {
                plan.stmts->deleteRow(RowRef{added, {}});
            } catch (...) {
                poisoned_ = true;
            }
        } else {
            poisoned_ = true;
        }
        throw;
    }
    return !oldIsLast;
}

// Fills in the names of the rows replaced in the open transaction, in one
// update. False, with the transaction as it was, when that fails.
bool Run::flushFills() {
    if (fill_.pending() == 0)
        return true;
    if (!backend_->inTransaction()) {
        // The database has given the transaction up, and the rows with it.
        fill_.forget();
        return true;
    }
    return fill_.flush();
}

// Flushes the deferred fill-in; when it fails, the transaction is taken
// again record by record (the error of a failing record ends the run). The
// record most recently taken up stays the current one.
void Run::settleFills() {
    if (fill_.pending() == 0 || flushFills())
        return;
    const std::vector<std::pair<const xmlChar*, std::string>> current(
        record_.attrs.begin(), record_.attrs.begin() + static_cast<std::ptrdiff_t>(record_.count));
    redoPerRecord();
    record_.count = current.size();
    std::copy(current.begin(), current.end(), record_.attrs.begin());
}

// Rolls the open transaction back and imports its records again, each
// replaced receipt row with its own fill-in and savepoint, as the records
// before it were: the outcome is the one of that path, failure included.
void Run::redoPerRecord() {
    fill_.forget();
    plan_->deferFill = false;
    keeping_ = false;
    try {
        if (backend_->inTransaction())
            backend_->exec(sql::rollbackTransaction(dialect_));
    } catch (...) {
        poisoned_ = true;
        throw;
    }
    inTx_ = false;
    restoreCounts(true);
    kept_.replay(record_, [this] { importCurrent(); });
}

} // namespace

ImportOutcome runImport(DataModule& dm, const ImportParams& params, ImportProgress& progress, msg::MessageSink& sink) {
    Q_ASSERT(params.style);
    // A connection the server dropped (in an earlier run, say) is opened
    // again first.
    QString reopenError;
    const bool usable = dm.ReopenIfLost(reopenError);
    Run run(dm, params, progress, sink, Mode::Import, params.report);
    return run.go(usable ? QString() : reopenError);
}

ImportOutcome runPreCheck(DataModule& dm, const ImportParams& params, ImportProgress& progress, msg::MessageSink& sink,
                          ReportSink& report) {
    Q_ASSERT(params.style);
    QString reopenError;
    const bool usable = dm.ReopenIfLost(reopenError);
    Run run(dm, params, progress, sink, Mode::PreCheck, &report);
    return run.go(usable ? QString() : reopenError);
}

} // namespace quorin::import
