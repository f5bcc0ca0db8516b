// The export journal: what a completed run and a release record, and the
// start-up settling of a run cut off between its pending entry and its
// marking.
#include "CancelRun.h"
#include "CrcManifest.h"
#include "ExportJournal.h"
#include "ExportRun.h"
#include "ExportSelection.h"
#include "FixtureDb.h"
#include "InterruptedExport.h"

#include <QFile>
#include <QSysInfo>
#include <set>

using namespace quorin::exporting;

namespace {

class JournalTest : public ExportDbTest {
protected:
    void SetUp() override {
        ExportDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The operator code set here appears in the Operator column checked below.
        dm->operatorCode = QStringLiteral("0001");
        QDir().mkpath(folder());
    }

    // Two February receipts (receipt dates 2024-02-15 and 2024-02-10),
    // DKSE 12.34 and 0.66; a March one the selection leaves out.
    std::pair<int64_t, int64_t> addPair() {
        // The file name and the entry's FirstDate and LastDate expected below (20240210, 20240215)
        // match the KPRQ values, not b's CZRQ of 20240220.
        const int64_t a = add(receipt().set("CZRQ", 20240215).set("KPRQ", 20240215).set("DKSE", 12.34));
        const int64_t b = add(receipt()
                                  .set("NSRSBH", kDeqyTaxpayer)
                                  .set("CZRQ", 20240220)
                                  .set("KPRQ", 20240210)
                                  .set("DKSE", 0.66)
                                  .set("XH", 2));
        add(receipt().set("CZRQ", 20240305).set("KPRQ", 20240305).set("XH", 3));
        return {a, b};
    }
    QString february() const {
        // The filter starts with a space and restricts the column named by receiptDate() to
        // February 2024.
        return QStringLiteral(" ") + receiptDate() + QStringLiteral(" Between 20240201 And 20240229");
    }
    QString dataName() const { return QStringLiteral("VTKD_33010001_20240210_20240215.xml"); }
    QString manifestName() const { return QStringLiteral("VTKD_33010001_20240210_20240215CRC.xml"); }
    QString dataPath() const { return folder() + QLatin1Char('/') + dataName(); }
    QString manifestPath() const { return folder() + QLatin1Char('/') + manifestName(); }

