// Several workstations on one database: two exports racing over the same
// receipts, an export racing a cancellation, and two imports of the same
// file at the same time. Each workstation has its own connection: exports
// run on threads, imports in child processes (the import run keeps
// process-wide state).
#include "CancelRun.h"
#include "DataModule.h"
#include "ExportRun.h"
#include "ExportSelection.h"
#include "ImportEngine.h"
#include "ImportStyle.h"
#include "MessageBox.h"
#include "TestDb.h"
#include "Workstation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

using quorin::exporting::ExportDataModule;
using quorin::exporting::ExportParams;
using quorin::exporting::ExportSelection;
using quorin::exporting::RunOutcome;
using quorin::exporting::RunResult;
using quorin::exporting::SelectionKind;
using testsupport::openWorkstation;
using testsupport::SharedSink;

namespace {

// The receipt numbers (SPH) in a data file; empty when there is no file.
QList<qint64> receiptNumbers(const QString& path) {
    // Reads the whole file as Latin-1 and returns every SPH value in the order it appears,
    // duplicates kept, so callers can compare the list's size with its set's size to find a
    // receipt written twice.
    QFile f(path);
    QList<qint64> out;
    // An empty path is what the tests pass for a run that wrote no file; it gives an empty list
    // without touching the disk, as does a file that cannot be opened.
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return out;
    // Static, so the pattern is built once and shared by every call; the leading space and quotes
    // make it match only an SPH attribute holding digits.
    static const QRegularExpression sph(QStringLiteral(" SPH=\"(\\d+)\""));
    const QString text = QString::fromLatin1(f.readAll());
    for (auto it = sph.globalMatch(text); it.hasNext();)
        out << it.next().captured(1).toLongLong();
    return out;
}

// Each test gets a fresh temporary folder with its own test database, seeded with two taxpayers
// (the second with its own NSRSBH and DEQY 1) and one QY_ID row.
class MultiUserTest : public ::testing::Test {
protected:
    void SetUp() override {
        TESTDB_REQUIRE(db);
        db.insertRow("VTKD_DJ_SWDJZB", sampledata::sampleTaxpayer());
        db.insertRow("VTKD_DJ_SWDJZB", sampledata::sampleTaxpayer().set("NSRSBH", "330106199001011234").set("DEQY", 1));
        db.exec("Insert Into VTKD_DJ_DZDW (QY_ID) Values ('33010001')");
    }
    // Receipts with SPH first..first+n-1, spread over two taxpayers and dates.
    void addReceipts(int first, int n, int isExport) {
        // Every third receipt (i = 0, 3, 6, …) goes to the second taxpayer; CZRQ steps one day in
        // a 28-day cycle, and KPRQ steps seven days modulo 28, so i = 0..4 gives 20240201,
        // 20240208, 20240215, 20240222 and back to 20240201.
        for (int i = 0; i < n; ++i) {
            sampledata::Row r = sampledata::sampleReceipt()
                                    .set("SPH", first + i)
                                    .set("XH", i + 1)
                                    .set("CZRQ", 20240201 + i % 28)
                                    .set("KPRQ", 20240201 + (i * 7) % 28)
                                    .set("isExport", isExport);
            if (i % 3 == 0)
                r.set("NSRSBH", "330106199001011234");
            db.insertRow("VTKD_KJBGB", r);
        }
    }
    // The condition is pasted into the SQL as it stands; the tests pass only fixed text.
    QSet<qint64> numbersWhere(const QString& condition) {
        QSet<qint64> out;
        for (const QString& s : db.column("Select SPH From VTKD_KJBGB Where " + condition))
            out.insert(s.toLongLong());
        return out;
    }
    bool openModule(DataModule& dm, QString& error) const { return db.open(dm, error); }

