// The import run against a real SQLite database, through the native
// statements and through QtSql (the PostgreSQL path), without a screen.
#include "ImportEngine.h"
#include "EngineFixture.h"

#include "DataFileReader.h"

#include <QDir>
#include <QThread>
#include <libxml/parserInternals.h>

namespace {

using namespace quorin::import;
using fixture::Attrs;
using fixture::itemEntry;
using fixture::table;

// Every failure box starts with this prefix and a line break. Tests then check the record's key
// text that follows it.
const QString kError = QStringLiteral("数据导入遇到错误：\r");
// This is the closing box of a completed run, where n is the number of records written. For
// example, closing(2) is the text for two records.
QString closing(int n) { return QStringLiteral("数据导入完毕，共%1条！").arg(n); }

// The parameter chooses the statement path: false runs the engine's native statements, and true
// runs it through QtSql.
class Engine : public fixture::EngineBase, public ::testing::TestWithParam<bool> {
protected:
    // Runs one import over the loaded mapping with the given policy, recording boxes in sink.
    // Progress defaults to the fixture's own object. Whatever the outcome, every run must leave
    // the import enabled again.
    ImportOutcome run(bool afterDelete, const QString& file, NullImportProgress* with = nullptr) {
        NullImportProgress& p = with ? *with : progress;
        // afterDelete picks the policy, and the test parameter, as the last field, picks the
        // statement path.
        const ImportOutcome o = runImport(dm, {file, &style, afterDelete, GetParam()}, p, sink);
        EXPECT_TRUE(p.importEnabled);
        return o;
    }
    // Returns the text of the last box shown, or an empty string when none was shown.
    QString lastText() const { return sink.boxes.isEmpty() ? QString() : sink.boxes.last().text; }
    // Lists one t_item column in rowid order, so a test sees both the values and the order in
    // which rows were written.
    QStringList items(const char* col = "K") {
        return column(QStringLiteral("select %1 from t_item order by rowid").arg(QLatin1String(col)));
    }

