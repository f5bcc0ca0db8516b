// The pre-check against the import it foretells: the same tallies and
// failing records under both policies, nothing changed in the database, and
// the CSV report read back.
#include "CheckReport.h"
#include "EngineFixture.h"
#include "ImportEngine.h"

#include <QFile>
#include <QSqlRecord>

namespace {

using namespace quorin::import;
using fixture::Attrs;
using fixture::itemEntry;
using fixture::table;

// Reads RFC 4180 CSV text (CRLF rows) back into rows of fields.
std::vector<QStringList> parseCsv(const QString& text, QString* problem) {
    std::vector<QStringList> rows;
    QStringList row;
    QString f;
    bool quoted = false, wasQuoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    f += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                f += c;
            }
        } else if (c == QLatin1Char('"') && f.isEmpty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (c == QLatin1Char(',')) {
            row << f;
            f.clear();
            wasQuoted = false;
        } else if (c == QLatin1Char('\r')) {
            if (i + 1 >= text.size() || text[i + 1] != QLatin1Char('\n'))
                *problem = QStringLiteral("CR without LF at %1").arg(i);
            row << f;
            f.clear();
            wasQuoted = false;
            rows.push_back(row);
            row.clear();
            ++i;
        } else if (c == QLatin1Char('\n')) {
            *problem = QStringLiteral("LF without CR at %1").arg(i);
        } else {
            f += c;
        }
    }
    if (!row.isEmpty() || !f.isEmpty())
        *problem = QStringLiteral("last row without CRLF");
    return rows;
}

