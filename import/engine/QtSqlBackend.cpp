/*
 * Runs the import's statements through QtSql. QtBackend executes plain statements and tracks
 * whether a transaction is open. It prepares one QtTable per table, whose select, delete and
 * insert queries are prepared in two stages, and it keeps one fill query prepared once. Values are
 * bound by position through toVariant, and flag vectors mark which ones must be bound as Booleans.
 */
#include "QtSqlBackend.h"

#include "DataModule.h"
#include "ImportSql.h"

#include <QSqlError>
#include <QSqlQuery>

namespace quorin::import {

[[noreturn]] void throwQueryError(const QSqlQuery& q) {
    QString t = q.lastError().text().trimmed();
    // An empty driver error text is replaced so a DbError always carries a message.
    throw DbError(t.isEmpty() ? QStringLiteral("未知的数据库错误") : t);
}

namespace {

void bindAll(QSqlQuery& q, const std::vector<Bound>& values) {
    for (size_t k = 0; k < values.size(); ++k)
        q.bindValue(static_cast<int>(k), toVariant(values[k]));
}

class QtTable : public TableStatements {
public:
    // The three queries are tied to the connection but stay unprepared until prepareSelect and
    // prepareInsert.
    QtTable(const QSqlDatabase& db, std::vector<bool> booleanKeys)
        : select(db), del(db), ins(db), booleanKey(std::move(booleanKeys)) {}
    QSqlQuery select, del, ins;
    std::vector<bool> booleanKey;
    // Insert columns of a Boolean type: their values are bound as Booleans
    // (PostgreSQL does not take a number for a boolean column).
    std::vector<bool> booleanColumn;
    bool findFirst(const std::vector<Bound>& keys, RowRef& row) override {
        for (size_t k = 0; k < keys.size(); ++k)
            select.bindValue(static_cast<int>(k), toVariant(keys[k], k < booleanKey.size() && booleanKey[k]));
        if (!select.exec())
            throwQueryError(select);
        const bool found = select.next();
        if (found)
            row.value = select.value(0);
        // finish() releases the result set, so the prepared select can be run again.
        select.finish();
        return found;
    }
    void deleteRow(const RowRef& row) override {
        // The row reference is column 0 of the row found by findFirst.
        del.bindValue(0, row.value);
        if (!del.exec())
            throwQueryError(del);
    }
    void insert(const std::vector<Bound>& values) override {
        for (size_t k = 0; k < values.size(); ++k)
            ins.bindValue(static_cast<int>(k), toVariant(values[k], k < booleanColumn.size() && booleanColumn[k]));
        if (!ins.exec())
            throwQueryError(ins);
    }
};

class QtBackend : public Backend {
public:
    QtBackend(const QSqlDatabase& db, sql::Dialect dialect)
        : db_(db), fill_(db_), begin_(sql::beginTransaction(dialect)), commit_(sql::commitTransaction(dialect)),
          rollback_(sql::rollbackTransaction(dialect)) {}
    // The transaction flag changes only after a successful exec, and only for text exactly equal
    // to the dialect's begin, commit or rollback statement.
    void exec(const QString& statement) override {
        QSqlQuery q(db_);
        if (!q.exec(statement))
            throwQueryError(q);
        if (statement == begin_)
            open_ = true;
        else if (statement == commit_ || statement == rollback_)
            open_ = false;
    }
    bool inTransaction() override { return open_; }
    std::unique_ptr<TableStatements> prepareSelect(const QString& selectSql,
                                                   const std::vector<bool>& booleanKeys) override {
        auto t = std::make_unique<QtTable>(db_, booleanKeys);
        // Forward-only must be set before prepare to take effect.
        t->select.setForwardOnly(true);
        if (!t->select.prepare(selectSql))
            throwQueryError(t->select);
        return t;
    }
    void prepareInsert(TableStatements& t, const QString& deleteSql, const QString& insertSql,
                       const std::vector<bool>& booleanColumns) override {
        // t must have come from this backend's prepareSelect, since the static_cast relies on it
        // being a QtTable.
        auto& s = static_cast<QtTable&>(t);
        s.booleanColumn = booleanColumns;
        if (!s.del.prepare(deleteSql))
            throwQueryError(s.del);
        if (!s.ins.prepare(insertSql))
            throwQueryError(s.ins);
    }
    void fill(const QString& fillSql, const std::vector<Bound>& values) override {
        // The fill query is prepared on the first call; fillSql passed on later calls is ignored.
        if (!fillPrepared_) {
            if (!fill_.prepare(fillSql))
                throwQueryError(fill_);
            fillPrepared_ = true;
        }
        // Fill values are bound without Boolean flags.
        bindAll(fill_, values);
        if (!fill_.exec())
            throwQueryError(fill_);
    }

private:
    QSqlDatabase db_;
    QSqlQuery fill_;
    bool fillPrepared_ = false;
    bool open_ = false;
    // The statements that open and close the transaction, as the run sends them.
    const QString begin_, commit_, rollback_;
};

} // namespace

std::unique_ptr<Backend> makeQtSqlBackend(const QSqlDatabase& db, sql::Dialect dialect) {
    return std::make_unique<QtBackend>(db, dialect);
}

} // namespace quorin::import