    msg::RecordingSink sink;
    NullImportProgress progress;
};

// The table element is renamed to Records and has no table name. The run fails with the general
// error under the notice title, and no row is written.
TEST_P(Engine, ExportToolFileEndsWithTheGeneralErrorAndWritesNothing) {
    loadStyle(itemEntry());
    sampledata::ServerTable records = table(std::nullopt, {{{"K", "a"}, {"V", "x"}}});
    records.elementName = "Records";
    const ImportOutcome o = run(false, dataFile({records}));
    EXPECT_EQ(o.kind, ImportOutcome::Failed);
    EXPECT_TRUE(lastText().startsWith(kError)) << lastText().toStdString();
    // failureText carries the same text as the box, for callers that keep it.
    EXPECT_EQ(o.failureText, lastText());
    EXPECT_EQ(sink.boxes.last().title, QStringLiteral("系统提示："));
    EXPECT_TRUE(items().isEmpty());
}

// Under the give-up policy the second run finds both keys already present and gives up each
// record. Its closing count is 0, and the table still holds exactly a and b.
TEST_P(Engine, GiveUpPolicyWritesNothingTheSecondTime) {
    loadStyle(itemEntry());
    const QString file = dataFile({table("ITEM", {{{"K", "a"}, {"V", "1"}}, {{"K", "b"}, {"V", "2"}}})});
    run(false, file);
    EXPECT_EQ(lastText(), closing(2));
    EXPECT_EQ(sink.boxes.last().icon, msg::Icon::Information);
    const ImportOutcome o = run(false, file);
    EXPECT_EQ(o.kind, ImportOutcome::Completed);
    EXPECT_TRUE(o.failureText.isEmpty());
    EXPECT_EQ(lastText(), closing(0));
    EXPECT_EQ(items(), (QStringList{"a", "b"}));
}

// Two rows share key a. Delete-then-import replaces only the first one found (old1), so a ends
// with new and old2, and c is untouched. " new " is stored trimmed.
TEST_P(Engine, DeleteThenImportReplacesOneOfTwoMatchingRows) {
    loadStyle(itemEntry());
    exec("insert into t_item(K, V) values ('a', 'old1'), ('a', 'old2'), ('c', 'other')");
    run(true, dataFile({table("item", {{{"K", "a"}, {"V", " new "}}})})); // server names ignore case
    EXPECT_EQ(lastText(), closing(1));
    EXPECT_EQ(column("select V from t_item where K = 'a' order by V"), (QStringList{"new", "old2"}));
    EXPECT_EQ(column("select V from t_item where K = 'c'"), QStringList{"other"});
}

// An entry without key fields takes its local table as a whole, decided at
// the table's first record in the run (the file's two CODE elements are one
// table): give up every record of a table that held rows, or delete its rows
// once and write every record.
TEST_P(Engine, EntryWithoutKeysTakesItsTableAsAWhole) {
    // T_CODE's entry has fields but an empty LocalKeyField, so it has no keys.
    exec("create table t_code (K text, N integer)");
    loadStyle(itemEntry() + "<Table LocalTable=\"T_CODE\" ServerTable=\"CODE\"><Fields>"
                            "<Field LocalField=\"K\" ServerField=\"K\"/></Fields><LocalKeyField/></Table>");
    const QString file = dataFile(
        {table("CODE", {{{"K", "a"}}, {{"K", "b"}}}), table("ITEM", {{{"K", "i"}}}), table("CODE", {{{"K", "c"}}})});
    struct Case {
        const char* name;
        bool afterDelete, filled;
        int first, again; // closing counts of two runs
        QStringList codes;
    };
    // Filled give-up case: the first run writes ITEM's i (1) and gives up all three codes because
    // t_code held x and y, so the count is 1; the second run writes 0. Empty give-up case: 3 codes
    // + 1 item = 4 first, then 0. Delete-then-import: 4 each time, because t_code is emptied once
    // per run and i is replaced. The second CODE element does not delete a and b again.
    const Case cases[] = {
        {"give up, empty table", false, false, 4, 0, {"a", "b", "c"}},
        {"give up, filled table", false, true, 1, 0, {"x", "y"}},
        {"delete then import, empty table", true, false, 4, 4, {"a", "b", "c"}},
        {"delete then import, filled table", true, true, 4, 4, {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both tables are emptied before each case, so the cases do not depend on one another.
        exec("delete from t_item");
        exec("delete from t_code");
        if (c.filled)
            exec("insert into t_code (K) values ('x'), ('y')");
        EXPECT_EQ(run(c.afterDelete, file).kind, ImportOutcome::Completed);
        EXPECT_EQ(lastText(), closing(c.first));
        EXPECT_EQ(column("select K from t_code order by K"), c.codes);
        EXPECT_EQ(run(c.afterDelete, file).kind, ImportOutcome::Completed);
        EXPECT_EQ(lastText(), closing(c.again));
        EXPECT_EQ(column("select K from t_code order by K"), c.codes);
        EXPECT_EQ(items(), QStringList{"i"});
    }
}

// Lets time pass at the start of each table, so that the run settles
// (commits and lets the window breathe) after the table's first record.
struct SlowTableStarts : NullImportProgress {
    // Sleeps 300 ms only when a table gauge starts at position 0 with records to come. The time
    // that passes before the table's next record lets the run settle inside that table.
    void setTableGauge(std::int64_t maximum, std::int64_t position) override {
        NullImportProgress::setTableGauge(maximum, position);
        if (position == 0 && maximum > 0)
            QThread::msleep(300);
    }
    // Records the current table's size each time the run breathes past the table's first position.
    // The base class version is not called.
    void processEvents() override {
        if (tablePos > 0)
            breathsInTables << tableMax;
    }
    QList<std::int64_t> breathsInTables; // size of the table at each
};

// Under the delete-then-import policy a keyless table is replaced in one
// transaction: a failure part-way, after the window has breathed with its
// first records written, leaves the table's old rows, and the table before
// it stays imported.
TEST_P(Engine, EntryWithoutKeysKeepsItsOldRowsWhenItsImportFails) {
    // ITEM comes first, then CODE. In CODE, a and b are written after the delete, and c fails to
    // convert N abc. Breathing inside the three-record CODE table shows that writes had already
    // started, yet the old rows survive. written is 1, because only ITEM's record counts.
    exec("create table t_code (K text, N integer)");
    exec("insert into t_code (K, N) values ('x', 1), ('y', 2)");
    loadStyle(itemEntry() + "<Table LocalTable=\"t_code\" ServerTable=\"CODE\"><Fields>"
                            "<Field LocalField=\"K\" ServerField=\"K\"/><Field LocalField=\"N\" ServerField=\"N\"/>"
                            "</Fields><LocalKeyField/></Table>");
    const QString file =
        dataFile({table("ITEM", {{{"K", "i"}}}),
                  table("CODE", {{{"K", "a"}, {"N", "1"}}, {{"K", "b"}, {"N", "2"}}, {{"K", "c"}, {"N", "abc"}}})});
    SlowTableStarts slow;
    const ImportOutcome o = run(true, file, &slow);
    EXPECT_EQ(o.kind, ImportOutcome::Failed);
    EXPECT_TRUE(lastText().startsWith(kError)) << lastText().toStdString();
    EXPECT_TRUE(lastText().contains(QStringLiteral("abc"))) << lastText().toStdString();
    EXPECT_TRUE(slow.breathsInTables.contains(3)); // the window breathed inside the CODE table
    EXPECT_EQ(o.written, 1);
    // K || N gives x1 and y2 only if the original rows survived, with their old N values.
    EXPECT_EQ(column("select K || N from t_code order by K"), (QStringList{"x1", "y2"}));
    EXPECT_EQ(items(), QStringList{"i"});
}

// A text key with blanks and control characters at its ends finds the row
// its record wrote (the written value is trimmed): the same record imported
// three times leaves one row under either policy, with a primary key on the
// key column and without one.
TEST_P(Engine, PaddedTextKeyFindsTheRowItsRecordWrote) {
    // t_pk puts a primary key on K. If a record failed to match its own row there, a second insert
    // would be refused and the run would fail instead of completing.
    exec("create table t_pk (K text primary key, N integer, B boolean, V text, R real)");
    const QString file = dataFile({table("ITEM", {{{"K", "  A1\t \r\n"}, {"V", " v "}}})});
    for (const char* t : {"t_item", "t_pk"}) {
        for (const bool afterDelete : {false, true}) {
            SCOPED_TRACE(std::string(t) + (afterDelete ? ", delete then import" : ", give up"));
            exec(QStringLiteral("delete from %1").arg(QLatin1String(t)));
            // The style is reset before each load, so each pass loads its mapping into an empty
            // style.
            style = TImportStyle{};
            loadStyle(itemEntry("ITEM", "0", "K", t));
            // The same file and key are imported three times.
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(run(afterDelete, file).kind, ImportOutcome::Completed) << lastText().toStdString();
                // Give-up writes only on the first run (1, 0, 0); delete-then-import replaces the
                // row each time (1, 1, 1).
                EXPECT_EQ(lastText(), closing(i == 0 || afterDelete ? 1 : 0));
            }
            // One row remains, holding A1 with its blanks, tab and line end trimmed, and v trimmed
            // likewise.
            EXPECT_EQ(column(QStringLiteral("select K || '|' || V from %1").arg(QLatin1String(t))),
                      QStringList{"A1|v"});
        }
    }
}

// Record a has no N, B or V. Text columns get an empty string rather than NULL, while the number
// and Boolean columns get NULL. " 12 " is read as 12, and a V of a lone tab trims to empty.
TEST_P(Engine, MissingColumnAttributeWritesEmptyAndNullForNumbers) {
    loadStyle(itemEntry());
    run(false, dataFile({table("ITEM", {{{"K", "a"}}, {{"K", "b"}, {"N", " 12 "}, {"V", "\t"}}})}));
    EXPECT_EQ(lastText(), closing(2));
    EXPECT_EQ(items("N"), (QStringList{"<null>", "12"}));
    EXPECT_EQ(items("B"), (QStringList{"<null>", "<null>"}));
    // Zero for both rows shows that V is never NULL, even where the attribute was absent.
    EXPECT_EQ(items("Case When V Is Null Then 1 Else 0 End"), (QStringList{"0", "0"}));
    EXPECT_EQ(items("length(V)"), (QStringList{"0", "0"}));
}

// The second record lacks key K. The message names the key with an empty value, then a line break.
// Only a is kept, because the third record is never reached.
TEST_P(Engine, MissingKeyAttributeEndsTheRunNamingTheKeyFields) {
    loadStyle(itemEntry());
    const ImportOutcome o = run(false, dataFile({table("ITEM", {{{"K", "a"}}, {{"V", "no key"}}, {{"K", "c"}}})}));
    EXPECT_EQ(o.kind, ImportOutcome::Failed);
    EXPECT_TRUE(lastText().startsWith(kError + QStringLiteral("K:\r"))) << lastText().toStdString();
    // The box holds more than the key text; the error detail follows it.
    EXPECT_GT(lastText().size(), (kError + QStringLiteral("K:\r")).size());
    EXPECT_EQ(items(), QStringList{"a"});
}

// The keys contain quotes, statement fragments and double quotes. The first run writes four rows,
// the second finds each key's own row and writes none, and the stored values equal the input. The
// keys therefore travel as bound values, not as statement text.
TEST_P(Engine, KeyValuesWithQuotesOrSqlAreStoredVerbatimAndHarmNothing) {
    loadStyle(itemEntry());
    const std::vector<std::string> keys = {"O'Brien", "x'); DROP TABLE t_item; --", "' Or '1'='1", "\"K\""};
    std::vector<Attrs> records;
    for (const auto& k : keys)
        records.push_back({{"K", k}});
    const QString file = dataFile({table("ITEM", records)});
    run(false, file);
    EXPECT_EQ(lastText(), closing(4));
    run(false, file); // each key finds exactly its own row
    EXPECT_EQ(lastText(), closing(0));
    QStringList expected;
    for (const auto& k : keys)
        expected << QString::fromStdString(k);
    EXPECT_EQ(items(), expected);
}

// Key code 1 is a number. "1 Or 1=1" is not a number, so the run fails at the key. Even under
// delete-then-import, both existing rows stay.
TEST_P(Engine, NumberKeyWithSqlInItIsRefusedAndChangesNothing) {
    loadStyle(itemEntry("ITEM", "1", "N"));
    exec("insert into t_item(K, N) values ('keep1', 1), ('keep2', 2)");
    const ImportOutcome o = run(true, dataFile({table("ITEM", {{{"N", "1 Or 1=1"}, {"K", "x"}}})}));
    EXPECT_EQ(o.kind, ImportOutcome::Failed);
    EXPECT_TRUE(lastText().startsWith(kError + QStringLiteral("N:1 Or 1=1\r")));
    EXPECT_EQ(items(), (QStringList{"keep1", "keep2"}));
}

// True and -1 both read as true, so "dup" finds t's row. "maybe" is no Boolean, so the run fails
// with the key text B:maybe.
TEST_P(Engine, BooleanKeyThatIsNoBooleanEndsTheRun) {
    loadStyle(itemEntry("ITEM", "2", "B"));
    const ImportOutcome o = run(
        false, dataFile({table(
                   "ITEM", {{{"B", "True"}, {"K", "t"}}, {{"B", "-1"}, {"K", "dup"}}, {{"B", "maybe"}, {"K", "m"}}})}));
    EXPECT_EQ(o.kind, ImportOutcome::Failed);
    EXPECT_TRUE(lastText().startsWith(kError + QStringLiteral("B:maybe\r"))) << lastText().toStdString();
    EXPECT_EQ(items(), QStringList{"t"}); // -1 is true too, so "dup" was given up
}

// NOPE has no mapping entry, and GONE maps to t_gone, which does not exist; answering yes to both
// questions skips their records. The whole-file gauge still reaches its maximum, 2 + 3 + 1 = 6,
// with skipped records counted as done.
TEST_P(Engine, SkipQuestionsAdvanceTheWholeFileGauge) {
    loadStyle(itemEntry() + itemEntry("GONE", "0", "K", "t_gone"));
    const QString file =
        dataFile({table("ITEM", {{{"K", "a"}}, {{"K", "b"}}}),
                  table("NOPE", {{{"K", "x"}}, {{"K", "y"}}, {{"K", "z"}}}), table("GONE", {{{"K", "q"}}})});
    // There is one prepared answer for each skip question; the closing box needs none.
    sink.answers = {msg::Answer::Yes, msg::Answer::Yes};
    EXPECT_EQ(run(false, file).kind, ImportOutcome::Completed);
    // The run shows two questions and then the closing box, which counts only the two ITEM records
    // written.
    ASSERT_EQ(sink.boxes.size(), 3);
    EXPECT_EQ(sink.boxes[0].text, QStringLiteral("要导入的服务端表NOPE没有本地映射表！\r是否继续导入？"));
    EXPECT_EQ(sink.boxes[0].title, QStringLiteral("系统询问："));
    EXPECT_EQ(sink.boxes[0].icon, msg::Icon::Question);
    EXPECT_EQ(sink.boxes[0].buttons, msg::Buttons::YesNo);
    EXPECT_EQ(sink.boxes[1].text, QStringLiteral("服务端表GONE的映射本地表t_gone不存在！是否继续导入？"));
    EXPECT_EQ(sink.boxes[1].icon, msg::Icon::Warning);
    EXPECT_EQ(sink.boxes[2].text, closing(2));
    EXPECT_EQ(progress.fileMax, 6);
    EXPECT_EQ(progress.filePos, 6);
}

// Answering no at NOPE stops the run. a is kept, the third element's b is never reached, and the
// Stopped outcome brings no closing box and no failure text.
TEST_P(Engine, AnsweringNoKeepsWhatWasImportedAndShowsNoClosingMessage) {
    loadStyle(itemEntry());
    const QString file =
        dataFile({table("ITEM", {{{"K", "a"}}}), table("NOPE", {{{"K", "x"}}}), table("ITEM", {{{"K", "b"}}})});
    sink.answers = {msg::Answer::No};
    const ImportOutcome o = run(false, file);
    EXPECT_EQ(o.kind, ImportOutcome::Stopped);
    EXPECT_TRUE(o.failureText.isEmpty());
    EXPECT_EQ(sink.boxes.size(), 1);
    EXPECT_EQ(items(), QStringList{"a"});
}

// b is written, then a's replacement fails on N abc. The old a keeps V old, and b stays written.
// items() lists a first because the old a has the lower rowid.
TEST_P(Engine, FailedReplacementKeepsTheOldRowAndEarlierRecords) {
    loadStyle(itemEntry());
    exec("insert into t_item(K, V) values ('a', 'old')");
    const ImportOutcome o =
        run(true, dataFile({table("ITEM", {{{"K", "b"}, {"N", "1"}}, {{"K", "a"}, {"N", "abc"}, {"V", "new"}}})}));
    EXPECT_EQ(o.kind, ImportOutcome::Failed);
    EXPECT_TRUE(lastText().startsWith(kError + QStringLiteral("K:a\r")));
    EXPECT_EQ(column("select V from t_item where K = 'a'"), QStringList{"old"});
    EXPECT_EQ(items(), (QStringList{"a", "b"}));
}

// The second field's local name holds a quote and a statement. No such column exists in t_item, so
// the run fails with the field-not-found error, and the existing row keeps its V.
TEST_P(Engine, UnknownLocalColumnIsTheFieldNotFoundError) {
    loadStyle("<Table LocalTable=\"t_item\" ServerTable=\"ITEM\"><Fields><Field LocalField=\"K\" ServerField=\"K\"/>"
              "<Field LocalField=\"K&quot;; drop table t_item; --\" ServerField=\"V\"/></Fields>"
              "<LocalKeyField><Field FieldName=\"K\" FieldType=\"0\">K</Field></LocalKeyField></Table>");
    exec("insert into t_item(K, V) values ('a', 'old')");
    EXPECT_EQ(run(true, dataFile({table("ITEM", {{{"K", "a"}, {"V", "x"}}})})).kind, ImportOutcome::Failed);
    EXPECT_TRUE(lastText().contains(QStringLiteral("找不到字段"))) << lastText().toStdString();
    EXPECT_EQ(items("V"), QStringList{"old"});
}

// The receipt table's name fill-in.
class ReceiptEngine : public Engine {
protected:
    // Builds the code tables, one taxpayer row and one receipt row whose six name columns hold
    // "stale". A test can then tell the names the fill-in wrote from old ones.
    void SetUp() override {
        db.build([](sqlite3* raw) {
            sampledata::fillCodeTables(raw);
            sampledata::insertRow(raw, "VTKD_DJ_SWDJZB", sampledata::sampleTaxpayer());
            sampledata::Row old = sampledata::sampleReceipt();
            for (const char* name : {"SZMC", "NSRMC", "ADDR", "JJXZ", "ZSJGMC", "SMMC"})
                old.set(name, "stale");
            sampledata::insertRow(raw, "VTKD_KJBGB", old);
        });
    }
    // Maps SB_KJBGB onto vtkd_kjbgb through lower-cased local fields, keyed by SBH, QYNM and XH,
    // each with code 1. withCzrq false leaves CZRQ out of the fields.
    static QByteArray receiptEntry(bool withCzrq) {
        QByteArray fields;
        for (const char* c : {"SBH", "QYNM", "XH", "CZRQ", "NSRSBH", "SZBM", "ZSPMBM", "JJXZBM", "ZSJGBM"})
            if (withCzrq || QByteArray(c) != "CZRQ")
                fields += "<Field LocalField=\"" + QByteArray(c).toLower() + "\" ServerField=\"" + c + "\"/>";
        return "<Table LocalTable=\"vtkd_kjbgb\" ServerTable=\"SB_KJBGB\"><Fields>" + fields +
               "</Fields><LocalKeyField><Field FieldName=\"SBH\" FieldType=\"1\">SBH</Field>"
               "<Field FieldName=\"QYNM\" FieldType=\"1\">QYNM</Field><Field FieldName=\"XH\" FieldType=\"1\">XH</Field>"
               "</LocalKeyField></Table>";
    }
    // Builds one receipt record in which only XH varies, so receipt("1") has the key of the stale
    // row built in SetUp.
    static Attrs receipt(const char* xh) {
        return {{"SBH", "240000001"},
                {"QYNM", "100001"},
                {"XH", xh},
                {"CZRQ", "20240215"},
                {"NSRSBH", "330106MA2B3C4D5E6F"},
                {"SZBM", "101000000"},
                {"ZSPMBM", "101000001"},
                {"JJXZBM", "170"},
                {"ZSJGBM", "13301060000"}};
    }
    // The names the fill-in gives a receipt of receipt().
    QString named() {
        // Joins the code tables and the taxpayer row for receipt()'s codes, giving the six names
        // in the order names() lists them. Exactly one row is expected.
        const QStringList n = column(
            "select sz.ZSPM || '|' || nsr.QYMC || '|' || nsr.ADDR || '|' || j.JJXZ || '|' || s.MC || '|' || pm.ZSPM "
            "from VTKD_BM_ZSPM sz, VTKD_DJ_SWDJZB nsr, VTKD_BM_JJXZ j, VTKD_BM_SWJG s, VTKD_BM_ZSPM pm "
            "where sz.ZSPMBM = 101000000 and nsr.NSRSBH = '330106MA2B3C4D5E6F' and j.JJXZBM = 170 "
            "and s.BM = 13301060000 and pm.ZSPMBM = 101000001");
        EXPECT_EQ(n.size(), 1);
        return n.value(0);
    }
    // Gives the six name columns of each receipt row with this XH, with - standing for NULL.
    QStringList names(int xh) {
        return column(QStringLiteral("select coalesce(SZMC,'-') || '|' || coalesce(NSRMC,'-') || '|' || "
                                     "coalesce(ADDR,'-') || '|' || coalesce(JJXZ,'-') || '|' || coalesce(ZSJGMC,'-') "
                                     "|| '|' || coalesce(SMMC,'-') from VTKD_KJBGB where XH = %1")
                          .arg(xh));
    }
};

// XH 1 replaces the stale row and gets all six names. XH 2 is a new row, so all its names stay
// NULL.
TEST_P(ReceiptEngine, ReplacedRowGetsItsNamesAndANewRowDoesNot) {
    loadStyle(receiptEntry(true));
    run(true, dataFile({table("SB_KJBGB", {receipt("1"), receipt("2")})}));
    EXPECT_EQ(lastText(), closing(2));
    const QStringList expected =
        column("select sz.ZSPM || '|' || nsr.QYMC || '|' || nsr.ADDR || '|' || j.JJXZ || '|' || s.MC || '|' || pm.ZSPM "
               "from VTKD_BM_ZSPM sz, VTKD_DJ_SWDJZB nsr, VTKD_BM_JJXZ j, VTKD_BM_SWJG s, VTKD_BM_ZSPM pm "
               "where sz.ZSPMBM = 101000000 and nsr.NSRSBH = '330106MA2B3C4D5E6F' and j.JJXZBM = 170 "
               "and s.BM = 13301060000 and pm.ZSPMBM = 101000001");
    ASSERT_EQ(expected.size(), 1);
    EXPECT_EQ(names(1), expected);
    EXPECT_EQ(names(2), QStringList{"-|-|-|-|-|-"});
}

// With CZRQ missing from the fields, the run fails naming the three key values. The old row keeps
// both its date and its stale name.
TEST_P(ReceiptEngine, FillInWithoutTheDateColumnFailsAndKeepsTheOldRow) {
    loadStyle(receiptEntry(false));
    EXPECT_EQ(run(true, dataFile({table("SB_KJBGB", {receipt("1")})})).kind, ImportOutcome::Failed);
    EXPECT_TRUE(lastText().startsWith(kError + QStringLiteral("SBH:240000001\rQYNM:100001\rXH:1\r")));
    EXPECT_EQ(column("select CZRQ || SZMC from VTKD_KJBGB"), QStringList{"20240215stale"});
}

// A replacement takes the rowid that deleting the old row first gives the
// new one (max + 1 after the delete), whichever way the engine goes about it.
TEST_P(Engine, ReplacedRowTakesTheRowidOfDeletingFirst) {
    if (db.isPostgres())
        GTEST_SKIP() << "identity columns never reuse a number";
    struct Case {
        const char* name;
        const char* setup;
        const char* replaced;
        QStringList rows; // rowid:K:V in rowid order
    };
    // Middle row: b (2) is deleted, the maximum is then 3, so the new b gets 4. Last row: c (3) is
    // deleted, the maximum drops to 2, so the new c takes 3 again. With a gap: x (3) was deleted
    // earlier and c was 4; after c is deleted the maximum is 2, so the new c gets 3.
    const Case cases[] = {
        {"middle row",
         "insert into t_item(K, V) values ('a', 'old'), ('b', 'old'), ('c', 'old')",
         "b",
         {"1:a:old", "3:c:old", "4:b:new"}},
        {"last row",
         "insert into t_item(K, V) values ('a', 'old'), ('b', 'old'), ('c', 'old')",
         "c",
         {"1:a:old", "2:b:old", "3:c:new"}},
        {"last row after a gap",
         "insert into t_item(K, V) values ('a', 'old'), ('b', 'old'), ('x', 'old'), ('c', 'old')",
         "c",
         {"1:a:old", "2:b:old", "3:c:new"}},
    };
    loadStyle(itemEntry());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is recreated for each case, so its rowids start again at 1.
        exec("drop table t_item");
        exec(fixture::kItemTable);
        exec(c.setup);
        exec("delete from t_item where K = 'x'");
        run(true, dataFile({table("ITEM", {{{"K", c.replaced}, {"V", "new"}}})}));
        EXPECT_EQ(lastText(), closing(1));
        EXPECT_EQ(column("select rowid || ':' || K || ':' || V from t_item order by rowid"), c.rows);
    }
}

// Where inserting the new row before deleting the old one could be told
// apart from deleting first (a unique index, triggers, an AUTOINCREMENT
// sequence), the replacement deletes first.
TEST_P(Engine, ReplacementDeletesFirstWhereTheTableCouldTell) {
    if (db.isPostgres())
        GTEST_SKIP() << "SQLite catalogue";
    struct Case {
        const char* name;
        const char* table;
        QStringList setup;
        const char* query;
        QStringList expected;
    };
    // Unique index: the replaced a ends after b. Triggers: the log must read delete, then insert.
    // AUTOINCREMENT: ids 1 and 2 exist, and the new a gets 3, not the 2 its delete freed.
    const Case cases[] = {
        {"unique index on the key",
         "t_item",
         {"create unique index ux_item on t_item (K)"},
         "select K || ':' || V from t_item order by rowid",
         {"b:old", "a:new"}},
        {"triggers",
         "t_item",
         {"create table t_log (e text)",
          "create trigger t_item_del after delete on t_item begin insert into t_log values ('delete ' || old.V); end",
          "create trigger t_item_ins after insert on t_item begin insert into t_log values ('insert ' || new.V); end"},
         "select e from t_log order by rowid",
         {"delete old", "insert new"}},
        {"AUTOINCREMENT",
         "t_seq",
         {"create table t_seq (id integer primary key autoincrement, K text, N integer, B boolean, V text, R real)"},
         "select id || ':' || K || ':' || V from t_seq order by id",
         {"1:b:old", "3:a:new"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three tables are dropped, so each case starts from a fresh t_item plus its own
        // setup.
        for (const char* t : {"t_item", "t_seq", "t_log"})
            exec(QStringLiteral("drop table if exists %1").arg(QLatin1String(t)));
        exec(fixture::kItemTable);
        for (const QString& s : c.setup)
            exec(s);
        exec(QStringLiteral("insert into %1 (K, V) values ('b', 'old'), ('a', 'old')").arg(QLatin1String(c.table)));
        // The trigger case clears the log of the two setup inserts, so only the replacement's own
        // events are compared.
        if (QLatin1String(c.name) == QLatin1String("triggers"))
            exec("delete from t_log");
        style = TImportStyle{};
        loadStyle(itemEntry("ITEM", "0", "K", c.table));
        run(true, dataFile({table("ITEM", {{{"K", "a"}, {"V", "new"}}})}));
        EXPECT_EQ(lastText(), closing(1));
        EXPECT_EQ(column(QString::fromLatin1(c.query)), c.expected);
    }
}

// Several replacements in one transaction: two old rows sharing a key (both
// named, as the fill-in matches by key), a code-table miss (no names), a key
// replaced twice in a row, a new row (no names).
TEST_P(ReceiptEngine, ReplacementsOfOneTransactionGetTheNamesOneByOneWouldGive) {
    // The receipt table then holds two XH 1 rows (SetUp's and this one) and one row each for XH 2
    // and 3, all stale.
    sampledata::Row old = sampledata::sampleReceipt();
    for (const char* name : {"SZMC", "NSRMC", "ADDR", "JJXZ", "ZSJGMC", "SMMC"})
        old.set(name, "stale");
    db.insertRow("VTKD_KJBGB", old); // a second row with key XH 1
    // set returns the row, so each insert reuses the stale row with only XH changed.
    db.insertRow("VTKD_KJBGB", old.set("XH", 2));
    db.insertRow("VTKD_KJBGB", old.set("XH", 3));
    loadStyle(receiptEntry(true));
    Attrs miss = receipt("2");
    // Record 2's JJXZBM becomes 999, which has no code row. That record then gets no names at all,
    // not even the ones that could be found.
    for (auto& a : miss)
        if (a.first == "JJXZBM")
            a.second = "999"; // without a code row
    // Five records: 1 replaces the first XH 1 row, the miss replaces XH 2, 3 comes twice in a row,
    // and 5 is new.
    run(true, dataFile({table("SB_KJBGB", {receipt("1"), miss, receipt("3"), receipt("3"), receipt("5")})}));
    EXPECT_EQ(lastText(), closing(5));
    const QString none = QStringLiteral("-|-|-|-|-|-");
    // Both XH 1 rows get names, including the one not replaced, because the fill-in finds rows by
    // key.
    EXPECT_EQ(names(1), (QStringList{named(), named()}));
    EXPECT_EQ(names(2), QStringList{none});
    EXPECT_EQ(names(3), QStringList{named()});
    EXPECT_EQ(names(5), QStringList{none});
    EXPECT_EQ(column("select XH from VTKD_KJBGB order by RecordId"), (QStringList{"1", "1", "2", "3", "5"}));
    // Taking the starting numbers as 1 to 4: XH 1 (1) becomes 5, XH 2 becomes 6, XH 3 becomes 7
    // and then 7 again (as the last row), and 5 becomes 8. The untouched second XH 1 row keeps 2.
    if (!db.isPostgres()) { // a replaced last row takes its number again, as deleting first gives it
        EXPECT_EQ(column("select RecordId from VTKD_KJBGB order by RecordId"), (QStringList{"2", "5", "6", "7", "8"}));
    }
}

// A new receipt row whose receipt key equals that of a row replaced before
// it (the look-up here goes by SPH) is written after that row's fill-in.
TEST_P(ReceiptEngine, NewRowIsNotNamedByTheFillInOfAnEarlierReplacement) {
    // The entry gains SPH and is keyed by SPH alone. Only two rows remain afterwards, so the first
    // record replaced SetUp's row and the second, also XH 1, was added.
    QByteArray entry = receiptEntry(true);
    entry.replace("<Fields>", "<Fields><Field LocalField=\"SPH\" ServerField=\"SPH\"/>");
    // Everything from LocalKeyField onwards is cut off and replaced by a key on SPH only.
    const qsizetype keys = entry.indexOf("<LocalKeyField>");
    entry = entry.left(keys) +
            "<LocalKeyField><Field FieldName=\"SPH\" FieldType=\"1\">SPH</Field></LocalKeyField></Table>";
    loadStyle(entry);
    Attrs replacing = receipt("1"), added = receipt("1");
    replacing.push_back({"SPH", "1000001"});
    added.push_back({"SPH", "1000002"});
    run(true, dataFile({table("SB_KJBGB", {replacing, added})}));
    EXPECT_EQ(lastText(), closing(2));
    EXPECT_EQ(column("select SPH from VTKD_KJBGB order by RecordId"), (QStringList{"1000001", "1000002"}));
    // Only the replaced row has names. The new row, written after that fill-in, stays unnamed.
    EXPECT_EQ(names(1), (QStringList{named(), QStringLiteral("-|-|-|-|-|-")}));
}

// An error at the second of three records: the first stays replaced and
// named, the second's old row stays as it was, the third is not taken up.
TEST_P(ReceiptEngine, ErrorInATransactionKeepsTheNamedRowsBeforeIt) {
    struct Case {
        const char* name;
        const char* column; // of record 2
        const char* value;
        const char* third; // XH of record 3 (5: a new row)
        QString message;   // part of the error text ("": any)
    };
    // The cases: SZBM abc is refused by the column; a blank CZRQ leaves the fill-in without its
    // date; REFUSED points at a taxpayer whose address the receipt table's check refuses, so
    // record 2 fails in the fill-in; the last case makes record 3 a new row.
    const Case cases[] = {
        {"value the column refuses", "SZBM", "abc", "3", QStringLiteral("abc")},
        {"receipt key missing for the fill-in", "CZRQ", " ", "3", QStringLiteral("名称填充找不到收据的CZRQ值")},
        // The taxpayer's address is one the receipt table refuses: only the
        // fill-in of record 2 fails, the update of several rows with it.
        {"fill-in refused", "NSRSBH", "REFUSED", "3", QString()},
        {"fill-in refused, then a new row", "NSRSBH", "REFUSED", "5", QString()},
    };
    {
        sampledata::Row old = sampledata::sampleReceipt();
        for (const char* name : {"SZMC", "NSRMC", "ADDR", "JJXZ", "ZSJGMC", "SMMC"})
            old.set(name, "stale");
        db.insertRow("VTKD_KJBGB", old.set("XH", 2));
        db.insertRow("VTKD_KJBGB", old.set("XH", 3));
        sampledata::Row refused = sampledata::sampleTaxpayer();
        // This second taxpayer, REFUSED, has the address that the receipt table's check will
        // refuse.
        db.insertRow("VTKD_DJ_SWDJZB", refused.set("NSRSBH", "REFUSED").set("ADDR", "refused"));
        // The check differs by engine. PostgreSQL takes a named table constraint; SQLite cannot
        // add one with ALTER TABLE, so a column carrying the check is added instead.
        exec(db.isPostgres()
                 ? "alter table vtkd_kjbgb add constraint addr_allowed check (addr is distinct from 'refused')"
                 : "alter table VTKD_KJBGB add column ADDR_ALLOWED integer check (ADDR is not 'refused')");
        // This copy of the starting rows is restored before each case, so every case starts from
        // the same table.
        exec("create table receipts_before as select * from VTKD_KJBGB");
    }
    loadStyle(receiptEntry(true));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("delete from VTKD_KJBGB");
        exec("insert into VTKD_KJBGB select * from receipts_before");
        Attrs second = receipt("2");
        for (auto& a : second)
            if (a.first == c.column)
                a.second = c.value;
        const ImportOutcome o = run(true, dataFile({table("SB_KJBGB", {receipt("1"), second, receipt(c.third)})}));
        EXPECT_EQ(o.kind, ImportOutcome::Failed);
        // The error names record 2's key, so record 1 went through and record 3 was never taken
        // up.
        EXPECT_TRUE(lastText().startsWith(kError + QStringLiteral("SBH:240000001\rQYNM:100001\rXH:2\r")))
            << lastText().toStdString();
        EXPECT_TRUE(lastText().contains(c.message)) << lastText().toStdString();
        EXPECT_EQ(names(1), QStringList{named()});
        // Rows 2 and 3 keep their stale names and their original taxpayer. Because the query
        // returns exactly these two rows, no XH 5 row was written.
        EXPECT_EQ(column("select XH || NSRSBH || SZMC from VTKD_KJBGB where XH > 1 order by XH"),
                  (QStringList{"2330106MA2B3C4D5E6Fstale", "3330106MA2B3C4D5E6Fstale"}));
    }
}

// Each engine test runs twice, named Native or QtSql after its parameter.
INSTANTIATE_TEST_SUITE_P(Backends, Engine, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "QtSql" : "Native"; });
INSTANTIATE_TEST_SUITE_P(Backends, ReceiptEngine, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "QtSql" : "Native"; });

