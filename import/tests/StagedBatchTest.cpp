// PostgreSQL's staged batches against every record through its own
// statements: the same tables, outcome and messages after an import under
// either policy, on the sample data and on small files of new, existing,
// repeated and failing records; and a connection the server drops during a
// run. (SQLite has no staged batches: skipped there.)
#include "EngineFixture.h"
#include "ImportEngine.h"
#include "PgHandle.h"

#include <QThread>

namespace {

using namespace quorin::import;
using fixture::Attrs;
using fixture::table;

// (and a server to run them on: without one the tests skip, as the others do)
bool onPostgres() { return testdb::engine() == testdb::Engine::Postgres && testdb::serverConfigured(); }

// Every row of a table, all columns, as text, sorted.
QStringList dump(const testdb::Database& db, const char* table) {
    return db.column(QStringLiteral("Select t::text From %1 t Order By 1").arg(QLatin1String(table)));
}

struct Imported {
    ImportOutcome outcome;
    QStringList boxes;
};

Imported importInto(const testdb::Database& db, const QString& file, const TImportStyle& style, bool afterDelete,
                    bool perRecord) {
    DataModule dm(db.settings());
    QString error;
    EXPECT_TRUE(db.open(dm, error)) << error.toStdString();
    msg::RecordingSink sink;
    NullImportProgress progress;
    Imported r;
    r.outcome = runImport(dm, {file, &style, afterDelete, false, perRecord}, progress, sink);
    for (const auto& b : sink.boxes)
        r.boxes << b.text;
    return r;
}

// One database per path, filled alike by `fill`; the file imported into each
// under the policy, then the outcomes, the boxes and the tables compared.
// Returns the records the staged path took through its batches.
std::int64_t compareWithOneByOne(const QString& folder, const QString& file, const TImportStyle& style,
                                 bool afterDelete, const std::function<void(testdb::Database&)>& fill,
                                 const std::vector<const char*>& tables) {
    testdb::Database one(folder), staged(folder);
    if (!one.ok() || !staged.ok()) {
        ADD_FAILURE() << (one.error() + staged.error()).toStdString();
        return 0;
    }
    fill(one);
    fill(staged);
    const Imported a = importInto(one, file, style, afterDelete, true);
    const Imported b = importInto(staged, file, style, afterDelete, false);
    EXPECT_EQ(a.outcome.staged, 0);
    EXPECT_EQ(b.outcome.kind, a.outcome.kind);
    EXPECT_EQ(b.outcome.written, a.outcome.written);
    EXPECT_EQ(b.outcome.failureText, a.outcome.failureText);
    EXPECT_EQ(b.boxes, a.boxes);
    for (const char* t : tables) {
        SCOPED_TRACE(t);
        const QStringList rows = dump(one, t);
        EXPECT_FALSE(rows.isEmpty());
        EXPECT_EQ(dump(staged, t), rows);
    }
    return b.outcome.staged;
}

// The sample database and a sample server file whose receipts are half its
// own (found by their keys) and half new; code tables and taxpayers all
// found, the taxpayers the database lacks new.
TEST(StagedBatches, SampleFileGivesTheTablesOfOneRecordAtATime) {
    if (!onPostgres())
        GTEST_SKIP() << "staged batches need a PostgreSQL server";
    QTemporaryDir dir;
    sampledata::Options o;
    o.receipts = 400;
    o.today = 20240315;
    const std::string base = dir.filePath("base.mdb").toStdString();
    sampledata::createDatabaseFile(base, o);
    sampledata::ImportFileOptions io;
    io.folder = dir.path().toStdString();
    io.receipts = 400;
    io.firstReceipt = 200;
    io.today = 20240315;
    const QString file = QString::fromStdString(sampledata::writeImportFile(io).dataPath);
    TImportStyle style;
    ASSERT_TRUE(LoadImportStyle(QString::fromStdString(sampledata::importStylePath()), style));
    for (const bool afterDelete : {false, true}) {
        SCOPED_TRACE(afterDelete ? "delete, then import" : "give up");
        const std::int64_t staged = compareWithOneByOne(
            dir.path(), file, style, afterDelete,
            [&](testdb::Database& d) {
                d.copyFrom(QString::fromStdString(base));
                d.syncIdentity();
            },
            {"VTKD_KJBGB", "VTKD_DJ_SWDJZB", "VTKD_BM_ZSPM", "VTKD_BM_JJXZ", "VTKD_BM_SWJG", "VTKD_DJ_DZDW"});
        EXPECT_GT(staged, 400);
    }
}

// Small files on t_item (text key K) and the receipt table (keys SBH, QYNM,
// XH): keys new and found, keys repeated in the file (the later record sees
// the earlier one's row), a key that finds two rows, values with escapes,
// blanks and every type, and records that fail before anything is written
// (a value in C++), in the database (a value the column refuses) or for a
// missing key.
struct FileCase {
    const char* id;
    const char* name;
    std::vector<Attrs> items;
    std::vector<Attrs> receipts;
};

Attrs receipt(const char* xh, const char* sph) {
    return {{"SBH", "240000001"},
            {"QYNM", "100001"},
            {"XH", xh},
            {"CZRQ", "20240215"},
            {"SPH", sph},
            {"NSRSBH", "330106MA2B3C4D5E6F"},
            {"SZBM", "101000000"},
            {"ZSPMBM", "101000001"},
            {"JJXZBM", "170"},
            {"ZSJGBM", "13301060000"}};
}

// Batches of several thousand records, applied while the next one fills:
// the first taken back (a key that finds two rows, when replacing), the
// second refused (a value out of range) and its records taken one by one up
// to the failing one; nothing of the third, filling meanwhile, is written.
std::vector<Attrs> severalBatches() {
    std::vector<Attrs> items;
    for (int i = 0; i < 10200; ++i) {
        const std::string n = std::to_string(i);
        items.push_back({{"K", i == 1234 ? "twice" : "m" + n}, {"N", i == 5100 ? "99999999999" : n}, {"V", "v" + n}});
    }
    return items;
}

const std::vector<FileCase> kFileCases = {
    {"Keys",
     "new, found and repeated keys",
     {{{"K", "a"}, {"N", "1"}, {"V", "new a"}},
      {{"K", "n1"}, {"N", "-3"}, {"B", "True"}, {"V", "first n1"}, {"R", "1.5"}},
      {{"K", " n1 "}, {"N", " 7 "}, {"B", "0"}, {"V", "second n1"}, {"R", "0.1"}},
      {{"K", "b"}, {"V", "tab\there, line\nbreak, back\\slash, 'quote' \"double\" 中文"}, {"R", "-0.0"}},
      {{"K", "n2"}, {"N", ""}, {"B", "-1"}, {"V", ""}, {"R", "1e20"}},
      {{"K", "n1"}, {"V", "third n1"}, {"R", "  2 "}},
      {{"K", "twice"}, {"V", "one of two"}},
      {{"K", "n3"}, {"N", "12"}}},
     {receipt("1", "9000001"), receipt("5", "9000005"), receipt("2", "9000002"), receipt("5", "9000006"),
      receipt("3", "9000003")}},
    {"ValueRefused",
     "a value its column refuses (an existing key gives the record up)",
     {{{"K", "n1"}, {"V", "before"}},
      {{"K", "a"}, {"N", "abc"}},
      {{"K", "n2"}, {"V", "between"}},
      {{"K", "n3"}, {"N", "abc"}},
      {{"K", "n4"}, {"V", "after"}}},
     {}},
    {"ValueRefusedByTheDatabase",
     "a value the database refuses",
     {{{"K", "n1"}, {"V", "before"}}, {{"K", "n2"}, {"N", "99999999999"}}, {{"K", "n3"}, {"V", "after"}}},
     {receipt("1", "9000001"), receipt("6", "9000006")}},
    {"KeyMissing",
     "a key attribute missing",
     {{{"K", "n1"}, {"V", "before"}}, {{"V", "no key"}}, {{"K", "n3"}, {"V", "after"}}},
     {}},
    {"SeveralBatches", "batches applied while the next one fills", severalBatches(), {}},
};

// The receipt fields both receipt tables below map, each under its own name.
QByteArray receiptFieldsXml() {
    QByteArray fields;
    for (const char* f : {"SBH", "QYNM", "XH", "CZRQ", "SPH", "NSRSBH", "SZBM", "ZSPMBM", "JJXZBM", "ZSJGBM"})
        fields += "<Field LocalField=\"" + QByteArray(f) + "\" ServerField=\"" + f + "\"/>";
    return fields;
}

// The code tables and the sample taxpayer, and the sample receipt with every
// name the fill-in sets stale (receipt rows are made from it).
sampledata::Row fillCodesAndStaleReceipt(sqlite3* raw) {
    sampledata::fillCodeTables(raw);
    sampledata::insertRow(raw, "VTKD_DJ_SWDJZB", sampledata::sampleTaxpayer());
    sampledata::Row old = sampledata::sampleReceipt();
    for (const char* name : {"SZMC", "NSRMC", "ADDR", "JJXZ", "ZSJGMC", "SMMC"})
        old.set(name, "stale");
    return old;
}

class StagedFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(StagedFiles, GiveTheTablesOfOneRecordAtATime) {
    if (!onPostgres())
        GTEST_SKIP() << "staged batches need a PostgreSQL server";
    QTemporaryDir dir;
    const FileCase& c = GetParam();
    SCOPED_TRACE(c.name);
    const QByteArray fields = receiptFieldsXml();
    const QString stylePath = fixture::writeText(
        dir.filePath("ImportStyle.imp"),
        fixture::styleXml("<Table LocalTable=\"t_item\" ServerTable=\"ITEM\"><Fields>"
                          "<Field LocalField=\"k\" ServerField=\"K\"/><Field LocalField=\"n\" ServerField=\"N\"/>"
                          "<Field LocalField=\"b\" ServerField=\"B\"/><Field LocalField=\"v\" ServerField=\"V\"/>"
                          "<Field LocalField=\"r\" ServerField=\"R\"/></Fields><LocalKeyField>"
                          "<Field FieldName=\"K\" FieldType=\"0\">K</Field></LocalKeyField></Table>"
                          "<Table LocalTable=\"VTKD_KJBGB\" ServerTable=\"SB_KJBGB\"><Fields>" +
                          fields +
                          "</Fields><LocalKeyField><Field FieldName=\"SBH\" FieldType=\"1\">SBH</Field>"
                          "<Field FieldName=\"QYNM\" FieldType=\"1\">QYNM</Field>"
                          "<Field FieldName=\"XH\" FieldType=\"1\">XH</Field></LocalKeyField></Table>"));
    TImportStyle style;
    ASSERT_TRUE(LoadImportStyle(stylePath, style));
    std::vector<sampledata::ServerTable> tables{table("ITEM", c.items)};
    if (!c.receipts.empty())
        tables.push_back(table("SB_KJBGB", c.receipts));
    const QString file = QString::fromStdString(
        sampledata::writeServerFile(dir.filePath("ServerData.xml").toStdString(), tables).dataPath);
    const auto fill = [](testdb::Database& d) {
        d.exec(fixture::kItemTablePg);
        d.exec("insert into t_item (K, N, V) values ('a', 1, 'old a'), ('b', 2, 'old b'), ('twice', 3, 'first'), "
               "('twice', 4, 'second')");
        d.build([](sqlite3* raw) {
            sampledata::Row old = fillCodesAndStaleReceipt(raw);
            for (int xh : {1, 2, 3})
                sampledata::insertRow(raw, "VTKD_KJBGB", old.set("XH", xh).set("RecordId", xh));
        });
        d.syncIdentity();
    };
    for (const bool afterDelete : {false, true}) {
        SCOPED_TRACE(afterDelete ? "delete, then import" : "give up");
        compareWithOneByOne(dir.path(), file, style, afterDelete, fill, {"t_item", "VTKD_KJBGB"});
    }
}

INSTANTIATE_TEST_SUITE_P(Files, StagedFiles, ::testing::ValuesIn(kFileCases),
                         [](const auto& i) { return std::string(i.param.id); });

// Receipts looked up by all four receipt keys, SBH read from its own
// attribute KSBH: where KSBH and SBH differ, the replaced record's name
// fill-in reaches the rows of its new receipt key beyond its new row. And
// batches the database refuses at the insert (a check on SPH), as one group
// and as the later of two (a key repeated): the insert over the whole stage
// and over a range of it.
struct ReceiptCase {
    const char* id;
    const char* name;
    std::vector<Attrs> receipts;
    // Records the batches took under delete-then-import (a refused batch
    // takes none; giving up, every batch goes through).
    std::int64_t staged;
};

Attrs keyedReceipt(const char* ksbh, const char* sbh, const char* xh, const char* sph) {
    Attrs a = receipt(xh, sph);
    a[0].second = sbh;
    a.push_back({"KSBH", ksbh});
    return a;
}

const std::vector<ReceiptCase> kReceiptCases = {
    {"FillReachesBeyondTheNewRow",
     "a look-up key other than the receipt key",
     {keyedReceipt("240000001", "240000001", "1", "9000001"), keyedReceipt("240000001", "240000002", "2", "9000002"),
      keyedReceipt("240000009", "240000001", "3", "9000003")},
     3},
    {"RefusedInOneGroup",
     "a batch of one group refused at the insert",
     {keyedReceipt("240000001", "240000001", "1", "9000001"), keyedReceipt("240000001", "240000001", "2", "9000666"),
      keyedReceipt("240000001", "240000001", "4", "9000004")},
     0},
    {"RefusedInALaterGroup",
     "the later of two groups refused at the insert",
     {keyedReceipt("240000001", "240000001", "1", "9000001"), keyedReceipt("240000001", "240000001", "1", "9000011"),
      keyedReceipt("240000001", "240000001", "2", "9000666")},
     0},
};

class StagedReceipts : public ::testing::TestWithParam<ReceiptCase> {};

TEST_P(StagedReceipts, GiveTheTablesOfOneRecordAtATime) {
    if (!onPostgres())
        GTEST_SKIP() << "staged batches need a PostgreSQL server";
    QTemporaryDir dir;
    const ReceiptCase& c = GetParam();
    SCOPED_TRACE(c.name);
    const QByteArray fields = receiptFieldsXml();
    const QString stylePath = fixture::writeText(
        dir.filePath("ImportStyle.imp"),
        fixture::styleXml("<Table LocalTable=\"VTKD_KJBGB\" ServerTable=\"SB_KJBGB\"><Fields>" + fields +
                          "</Fields><LocalKeyField><Field FieldName=\"SBH\" FieldType=\"1\">KSBH"
                          "</Field><Field FieldName=\"QYNM\" FieldType=\"1\">QYNM</Field>"
                          "<Field FieldName=\"XH\" FieldType=\"1\">XH</Field>"
                          "<Field FieldName=\"CZRQ\" FieldType=\"1\">CZRQ</Field>"
                          "</LocalKeyField></Table>"));
    TImportStyle style;
    ASSERT_TRUE(LoadImportStyle(stylePath, style));
    const QString file = QString::fromStdString(
        sampledata::writeServerFile(dir.filePath("ServerData.xml").toStdString(), {table("SB_KJBGB", c.receipts)})
            .dataPath);
    const auto fill = [](testdb::Database& d) {
        d.build([](sqlite3* raw) {
            sampledata::Row old = fillCodesAndStaleReceipt(raw);
            int id = 0;
            for (const std::int64_t sbh : {240000001, 240000002})
                for (int xh : {1, 2, 3})
                    sampledata::insertRow(raw, "VTKD_KJBGB", old.set("SBH", sbh).set("XH", xh).set("RecordId", ++id));
        });
        d.syncIdentity();
        // (a refused insert has drawn record ids the records one at a time
        // do not draw: the new rows here take none)
        d.exec("alter table VTKD_KJBGB drop constraint vtkd_kjbgb_pkey, alter RecordId drop identity, "
               "alter RecordId drop not null, add constraint no_666 check (SPH <> 9000666)");
    };
    for (const bool afterDelete : {false, true}) {
        SCOPED_TRACE(afterDelete ? "delete, then import" : "give up");
        EXPECT_EQ(compareWithOneByOne(dir.path(), file, style, afterDelete, fill, {"VTKD_KJBGB"}),
                  afterDelete ? c.staged : static_cast<std::int64_t>(c.receipts.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, StagedReceipts, ::testing::ValuesIn(kReceiptCases),
                         [](const auto& i) { return std::string(i.param.id); });

// Ends the run's connection from another one while the run lets the window
// breathe in the second table, after that table's first record was
// committed: the first table and that record stay, nothing of the rest.
struct DropConnection : NullImportProgress {
    const testdb::Database* db = nullptr;
    qint64 pid = 0;
    std::int64_t inTableOf = 0; // the table's size
    bool dropped = false;
    void setTableGauge(std::int64_t maximum, std::int64_t position) override {
        NullImportProgress::setTableGauge(maximum, position);
        if (position == 0 && maximum > 0)
            QThread::msleep(300); // (the run settles at the table's first record)
    }
    void processEvents() override {
        if (!dropped && tableMax == inTableOf && tablePos > 0) {
            db->scalar(QStringLiteral("Select pg_terminate_backend(%1, 10000)").arg(pid));
            dropped = true;
        }
    }
};

class LostConnection : public fixture::EngineBase, public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(LostConnection, EndsTheRunNamingTheServerAndTheNextRunCompletes) {
    if (!onPostgres())
        GTEST_SKIP() << "a connection to a server";
    const auto [afterDelete, perRecord] = GetParam();
    constexpr int kFirst = 30, kSecond = 70;
    std::vector<Attrs> first, second;
    for (int i = 0; i < kFirst + kSecond; ++i)
        (i < kFirst ? first : second).push_back({{"K", "k" + std::to_string(i)}, {"V", "new"}});
    if (afterDelete)
        exec("insert into t_item (K, V) select 'k' || g, 'old' from generate_series(0, 99) g");
    loadStyle(fixture::itemEntry());
    const QString file = dataFile({table("ITEM", first), table("ITEM", second)});

    DropConnection drop;
    drop.db = &db;
    drop.pid = column("select pg_backend_pid()").value(0).toLongLong();
    drop.inTableOf = kSecond;
    msg::RecordingSink sink;
    const ImportOutcome o = runImport(dm, {file, &style, afterDelete, false, perRecord}, drop, sink);
    ASSERT_TRUE(drop.dropped);
    EXPECT_EQ(o.kind, ImportOutcome::Failed);
    EXPECT_EQ(o.written, kFirst + 1);
    ASSERT_EQ(sink.boxes.size(), 1);
    const QString server =
        QStringLiteral("%1:%2/%3").arg(db.settings().host).arg(db.settings().port).arg(db.settings().databaseName);
    EXPECT_TRUE(o.failureText.startsWith(QStringLiteral("数据导入遇到错误：\rK:k")));
    EXPECT_TRUE(o.failureText.contains(QStringLiteral("与数据库服务器") + server + QStringLiteral("的连接已断开。")))
        << o.failureText.toStdString();
    if (!db.settings().password.isEmpty()) {
        EXPECT_FALSE(o.failureText.contains(db.settings().password));
    }
    EXPECT_EQ(db.scalar("select count(*) from t_item").toInt(), afterDelete ? kFirst + kSecond : kFirst + 1);
    EXPECT_EQ(db.scalar("select count(*) from t_item where V = 'new'").toInt(), kFirst + 1);
    EXPECT_EQ(db.scalar("select count(*) from t_item where V = 'new' and K in (select 'k' || g from "
                        "generate_series(0, 30) g)")
                  .toInt(),
              kFirst + 1);

    // The next run opens the connection again and completes.
    msg::RecordingSink again;
    NullImportProgress quiet;
    const ImportOutcome next = runImport(dm, {file, &style, afterDelete, false, perRecord}, quiet, again);
    EXPECT_EQ(next.kind, ImportOutcome::Completed) << next.failureText.toStdString();
    EXPECT_EQ(next.written, afterDelete ? kFirst + kSecond : kSecond - 1);
    EXPECT_EQ(db.scalar("select count(*) from t_item").toInt(), kFirst + kSecond);
    EXPECT_EQ(db.scalar("select count(distinct K) from t_item where V = 'new'").toInt(), kFirst + kSecond);
}

INSTANTIATE_TEST_SUITE_P(Policies, LostConnection, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& i) {
                             return std::string(std::get<0>(i.param) ? "DeleteThenImport" : "GiveUp") +
                                    (std::get<1>(i.param) ? "_PerRecord" : "_Staged");
                         });

} // namespace
