#include "ExportMarking.h"

#include "ExportDb.h"
#include "ExportSql.h"

#include <QSqlQuery>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <vector>

namespace quorin::exporting {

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
        throw DbError(database::sqliteErrorText(rc, QString::fromUtf8(sqlite3_errmsg(db))));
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

// A larger page cache while many receipts are marked: fewer spills of
// changed pages, each of which costs a sync of the journal.
class MarkingCache {
public:
    explicit MarkingCache(ExportDataModule& dm) : dm_(dm) {
        QSqlQuery q = exportdb::exec(dm_, sql::readCacheSize());
        if (q.next()) {
            previous_ = q.value(0).toLongLong();
            q.finish();
            exportdb::exec(dm_, sql::setCacheSize(-32768)).finish();
            changed_ = true;
        }
    }
    ~MarkingCache() {
        if (changed_) {
            QSqlQuery q(dm_.database());
            q.exec(sql::setCacheSize(previous_));
        }
    }

private:
    ExportDataModule& dm_;
    qint64 previous_ = 0;
    bool changed_ = false;
};

// The ids in batches of bound values on the native SQLite handle.
int64_t markBoundBatches(sqlite3* db, const datafile::IdList& ids, int64_t* marked) {
    Stmt full = prepare(db, sql::markExportedBound(kMarkBatch));
    return forEachBatch(ids, [&](const std::vector<int64_t>& run) {
        Stmt partial;
        sqlite3_stmt* s = full.get();
        if (run.size() != size_t(kMarkBatch)) {
            partial = prepare(db, sql::markExportedBound(int(run.size())));
            s = partial.get();
        }
        for (size_t i = 0; i < run.size(); ++i)
            sqlite3_bind_int64(s, int(i) + 1, run[i]);
        if (const int rc = sqlite3_step(s); rc != SQLITE_DONE) {
            const QString why = database::sqliteErrorText(rc, QString::fromUtf8(sqlite3_errmsg(db)));
            sqlite3_reset(s);
            throw DbError(why);
        }
        *marked += sqlite3_changes(db);
        sqlite3_reset(s);
    });
}

// The ids in batches written into the statement (QtSql, PostgreSQL).
int64_t markListedBatches(ExportDataModule& dm, const datafile::IdList& ids, int64_t* marked) {
    return forEachBatch(ids, [&](const std::vector<int64_t>& run) {
        QString list;
        list.reserve(int(run.size()) * 8);
        for (size_t i = 0; i < run.size(); ++i) {
            if (i)
                list += QLatin1Char(',');
            list += QString::number(run[i]);
        }
        QSqlQuery q = exportdb::exec(dm, sql::markExportedBatch(list));
        *marked += q.numRowsAffected();
    });
}

} // namespace

int64_t markPinned(ExportDataModule& dm, const QString& pinTable) {
    return exportdb::exec(dm, sql::markExportedPinned(dm.dialect(), pinTable)).numRowsAffected();
}

// Kept for callers and tests: the run marks inside its own write transaction
// (its claim, or markPinned in ExportRun.cpp's commit step).
int64_t MarkExported(ExportDataModule& dm, const datafile::IdList& ids, int64_t* claimed, const QString& samePinTable) {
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
        marked = markPinned(dm, samePinTable);
    } else if (db) {
        distinct = markBoundBatches(db, ids, &marked);
    } else {
        distinct = markListedBatches(dm, ids, &marked);
    }
    txn.commit();
    if (claimed)
        *claimed = distinct - marked;
    return marked;
}

} // namespace quorin::exporting