// Checks before anything is written.
class EngineChecks : public fixture::EngineBase, public ::testing::Test {
protected:
    // Runs the give-up policy on the native path. These tests cover what stops or shapes a run
    // around reading the file.
    ImportOutcome run(const QString& file) { return runImport(dm, {file, &style, false, false}, progress, sink); }
    msg::RecordingSink sink;
    NullImportProgress progress;
};

// One byte of abc is changed after the manifest was written, so the file no longer matches it. The
// run stops with a box naming the file, and t_item stays empty.
TEST_F(EngineChecks, TamperedDataFileIsRefused) {
    loadStyle(itemEntry());
    const QString file = dataFile({table("ITEM", {{{"K", "abc"}}})});
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    const qsizetype at = bytes.indexOf("abc");
    ASSERT_GE(at, 0);
    // The file is rewritten in place at the same length.
    bytes[at] = 'x';
    f.seek(0);
    f.write(bytes);
    f.close();
    EXPECT_EQ(run(file).kind, ImportOutcome::Stopped);
    EXPECT_EQ(sink.boxes.last().text,
              QStringLiteral("对导入数据的数据校验失败：\r数据导入文件") + file + QStringLiteral("\r可能已被修改！"));
    EXPECT_TRUE(column("select K from t_item").isEmpty());
}