    RunResult exportFebruary() {
        ExportSelection sel(*dm, SelectionKind::Export);
        sel.select(february(), boxes);
        ExportParams p;
        p.selection = &sel;
        p.folder = folder();
        p.sink = &boxes;
        return RunExport(p);
    }
    // Column and condition are pasted into the SQL as given; rows are ordered by JournalId so
    // lists compare in entry order.
    QStringList entryColumn(const std::string& column, const std::string& where = "1=1") {
        return db.column(QString::fromStdString("select " + column + " from QR_EXPORT_JOURNAL where " + where +
                                                " order by JournalId"));
    }
    int64_t entriesWhere(const std::string& where) {
        return scalar("select count(*) from QR_EXPORT_JOURNAL where " + where);
    }
    std::set<int64_t> ids(const QString& journalId) {
        std::set<int64_t> out;
        for (const QString& v :
             db.column(QStringLiteral("select RecordId from QR_EXPORT_JOURNAL_RECEIPT where JournalId=") + journalId))
            out.insert(v.toLongLong());
        return out;
    }
    std::set<int64_t> exported() {
        std::set<int64_t> out;
        for (const QString& v : db.column(QStringLiteral("select RecordId from VTKD_KJBGB where isExport=1")))
            out.insert(v.toLongLong());
        return out;
    }
    // Reading the manifest must succeed against the data file; the CRC it holds is what the entry
    // must record.
    QString writtenCrc() {
        QString crc, message;
        EXPECT_EQ(manifest::ReadCRCFile(manifestPath(), dataPath(), &crc, &message), manifest::ReadResult::Ok);
        return crc;
    }
};

// The entry agrees with the file and with the flags, whether the run wrote
// the pinned receipts as they were or claimed them after a change.
TEST_F(JournalTest, ExportRecordsOneDoneEntryWithTheMarkedReceiptsAndTheFilesTotals) {
    for (const bool changedAfterSelection : {false, true}) {
        SCOPED_TRACE(changedAfterSelection ? "claimed after a change" : "unchanged since the selection");
        // Each round starts clean; the journal tables are emptied only when they exist, since they
        // may not yet exist.
        run("delete from VTKD_KJBGB");
        if (journal::journalTablesExist(*dm))
            run("delete from QR_EXPORT_JOURNAL; delete from QR_EXPORT_JOURNAL_RECEIPT");
        QFile::remove(dataPath());
        QFile::remove(manifestPath());
        const auto [a, b] = addPair();
        ExportSelection sel(*dm, SelectionKind::Export);
        sel.select(february(), boxes);
        int64_t lateOne = 0;
        if (changedAfterSelection) // another workstation exports a third February receipt meanwhile
            lateOne = add(receipt().set("CZRQ", 20240212).set("KPRQ", 20240212).set("XH", 9).set("isExport", 1));
        ExportParams p;
        p.selection = &sel;
        p.folder = folder();
        p.sink = &boxes;
        ASSERT_EQ(RunExport(p).outcome, RunOutcome::Done);

        const QStringList entries = entryColumn("JournalId");
        ASSERT_EQ(entries.size(), 1);
        const std::string one = "JournalId=" + entries[0].toStdString();
        EXPECT_EQ(entryColumn("State || '|' || Mode || '|' || Operator || '|' || Workstation", one),
                  QStringList{QStringLiteral("done|export|0001|") + QSysInfo::machineHostName()});
        EXPECT_EQ(entryColumn("Folder || '|' || DataFile || '|' || ManifestFile", one),
                  QStringList{folder() + QStringLiteral("/|") + dataName() + QLatin1Char('|') + manifestName()});
        EXPECT_EQ(entryColumn("ManifestCrc", one), QStringList{writtenCrc()});
        // The total 12.34 + 0.66 is written with two decimals as 13.00; the late receipt is not
        // counted.
        EXPECT_EQ(entryColumn("ReceiptCount || '|' || DkseTotal || '|' || FirstDate || '|' || LastDate", one),
                  QStringList{QStringLiteral("2|13.00|20240210|20240215")});
        // The entry must be finished, and never finished before it started.
        EXPECT_EQ(entriesWhere(one + " and FinishedAt is not null and StartedAt <= FinishedAt"), 1);
        std::set<int64_t> marked = exported();
        marked.erase(lateOne);
        EXPECT_EQ(ids(entries[0]), (std::set<int64_t>{a, b}));
        EXPECT_EQ(marked, (std::set<int64_t>{a, b}));
        // Hidden files are counted too, so a leftover staging file would make the count exceed the
        // data file and its manifest.
        EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden).size(), 2); // no staging name left
    }
}