    // Declared before db, because db is built from dir.path() and members are built in declaration
    // order.
    QTemporaryDir dir;
    testdb::Database db{dir.path()};
    SharedSink sink;
};

// An empty error means the workstation finished without an exception and result holds its run's
// report.
struct ExportOutcome {
    RunResult result;
    QString error;
};

// One workstation's export: select everything unexported, wait for the
// other workstation, run.
void exportWorkstation(const MultiUserTest* test, const testdb::Database& db, const QString& folder,
                       std::barrier<>& start, ExportOutcome& out) {
    // If the thread throws before reaching the barrier, arrive_and_drop lowers the count the
    // barrier waits for, so the other thread's arrive_and_wait does not block forever; once waited
    // is set the thread must not arrive a second time.
    bool waited = false;
    try {
        // Each workstation opens its own connection, so the two runs meet only through the
        // database.
        auto dm = openWorkstation<ExportDataModule>(db);
        ExportSelection selection(*dm, SelectionKind::Export);
        // Both workstations select before the barrier, so each holds the same unexported receipts
        // when the two runs start claiming.
        selection.select(QString());
        start.arrive_and_wait();
        waited = true;
        ExportParams params;
        params.selection = &selection;
        params.folder = folder;
        out.result = quorin::exporting::RunExport(params);
    } catch (const std::exception& e) {
        out.error = QString::fromUtf8(e.what());
    }
    if (!waited)
        start.arrive_and_drop();
    (void)test;
}

TEST_F(MultiUserTest, TwoExportsNeverWriteOneReceiptTwiceAndLoseNone) {
    constexpr int kReceipts = 200;
    constexpr int kRounds = 12;
    addReceipts(1, kReceipts, 0);
    // The race is repeated twelve times so different interleavings of the two claims get
    // exercised.
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Every round begins with all 200 receipts unexported and with new folders, so no earlier
        // round's flags or files are counted.
        db.exec("Update VTKD_KJBGB Set isExport = 0");
        sink.clear();
        ExportOutcome a, b;
        const QString folderA = dir.filePath(QStringLiteral("a%1").arg(round));
        const QString folderB = dir.filePath(QStringLiteral("b%1").arg(round));
        QDir().mkpath(folderA);
        QDir().mkpath(folderB);
        {
            // The barrier lives in this block and outlives both threads, since it is destroyed
            // only after both joins.
            std::barrier<> start(2);
            std::thread ta(exportWorkstation, this, std::cref(db), folderA, std::ref(start), std::ref(a));
            std::thread tb(exportWorkstation, this, std::cref(db), folderB, std::ref(start), std::ref(b));
            ta.join();
            tb.join();
        }
        ASSERT_TRUE(a.error.isEmpty()) << a.error.toStdString();
        ASSERT_TRUE(b.error.isEmpty()) << b.error.toStdString();

        // Only a Done run's dataPath is read; any other outcome passes the empty path and counts
        // as an empty file.
        const QList<qint64> inA = receiptNumbers(a.result.outcome == RunOutcome::Done ? a.result.dataPath : QString());
        const QList<qint64> inB = receiptNumbers(b.result.outcome == RunOutcome::Done ? b.result.dataPath : QString());
        const QSet<qint64> setA(inA.begin(), inA.end()), setB(inB.begin(), inB.end());
        EXPECT_EQ(setA.size(), inA.size()) << "a receipt twice in one file";
        EXPECT_EQ(setB.size(), inB.size()) << "a receipt twice in one file";
        EXPECT_FALSE(setA.intersects(setB)) << "a receipt in both files";
        QSet<qint64> all;
        for (int i = 1; i <= kReceipts; ++i)
            all.insert(i);
        // Together the two files must hold exactly SPH 1 to 200: no receipt lost.
        EXPECT_EQ(setA + setB, all) << "a receipt in neither file";
        EXPECT_EQ(numbersWhere("isExport = 1"), all);
        // What each run reports is what its file holds; what it did not
        // write the other run took.
        for (const ExportOutcome* o : {&a, &b}) {
            if (o->result.outcome == RunOutcome::Done) {
                // A finished run wrote exactly what it marked, and what it marked plus what the
                // other run had claimed covers all 200; if A marked 120, its claimed count must be
                // 80.
                EXPECT_EQ(o->result.written, o->result.marked);
                EXPECT_EQ(o->result.marked + o->result.claimed, kReceipts);
            } else {
                // A run that found nothing left must not leave a file at its data path.
                EXPECT_EQ(o->result.outcome, RunOutcome::NothingLeft);
                EXPECT_FALSE(QFile::exists(o->result.dataPath));
            }
        }
        // A run that lost some receipts to the other one said so (when
        // both claimed at the same moment, both did).
        int told = 0, lost = 0;
        // The sink is shared by both threads, so this counts the notice boxes from both runs.
        for (const QString& t : sink.texts())
            told += t.contains(QStringLiteral("已被其他工作站导出")) ? 1 : 0;
        for (const ExportOutcome* o : {&a, &b})
            lost += o->result.outcome == RunOutcome::Done && o->result.claimed > 0 ? 1 : 0;
        EXPECT_EQ(told, lost) << sink.texts().join('\n').toStdString();
        // Some receipts were lost to the other run exactly when both files ended up non-empty.
        EXPECT_EQ(lost > 0, !setA.isEmpty() && !setB.isEmpty());
    }
}