// Each CRCFile value points above the data folder or is an absolute path. A valid manifest sits
// one level up as x, yet every run stops with the manifest-not-found box.
TEST_F(EngineChecks, ManifestOutsideTheDataFolderIsNeverRead) {
    loadStyle(itemEntry());
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    const std::string data = dir.filePath("sub/ServerData.xml").toStdString();
    for (const std::string name : {"../x", "/tmp/x", ".."}) {
        sampledata::writeServerFile(data, {table("ITEM", {{{"K", "a"}}})}, name, "GBK", false);
        sampledata::writeManifest(data, dir.filePath("x").toStdString()); // a valid manifest one level up
        EXPECT_EQ(run(QString::fromStdString(data)).kind, ImportOutcome::Stopped);
        EXPECT_TRUE(sink.boxes.last().text.startsWith(QStringLiteral("找不到校验文件：\r")))
            << sink.boxes.last().text.toStdString();
    }
    EXPECT_TRUE(column("select K from t_item").isEmpty());
}

TEST_F(EngineChecks, ManifestNameWithAnEscapedCharacterIsFound) {
    // The data file carries CRCFile="a&amp;b.xml": the manifest is a&b.xml.
    loadStyle(itemEntry());
    // The manifest name given here contains the ampersand; the data file stores it escaped.
    const QString file = dataFile({table("ITEM", {{{"K", "a"}}})}, "a&b.xml");
    ASSERT_TRUE(QFile::exists(dir.filePath("a&b.xml")));
    EXPECT_EQ(run(file).kind, ImportOutcome::Completed) << sink.boxes.last().text.toStdString();
    EXPECT_EQ(column("select K from t_item"), QStringList{"a"});
}

