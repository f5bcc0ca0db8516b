/*
 * Collects one run's report and writes it out as CSV. start resets all state and opens a fresh
 * spool file. During the run, tableDone merges tallies and recordFailed counts each failure, keeps
 * the first keep_ of them and appends a CSV row to the spool. finish sets the one-line result.
 * saveCsv writes the heading, the table rows and their total, and the failure header, then copies
 * the spool behind them through the durable writer; before any start it fails.
 */
#include "CheckReport.h"

#include "AtomicFile.h"

#include <QDir>

namespace quorin::import {

namespace {

const QString kTotal = QStringLiteral("合计");

// A field without a comma, quote, CR or LF is returned as it is; otherwise quotes are doubled and
// it is wrapped, so x,"y" becomes "x,""y""".
QString field(const QString& text) {
    const bool quote = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                       text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
    if (!quote)
        return text;
    QString t = text;
    t.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    // Every line break as CRLF: a lone CR (the boxes' line break) or LF.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    t.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return QLatin1Char('"') + t + QLatin1Char('"');
}

QString number(std::int64_t n) { return QString::number(n); }

// "K:a\rN:1\r" -> "K:a; N:1"
QString keysField(const QString& keys) {
    QStringList parts = keys.split(QLatin1Char('\r'), Qt::SkipEmptyParts);
    return parts.join(QStringLiteral("; "));
}

QByteArray failureRow(const RecordFailure& f) {
    return csvRow(
        {f.serverTable, f.localTable, number(f.recordNumber), QStringLiteral("失败"), keysField(f.keys), f.reason});
}

bool sameTable(const TableTally& a, const TableTally& b) {
    // The server table name is compared case-insensitively and the local table exactly, so "T" and
    // "t" with the same state and local table share one row.
    return a.state == b.state && a.serverTable.compare(b.serverTable, Qt::CaseInsensitive) == 0 &&
           a.localTable == b.localTable;
}

} // namespace

QByteArray csvRow(const QStringList& fields) {
    QString row;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            row += QLatin1Char(',');
        row += field(fields[i]);
    }
    row += QStringLiteral("\r\n");
    return row.toUtf8();
}

QString CheckReport::existingHeader(bool afterDelete) {
    return afterDelete ? QStringLiteral("已存在（删除后导入）") : QStringLiteral("已存在（放弃导入）");
}

// Every field is cleared first, so a failed start leaves no old rows behind and started() is
// false.
bool CheckReport::start(Kind kind, const QString& dataFile, bool afterDelete, QString* error) {
    kind_ = kind;
    dataFile_ = dataFile;
    afterDelete_ = afterDelete;
    result_.clear();
    tables_.clear();
    first_.clear();
    failures_ = 0;
    spoolError_.clear();
    spool_ = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/quorin-report-XXXXXX.csv"));
    if (!spool_->open()) {
        if (error)
            *error = QStringLiteral("无法创建报告的临时文件：") + spool_->errorString();
        spool_.reset();
        return false;
    }
    return true;
}

void CheckReport::finish(const ImportOutcome& outcome) {
    const TableTally t = totals();
    // A pre-check reports its counts only when it completed, and it ignores failedRecord.
    if (kind_ == Kind::PreCheck) {
        if (outcome.kind == ImportOutcome::Completed)
            result_ = QStringLiteral("预检完成：共%1条记录，新增%2条，已存在%3条（%4），失败%5条")
                          .arg(t.records)
                          .arg(t.added)
                          .arg(t.existing)
                          .arg(afterDelete_ ? QStringLiteral("将被替换") : QStringLiteral("将放弃导入"))
                          .arg(t.failed);
        else
            result_ = QStringLiteral("预检未完成：") + outcome.failureText;
    } else if (outcome.failedRecord && outcome.failedRecord->recordNumber > 0) {
        // For an import, a failure tied to a record numbered above 0 takes precedence over the
        // Completed and unfinished texts.
        result_ = QStringLiteral("导入在第%1条记录处遇到错误而停止，已写入%2条")
                      .arg(outcome.failedRecord->recordNumber)
                      .arg(outcome.written);
    } else if (outcome.kind == ImportOutcome::Completed) {
        result_ = QStringLiteral("数据导入完毕，共%1条！").arg(outcome.written);
    } else {
        result_ = QStringLiteral("导入未完成，已写入%1条：").arg(outcome.written) + outcome.failureText;
    }
}