// A latch for ordering two workstations in a test.
class Latch {
public:
    // Setting the flag under the lock before notifying means a waiter arriving later sees it at
    // once instead of missing the notification.
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    // Gives up after a minute (the test then fails on its results instead
    // of hanging, should a run wait for the other one's locks).
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is checked before sleeping and after each wake-up, so spurious wake-ups
        // are ignored; a timeout returns just as an open latch does.
        cv_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// The order of two runs: a run waits for `startAfter` before it begins (after
// its selection, before it claims anything) and opens `claimed` when its file
// is being written (its receipts are claimed then); with `holdUntil`, writing
// waits for it.
struct RunOrder {
    QString folder;
    // A null latch means no ordering on that side: the run starts at once, opens nothing, or
    // writes without pausing.
    Latch* startAfter = nullptr;
    Latch* claimed = nullptr;
    Latch* holdUntil = nullptr;

    RunResult run(ExportSelection& selection) const {
        if (startAfter)
            startAfter->wait();
        ExportParams params;
        params.selection = &selection;
        params.folder = folder;
        // The callback captures this, so the RunOrder must outlive RunExport; its argument is
        // ignored and it opens claimed before it may block on holdUntil, so the other run can
        // start while this one waits.
        params.progressStart = [this](int64_t) {
            if (claimed)
                claimed->open();
            if (holdUntil)
                holdUntil->wait();
        };
        return quorin::exporting::RunExport(params);
    }
};

TEST_F(MultiUserTest, RunStartedWhileAnotherHoldsItsReceiptsWritesOnlyTheRest) {
    // A selects the first 100 receipts, B all 200; A claims first. On
    // PostgreSQL A keeps its receipts claimed, uncommitted, until B is done
    // (B skips them); SQLite lets B wait for A's transaction.
    addReceipts(1, 100, 0);
    // Only receipts 1 to 100 exist at this update, so A's criteria on SSQSRQ later pick exactly
    // those, while B's empty criteria pick all 200.
    db.exec("Update VTKD_KJBGB Set SSQSRQ = 20230101, SSZZRQ = 20230131");
    addReceipts(101, 100, 0);
    Latch aClaimed, bDone;
    ExportOutcome a, b;
    const QString folderA = dir.filePath("a"), folderB = dir.filePath("b");
    QDir().mkpath(folderA);
    QDir().mkpath(folderB);
    auto workstation = [&](const RunOrder& order, const QString& criteria, ExportOutcome& out) {
        try {
            auto dm = openWorkstation<ExportDataModule>(db);
            ExportSelection selection(*dm, SelectionKind::Export);
            selection.select(criteria);
            out.result = order.run(selection);
        } catch (const std::exception& e) {
            out.error = QString::fromUtf8(e.what());
        }
    };
    RunOrder orderA, orderB;
    orderA.folder = folderA;
    orderA.claimed = &aClaimed;
    // On SQLite B waits for A's transaction, so holding A until B is done would leave each waiting
    // on the other until the latch's minute ran out.
    if (db.isPostgres())
        orderA.holdUntil = &bDone;
    orderB.folder = folderB;
    orderB.startAfter = &aClaimed;
    std::thread ta([&] { workstation(orderA, " SSQSRQ Between 20230101 And 20230131", a); });
    std::thread tb([&] {
        workstation(orderB, QString(), b);
        // Opened after the workstation returns whether or not it threw, so A is never left
        // holding.
        bDone.open();
    });
    ta.join();
    tb.join();
    ASSERT_TRUE(a.error.isEmpty()) << a.error.toStdString();
    ASSERT_TRUE(b.error.isEmpty()) << b.error.toStdString();
    ASSERT_EQ(a.result.outcome, RunOutcome::Done);
    ASSERT_EQ(b.result.outcome, RunOutcome::Done);
    QSet<qint64> first, rest;
    for (int i = 1; i <= 100; ++i) {
        first.insert(i);
        rest.insert(100 + i);
    }
    const QList<qint64> inA = receiptNumbers(a.result.dataPath), inB = receiptNumbers(b.result.dataPath);
    EXPECT_EQ(QSet<qint64>(inA.begin(), inA.end()), first);
    EXPECT_EQ(QSet<qint64>(inB.begin(), inB.end()), rest);
    EXPECT_EQ(inA.size() + inB.size(), 200);
    // B lost A's 100 receipts and said so in the notice checked below; A lost none.
    EXPECT_EQ(b.result.claimed, 100);
    EXPECT_EQ(a.result.claimed, 0);
    EXPECT_TRUE(sink.texts().contains(QStringLiteral("系统提示： 所选数据中有 100 条已被其他工作站导出或已更改，"
                                                     "没有写入本次导出的文件。")))
        << sink.texts().join('\n').toStdString();
    EXPECT_EQ(db.scalar("Select Count(*) From VTKD_KJBGB Where isExport = 1").toInt(), 200);
}

// One workstation's cancellation of everything exported.
void cancelWorkstation(const testdb::Database& db, std::barrier<>& start, int64_t& released, QString& error) {
    // The same barrier rule as exportWorkstation: drop out if the thread throws before waiting.
    bool waited = false;
    try {
        auto dm = openWorkstation<ExportDataModule>(db);
        ExportSelection selection(*dm, SelectionKind::Cancel);
        selection.select(QString());
        start.arrive_and_wait();
        waited = true;
        // The number of receipts the cancellation released; the caller starts it at -2, so an
        // unset value cannot pass for 20.
        released = quorin::exporting::releaseExported(selection);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (!waited)
        start.arrive_and_drop();
}

TEST_F(MultiUserTest, ExportAndCancellationAtTheSameTimeKeepFilesAndFlagsTrue) {
    constexpr int kRounds = 10;
    // SPH 1 to 20 start unexported and 101 to 120 start exported, so the two selections never
    // share a receipt.
    addReceipts(1, 20, 0);   // to export
    addReceipts(101, 20, 1); // exported before, to release
    QSet<qint64> fresh, old;
    for (int i = 0; i < 20; ++i) {
        fresh.insert(1 + i);
        old.insert(101 + i);
    }
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Each round restores the starting flags, since the previous round's export and
        // cancellation swapped them.
        db.exec("Update VTKD_KJBGB Set isExport = 0 Where SPH < 100");
        db.exec("Update VTKD_KJBGB Set isExport = 1 Where SPH > 100");
        ExportOutcome a;
        int64_t released = -2;
        QString cancelError;
        const QString folder = dir.filePath(QStringLiteral("x%1").arg(round));
        QDir().mkpath(folder);
        {
            std::barrier<> start(2);
            std::thread te(exportWorkstation, this, std::cref(db), folder, std::ref(start), std::ref(a));
            std::thread tc(cancelWorkstation, std::cref(db), std::ref(start), std::ref(released),
                           std::ref(cancelError));
            te.join();
            tc.join();
        }
        ASSERT_TRUE(a.error.isEmpty()) << a.error.toStdString();
        ASSERT_TRUE(cancelError.isEmpty()) << cancelError.toStdString();
        ASSERT_EQ(a.result.outcome, RunOutcome::Done);
        const QList<qint64> inFile = receiptNumbers(a.result.dataPath);
        EXPECT_EQ(QSet<qint64>(inFile.begin(), inFile.end()), fresh);
        EXPECT_EQ(inFile.size(), fresh.size());
        // The cancellation released what was exported when it selected, and
        // only that: the receipts of the running export stay marked.
        EXPECT_EQ(released, 20);
        // Afterwards the flags are exactly swapped: the export marked 1 to 20 and the cancellation
        // cleared 101 to 120.
        EXPECT_EQ(numbersWhere("isExport = 1"), fresh);
        EXPECT_EQ(numbersWhere("isExport = 0"), old);
    }
}

// ---- imports in child processes -------------------------------------------

const char* kWorkerFlag = "--import-worker";

// The mapping sends server table ITEM to local table t_item, fields K and V to k and v, with K as
// the key field.
QByteArray styleXml() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KXTransfer>\n  <Tables>\n"
           "    <Table LocalTable=\"t_item\" ServerTable=\"ITEM\">\n"
           "      <Fields><Field LocalField=\"k\" ServerField=\"K\"/><Field LocalField=\"v\" ServerField=\"V\"/>"
           "</Fields>\n"
           "      <LocalKeyField><Field FieldName=\"K\" FieldType=\"0\">K</Field></LocalKeyField>\n"
           "    </Table>\n  </Tables>\n</KXTransfer>\n";
}