struct StopCase {
    const char* name;
    QByteArray body;     // data file content; manifest written beside it
    const char* message; // "%1" is the data file path
};

class EngineStops : public EngineChecks, public ::testing::WithParamInterface<StopCase> {};

// Each case writes a broken data file with a manifest of that file beside it, so the outcome turns
// on the file's content. Exactly one warning box is shown, and its text is repeated in
// failureText.
TEST_P(EngineStops, ShowsTheMessageAndWritesNothing) {
    loadStyle(itemEntry());
    const QString file = fixture::writeText(dir.filePath("d.xml"), GetParam().body);
    sampledata::writeManifest(file.toStdString(), dir.filePath("dCRC.xml").toStdString());
    const ImportOutcome o = run(file);
    EXPECT_EQ(o.kind, ImportOutcome::Stopped);
    ASSERT_EQ(sink.boxes.size(), 1);
    EXPECT_EQ(sink.boxes.last().text, QString::fromUtf8(GetParam().message).arg(file));
    EXPECT_EQ(o.failureText, sink.boxes.last().text);
    EXPECT_EQ(sink.boxes.last().icon, msg::Icon::Warning);
    EXPECT_TRUE(column("select K from t_item").isEmpty());
}

// The cases are a T element left open, a root other than SCHEMA, and a SCHEMA with no table
// element.
INSTANTIATE_TEST_SUITE_P(
    DataFile, EngineStops,
    ::testing::Values(StopCase{"NotWellFormed",
                               "<SCHEMA CRCFile=\"dCRC.xml\"><T TableName=\"ITEM\"><R K=\"a\"/></SCHEMA>",
                               "读取文件出错，可能导入的不是正确的数据文件！"},
                      StopCase{"RootNotSchema",
                               "<DATA CRCFile=\"dCRC.xml\"><T TableName=\"ITEM\"><R K=\"a\"/></T></DATA>",
                               "错误数据导入文件：\r%1\r找不到节点\"SCHEMA\""},
                      StopCase{"NoTables", "<SCHEMA CRCFile=\"dCRC.xml\">\n  \n</SCHEMA>",
                               "错误的数据导入文件：\r%1\r找不到服务端Table节点！"}),
    [](const auto& i) { return std::string(i.param.name); });

