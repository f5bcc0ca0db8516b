#include "StagedBatch.h"

#include "DataModule.h"
#include "ImportSql.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <libpq-fe.h>

namespace quorin::import {

namespace {

// A statement of the batch the database refused (the batch is taken back).
struct Refused {};

struct ResultPtr {
    PGresult* r = nullptr;
    ~ResultPtr() { PQclear(r); }
};

// Throws DbError when the connection is gone, Refused for anything else.
[[noreturn]] void fail(PGconn* c) {
    if (PQstatus(c) == CONNECTION_BAD)
        throw DbError(QString::fromUtf8(PQerrorMessage(c)).trimmed());
    throw Refused{};
}

void check(PGconn* c, const ResultPtr& res, ExecStatusType expected) {
    if (!res.r || PQresultStatus(res.r) != expected)
        fail(c);
}

void run(PGconn* c, const QByteArray& sql) {
    ResultPtr res{PQexec(c, sql.constData())};
    check(c, res, PGRES_COMMAND_OK);
}

// A statement over the records lo <= seq < hi.
void runRange(PGconn* c, const QByteArray& sql, size_t lo, size_t hi, ResultPtr& res,
              ExecStatusType expected = PGRES_COMMAND_OK) {
    const std::string a = std::to_string(lo), b = std::to_string(hi);
    const char* values[2] = {a.c_str(), b.c_str()};
    res.r = PQexecParams(c, sql.constData(), 2, nullptr, values, nullptr, nullptr, 0);
    check(c, res, expected);
}

std::int64_t affected(const ResultPtr& res) { return std::atoll(PQcmdTuples(res.r)); }

// COPY text: backslash, tab, line feed and carriage return escaped.
void appendEscaped(std::string& out, std::string_view v) {
    for (char ch : v) {
        switch (ch) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += ch;
        }
    }
}

template <class N>
void appendNumber(std::string& out, N n) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

// The text of a bound value for a stage column of class `cls`, as the
// record's own statement would hand it to that column: QtSql writes integers
// in decimal, reals in their shortest form (a negative zero as 0) and
// Booleans as TRUE or FALSE; the server converts that to the column's type.
// False where the server's conversion of such a literal differs from reading
// the text into the column (a real into an integer column is rounded, a
// number is no Boolean or date, a Boolean becomes "true" in a text column).
bool appendValue(std::string& out, const Bound& b, StageClass cls, bool asBoolean) {
    if (cls == StageClass::Other)
        return false;
    switch (b.kind) {
    case Bound::Null:
        out += "\\N";
        return true;
    case Bound::Text:
        appendEscaped(out, b.s);
        return true;
    case Bound::Int:
        if (asBoolean) {
            if (cls == StageClass::Boolean)
                out += b.i != 0 ? "t" : "f";
            else if (cls == StageClass::Text)
                out += b.i != 0 ? "true" : "false";
            else
                return false;
            return true;
        }
        if (cls != StageClass::Integer && cls != StageClass::Decimal && cls != StageClass::Text)
            return false;
        appendNumber(out, b.i);
        return true;
    case Bound::Real:
        if (cls != StageClass::Decimal)
            return false;
        if (b.d == 0)
            out += '0';
        else
            appendNumber(out, b.d);
        return true;
    }
    return false;
}

} // namespace

bool StagedBatch::add(const TablePlan& plan, const std::vector<Bound>& keys, const std::vector<Bound>& values,
                      const std::string_view* receiptKey) {
    const size_t mark = rows_.size();
    appendNumber(rows_, count_);
    bool ok = true;
    for (size_t k = 0; ok && k < keys.size(); ++k) {
        rows_ += '\t';
        ok = appendValue(rows_, keys[k], plan.keyClass[k], plan.keyBoolean[k]);
    }
    for (size_t c = 0; ok && c < values.size(); ++c) {
        rows_ += '\t';
        const StageClass cls = plan.valueClass[c];
        ok = appendValue(rows_, values[c], cls, cls == StageClass::Boolean);
    }
    if (!plan.fillMapping.empty())
        for (int k = 0; k < 4; ++k) {
            rows_ += '\t';
            appendEscaped(rows_, receiptKey[k]);
        }
    if (!ok) {
        rows_.resize(mark);
        return false;
    }
    rows_ += '\n';
    ++count_;
    return true;
}

void StagedBatch::start(const TablePlan& plan, bool afterDelete, bool write) {
    sent_.swap(rows_);
    sentCount_ = count_;
    clear();
    running_ = std::async(std::launch::async,
                          [this, &plan, afterDelete, write] { return applySent(plan, afterDelete, write); });
}

