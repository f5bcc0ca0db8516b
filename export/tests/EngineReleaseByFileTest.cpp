// Release by export file: the cancellation selection of the receipts one
// export file holds, found through the journal entry that wrote it, and the
// files it refuses.
#include "CancelRun.h"
#include "Crc32.h"
#include "CrcManifest.h"
#include "ExportRun.h"
#include "ExportSelection.h"
#include "FixtureDb.h"
#include "JournalTestTables.h"
#include "ReleaseByFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

using namespace quorin::exporting;

namespace {

class ReleaseByFileTest : public ExportDbTest {
protected:
    // An export file as the export tool writes it, of the receipts whose
    // receipt date lies in [from, to], with the journal entry that records it
    // (`journal` false: the run left no entry).
    struct Written {
        QString dataPath, manifestPath;
        qint64 journalId = 0;
    };
    Written exportDates(int from, int to, const QList<qint64>& ids, bool journal = true) {
        ExportSelection sel(*dm, SelectionKind::Export);
        sel.select(QStringLiteral(" %1 Between %2 And %3").arg(receiptDate()).arg(from).arg(to), boxes);
        ExportParams p;
        p.selection = &sel;
        p.folder = folder();
        p.sink = &boxes;
        QDir().mkpath(folder());
        const RunResult r = RunExport(p);
        EXPECT_EQ(r.outcome, RunOutcome::Done) << r.failure.toStdString();
        EXPECT_EQ(r.marked, ids.size());
        boxes.boxes.clear();
        // The run's own journal entry, holding exactly the receipts written;
        // without it the file is one the journal does not know.
        Written w{r.dataPath, r.manifestPath,
                  scalar("select max(JournalId) from QR_EXPORT_JOURNAL where Mode = 'export' and State = 'done'")};
        EXPECT_EQ(
            scalar("select count(*) from QR_EXPORT_JOURNAL_RECEIPT where JournalId = " + std::to_string(w.journalId)),
            ids.size());
        if (!journal) {
            run("delete from QR_EXPORT_JOURNAL_RECEIPT where JournalId = " + std::to_string(w.journalId));
            run("delete from QR_EXPORT_JOURNAL where JournalId = " + std::to_string(w.journalId));
            w.journalId = 0;
        }
        return w;
    }
    qint64 addOn(int date) { return add(receipt().set("CZRQ", date).set("KPRQ", date)); }
    QSet<qint64> previewIds(ExportSelection& sel) {
        QSet<qint64> ids;
        for (const QVariantList& row : sel.fetchPreviewPage(-1, 1000))
            ids.insert(row.at(0).toLongLong());
        return ids;
    }
    QStringList exportedFlags(const QList<qint64>& ids) {
        QStringList flags;
        for (qint64 id : ids)
            flags << QString::number(isExport(id));
        return flags;
    }
};

// Two files that share no receipt: releasing one by its file frees exactly
// its receipts that are still exported, and only those the preview showed.
TEST_F(ReleaseByFileTest, ReleasesExactlyTheChosenFilesReceiptsStillExported) {
    testjournal::createJournalTables(db);
    const qint64 j1 = addOn(20240105), j2 = addOn(20240110), j3 = addOn(20240120);
    const qint64 f1 = addOn(20240205), f2 = addOn(20240210);
    const Written january = exportDates(20240101, 20240131, {j1, j2, j3});
    const Written february = exportDates(20240201, 20240229, {f1, f2});
    const qint64 elsewhere = add(receipt().set("CZRQ", 20240115).set("isExport", 1)); // in no file
    run("update VTKD_KJBGB set isExport = 0 where RecordId = " + std::to_string(j3)); // released before

    ExportSelection sel(*dm, SelectionKind::Cancel);
    const SelectionResult result = selectByExportFile(sel, january.dataPath, boxes);
    EXPECT_TRUE(boxes.boxes.isEmpty());
    ASSERT_TRUE(sel.isOpen());
    EXPECT_EQ(result.rowCount, 2);
    EXPECT_EQ(previewIds(sel), (QSet<qint64>{j1, j2}));
    EXPECT_FALSE(sel.withoutCriteria());
    ASSERT_TRUE(sel.exportFile().has_value());
    EXPECT_EQ(sel.exportFile()->journalId, january.journalId);
    EXPECT_EQ(sel.exportFile()->dataFile, QFileInfo(january.dataPath).fileName());
    EXPECT_EQ(sel.exportFile()->manifestCrc, crc::crcText(crc::CalcFileCRC(january.dataPath)));

    // Exported again by another workstation after the preview: in a file
    // this operator has not seen, so it stays exported.
    run("update VTKD_KJBGB set isExport = 1 where RecordId = " + std::to_string(j3));
    EXPECT_EQ(releaseExported(sel, boxes), 2);
    ASSERT_EQ(boxes.boxes.size(), 1); // no no-criteria question
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("数据导出被取消,共2条！"));
    EXPECT_EQ(exportedFlags({j1, j2, j3, f1, f2, elsewhere}), (QStringList{"0", "0", "1", "1", "1", "1"}));
    // Its journal entry names the file and the export entry that wrote it.
    EXPECT_EQ(scalar("select SourceJournalId from QR_EXPORT_JOURNAL where Mode = 'release'"), january.journalId);
    EXPECT_EQ(scalar("select count(*) from QR_EXPORT_JOURNAL j join QR_EXPORT_JOURNAL_RECEIPT r on r.JournalId ="
                     " j.JournalId where j.Mode = 'release'"),
              2);