// The run shows its boxes through the sink it is given, never through the
// one installed for the process.
TEST_F(EngineChecks, BoxesGoToTheSinkTheRunIsGiven) {
    // This sink answers yes to everything and keeps the texts; the fixture's own sink must stay
    // empty.
    struct Collect : msg::MessageSink {
        msg::Answer show(const QString&, const QString& text, msg::Icon, msg::Buttons) override {
            texts << text;
            return msg::Answer::Yes;
        }
        QStringList texts;
    } given;
    loadStyle(itemEntry());
    const QString file = dataFile({table("NOPE", {{{"K", "x"}}}), table("ITEM", {{{"K", "a"}}})});
    const ImportOutcome o = runImport(dm, {file, &style, false, false}, progress, given);
    EXPECT_EQ(o.kind, ImportOutcome::Completed);
    EXPECT_EQ(given.texts, (QStringList{QStringLiteral("要导入的服务端表NOPE没有本地映射表！\r是否继续导入？"),
                                        QStringLiteral("数据导入完毕，共1条！")}));
    EXPECT_TRUE(sink.boxes.isEmpty());
}

// The count the run sets the whole-file gauge to, kept for callers; a file
// that is not well-formed has none.
TEST_F(EngineChecks, TotalRecordCountIsTheWholeFileGaugesMaximum) {
    loadStyle(itemEntry());
    const QString file =
        dataFile({table("ITEM", {{{"K", "a"}}, {{"K", "b"}}}), table("NOPE", {}), table("NOPE", {{{"K", "x"}}})});
    // The count covers every record of every table element, mapped or not, including NOPE's empty
    // one: 2 + 0 + 1 = 3.
    EXPECT_EQ(TotalRecordCount(file), 3);
    sink.answers = {msg::Answer::Yes, msg::Answer::Yes};
    EXPECT_EQ(run(file).kind, ImportOutcome::Completed);
    EXPECT_EQ(progress.fileMax, 3);
    const QString broken = fixture::writeText(dir.filePath("b.xml"), "<SCHEMA><T><R/></SCHEMA>");
    // A file with an unclosed T throws ImportConversionError instead of returning a count.
    EXPECT_THROW(TotalRecordCount(broken), ImportConversionError);
}

// The manifest name resolves against the data file's folder, and the outcome carries the resolved
// path even when the run stops.
TEST_F(EngineChecks, MissingManifestIsNamed) {
    loadStyle(itemEntry());
    const QString file = fixture::writeText(dir.filePath("d.xml"), "<SCHEMA CRCFile=\"none.xml\"><T/></SCHEMA>");
    const ImportOutcome o = run(file);
    EXPECT_EQ(o.kind, ImportOutcome::Stopped);
    EXPECT_EQ(sink.boxes.last().text, QStringLiteral("找不到校验文件：\r") + dir.filePath("none.xml"));
    EXPECT_EQ(o.crcFileName, dir.filePath("none.xml"));
}

