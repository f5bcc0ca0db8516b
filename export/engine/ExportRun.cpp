#include "ExportRun.h"

#include "Crc32.h"
#include "CrcManifest.h"
#include "ExportDb.h"
#include "ExportSql.h"
#include "MessageBox.h"
#include "Public.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlQuery>
#include <cerrno>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

const QString kQuote = QStringLiteral("\"");

void warn(const QString& text) { msg::show(msg::kNotice, text, msg::Icon::Warning); }

enum class MakeFolder { Ok, Failed, Invalid };

// Creates a folder with its missing parents. Invalid: the path itself is
// unusable (too long, a part of it is a file, ...).
MakeFolder makeFolder(const QString& folder) {
    if (folder.contains(QChar(0)))
        return MakeFolder::Invalid;
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        path += QLatin1Char('/') + parts[i];
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0777) == 0)
            continue;
        int error = errno;
        struct stat st {};
        if (error == EEXIST && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        if (error == EEXIST && i + 1 < parts.size())
            error = ENOTDIR; // a file where a parent folder should be
        switch (error) {
        case ENAMETOOLONG:
        case ENOTDIR:
        case EINVAL:
        case ELOOP:
            return MakeFolder::Invalid;
        default:
            return MakeFolder::Failed;
        }
    }
    return QFileInfo(absolute).isDir() ? MakeFolder::Ok : MakeFolder::Failed;
}

// Opens a statement of the file name on queryCommon as ExecQuery does, except
// that a transaction the run holds (`within`) is rolled back before the box
// "执行查询出错:" is shown: no box waits while the database is held. After a
// failure the query is closed, so reading its fields fails like a missing
// field and the run stops with the application's error box.
void openNameQuery(ExportDataModule& dm, const QString& statement, exportdb::Transaction* within) {
    QString error;
    if (dm.TryExecQuery(dm.queryCommon, statement, &error))
        return;
    if (within)
        within->rollback();
    DataModule::ShowQueryError(error);
}

struct QueryCloser {
    DbQuery& query;
    ~QueryCloser() { query.close(); }
};

QString dateField(DbQuery& query, const QString& name) {
    const QVariant v = query.field(name);
    return v.isNull() ? QString() : v.toString();
}

QString readDate(ExportDataModule& dm, const QString& statement, const QString& field) {
    openNameQuery(dm, statement, nullptr);
    QueryCloser closer{dm.queryCommon};
    return dateField(dm.queryCommon, field);
}

} // namespace

QString SaveFolderText(const ExportRunView& view) { return view.savePathText().trimmed(); }

bool ValidateExport(ExportSelection& selection, ExportRunView& view) {
    if (!selection.isOpen()) {
        warn(QStringLiteral("请选择要导出的数据！"));
        view.focusSelectButton();
        return false;
    }
    if (selection.rowCount() <= 0) {
        warn(QStringLiteral("没有可供导出的数据！"));
        return false;
    }
    const QString folder = SaveFolderText(view);
    if (folder.isEmpty()) {
        warn(QStringLiteral("请选择或输入导出数据的存放路径！"));
        view.focusSavePath();
        return false;
    }
    if (QFileInfo(folder).isDir())
        return true;
    if (!msg::ask(msg::kQuestion, QStringLiteral("当前存放路径\r") + kQuote + folder + kQuote +
                                      QStringLiteral("\r不存在，要创建吗？")))
        return false;
    switch (makeFolder(folder)) {
    case MakeFolder::Ok:
        return true;
    case MakeFolder::Failed:
        warn(QStringLiteral("创建路径\r") + kQuote + folder + kQuote + QStringLiteral("\r失败！"));
        break;
    case MakeFolder::Invalid:
        warn(QStringLiteral("创建路径\r") + kQuote + folder + kQuote + QStringLiteral("\r失败，请检查路径是否合法！"));
        break;
    }
    view.focusSavePath();
    return false;
}

ExportSummary ReadExportSummary(ExportDataModule& dm, const QString& source, exportdb::Transaction* within) {
    openNameQuery(dm, sql::exportSummary(dm.dialect(), source), within);
    QueryCloser closer{dm.queryCommon};
    ExportSummary s;
    s.earliest = dateField(dm.queryCommon, QStringLiteral("MinKPRQ"));
    s.latest = dateField(dm.queryCommon, QStringLiteral("MaxKPRQ"));
    s.count = dm.queryCommon.field(QStringLiteral("myCount")).toLongLong();
    return s;
}