    // The other file's receipts are still all there to release by their file;
    // the first file has nothing left but the late one.
    boxes.boxes.clear();
    EXPECT_EQ(selectByExportFile(sel, february.dataPath, boxes).rowCount, 2);
    EXPECT_EQ(previewIds(sel), (QSet<qint64>{f1, f2}));
    run("update VTKD_KJBGB set isExport = 0 where RecordId = " + std::to_string(j3));
    EXPECT_EQ(selectByExportFile(sel, january.dataPath, boxes).rowCount, 0);
    EXPECT_FALSE(sel.isOpen());
    EXPECT_FALSE(sel.exportFile().has_value());
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("没有可供取消导出的数据！"));
}

// Files the journal cannot vouch for are refused with their reason; the
// selection is closed and nothing is released.
TEST_F(ReleaseByFileTest, RefusesAFileThatDiffersFromItsManifestOrThatTheJournalDoesNotKnow) {
    const qint64 j1 = addOn(20240105), f1 = addOn(20240205);
    const Written untraced = exportDates(20240201, 20240229, {f1}, false); // its entry removed
    testjournal::createJournalTables(db);
    const Written january = exportDates(20240101, 20240131, {j1});
    const QString manifest = january.manifestPath;
    const QString refused = QStringLiteral("，不能按此文件取消导出。");
    auto changeFile = [&] {
        QFile f(january.dataPath);
        EXPECT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(f.size() - 2);
        f.write("?");
    };
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QString path, message;
    } cases[] = {
        {"no path", [] {}, QStringLiteral("  "), QStringLiteral("请选择要取消导出的数据文件！")},
        {"no such file", [] {}, folder("none.xml"),
         QStringLiteral("找不到数据文件“") + folder("none.xml") + QStringLiteral("”") + refused},
        {"file unknown to the journal", [] {}, untraced.dataPath,
         QStringLiteral("导出记录中没有数据文件“") + untraced.dataPath + QStringLiteral("”") + refused},
        {"journal tables missing", [&] { db.exec(QStringLiteral("DROP TABLE QR_EXPORT_JOURNAL")); }, january.dataPath,
         QStringLiteral("导出记录中没有数据文件“") + january.dataPath + QStringLiteral("”") + refused},
        {"file changed",
         [&] {
             testjournal::createJournalTables(db);
             changeFile();
         },
         january.dataPath,
         QStringLiteral("数据文件“") + january.dataPath +
             QStringLiteral("”与其校验文件不符，不能按此文件取消导出。\r") +
             QStringLiteral("对导入数据的数据校验失败：\r数据导入文件") + january.dataPath +
             QStringLiteral("\r可能已被修改！")},
        {"manifest missing", [&] { QFile::remove(manifest); }, january.dataPath,
         QStringLiteral("数据文件“") + january.dataPath +
             QStringLiteral("”与其校验文件不符，不能按此文件取消导出。\r") + QStringLiteral("找不到校验文件：\r") +
             manifest},
    };
    ExportSelection sel(*dm, SelectionKind::Cancel);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sel.select(QStringLiteral(" 1=1"), boxes); // an open selection before
        ASSERT_TRUE(sel.isOpen());
        boxes.boxes.clear();
        c.prepare();
        const SelectionResult r = selectByExportFile(sel, c.path, boxes);
        EXPECT_EQ(r.rowCount, 0);
        EXPECT_FALSE(sel.isOpen());
        EXPECT_FALSE(sel.exportFile().has_value());
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_EQ(boxes.boxes[0].text, c.message);
        EXPECT_EQ(boxes.boxes[0].title, msg::kNotice);
        EXPECT_EQ(boxes.boxes[0].icon, msg::Icon::Warning);
        EXPECT_EQ(exportedFlags({j1, f1}), (QStringList{"1", "1"}));
    }
}

} // namespace