// The child: opens the database named by the environment (QUORIN_DB_*) and
// `openName`, loads the mapping, says "ready", waits for a line on stdin,
// imports and prints "written=N kind=K".
int importWorker(const QString& openName, const QString& stylePath, const QString& dataPath, bool afterDelete) {
    msg::RecordingSink boxes;
    // Settings are loaded with the current folder as argument; the connection name still comes
    // from the command line.
    const DbSettings settings = DbSettings::load(QDir::currentPath());
    DataModule dm(settings);
    QString error;
    if (!dm.OpenDatabase(error, openName, settings.user, settings.password)) {
        std::cout << "error=" << error.toStdString() << std::endl;
        return 2;
    }
    quorin::import::TImportStyle style;
    if (!quorin::import::LoadImportStyle(stylePath, style)) {
        std::cout << "error=mapping" << std::endl;
        return 2;
    }
    // The parent waits for this line before sending "go", so opening the connection and loading
    // the mapping stay out of the race.
    std::cout << "ready" << std::endl;
    std::string line;
    // Blocks until the parent writes a line, so both children start importing as close together as
    // possible.
    std::getline(std::cin, line);
    quorin::import::NullImportProgress progress;
    const quorin::import::ImportOutcome o =
        quorin::import::runImport(dm, {dataPath, &style, afterDelete, false}, progress, boxes);
    // The report's first token must be written=N, because the parent takes the count from it by
    // position.
    std::cout << "written=" << o.written << " kind=" << int(o.kind);
    for (const auto& b : boxes.boxes)
        std::cout << " box=" << b.text.toStdString();
    std::cout << std::endl;
    quorin::import::freeStyle(style);
    return 0;
}