// With a bare data file name, the manifest name stays bare and is found from the current folder.
// The previous folder is restored before the checks.
TEST_F(EngineChecks, DataFileWithoutFolderFindsItsManifestByItsBareName) {
    loadStyle(itemEntry());
    dataFile({table("ITEM", {{{"K", "a"}}})});
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const ImportOutcome o = run(QStringLiteral("ServerData.xml"));
    QDir::setCurrent(previous);
    EXPECT_EQ(o.kind, ImportOutcome::Completed);
    EXPECT_EQ(o.crcFileName, QStringLiteral("ServerDataCRC.xml"));
}

// The same value is written under four declarations. The UTF-8 file holds the character itself,
// and the others hold the same two bytes. Every run must store one and the same value.
TEST_F(EngineChecks, EncodingsFollowTheDeclarationAndGb2312IsReadAsGbk) {
    loadStyle(itemEntry());
    struct Enc {
        QByteArray declared, bytes;
    };
    const QByteArray rong = QStringLiteral("镕").toUtf8();
    for (const Enc& e :
         {Enc{"GB2312", "\xE9\x46"}, Enc{"GBK", "\xE9\x46"}, Enc{"UTF-8", rong}, Enc{"GB18030", "\xE9\x46"}}) {
        const QString file = fixture::writeText(dir.filePath("e.xml"),
                                                "<?xml version=\"1.0\" encoding=\"" + e.declared +
                                                    "\"?><SCHEMA CRCFile=\"eCRC.xml\"><T TableName=\"ITEM\"><R K=\"" +
                                                    e.declared + "\" V=\"" + e.bytes + "\"/></T></SCHEMA>");
        sampledata::writeManifest(file.toStdString(), dir.filePath("eCRC.xml").toStdString());
        EXPECT_EQ(run(file).kind, ImportOutcome::Completed) << e.declared.constData();
    }
    EXPECT_EQ(column("select distinct V from t_item"), QStringList{QStringLiteral("镕")});
}

// GBK text read in blocks: a character across a block boundary, after
// another character or after ASCII (the offsets put one there whatever the
// alignment), declarations in other spellings; byte sequences that GBK does
// not have make the file unreadable.
TEST_F(EngineChecks, GbkFilesReadWholeAndRefuseForeignBytes) {
    loadStyle(itemEntry());
    QByteArray longGbk, longUtf8, mixedGbk, mixedUtf8;
    // 40,000 two-byte characters make an 80,000-byte value; 27,000 triples of a and a character
    // make 81,000 bytes.
    for (int i = 0; i < 40000; ++i) {
        longGbk += "\xE9\x46";
        longUtf8 += QStringLiteral("镕").toUtf8();
    }
    for (int i = 0; i < 27000; ++i) {
        mixedGbk += "a\xE9\x46";
        mixedUtf8 += QStringLiteral("a镕").toUtf8();
    }
    struct Case {
        QByteArray declaration, value;
        QString stored; // "" : refused
    };
    // The last three cases are refused: 0x81 followed by a space, a lone 0xFF, and 0x81 at the end
    // of the value.
    const Case cases[] = {
        {"encoding=\"GBK\"", longGbk, QString::fromUtf8(longUtf8)},
        {"encoding='gbk'", "x" + longGbk, QStringLiteral("x") + QString::fromUtf8(longUtf8)},
        {"encoding=\"GBK\"", mixedGbk, QString::fromUtf8(mixedUtf8)},
        {"encoding=\"GBK\"", "x" + mixedGbk, QStringLiteral("x") + QString::fromUtf8(mixedUtf8)},
        {"encoding=\"GBK\"", "xx" + mixedGbk, QStringLiteral("xx") + QString::fromUtf8(mixedUtf8)},
        {"encoding = \"gb2312\"", "\xD6\xD0\xCE\xC4", QStringLiteral("中文")},
        {"encoding=\"GBK\"", "a\x81\x20z", QString()},
        {"encoding=\"GBK\"", "a\xFFz", QString()},
        {"encoding=\"GBK\"", "a\x81", QString()},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declaration.toStdString() + " " + c.value.left(8).toHex().toStdString());
        exec("delete from t_item");
        // Each case gets its own file and manifest name, so nothing read for one case is reused in
        // another.
        const QString name = QStringLiteral("g%1.xml").arg(++n);
        const QString file = fixture::writeText(
            dir.filePath(name), "<?xml version=\"1.0\" " + c.declaration + "?>\n<SCHEMA CRCFile=\"" + name.toLatin1() +
                                    ".crc\"><T TableName=\"ITEM\"><R K=\"k\" V=\"" + c.value + "\"/></T></SCHEMA>\n");
        sampledata::writeManifest(file.toStdString(), (file + ".crc").toStdString());
        const ImportOutcome o = run(file);
        // An empty expected value marks a refused file: the run stops with the read-error box and
        // nothing is written.
        if (c.stored.isEmpty()) {
            EXPECT_EQ(o.kind, ImportOutcome::Stopped);
            EXPECT_EQ(sink.boxes.last().text, QStringLiteral("读取文件出错，可能导入的不是正确的数据文件！"));
            EXPECT_TRUE(column("select V from t_item").isEmpty());
        } else {
            EXPECT_EQ(o.kind, ImportOutcome::Completed);
            EXPECT_EQ(column("select V from t_item"), QStringList{c.stored});
        }
    }
}

// Attribute values come out as the tree parser gives them: references
// resolved (those standing for "&" too), white space in them normalised, in
// a file with a document type and in one without.
TEST_F(EngineChecks, AttributeValuesWithReferencesAreReadAsTheTreeParserReadsThem) {
    // The value uses predefined and numeric references, two of them for the ampersand. Attribute
    // normalisation turns the literal tab and newline into spaces, while the tab reference stays a
    // tab. The table name is written with a character reference and must still match the mapping.
    loadStyle(itemEntry());
    const QByteArray value = "a&amp;b &lt;c&gt; &#38;&#x26; &quot;q&quot; &apos;s&apos; &#20013; x\ty\nz&#9;w";
    const QString expected = QStringLiteral("a&b <c> && \"q\" 's' 中 x y z\tw");
    int n = 0;
    // Each file is run once without a document type declaration and once with one.
    for (const QByteArray& doctype : {QByteArray(), QByteArray("<!DOCTYPE SCHEMA>\n")}) {
        SCOPED_TRACE(doctype.isEmpty() ? "no document type" : "document type");
        exec("delete from t_item");
        const QString name = QStringLiteral("r%1.xml").arg(++n);
        const QString file = fixture::writeText(
            dir.filePath(name), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doctype + "<SCHEMA CRCFile=\"" +
                                    name.toLatin1() + ".crc\"><T TableName=\"IT&#69;M\"><R K=\"k&amp;\" V=\"" + value +
                                    "\"/></T></SCHEMA>\n");
        sampledata::writeManifest(file.toStdString(), (file + ".crc").toStdString());
        EXPECT_EQ(run(file).kind, ImportOutcome::Completed);
        // K's reference resolves too, so K ends in the ampersand.
        EXPECT_EQ(column("select K || '|' || V from t_item"), QStringList{QStringLiteral("k&|") + expected});
    }
}

// A data file whose record values, the second record's V here, cannot be
// read whole: with a document type whose entity expansion passes the bound
// of libxml2's reader, or that refers to an entity of an external document
// type (never loaded); without a document type (read in blocks), a value
// past libxml2's length limit.
QByteArray unreadableValueFile(const QByteArray& doctype, const QByteArray& value, const QByteArray& crcFile) {
    // The file has two records: the first is always readable, and the second carries the value
    // under test.
    return "<?xml version=\"1.0\" encoding=\"GBK\"?>\n" + doctype + "<SCHEMA CRCFile=\"" + crcFile +
           "\"><T TableName=\"ITEM\"><R K=\"first\" V=\"v\"/><R K=\"second\" V=\"" + value + "\"/></T></SCHEMA>\n";
}