// A release by date notes exactly the receipts it released; a release of a
// file's receipts carries the file's data.
TEST_F(JournalTest, ReleaseRecordsTheReleasedReceipts) {
    // February's a and b and March's receipt are exported; the February receipt with XH 4 is not,
    // so a release by date must leave it out.
    const int64_t a = add(receipt().set("CZRQ", 20240215).set("KPRQ", 20240215).set("DKSE", 1.5).set("isExport", 1));
    const int64_t b = add(receipt().set("CZRQ", 20240216).set("KPRQ", 20240216).set("XH", 2).set("isExport", 1));
    const int64_t march = add(receipt().set("CZRQ", 20240305).set("KPRQ", 20240305).set("XH", 3).set("isExport", 1));
    add(receipt().set("CZRQ", 20240217).set("KPRQ", 20240217).set("XH", 4)); // not exported: not released

    ExportSelection byDate(*dm, SelectionKind::Cancel);
    byDate.select(february(), boxes);
    // A release by February dates returns the two receipts it released and notes only those.
    EXPECT_EQ(releaseExported(byDate, boxes), 2);
    const QStringList first = entryColumn("JournalId");
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(ids(first[0]), (std::set<int64_t>{a, b}));
    EXPECT_EQ(entryColumn("State || '|' || Mode || '|' || ReceiptCount || '|' || FirstDate || '|' || LastDate"),
              QStringList{QStringLiteral("done|release|2|20240215|20240216")});
    // A release by date carries no file data, so all file columns stay null.
    EXPECT_EQ(entriesWhere("DataFile is null and ManifestCrc is null and SourceJournalId is null and "
                           "Folder is null and FinishedAt is not null"),
              1);
    EXPECT_EQ(exported(), (std::set<int64_t>{march}));

    ExportSelection byFile(*dm, SelectionKind::Cancel);
    byFile.select(QStringLiteral(" ") + receiptDate() + QStringLiteral(" Between 20240301 And 20240331"), boxes);
    // The released file's name, CRC and source entry land in DataFile, ManifestCrc and
    // SourceJournalId.
    EXPECT_EQ(releaseExported(byFile, boxes, ReleasedFile{QStringLiteral("VTKD_x.xml"), QStringLiteral("1A2B3C4D"), 7}),
              1);
    const QStringList both = entryColumn("JournalId");
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(ids(both[1]), (std::set<int64_t>{march}));
    EXPECT_EQ(
        entryColumn("DataFile || '|' || ManifestCrc || '|' || SourceJournalId", "JournalId=" + both[1].toStdString()),
        QStringList{QStringLiteral("VTKD_x.xml|1A2B3C4D|7")});
    EXPECT_TRUE(exported().empty());
}

// A run cut off after its files took their names: the entry is pending and
// its receipts are unmarked, as a completed run undone.
class InterruptedTest : public JournalTest {
protected:
    // cutOff runs a real export, then rewinds the journal entry to pending with no finish time and
    // clears every flag, leaving the files in place, and discards the run's message boxes.
    void cutOff() {
        ASSERT_EQ(exportFebruary().outcome, RunOutcome::Done);
        run("update QR_EXPORT_JOURNAL set State='pending', FinishedAt=null; update VTKD_KJBGB set isExport=0");
        boxes.boxes.clear();
    }
    int64_t entries() { return scalar("select count(*) from QR_EXPORT_JOURNAL"); }
    int64_t noted() { return scalar("select count(*) from QR_EXPORT_JOURNAL_RECEIPT"); }
};