TEST_F(MultiUserTest, TwoImportsOfOneFileAtTheSameTimeKeepOneRowPerKey) {
    db.exec(db.isPostgres() ? "Create Table t_item (K text, V text)" : "Create Table t_item (K TEXT, V TEXT)");
    constexpr int kRecords = 300;
    sampledata::ServerTable items;
    items.tableName = "ITEM";
    for (int i = 0; i < kRecords; ++i)
        items.records.push_back({{{"K", "k" + std::to_string(i)}, {"V", std::to_string(i)}}});
    const std::string dataPath = dir.filePath("ServerData.xml").toStdString();
    sampledata::writeServerFile(dataPath, {items});
    const QString stylePath = dir.filePath("ImportStyle.imp");
    {
        QFile f(stylePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(styleXml());
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const DbSettings s = db.settings();
    env.insert("QUORIN_DB_DRIVER", s.driver);
    env.insert("QUORIN_DB_HOST", s.host);
    env.insert("QUORIN_DB_PORT", QString::number(s.port));
    env.insert("QUORIN_DB_NAME", s.databaseName);
    env.insert("QUORIN_DB_USER", s.user);
    env.insert("QUORIN_DB_PASSWORD", s.password);
    env.insert("QUORIN_DB_SCHEMA", s.schema);
    // Each child process gets the test database's connection through these variables.
    env.insert("QUORIN_SETTINGS", dir.filePath("none.ini"));

    struct Case {
        const char* what;
        bool afterDelete;
        int rounds;
    };
    // Three rounds without deleting first and two with delete-then-import; only the first also
    // checks that the written counts add up.
    for (const Case c : {Case{"give up", false, 3}, Case{"delete, then import", true, 2}}) {
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(std::string(c.what) + " round " + std::to_string(round));
            db.exec("Delete From t_item");
            // Both children run this same executable with the worker flag; main sends such a call
            // to importWorker instead of the tests.
            QProcess workers[2];
            for (QProcess& p : workers) {
                p.setProcessEnvironment(env);
                // The children's stderr goes straight to the test's own, so their failures show in
                // the test log.
                p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                p.start(QCoreApplication::applicationFilePath(),
                        {kWorkerFlag, db.openName(), stylePath, QString::fromStdString(dataPath),
                         c.afterDelete ? "1" : "0"});
            }
            for (QProcess& p : workers) {
                ASSERT_TRUE(p.waitForStarted(30000));
                QByteArray said;
                // Reads until a full line arrives or 30 seconds pass without output; a slow child
                // then fails the "ready" check instead of hanging.
                while (!said.contains('\n') && p.waitForReadyRead(30000))
                    said += p.readAll();
                ASSERT_EQ(said.trimmed(), "ready");
            }
            // "go" is sent only after both children have said ready, then flushed to both before
            // any result is awaited.
            for (QProcess& p : workers)
                p.write("go\n");
            for (QProcess& p : workers)
                ASSERT_TRUE(p.waitForBytesWritten(30000));
            qint64 written = 0;
            for (QProcess& p : workers) {
                ASSERT_TRUE(p.waitForFinished(60000));
                const QString report = QString::fromUtf8(p.readAll()).trimmed();
                EXPECT_EQ(p.exitCode(), 0) << report.toStdString();
                EXPECT_TRUE(report.contains(QStringLiteral("kind=0"))) << report.toStdString();
                // "written=180 kind=0" gives section ' ' 0 "written=180", then section '=' 1
                // "180".
                written += report.section(' ', 0, 0).section('=', 1).toLongLong();
            }
            // Exactly 300 rows with 300 distinct keys: neither import left a duplicate or missed a
            // record.
            EXPECT_EQ(db.scalar("Select Count(*) From t_item").toLongLong(), kRecords);
            EXPECT_EQ(db.scalar("Select Count(Distinct K) From t_item").toLongLong(), kRecords);
            if (!c.afterDelete) {
                // Without the delete step the two imports split the work, so their counts must add
                // up to 300.
                EXPECT_EQ(written, kRecords) << "each record written by exactly one import";
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    // An offscreen platform is set only when none is given, and before the application object is
    // built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    // Checked before InitGoogleTest, so a worker's arguments (flag, open name, mapping path, data
    // path, "1" or "0") never reach the test framework.
    if (argc == 6 && std::string(argv[1]) == kWorkerFlag)
        return importWorker(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                            QString::fromLocal8Bit(argv[4]), std::string(argv[5]) == "1");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