QString ReadEarliestDate(ExportDataModule& dm, const QString& source) {
    return readDate(dm, sql::earliestDate(dm.dialect(), source), QStringLiteral("MinKPRQ"));
}

QString ReadLatestDate(ExportDataModule& dm, const QString& source) {
    return readDate(dm, sql::latestDate(dm.dialect(), source), QStringLiteral("MaxKPRQ"));
}

QString DataFileName(const QString& qyId, const QString& earliest, const QString& latest) {
    return QStringLiteral("VTKD_") + qyId + QStringLiteral("_") + earliest + QStringLiteral("_") + latest +
           QStringLiteral(".xml");
}

bool IsSafeQyId(const QString& qyId) {
    return !qyId.contains(QLatin1Char('/')) && !qyId.contains(QLatin1Char('\\')) &&
           !qyId.contains(QStringLiteral("..")) && !qyId.contains(QChar(0));
}

QString MakeDataFileName(ExportDataModule& dm, const ExportSummary& summary, QString* qyIdOut) {
    const QString qyId = dm.ReadQyId();
    if (qyIdOut)
        *qyIdOut = qyId;
    return DataFileName(qyId, summary.earliest, summary.latest);
}

namespace {

constexpr int kMarkBatch = 4096;

struct StmtCloser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

Stmt prepare(sqlite3* db, const QString& text) {
    sqlite3_stmt* raw = nullptr;
    const QByteArray utf8 = text.toUtf8();
    const int rc = sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &raw, nullptr);
    if (rc != SQLITE_OK)
        throw DbError(SqliteErrorText(rc, QString::fromUtf8(sqlite3_errmsg(db))));
    return Stmt(raw);
}

// Calls `batch` with runs of at most kMarkBatch distinct ids (repeats of the
// same id in a row, from a taxpayer listed twice, are dropped).
template <typename F>
int64_t forEachBatch(const datafile::IdList& ids, F batch) {
    std::vector<int64_t> run;
    run.reserve(kMarkBatch);
    int64_t distinct = 0;
    bool any = false;
    int64_t last = 0;
    ids.forEach([&](int64_t id) {
        if (any && id == last)
            return;
        any = true;
        last = id;
        ++distinct;
        run.push_back(id);
        if (run.size() == size_t(kMarkBatch)) {
            batch(run);
            run.clear();
        }
    });
    if (!run.empty())
        batch(run);
    return distinct;
}

} // namespace

namespace {

// A larger page cache while many receipts are marked: fewer spills of
// changed pages, each of which costs a sync of the journal.
class MarkingCache {
public:
    explicit MarkingCache(ExportDataModule& dm) : dm_(dm) {
        QSqlQuery q = exportdb::exec(dm_, QStringLiteral("Pragma cache_size"));
        if (q.next()) {
            previous_ = q.value(0).toLongLong();
            q.finish();
            exportdb::exec(dm_, QStringLiteral("Pragma cache_size=-32768")).finish();
            changed_ = true;
        }
    }
    ~MarkingCache() {
        if (changed_) {
            QSqlQuery q(dm_.database());
            q.exec(QStringLiteral("Pragma cache_size=%1").arg(previous_));
        }
    }

private:
    ExportDataModule& dm_;
    qint64 previous_ = 0;
    bool changed_ = false;
};

} // namespace

int64_t MarkExported(ExportDataModule& dm, const datafile::IdList& ids, int64_t* claimed,
                     const QString& samePinTable) {
    dm.queryCommon.close();
    int64_t marked = 0;
    int64_t distinct = 0;
    sqlite3* db = exportdb::sqliteHandle(dm);
    std::optional<MarkingCache> cache;
    if (db)
        cache.emplace(dm);
    exportdb::Transaction txn(dm, sql::beginWrite(dm.dialect()));
    if (!samePinTable.isEmpty()) {
        distinct = int64_t(ids.size());
        QSqlQuery q = exportdb::exec(dm, sql::markExportedPinned(dm.dialect(), samePinTable));
        marked = q.numRowsAffected();
    } else if (db) {
        Stmt full = prepare(db, sql::markExportedBound(kMarkBatch));
        distinct = forEachBatch(ids, [&](const std::vector<int64_t>& run) {
            Stmt partial;
            sqlite3_stmt* s = full.get();
            if (run.size() != size_t(kMarkBatch)) {
                partial = prepare(db, sql::markExportedBound(int(run.size())));
                s = partial.get();
            }
            for (size_t i = 0; i < run.size(); ++i)
                sqlite3_bind_int64(s, int(i) + 1, run[i]);
            if (const int rc = sqlite3_step(s); rc != SQLITE_DONE) {
                const QString why = SqliteErrorText(rc, QString::fromUtf8(sqlite3_errmsg(db)));
                sqlite3_reset(s);
                throw DbError(why);
            }
            marked += sqlite3_changes(db);
            sqlite3_reset(s);
        });
    } else {
        distinct = forEachBatch(ids, [&](const std::vector<int64_t>& run) {
            QString list;
            list.reserve(int(run.size()) * 8);
            for (size_t i = 0; i < run.size(); ++i) {
                if (i)
                    list += QLatin1Char(',');
                list += QString::number(run[i]);
            }
            QSqlQuery q = exportdb::exec(dm, sql::markExportedBatch(list));
            marked += q.numRowsAffected();
        });
    }
    txn.commit();
    if (claimed)
        *claimed = distinct - marked;
    return marked;
}

