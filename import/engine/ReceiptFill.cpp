/*
 * Fills the receipt names from four key values taken in the order CZRQ, QYNM, SBH, XH.
 * FillReceiptNames runs the fill at once through the backend. DeferredFill, working with SQLite
 * directly, creates a key table and prepares its statements once, buffers trimmed keys through
 * remember, and on flush inserts them, runs one update from the table and clears it. release drops
 * the table. KeptRecords stores whole records as one flat string.
 */
#include "ReceiptFill.h"

#include "DataModule.h"
#include "ImportSql.h"
#include "ImportValues.h"

namespace quorin::import {

int missingFillKey(const std::string* const values[4]) {
    for (int k = 0; k < 4; ++k)
        if (!values[k] || trimmed(*values[k]).empty())
            return k;
    return -1;
}

DbError missingFillKeyError(int k) {
    // Names are indexed in the same order as values.
    static const char* const kNames[4] = {"CZRQ", "QYNM", "SBH", "XH"};
    return DbError(QStringLiteral("名称填充找不到收据的%1值").arg(QLatin1String(kNames[k])));
}

void FillReceiptNames(Backend& backend, sql::Dialect dialect, const std::string* const values[4]) {
    const int missing = missingFillKey(values);
    if (missing >= 0)
        throw missingFillKeyError(missing);
    std::vector<Bound> bound(4);
    for (int k = 0; k < 4; ++k)
        bound[static_cast<size_t>(k)] = Bound{Bound::Text, 0, 0, trimmed(*values[k])};
    backend.fill(sql::fillReceiptNames(dialect), bound);
}

bool DeferredFill::prepare() {
    // Statements are prepared once; later calls succeed at once.
    if (stmts_)
        return true;
    try {
        // tableMade_ is set apart from stmts_, so a prepare failure after the create does not
        // repeat it, and release knows to drop the table.
        if (!tableMade_) {
            const QByteArray create = sql::createFillKeysTable(sql::Dialect::Sqlite).toUtf8();
            if (sqlite3_exec(db_, create.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
                return false;
            tableMade_ = true;
        }
        auto f = std::make_unique<Statements>();
        quorin::import::prepare(db_, f->insertKey, sql::insertFillKey(sql::Dialect::Sqlite));
        quorin::import::prepare(db_, f->update, sql::fillReceiptNamesFromKeys(sql::Dialect::Sqlite));
        quorin::import::prepare(db_, f->clear, sql::clearFillKeys(sql::Dialect::Sqlite));
        stmts_ = std::move(f);
    } catch (const DbError&) {
        return false;
    }
    return true;
}

void DeferredFill::remember(const std::string* const values[4]) {
    // Key slots are reused across flushes, so their strings keep their capacity; only count_ marks
    // which are live.
    if (count_ == keys_.size())
        keys_.emplace_back();
    auto& keys = keys_[count_++];
    for (int k = 0; k < 4; ++k) {
        // Every values[k] must be non-null here, as it is dereferenced without a check.
        const std::string_view v = trimmed(*values[k]);
        keys[static_cast<size_t>(k)].assign(v.data(), v.size());
    }
}

bool DeferredFill::flush() {
    if (count_ == 0)
        return true;
    // flush needs a successful prepare() first, since stmts_ is dereferenced.
    Statements& f = *stmts_;
    int rc = SQLITE_OK;
    for (size_t i = 0; i < count_ && rc == SQLITE_OK; ++i) {
        sqlite3_reset(f.insertKey.s);
        for (int k = 0; k < 4 && rc == SQLITE_OK; ++k) {
            const std::string& v = keys_[i][static_cast<size_t>(k)];
            // SQLITE_STATIC is used because the key strings stay unchanged until the step and
            // reset below are done.
            rc = sqlite3_bind_text(f.insertKey.s, k + 1, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        }
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(f.insertKey.s);
            rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
        }
        sqlite3_reset(f.insertKey.s);
    }
    // The update runs before the clear, and both are skipped after the first failure.
    for (Stmt* st : {&f.update, &f.clear}) {
        if (rc != SQLITE_OK)
            break;
        rc = sqlite3_step(st->s);
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
        sqlite3_reset(st->s);
    }
    if (rc != SQLITE_OK)
        return false;
    // On failure count_ is left as it was, so the remembered keys are kept.
    count_ = 0;
    return true;
}

void DeferredFill::release() {
    stmts_.reset();
    if (tableMade_) {
        const QByteArray drop = sql::dropFillKeysTable(sql::Dialect::Sqlite).toUtf8();
        // The result of the drop is not checked.
        sqlite3_exec(db_, drop.constData(), nullptr, nullptr, nullptr);
    }
}

void KeptRecords::keep(const RecordBuffer& record) {
    for (size_t k = 0; k < record.count; ++k) {
        // Each attribute is written as name NUL value NUL; e.g. a="1", b="x" appends
        // "a\01\0b\0x\0" (8 bytes), and ends_ records the offset where the record ends.
        text_.append(reinterpret_cast<const char*>(record.attrs[k].first));
        text_.push_back('\0');
        text_.append(record.attrs[k].second);
        text_.push_back('\0');
    }
    ends_.push_back(text_.size());
}

} // namespace quorin::import