StagedBatch::Result StagedBatch::applySent(const TablePlan& plan, bool afterDelete, bool write) {
    Result result;
    if (sentCount_ == 0 || (plan.keyless && !write)) {
        result.applied = true;
        return result;
    }
    const TablePlan::StageStatements& s = plan.stageSql;
    bool made = false;
    try {
        run(conn_, sql::savepointBatch().toUtf8());
        if (!stageMade_) {
            run(conn_, s.create);
            stageMade_ = made = true;
        } else {
            run(conn_, s.empty);
        }
        {
            ResultPtr res{PQexec(conn_, s.copy.constData())};
            check(conn_, res, PGRES_COPY_IN);
        }
        constexpr size_t kChunk = 1 << 20;
        for (size_t at = 0; at < sent_.size(); at += kChunk)
            if (PQputCopyData(conn_, sent_.data() + at, static_cast<int>(std::min(kChunk, sent_.size() - at))) != 1)
                fail(conn_);
        if (PQputCopyEnd(conn_, nullptr) != 1)
            fail(conn_);
        bool copied = true;
        while (PGresult* r = PQgetResult(conn_)) {
            copied = copied && PQresultStatus(r) == PGRES_COMMAND_OK;
            PQclear(r);
        }
        if (!copied)
            fail(conn_);
        result.applied = applyGroups(plan, afterDelete, result.written);
        if (result.applied) {
            run(conn_, sql::releaseBatch().toUtf8());
            return result;
        }
    } catch (const Refused&) {
    }
    // Taken back: the stage too, where this batch made it.
    for (const QString& statement : {sql::rollbackToBatch(), sql::releaseBatch()}) {
        ResultPtr res{PQexec(conn_, statement.toUtf8().constData())};
        if (!res.r || PQresultStatus(res.r) != PGRES_COMMAND_OK)
            throw DbError(QString::fromUtf8(PQerrorMessage(conn_)).trimmed());
    }
    if (made)
        stageMade_ = false;
    result = Result{};
    return result;
}

// Splits the batch into groups where a record could see what an earlier one
// of its group wrote, and applies them in order. False where a key finds more
// than one row.
bool StagedBatch::applyGroups(const TablePlan& plan, bool afterDelete, std::int64_t& written) {
    const TablePlan::StageStatements& s = plan.stageSql;
    std::vector<std::int64_t> latest(sentCount_, -1);
    if (!s.links.isEmpty() && !plan.keyless) {
        ResultPtr res{PQexec(conn_, s.links.constData())};
        check(conn_, res, PGRES_TUPLES_OK);
        for (int row = 0; row < PQntuples(res.r); ++row) {
            const size_t seq = static_cast<size_t>(std::atoll(PQgetvalue(res.r, row, 0)));
            const std::int64_t prev = std::atoll(PQgetvalue(res.r, row, 1));
            if (seq < sentCount_)
                latest[seq] = std::max(latest[seq], prev);
        }
    }
    if (afterDelete && !plan.keyless &&
        std::any_of(latest.begin(), latest.end(), [](std::int64_t p) { return p >= 0; })) {
        // With several groups, a key that finds two rows is found before
        // any group is written (so that no statement of the batch has drawn
        // a number from a sequence when it is taken back).
        ResultPtr res{PQexec(conn_, s.keyFindsRows.constData())};
        check(conn_, res, PGRES_TUPLES_OK);
        if (PQntuples(res.r) > 0)
            return false;
    }
    size_t lo = 0;
    for (size_t hi = 1; hi <= sentCount_; ++hi) {
        if (hi < sentCount_ && latest[hi] < static_cast<std::int64_t>(lo))
            continue;
        // Records lo..hi-1 see nothing another of them writes.
        const auto insertAll = [&](ResultPtr& inserted) {
            if (lo == 0 && hi == sentCount_) {
                inserted.r = PQexecParams(conn_, s.insertWhole.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0);
                check(conn_, inserted, PGRES_COMMAND_OK);
            } else {
                runRange(conn_, s.insertAll, lo, hi, inserted);
            }
        };
        ResultPtr res;
        if (plan.keyless) {
            insertAll(res);
            written += affected(res);
        } else if (!afterDelete) {
            runRange(conn_, s.insertNew, lo, hi, res);
            written += affected(res);
        } else {
            runRange(conn_, s.deleteFound, lo, hi, res, PGRES_TUPLES_OK);
            if (std::atoll(PQgetvalue(res.r, 0, 0)) != std::atoll(PQgetvalue(res.r, 0, 1)))
                return false;
            // (where no replaced record's fill-in reaches a row other than
            // its new one, the insert has named every row it would name)
            const bool fillReaches = std::atoll(PQgetvalue(res.r, 0, 2)) > 0;
            ResultPtr inserted;
            insertAll(inserted);
            written += affected(inserted);
            if (!plan.fillMapping.empty() && fillReaches) {
                ResultPtr filled;
                runRange(conn_, s.fill, lo, hi, filled);
            }
        }
        lo = hi;
    }
    return true;
}

} // namespace quorin::import