namespace {

// Ends the selection once the run has reached the writing, whatever happens
// after: a further run needs a new selection.
struct SelectionCloser {
    ExportSelection& selection;
    ~SelectionCloser() { selection.close(); }
};

} // namespace

namespace {

// The claim table of an export run (a pin table of the connection).
const QString kClaim = QStringLiteral("ExportClaim");

qint64 scalarOf(ExportDataModule& dm, const QString& statement) {
    QSqlQuery q = exportdb::exec(dm, statement);
    return q.next() ? q.value(0).toLongLong() : 0;
}

} // namespace

RunResult RunExport(ExportSelection& selection, ExportRunView& view) {
    RunResult result;
    if (!ValidateExport(selection, view))
        return result;
    if (selection.WithoutCriteria() &&
        !msg::ask(msg::kQuestion,
                  QStringLiteral("您没有选择要导出数据的条件，所有未导出的数据都将被导出，是否继续？"))) {
        result.outcome = RunOutcome::DeclinedNoCriteria;
        return result;
    }

    ExportDataModule& dm = selection.dataModule();
    const sql::Dialect d = dm.dialect();
    const QString source = selection.PinnedSource();
    QString qyId;
    ExportSummary summary;
    {
        // The count and the dates of the file name come from one read
        // transaction.
        exportdb::Transaction reading(dm, sql::beginRead(d));
        qyId = dm.ReadQyId(); // also the transaction's first read
        if (!selection.UnchangedSummary(&summary))
            summary = ReadExportSummary(dm, source, &reading);
        reading.rollback();
    }
    auto nothingLeft = [&] {
        selection.close();
        view.setExportEnabled(false);
        warn(QStringLiteral("没有可供导出的数据！"));
        result.outcome = RunOutcome::NothingLeft;
        return result;
    };
    if (summary.count <= 0)
        return nothingLeft();
    QString dataName = DataFileName(qyId, summary.earliest, summary.latest);
    if (!IsSafeQyId(qyId)) {
        warn(QStringLiteral("本单位的编号（QY_ID）\"") + qyId +
             QStringLiteral("\"含有路径分隔符或\"..\"，不能用作文件名，数据没有导出！"));
        result.outcome = RunOutcome::BadQyId;
        return result;
    }
    const QString folder = pub::AppendIfMissing(SaveFolderText(view), QLatin1Char('/'));
    auto placeFiles = [&] {
        result.dataPath = folder + dataName;
        result.manifestPath = folder + manifest::ManifestNameFor(dataName);
    };
    // Data file paths the run may write: the operator agreed to replace the
    // file, or there was none when the run looked.
    QSet<QString> settled;
    // The overwrite question; never asked while the run holds the database.
    auto overwriteAllowed = [&] {
        if (QFileInfo::exists(result.dataPath) &&
            !msg::ask(msg::kQuestion,
                      QStringLiteral("文件\r") + result.dataPath + QStringLiteral("\r已经存在，是否覆盖？")))
            return false;
        settled.insert(result.dataPath);
        return true;
    };
    placeFiles();
    if (!overwriteAllowed()) {
        result.outcome = RunOutcome::DeclinedOverwrite;
        return result;
    }

    SelectionCloser closer{selection};
    const int64_t pinnedCount = selection.PinnedCount();
    // The run claims its receipts before it writes them: they are marked in
    // the write transaction, which is committed only once both files are
    // written. Another workstation's run at the same time claims none of
    // them (it waits for this transaction, or skips the rows it holds), so no
    // receipt goes into two files; a failure before the commit marks nothing.
    std::optional<exportdb::Transaction> writing;
    datafile::WriteRequest request;
    int64_t claimed = 0;
    bool unchanged = false;
    const ExportSummary pinnedSummary = summary;
    const QString pinnedName = dataName;
    for (;;) {
        writing.emplace(dm, sql::beginWrite(d));
        request.rowsStatement.clear();
        request.source.clear();
        // Nothing changed since the selection (SQLite): the pinned receipts
        // are exactly the ones to write, and the file is read straight from
        // the pin table; they are marked after the file, in the same
        // transaction.
        if (dm.ReadQyId() == qyId) // the write transaction's first read
            request.rowsStatement = selection.UnchangedRowsStatement();
        unchanged = !request.rowsStatement.isEmpty();
        if (unchanged) {
            claimed = pinnedCount;
            break;
        }
        exportdb::exec(dm, sql::createClaimTable(d, kClaim)).finish();
        exportdb::exec(dm, sql::clearPickTable(d, kClaim)).finish();
        exportdb::exec(dm, sql::claimPinned(d, selection.PinTable(), kClaim, selection.Condition())).finish();
        claimed = scalarOf(dm, sql::countClaimed(d, kClaim));
        if (claimed <= 0) {
            writing.reset();
            return nothingLeft();
        }
        exportdb::exec(dm, sql::markClaimed(d, kClaim)).finish();
        request.source = sql::claimedSource(d, kClaim);
        if (claimed != pinnedCount) {
            // Some receipts went meanwhile: count and date what is left.
            summary = ReadExportSummary(dm, request.source, &*writing);
            dataName = DataFileName(qyId, summary.earliest, summary.latest);
        } else {
            summary = pinnedSummary;
            dataName = pinnedName;
        }
        placeFiles();
        if (settled.contains(result.dataPath) || !QFileInfo::exists(result.dataPath))
            break;
        // The new name is taken by a file: the claim is given back while the
        // operator decides, and taken again afterwards (it may differ by then).
        writing.reset();
        if (!overwriteAllowed()) {
            result.outcome = RunOutcome::DeclinedOverwrite;
            return result;
        }
    }

    request.dataPath = result.dataPath;
    request.manifestPath = result.manifestPath;
    request.progressStart = [&view](int64_t maximum) { view.progressStart(maximum); };
    request.progress = [&view](int64_t position) { view.progressPosition(position); };
    const datafile::WriteResult written = datafile::WriteDataFile(dm, request, summary.count);
    selection.close();

    if (!written.ok) {
        writing->rollback();
        view.setExportEnabled(true);
        warn(QStringLiteral("导出数据失败：\r") + written.error);
        result.outcome = RunOutcome::WriteFailed;
        return result;
    }
    result.written = written.written;

    QString error;
    bool manifestOk = false;
    try {
        manifestOk = manifest::WriteCRCFile(result.dataPath, written.crc, result.manifestPath, &error);
    } catch (const crc::IoError& e) {
        error = e.text();
    }
    if (!manifestOk) {
        writing->rollback();
        QFile::remove(result.dataPath);
        QFile::remove(result.manifestPath); // a manifest renamed into place whose folder sync failed
        view.setExportEnabled(true);
        msg::show(msg::kNoticeAscii, manifest::WriteFailedText(error), msg::Icon::Warning);
        result.outcome = RunOutcome::ManifestFailed;
        return result;
    }

    view.setExportEnabled(true); // stays enabled should the marking fail
    try {
        if (unchanged) {
            const qint64 marked =
                exportdb::exec(dm, sql::markExportedPinned(d, selection.PinTable())).numRowsAffected();
            if (marked != claimed)
                throw DbError(QStringLiteral("标记导出的记录数不一致：应为 %1，实为 %2").arg(claimed).arg(marked));
        }
        writing->commit();
    } catch (const DbError&) {
        // Unmarked receipts must not stay in a file: another run would
        // write them again.
        QFile::remove(result.dataPath);
        QFile::remove(result.manifestPath);
        throw;
    }
    result.marked = claimed;
    result.claimed = pinnedCount - claimed;

    msg::show(msg::kNoticeAscii,
              QStringLiteral("数据导出成功，共 ") + QString::number(result.written) + QStringLiteral(" 条，保存至\r") +
                  result.dataPath,
              msg::Icon::Information);
    if (result.claimed > 0)
        warn(QStringLiteral("所选数据中有 ") + QString::number(result.claimed) +
             QStringLiteral(" 条已被其他工作站导出或已更改，没有写入本次导出的文件。"));
    view.setExportEnabled(false);
    result.outcome = RunOutcome::Done;
    return result;
}