TEST_F(InterruptedTest, VerifiedFilesAreMarkedOrDeletedAsTheOperatorAnswers) {
    // Yes marks the receipts and keeps the files; No deletes both files and the entry.
    for (const msg::Answer answer : {msg::Answer::Yes, msg::Answer::No}) {
        SCOPED_TRACE(answer == msg::Answer::Yes ? "mark" : "delete");
        if (journal::journalTablesExist(*dm))
            run("delete from QR_EXPORT_JOURNAL; delete from QR_EXPORT_JOURNAL_RECEIPT; delete from VTKD_KJBGB");
        const auto [a, b] = addPair();
        cutOff();
        // The answer is queued for the one question settling asks.
        boxes.answers = {answer};
        const QList<InterruptedExport> found = settleInterruptedExports(*dm, boxes);
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found[0].files, InterruptedFiles::Verified);
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(boxes.boxes[0].title, msg::kQuestion);
        EXPECT_EQ(
            boxes.boxes[0].text,
            QStringLiteral("上次导出被中断：文件夹“%1”中的数据文件“%2”（2 张票证）已生成，但票证尚未标记为已导出。\r"
                           "是否将这些票证标记为已导出（保留文件）？选择“否”将删除这个数据文件和它的校验文件。")
                .arg(folder(), dataName()));
        if (answer == msg::Answer::Yes) {
            EXPECT_EQ(exported(), (std::set<int64_t>{a, b}));
            EXPECT_EQ(entryColumn("State"), QStringList{QStringLiteral("done")});
            EXPECT_TRUE(QFile::exists(dataPath()));
            EXPECT_TRUE(QFile::exists(manifestPath()));
        } else {
            EXPECT_TRUE(exported().empty());
            EXPECT_EQ(entries(), 0);
            EXPECT_EQ(noted(), 0);
            EXPECT_TRUE(QDir(folder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        }
        // Settled: the next start finds nothing.
        boxes.boxes.clear();
        EXPECT_TRUE(settleInterruptedExports(*dm, boxes).isEmpty());
        EXPECT_TRUE(boxes.boxes.isEmpty());
    }
}

// Entries that cannot be marked: the files are gone (cleared without a
// word), do not verify, or hold a receipt another file has since exported
// (files deleted, the operator told); another workstation's entry is left.
TEST_F(InterruptedTest, EntriesThatCannotBeMarkedAreClearedWithTheirFiles) {
    // Only the start of the message is checked, with the folder filled in.
    const QString told = QStringLiteral("上次导出被中断：文件夹“%1”");
    const struct {
        const char* what;
        std::function<void()> damage;
        InterruptedFiles files;
        bool toldOperator;
    } cases[] = {
        {"data file gone", [this] { QFile::remove(dataPath()); }, InterruptedFiles::Missing, false},
        {"manifest gone", [this] { QFile::remove(manifestPath()); }, InterruptedFiles::Missing, false},
        {"data file changed",
         [this] {
             // Appending a space changes the data file so it no longer matches its manifest,
             // giving Corrupt.
             QFile f(dataPath());
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write(" ");
         },
         InterruptedFiles::Corrupt, true},
        {"a receipt exported by another file", [this] { run("update VTKD_KJBGB set isExport=1 where XH=2"); },
         InterruptedFiles::Verified, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (journal::journalTablesExist(*dm))
            run("delete from QR_EXPORT_JOURNAL; delete from QR_EXPORT_JOURNAL_RECEIPT; delete from VTKD_KJBGB");
        addPair();
        cutOff();
        // The damage is applied after the cut-off, while the entry is still pending.
        c.damage();
        const std::set<int64_t> before = exported();
        const QList<InterruptedExport> found = settleInterruptedExports(*dm, boxes);
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found[0].files, c.files);
        EXPECT_EQ(entries(), 0);
        EXPECT_EQ(noted(), 0);
        // Flags are unchanged in every case: settling marks nothing here, and the receipt another
        // file exported keeps its flag.
        EXPECT_EQ(exported(), before);
        // The folder must be empty: even the intact files of the other-file case are deleted.
        EXPECT_TRUE(QDir(folder()).entryList(QDir::Files | QDir::Hidden).isEmpty())
            << QDir(folder()).entryList(QDir::Files | QDir::Hidden).join("|").toStdString();
        ASSERT_EQ(boxes.boxes.size(), c.toldOperator ? 1 : 0);
        if (c.toldOperator) {
            EXPECT_EQ(boxes.boxes[0].icon, msg::Icon::Information);
            EXPECT_TRUE(boxes.boxes[0].text.startsWith(told.arg(folder()))) << boxes.boxes[0].text.toStdString();
            EXPECT_TRUE(boxes.boxes[0].text.contains(dataName()));
        }
        boxes.boxes.clear();
    }

    // Another workstation's pending entry is its own to settle.
    run("delete from VTKD_KJBGB");
    addPair();
    cutOff();
    // A different Workstation value makes the entry another machine's, so settling leaves it, its
    // file and the operator alone.
    run("update QR_EXPORT_JOURNAL set Workstation='elsewhere'");
    EXPECT_TRUE(settleInterruptedExports(*dm, boxes).isEmpty());
    EXPECT_EQ(entries(), 1);
    EXPECT_TRUE(QFile::exists(dataPath()));
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

} // namespace