void CheckReport::tableDone(const TableTally& tally) {
    // Tallies with the same key are summed into the first one found, so each row keeps the
    // position of that table's first element.
    for (TableTally& t : tables_)
        if (sameTable(t, tally)) {
            t.records += tally.records;
            t.added += tally.added;
            t.existing += tally.existing;
            t.failed += tally.failed;
            return;
        }
    tables_.push_back(tally);
}

void CheckReport::recordFailed(const RecordFailure& failure) {
    ++failures_;
    // failures_ counts every failure even after first_ is full, so failureCount() can exceed
    // firstFailures().size().
    if (first_.size() < keep_)
        first_.push_back(failure);
    // After the first failed write no more rows are spooled; spoolError_ keeps that first error
    // and saveCsv then refuses to save.
    if (!spool_ || !spoolError_.isEmpty())
        return;
    const QByteArray row = failureRow(failure);
    if (spool_->write(row) != row.size())
        spoolError_ = QStringLiteral("报告的临时文件写入失败：") + spool_->errorString();
}

TableTally CheckReport::totals() const {
    // The total row has only serverTable set and leaves localTable and question empty.
    TableTally sum;
    sum.serverTable = kTotal;
    for (const TableTally& t : tables_) {
        sum.records += t.records;
        sum.added += t.added;
        sum.existing += t.existing;
        sum.failed += t.failed;
    }
    return sum;
}

bool CheckReport::saveCsv(const QString& path, QString* error) {
    const auto failWith = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (!spool_)
        return failWith(QStringLiteral("没有可保存的报告"));
    if (!spoolError_.isEmpty())
        return failWith(spoolError_);
    if (!spool_->flush())
        return failWith(QStringLiteral("报告的临时文件写入失败：") + spool_->errorString());

    // The UTF-8 byte order mark comes first, ahead of every row.
    QByteArray head("\xEF\xBB\xBF");
    head +=
        csvRow({QStringLiteral("报告"), kind_ == Kind::PreCheck ? QStringLiteral("导入预检") : QStringLiteral("导入")});
    head += csvRow({QStringLiteral("数据文件"), dataFile_});
    head += csvRow({QStringLiteral("处理方式"),
                    afterDelete_ ? QStringLiteral("删除本地数据后再导入") : QStringLiteral("放弃导入")});
    head += csvRow({QStringLiteral("结果"), result_});
    head += "\r\n";
    head +=
        csvRow({QStringLiteral("表名"), QStringLiteral("本地表"), QStringLiteral("文件中记录"), QStringLiteral("新增"),
                existingHeader(afterDelete_), QStringLiteral("失败"), QStringLiteral("说明")});
    const auto tallyRow = [](const TableTally& t) {
        return csvRow({t.serverTable, t.localTable, number(t.records), number(t.added), number(t.existing),
                       number(t.failed), t.question});
    };
    for (const TableTally& t : tables_)
        head += tallyRow(t);
    head += tallyRow(totals());
    head += "\r\n";
    head += csvRow({QStringLiteral("表名"), QStringLiteral("本地表"), QStringLiteral("记录序号"),
                    QStringLiteral("结果"), QStringLiteral("关键字"), QStringLiteral("原因")});

    // head is written before the spool is read, so a read error that comes later still has to
    // discard the partial output.
    durable::Writer out(QDir::toNativeSeparators(path).toStdString());
    bool ok = out.open() && out.write(head.constData(), static_cast<size_t>(head.size()));
    QString readError;
    if (ok) {
        // The failures, from the spool file a block at a time.
        QFile spooled(spool_->fileName());
        if (!spooled.open(QIODevice::ReadOnly)) {
            readError = spooled.errorString();
        } else {
            QByteArray block;
            while (ok && !spooled.atEnd()) {
                // The spool is copied 1 MiB at a time, so memory stays bounded.
                block = spooled.read(1 << 20);
                // An empty block while not at end means a read error; ending the loop quietly
                // would lose failure rows.
                if (block.isEmpty() && !spooled.atEnd()) {
                    readError = spooled.errorString();
                    break;
                }
                ok = out.write(block.constData(), static_cast<size_t>(block.size()));
            }
        }
    }
    // The writer commits only when every write succeeded and the spool was read to its end.
    if (ok && readError.isEmpty())
        ok = out.commit();
    // On a read error the output is discarded, so nothing under path changes.
    if (!readError.isEmpty()) {
        out.discard();
        return failWith(QStringLiteral("报告的临时文件读取失败：") + readError);
    }
    // Open, write or commit failures are turned into the operator's text by
    // atomicfile::failureText.
    if (!ok)
        return failWith(atomicfile::failureText(out.failure(), path));
    return true;
}

} // namespace quorin::import