class PreCheck : public fixture::EngineBase, public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (dbPath.isEmpty())
            return;
        // A unique value column: a record whose V another row holds fails
        // in the database, after its look-up.
        exec("create unique index t_item_v on t_item (V)");
        exec("insert into t_item (K, V) values ('a', 'va'), ('b', 'vb')");
        loadStyle(itemEntry() + itemEntry("LOST", "0", "K", "t_lost"));
    }

    ImportParams params(const QString& file, bool afterDelete) { return {file, &style, afterDelete, GetParam()}; }

    // Every row of the test table, every column as text.
    QStringList rows() {
        QSqlQuery q(dm.database());
        EXPECT_TRUE(q.exec(QStringLiteral("select * from t_item order by rowid")));
        QStringList out;
        while (q.next()) {
            QStringList cells;
            for (int c = 0; c < q.record().count(); ++c)
                cells << (q.value(c).isNull() ? QStringLiteral("<null>") : q.value(c).toString());
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }
    QByteArray fileBytes() {
        if (db.isPostgres())
            return {};
        QFile f(db.filePath());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    // GHOST (no mapping), ITEM and LOST (mapped onto a table that does not
    // exist); ITEM's records: new, existing, failing and one that finds the
    // row an earlier record of the file wrote.
    std::vector<sampledata::ServerTable> tables(bool withFailures) {
        std::vector<Attrs> item = {
            {{"K", "n1"}, {"V", "v1"}},                    // new
            {{"K", "a"}, {"V", "va2"}},                    // existing
            {{"K", "x,\"q\""}, {"N", "abc"}, {"V", "vx"}}, // fails: not a number
            {{"K", "n2"}, {"V", "vb"}},                    // fails in the database: V is b's
            {{"K", "n1"}, {"V", "v1b"}},                   // finds the row of the first record
            {{"V", "vk"}},                                 // fails: no key attribute
            {{"K", "b"}, {"V", "vb2"}},                    // existing
            {{"K", "n3"}, {"V", "v3"}},                    // new
        };
        if (!withFailures)
            item.erase(item.begin() + 2, item.begin() + 4), item.erase(item.begin() + 3);
        return {table("GHOST", {{{"K", "g"}}}), table("ITEM", item), table("LOST", {{{"K", "l1"}}, {{"K", "l2"}}})};
    }

    msg::RecordingSink sink;
    NullImportProgress progress;
};

const QString kGhostQuestion = QStringLiteral("要导入的服务端表GHOST没有本地映射表！\r是否继续导入？");
const QString kLostQuestion = QStringLiteral("服务端表LOST的映射本地表t_lost不存在！是否继续导入？");

// The pre-check under each policy: its tallies and failing records, the
// database unchanged (rows; on SQLite the file's bytes), and then the import
// of the same file stopping at the first failing record with its text; the
// file without its failing records then imports what the pre-check counted.
TEST_P(PreCheck, ForetellsTheImportUnderBothPoliciesAndChangesNothing) {
    const QString file = dataFile(tables(true));
    for (const bool afterDelete : {false, true}) {
        SCOPED_TRACE(afterDelete ? "delete then import" : "give up");
        exec("delete from t_item");
        exec("insert into t_item (K, V) values ('a', 'va'), ('b', 'vb')");
        const QStringList rowsBefore = rows();
        const QByteArray bytesBefore = fileBytes();
        sink.boxes.clear();

        CheckReport report;
        ASSERT_TRUE(report.start(CheckReport::Kind::PreCheck, file, afterDelete, nullptr));
        const ImportOutcome o = runPreCheck(dm, params(file, afterDelete), progress, sink, report);
        report.finish(o);
        EXPECT_EQ(o.kind, ImportOutcome::Completed) << o.failureText.toStdString();
        EXPECT_TRUE(sink.boxes.isEmpty()) << sink.boxes.first().text.toStdString();
        EXPECT_TRUE(progress.importEnabled);
        EXPECT_EQ(progress.filePos, 11);
        EXPECT_EQ(o.written, afterDelete ? 5 : 2);
        EXPECT_EQ(o.failed, 3);
        // On PostgreSQL the give-up pass goes through staged batches, as
        // the import does (taken back and record by record around a
        // failure in the database).
        if (db.isPostgres()) {
            EXPECT_EQ(o.staged > 0, !afterDelete);
        }

        ASSERT_EQ(report.tables().size(), 3u);
        const TableTally& ghost = report.tables()[0];
        EXPECT_EQ(ghost.state, TableTally::State::Unmapped);
        EXPECT_EQ(ghost.question, kGhostQuestion);
        EXPECT_EQ(ghost.records, 1);
        const TableTally& item = report.tables()[1];
        EXPECT_EQ(item.state, TableTally::State::Taken);
        EXPECT_EQ(item.serverTable, QStringLiteral("ITEM"));
        EXPECT_EQ(item.localTable, db.catalogueName(QStringLiteral("t_item")));
        EXPECT_EQ((std::vector<std::int64_t>{item.records, item.added, item.existing, item.failed}),
                  (std::vector<std::int64_t>{8, 2, 3, 3}));
        const TableTally& lost = report.tables()[2];
        EXPECT_EQ(lost.state, TableTally::State::LocalMissing);
        EXPECT_EQ(lost.question, kLostQuestion);
        EXPECT_EQ(lost.records, 2);

        ASSERT_EQ(report.firstFailures().size(), 3u);
        const auto& f = report.firstFailures();
        EXPECT_EQ((std::vector<std::int64_t>{f[0].recordNumber, f[1].recordNumber, f[2].recordNumber}),
                  (std::vector<std::int64_t>{4, 5, 7}));
        EXPECT_EQ(f[0].keys, QStringLiteral("K:x,\"q\"\r"));
        EXPECT_TRUE(f[0].reason.contains(QStringLiteral("abc"))) << f[0].reason.toStdString();
        EXPECT_EQ(f[1].keys, QStringLiteral("K:n2\r"));
        EXPECT_EQ(f[2].text(), QStringLiteral("数据导入遇到错误：\rK:\r记录缺少关键字段属性\"K\""));

        EXPECT_EQ(rows(), rowsBefore);
        EXPECT_EQ(fileBytes(), bytesBefore);

        // The import of the same file: the same question, then the first
        // failing record's box, with the records before it written.
        CheckReport imported;
        ASSERT_TRUE(imported.start(CheckReport::Kind::Import, file, afterDelete, nullptr));
        ImportParams p = params(file, afterDelete);
        p.report = &imported;
        sink.answers = {msg::Answer::Yes};
        const ImportOutcome i = runImport(dm, p, progress, sink);
        EXPECT_EQ(i.kind, ImportOutcome::Failed);
        ASSERT_EQ(sink.boxes.size(), 2);
        EXPECT_EQ(sink.boxes[0].text, kGhostQuestion);
        EXPECT_EQ(sink.boxes[1].text, f[0].text());
        ASSERT_TRUE(i.failedRecord.has_value());
        EXPECT_EQ(i.failedRecord->recordNumber, 4);
        EXPECT_EQ(i.written, afterDelete ? 2 : 1);
        ASSERT_EQ(imported.tables().size(), 2u);
        EXPECT_EQ((std::vector<std::int64_t>{imported.tables()[1].added, imported.tables()[1].existing,
                                             imported.tables()[1].failed}),
                  (std::vector<std::int64_t>{1, 1, 1}));
        ASSERT_EQ(imported.firstFailures().size(), 1u);
        EXPECT_EQ(imported.firstFailures()[0].text(), f[0].text());

        // Without the failing records the import writes what the pre-check
        // counted.
        exec("delete from t_item");
        exec("insert into t_item (K, V) values ('a', 'va'), ('b', 'vb')");
        const QString clean = dataFile(tables(false));
        CheckReport cleanReport;
        ASSERT_TRUE(cleanReport.start(CheckReport::Kind::PreCheck, clean, afterDelete, nullptr));
        const ImportOutcome c = runPreCheck(dm, params(clean, afterDelete), progress, sink, cleanReport);
        EXPECT_EQ(c.failed, 0);
        sink.boxes.clear();
        sink.answers = {msg::Answer::Yes, msg::Answer::Yes};
        const ImportOutcome ci = runImport(dm, params(clean, afterDelete), progress, sink);
        EXPECT_EQ(ci.kind, ImportOutcome::Completed);
        EXPECT_EQ(ci.written, c.written);
        EXPECT_EQ(sink.boxes.last().text, QStringLiteral("数据导入完毕，共%1条！").arg(c.written));
        const QStringList expected = afterDelete ? QStringList{"a=va2", "b=vb2", "n1=v1b", "n3=v3"}
                                                 : QStringList{"a=va", "b=vb", "n1=v1", "n3=v3"};
        EXPECT_EQ(column("select K || '=' || V from t_item order by K"), expected);
        // Restore the file with failures for the next policy.
        dataFile(tables(true));
    }
}

// A check that stops the import stops the pre-check with the same box.
TEST_P(PreCheck, StopsWithTheImportsBoxWhenTheManifestIsMissing) {
    const QString file = fixture::writeText(dir.filePath("d.xml"), "<SCHEMA CRCFile=\"none.xml\"><T/></SCHEMA>");
    CheckReport report;
    ASSERT_TRUE(report.start(CheckReport::Kind::PreCheck, file, false, nullptr));
    const ImportOutcome o = runPreCheck(dm, params(file, false), progress, sink, report);
    EXPECT_EQ(o.kind, ImportOutcome::Stopped);
    ASSERT_EQ(sink.boxes.size(), 1);
    EXPECT_EQ(sink.boxes[0].text, QStringLiteral("找不到校验文件：\r") + dir.filePath("none.xml"));
    EXPECT_EQ(o.failureText, sink.boxes[0].text);
}

// The saved report: UTF-8 with a byte order mark, CRLF rows, quoted fields,
// every failure in the file though the window keeps only the first ones.
TEST_P(PreCheck, SavedReportReadsBackAsUtf8Csv) {
    const QString file = dataFile(tables(true));
    CheckReport report(2);
    ASSERT_TRUE(report.start(CheckReport::Kind::PreCheck, file, false, nullptr));
    report.finish(runPreCheck(dm, params(file, false), progress, sink, report));
    EXPECT_EQ(report.firstFailures().size(), 2u);
    EXPECT_EQ(report.failureCount(), 3);

    const QString path = dir.filePath(QStringLiteral("报告.csv"));
    QString error;
    ASSERT_TRUE(report.saveCsv(path, &error)) << error.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QString text = QString::fromUtf8(bytes.mid(3));
    EXPECT_EQ(text.toUtf8(), bytes.mid(3)); // valid UTF-8
    QString problem;
    const std::vector<QStringList> csv = parseCsv(text, &problem);
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();

    const QString item = db.catalogueName(QStringLiteral("t_item"));
    ASSERT_EQ(csv.size(), 15u);
    EXPECT_EQ(csv[0], (QStringList{"报告", "导入预检"}));
    EXPECT_EQ(csv[1], (QStringList{"数据文件", file}));
    EXPECT_EQ(csv[2], (QStringList{"处理方式", "放弃导入"}));
    EXPECT_EQ(csv[3], (QStringList{"结果", "预检完成：共11条记录，新增2条，已存在3条（将放弃导入），失败3条"}));
    EXPECT_EQ(csv[4], QStringList{""});
    EXPECT_EQ(csv[5], (QStringList{"表名", "本地表", "文件中记录", "新增", "已存在（放弃导入）", "失败", "说明"}));
    QString ghostQuestion = kGhostQuestion;
    ghostQuestion.replace(QLatin1Char('\r'), QStringLiteral("\r\n")); // a line break inside a field
    EXPECT_EQ(csv[6], (QStringList{"GHOST", "", "1", "0", "0", "0", ghostQuestion}));
    EXPECT_EQ(csv[7], (QStringList{"ITEM", item, "8", "2", "3", "3", ""}));
    EXPECT_EQ(csv[8], (QStringList{"LOST", "t_lost", "2", "0", "0", "0", kLostQuestion}));
    EXPECT_EQ(csv[9], (QStringList{"合计", "", "11", "2", "3", "3", ""}));
    EXPECT_EQ(csv[10], QStringList{""});
    EXPECT_EQ(csv[11], (QStringList{"表名", "本地表", "记录序号", "结果", "关键字", "原因"}));
    EXPECT_EQ(csv[12].mid(0, 5), (QStringList{"ITEM", item, "4", "失败", "K:x,\"q\""}));
    EXPECT_EQ(csv[13].mid(0, 5), (QStringList{"ITEM", item, "5", "失败", "K:n2"}));
    EXPECT_EQ(csv[14], (QStringList{"ITEM", item, "7", "失败", "K:", "记录缺少关键字段属性\"K\""}));

    // A folder that does not exist: the operator's text, nothing written.
    EXPECT_FALSE(report.saveCsv(dir.filePath(QStringLiteral("no/such/r.csv")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("文件夹不存在"))) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, PreCheck, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "QtSql" : "Native"; });

} // namespace