// A billion-laughs-like document type: e1 stands for ten times the 100,000
// bytes of e0.
const QByteArray kLaughs = "<!DOCTYPE SCHEMA [\n<!ENTITY e0 \"" + QByteArray(100000, 'x') +
                           "\">\n<!ENTITY e1 \"&e0;&e0;&e0;&e0;&e0;&e0;&e0;&e0;&e0;&e0;\">\n]>\n";

struct ValueCase {
    const char* name;
    QByteArray doctype, value;
    qsizetype readLength;   // of the stored V; -1: the file is unreadable
    QStringList readerSees; // see ReaderTellsTheValuesItCannotGiveWhole
};

// e1 is 10 × 100,000 = 1,000,000 bytes. Eleven of them make 11,000,000 bytes, past the bound.
// &e1;&e0; makes 1,100,000 bytes, within it and stored whole.
const ValueCase kValueCases[] = {
    {"expansion past the bound", kLaughs, QByteArray("&e1;").repeated(11), -1, {"R", "K", "V", "R", "K", "V!"}},
    {"expansion within the bound", kLaughs, "&e1;&e0;", 1100000, {"R", "K", "V", "R", "K", "V"}},
    // (the reference stands beside the record as a node of its own)
    {"entity of an external document type",
     "<!DOCTYPE SCHEMA SYSTEM \"codes.dtd\">\n",
     "a&ext;b",
     -1,
     {"R", "K", "V", "ext!", "R", "K", "V"}},
    {"value past the length limit", QByteArray(), QByteArray(XML_MAX_TEXT_LENGTH + 1, 'x'), -1, {}},
};

// Such a value is a read error found before any record is written, as for a
// file that is not well-formed (it was imported as an empty or shortened
// text).
TEST_F(EngineChecks, ValueThatCannotBeReadWholeIsAReadError) {
    // A value that cannot be read whole stops the run with the read-error box. Neither record is
    // written, not even the readable first one.
    loadStyle(itemEntry());
    int n = 0;
    for (const ValueCase& c : kValueCases) {
        SCOPED_TRACE(c.name);
        exec("delete from t_item");
        sink.boxes.clear();
        const QString name = QStringLiteral("v%1.xml").arg(++n);
        const QString file =
            fixture::writeText(dir.filePath(name), unreadableValueFile(c.doctype, c.value, name.toLatin1() + ".crc"));
        sampledata::writeManifest(file.toStdString(), (file + ".crc").toStdString());
        const ImportOutcome o = run(file);
        if (c.readLength < 0) {
            EXPECT_EQ(o.kind, ImportOutcome::Stopped);
            ASSERT_EQ(sink.boxes.size(), 1);
            EXPECT_EQ(sink.boxes.last().text, QStringLiteral("读取文件出错，可能导入的不是正确的数据文件！"));
            EXPECT_TRUE(column("select K from t_item").isEmpty());
        } else {
            EXPECT_EQ(o.kind, ImportOutcome::Completed);
            // The first record gives first1 from its V of v; the second gives its expanded length.
            EXPECT_EQ(column("select K || length(V) from t_item order by K"),
                      (QStringList{"first1", QStringLiteral("second%1").arg(c.readLength)}));
        }
    }
}

// The reader itself tells such a value from one it gives whole.
TEST_F(EngineChecks, ReaderTellsTheValuesItCannotGiveWhole) {
    int n = 0;
    for (const ValueCase& c : kValueCases) {
        if (c.doctype.isEmpty())
            continue; // (refused by the parser itself)
        SCOPED_TRACE(c.name);
        const QString file = fixture::writeText(dir.filePath(QStringLiteral("r%1.xml").arg(++n)),
                                                unreadableValueFile(c.doctype, c.value, "x.crc"));
        // The assertion ends the test if the reader cannot be opened.
        datafile::ReaderPtr r = datafile::open(file);
        ASSERT_TRUE(r);
        QStringList seen; // nodes of the record level and attributes of records; "!": not whole
        const auto see = [&] {
            seen << QString::fromUtf8(reinterpret_cast<const char*>(xmlTextReaderConstName(r.get()))) +
                        (datafile::readsWhole(r.get()) ? "" : "!");
        };
        while (xmlTextReaderRead(r.get()) == 1) {
            // Only nodes at the record level that count as nodes are listed, together with their
            // attributes.
            if (xmlTextReaderDepth(r.get()) != 2 || !datafile::countsAsNode(r.get()))
                continue;
            see();
            for (int ok = xmlTextReaderMoveToFirstAttribute(r.get()); ok == 1;
                 ok = xmlTextReaderMoveToNextAttribute(r.get()))
                see();
        }
        EXPECT_EQ(seen, c.readerSees);
    }
}

// Key literals keep the meaning of their code through the bound type.
TEST(KeyLiteral, BindsByCode) {
    struct Case {
        const char* code;
        const char* value;
        QVariant expected; // invalid: refused
    };
    // Code 0 trims blanks, tabs and line ends and keeps quotes, and empty text still gives a
    // string. Code 1 gives a whole number or a double and refuses empty, statement and hexadecimal
    // text. Code 2 takes true or false in any case, or numbers where non-zero means true, and
    // refuses words and empty text. Code 3 is refused.
    const Case cases[] = {
        {"0", " a'b ", QVariant(QStringLiteral("a'b"))},
        {"0", "\t a b\r\n", QVariant(QStringLiteral("a b"))},
        {"0", "", QVariant(QString())},
        {"1", " 1 ", QVariant(qlonglong(1))},
        {"1", "-1.5", QVariant(-1.5)},
        {"1", "", QVariant()},
        {"1", "1 Or 1=1", QVariant()},
        {"1", "0x10", QVariant()},
        {"2", "TRUE", QVariant(true)},
        {"2", "false", QVariant(false)},
        {"2", "0", QVariant(false)},
        {"2", "-3", QVariant(true)},
        {"2", "yes", QVariant()},
        {"2", "", QVariant()},
        {"3", "1", QVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " / " + c.value);
        if (!c.expected.isValid()) {
            EXPECT_THROW(KeyLiteral(QString::fromUtf8(c.code), QString::fromUtf8(c.value)), ImportConversionError);
            continue;
        }
        const QVariant v = KeyLiteral(QString::fromUtf8(c.code), QString::fromUtf8(c.value));
        // Both type and value must match, so 1 must come back as a whole number, not as 1.0.
        EXPECT_EQ(v.typeId(), c.expected.typeId());
        EXPECT_EQ(v, c.expected);
    }
}

TEST(KeyLiteral, ConditionAndKeyText) {
    // Each key becomes a quoted name followed by =?, joined by And, with any double quote inside a
    // name doubled. The values follow the names' order, each converted by its code, and no value
    // appears in the text. No keys give an empty condition.
    const KeyCondition c = BuildKeyCondition({"SBH", "Na\"me"}, {"1", "0"}, {"7", "x"});
    EXPECT_EQ(c.text, QStringLiteral(" \"SBH\"=? And  \"Na\"\"me\"=?"));
    EXPECT_EQ(c.values, (QVariantList{qlonglong(7), QStringLiteral("x")}));
    EXPECT_TRUE(BuildKeyCondition({}, {}, {}).text.isEmpty());

    TImportStyle s;
    s.ServerTables = {"a", "B", "b"};
    s.KeyFieldNames = {{}, {"K1", "K2"}, {}};
    s.KeyFieldTexts = {{}, {"T1", "T2"}, {}};
    // Server names match regardless of case, and the first match wins: b finds B at 1, not b at 2.
    // A name with no match gives -1.
    EXPECT_EQ(FindMapping(s, "b"), 1);
    EXPECT_EQ(FindMapping(s, "c"), -1);
    // Entry 1's key names are listed with the record's values, read under their key texts. A
    // missing value shows as empty, and each pair ends with a line break.
    EXPECT_EQ(RecordKeyText(s, 1, {{"T2", "v2"}}), QStringLiteral("K1:\rK2:v2\r"));
}

} // namespace
