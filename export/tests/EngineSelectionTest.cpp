// Date criteria, the export and cancellation selections, and the release.
#include "CancelRun.h"
#include "DateCriteria.h"
#include "ExportSelection.h"
#include "FixtureDb.h"

#include <QSet>

using namespace quorin::exporting;

namespace {

// Checks the exact text BuildDateCriteria builds for each flag and dialect combination, then runs
// ExportSelection in Export and Cancel kinds against a fixture database. Each selection test
// inserts receipts with add(), calls select() with a criteria string and checks the ids the
// preview pages return, the condition, isOpen, and the message boxes the fixture records in boxes.
// Cancel tests follow select() with releaseExported(), set the reply to its question in
// boxes.answers, and read isExport back per row. kS1/kE1 feed the kprq range and kS2/kE2 the sssq
// range.
const QDate kS1(2024, 2, 1), kE1(2024, 2, 29), kS2(2024, 1, 1), kE2(2024, 3, 31);

// With both flags on, the kprq range stays a Between on 20240201 and 20240229, but the sssq range
// becomes SSQSRQ>=20240101 And SSZZRQ<=20240331 instead of a Between. Postgres replaces iif with
// Case When. With both flags off the result is an empty string.
TEST(DateCriteria, ExactTextsForEveryCombination) {
    struct Case {
        bool kprq, sssq;
        sql::Dialect dialect;
        const char* expected;
    } cases[] = {
        {false, false, sql::Dialect::Sqlite, ""},
        {true, false, sql::Dialect::Sqlite, " iif(b.deqy<>1,CZRQ,kprq) Between 20240201 And 20240229"},
        {false, true, sql::Dialect::Sqlite, " SSQSRQ Between 20240101 And 20240331"},
        {true, true, sql::Dialect::Sqlite,
         " iif(b.deqy<>1,CZRQ,kprq) Between 20240201 And 20240229 And  SSQSRQ>=20240101 And SSZZRQ<=20240331"},
        {true, true, sql::Dialect::Postgres,
         " (Case When b.deqy<>1 Then CZRQ Else kprq End) Between 20240201 And 20240229 And  SSQSRQ>=20240101 And "
         "SSZZRQ<=20240331"},
    };
    // Only the two flags are streamed, so a failure in either both-true case prints the same label
    // and is told apart by the dialect shown in the diff.
    for (const Case& c : cases)
        EXPECT_EQ(BuildDateCriteria(c.kprq, kS1, kE1, c.sssq, kS2, kE2, c.dialect), QString::fromUtf8(c.expected))
            << c.kprq << c.sssq;
}

class SelectionTest : public ExportDbTest {
protected:
    // Passing -1 as the key to page after starts before the first id. The page size of 1000 is
    // larger than any row count these tests insert, so one page holds the whole selection. Column
    // 0 of each row is the id.
    QSet<qint64> selectedIds(ExportSelection& sel) {
        QSet<qint64> ids;
        for (const QVariantList& row : sel.fetchPreviewPage(-1, 1000))
            ids.insert(row.at(0).toLongLong());
        return ids;
    }
};

// Each case changes one field of a normal receipt, so only the unchanged receipt should be
// selected.
TEST_F(SelectionTest, ExportSelectionPicksOnlyUnexportedNormalReceiptsOfKnownTaxpayers) {
    struct Case {
        const char* what;
        sampledata::Row row;
        bool selected;
    } cases[] = {
        {"normal", receipt(), true},
        {"void", receipt().set("ZT", 1), false},
        {"no receipt number", receipt().set("SPH", 0), false},
        {"uploaded", receipt().set("isUpLoad", 1), false},
        {"exported", receipt().set("isExport", 1), false},
        {"taxpayer missing", receipt().set("NSRSBH", "999999999999999"), false},
    };
    QSet<qint64> expected;
    QHash<qint64, QString> names;
    for (Case& c : cases) {
        const int64_t id = add(c.row);
        names[id] = c.what;
        if (c.selected)
            expected.insert(id);
    }
    ExportSelection sel(*dm, SelectionKind::Export);
    // An empty criteria string selects on the base condition alone, which is why withoutCriteria()
    // is true.
    const SelectionResult r = sel.select(QString());
    EXPECT_EQ(r.rowCount, expected.size());
    EXPECT_EQ(selectedIds(sel), expected);
    EXPECT_TRUE(sel.isOpen());
    EXPECT_TRUE(sel.withoutCriteria());
    // A selection that finds rows shows no box.
    EXPECT_TRUE(boxes.boxes.isEmpty());
    // The condition starts with the join on NSRSBH and the status filters; any criteria are
    // appended after them, as the failing select below shows with " And NoSuchColumn > 1".
    EXPECT_TRUE(
        sel.condition().startsWith(" a.NSRSBH = b.NSRSBH and ZT=0 And SPH <> 0 and  (isUpLoad<>1 And isExport<>1) "));
}

TEST_F(SelectionTest, IssueDateUsesKprqWhenDeqyIsOneAndCzrqOtherwise) {
    // Each receipt has CZRQ and KPRQ on different days; the criterion names the day
    // that counts for its taxpayer.
    const int64_t byCzrq = add(receipt().set("CZRQ", 20240210).set("KPRQ", 20240205));
    // With start and end both set to 2024-02-10, the criterion is Between 20240210 And 20240210.
    // byCzrq matches on CZRQ and byKprq matches on KPRQ. Each of the two rows that follow puts
    // 20240210 in the column that does not count for it, so reading the wrong column would select
    // them.
    const int64_t byKprq = add(receipt().set("NSRSBH", kDeqyTaxpayer).set("CZRQ", 20240212).set("KPRQ", 20240210));
    add(receipt().set("CZRQ", 20240205).set("KPRQ", 20240210));                              // CZRQ counts: out
    add(receipt().set("NSRSBH", kDeqyTaxpayer).set("CZRQ", 20240210).set("KPRQ", 20240205)); // KPRQ counts: out
    ExportSelection sel(*dm, SelectionKind::Export);
    const QDate day(2024, 2, 10);
    // db.dialect() makes the iif or Case When text fit the fixture's database.
    sel.select(BuildDateCriteria(true, day, day, false, QDate(), QDate(), db.dialect()));
    EXPECT_EQ(selectedIds(sel), (QSet<qint64>{byCzrq, byKprq}));
    EXPECT_FALSE(sel.withoutCriteria());
}

TEST_F(SelectionTest, EmptySelectionWarnsClosesAndKeepsTheCondition) {
    // The only receipt is already exported, so the Export kind finds nothing.
    add(receipt().set("isExport", 1));
    ExportSelection sel(*dm, SelectionKind::Export);
    EXPECT_EQ(sel.select(QString()).rowCount, 0);
    EXPECT_FALSE(sel.isOpen());
    EXPECT_FALSE(sel.condition().isEmpty());
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].title, msg::kNotice);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("没有可供导出的数据！"));
    EXPECT_EQ(boxes.boxes[0].icon, msg::Icon::Warning);
}

TEST_F(SelectionTest, StatementErrorThrowsAndLeavesTheSelectionClosed) {
    add(receipt());
    ExportSelection sel(*dm, SelectionKind::Export);
    // The first select opens the selection, so the assertion after the throw shows that the
    // failure closes it.
    sel.select(QString());
    ASSERT_TRUE(sel.isOpen());
    EXPECT_THROW(sel.select(QStringLiteral("NoSuchColumn > 1")), DbError);
    EXPECT_FALSE(sel.isOpen());
    EXPECT_TRUE(sel.condition().endsWith(" And NoSuchColumn > 1"));
}

TEST_F(SelectionTest, PreviewPagesCoverTheSelectionAndTheFooterSumsDkse) {
    QSet<qint64> all;
    for (int i = 0; i < 7; ++i)
        all.insert(add(receipt().set("DKSE", sampledata::Value(1000.25 * (i + 1))).set("ZT", 0)));
    ExportSelection sel(*dm, SelectionKind::Export);
    const SelectionResult r = sel.select(QString());
    EXPECT_EQ(r.rowCount, 7);
    EXPECT_DOUBLE_EQ(r.dkseSum, 1000.25 * 28);
    QSet<qint64> seen;
    qint64 after = -1;
    for (;;) {
        // Keyset paging: pages of 3 return 3, 3 and 1 rows, and the empty fourth page ends the
        // loop.
        const auto page = sel.fetchPreviewPage(after, 3);
        if (page.isEmpty())
            break;
        for (const QVariantList& row : page) {
            ASSERT_EQ(row.size(), ExportSelection::previewColumns().size());
            EXPECT_EQ(row.last().toInt(), 0); // ZT for the status column
            seen.insert(row.first().toLongLong());
        }
        // The next page starts after the last id of this one.
        after = page.last().first().toLongLong();
    }
    EXPECT_EQ(seen, all);

    // A jump lands on the same rows as walking there.
    const auto walked = sel.fetchPreviewPage(-1, 7);
    // At offsets 0, 3 and 6 with size 2, a jump returns 2, 2 and 1 rows and must start on the same
    // id as the walked list at that offset. Offset 7 is past the end and returns nothing.
    for (int offset : {0, 3, 6}) {
        const auto jumped = sel.fetchPreviewPageAt(offset, 2);
        ASSERT_EQ(jumped.size(), std::min(2, 7 - offset));
        EXPECT_EQ(jumped.first().first(), walked[offset].first());
    }
    EXPECT_TRUE(sel.fetchPreviewPageAt(7, 2).isEmpty());
}

class CancelTest : public ExportDbTest {};

TEST_F(CancelTest, ReleasesExportedNormalReceiptsUploadedOrNotAndCountsThem) {
    const int64_t exported = add(receipt().set("isExport", 1));
    const int64_t uploaded = add(receipt().set("isExport", 1).set("isUpLoad", 1));
    const int64_t voided = add(receipt().set("isExport", 1).set("ZT", 1));
    const int64_t notExported = add(receipt());
    ExportSelection sel(*dm, SelectionKind::Cancel);
    // The Cancel kind takes exported, non-void receipts whether uploaded or not, so 2 of the 4 are
    // selected.
    EXPECT_EQ(sel.select(QString()).rowCount, 2);
    // A single Yes answers the question shown when there are no criteria. The notice with the
    // count follows.
    boxes.answers = {msg::Answer::Yes};
    EXPECT_EQ(releaseExported(sel), 2);
    ASSERT_EQ(boxes.boxes.size(), 2);
    EXPECT_EQ(boxes.boxes[0].text,
              QStringLiteral("您没有选择要取消导出的条件，所有已导出的数据都将被取消，是否继续？"));
    EXPECT_EQ(boxes.boxes[0].title, msg::kQuestion);
    EXPECT_EQ(boxes.boxes[1].title, msg::kNotice);
    EXPECT_EQ(boxes.boxes[1].text, QStringLiteral("数据导出被取消,共2条！"));
    EXPECT_EQ(boxes.boxes[1].icon, msg::Icon::Information);
    EXPECT_EQ(isExport(exported), 0);
    EXPECT_EQ(isExport(uploaded), 0);
    EXPECT_EQ(isExport(voided), 1);
    EXPECT_EQ(isExport(notExported), 0);

    // The same selection again finds nothing; the export tab offers the
    // released receipt again (the uploaded one stays out of it).
    boxes.boxes.clear();
    EXPECT_EQ(sel.select(QString()).rowCount, 0);
    EXPECT_EQ(boxes.boxes.at(0).text, QStringLiteral("没有可供取消导出的数据！"));
    ExportSelection exportSel(*dm, SelectionKind::Export);
    // The two receipts offered again are the released one and the one that was never exported.
    EXPECT_EQ(exportSel.select(QString()).rowCount, 2);
}

TEST_F(CancelTest, DecliningTheNoCriteriaQuestionChangesNothing) {
    const int64_t exported = add(receipt().set("isExport", 1));
    ExportSelection sel(*dm, SelectionKind::Cancel);
    sel.select(QString());
    boxes.answers = {msg::Answer::No};
    // Answering No returns -1 and shows only the question.
    EXPECT_EQ(releaseExported(sel), -1);
    EXPECT_EQ(isExport(exported), 1);
    EXPECT_EQ(boxes.boxes.size(), 1);
}

TEST_F(CancelTest, CriteriaLimitTheReleaseWithoutAQuestion) {
    const int64_t inPeriod = add(receipt().set("isExport", 1).set("SSQSRQ", 20240101).set("SSZZRQ", 20240131));
    const int64_t outside = add(receipt().set("isExport", 1).set("SSQSRQ", 20231201).set("SSZZRQ", 20231231));
    ExportSelection sel(*dm, SelectionKind::Cancel);
    // With criteria there is no question, so only the count notice appears. The December period
    // falls outside SSQSRQ>=20240101 And SSZZRQ<=20240131.
    sel.select(BuildDateCriteria(false, QDate(), QDate(), true, QDate(2024, 1, 1), QDate(2024, 1, 31)));
    EXPECT_EQ(releaseExported(sel), 1);
    EXPECT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(isExport(inPeriod), 0);
    EXPECT_EQ(isExport(outside), 1);
}

// A failing count: "执行查询出错:" (shown after the release's transaction
// ended: the fixture checks the database is free at every box), then reading
// the count from the closed query stops the release with the application's
// error box, also with the database free. Nothing is released.
TEST_F(CancelTest, FailingCountReportsTheQueryErrorAndReleasesNothing) {
    const int64_t exported = add(receipt().set("isExport", 1));
    ExportSelection sel(*dm, SelectionKind::Cancel);
    sel.select(QString());
    // Renaming SPH after select() leaves the selection open while making the count query inside
    // the release fail.
    run("alter table VTKD_KJBGB rename column SPH to SPH_gone");
    boxes.answers = {msg::Answer::Yes};
    try {
        releaseExported(sel);
        ADD_FAILURE() << "the release went on";
    } catch (const DbError& e) {
        // The thrown DbError names the field myCount that the release reads from the failed count.
        EXPECT_EQ(e.text(), QStringLiteral("queryA: 找不到字段 'myCount'"));
    }
    // An empty writeBlocked() shows that the failure left the database free.
    EXPECT_EQ(writeBlocked(), QString());
    ASSERT_EQ(boxes.boxes.size(), 2);
    EXPECT_EQ(boxes.boxes[0].title, msg::kQuestion);
    EXPECT_EQ(boxes.boxes[1].title, QStringLiteral("系统提示:"));
    EXPECT_EQ(boxes.boxes[1].icon, msg::Icon::Warning);
    EXPECT_TRUE(boxes.boxes[1].text.startsWith(QStringLiteral("执行查询出错:\r\n")))
        << boxes.boxes[1].text.toStdString();
    // The second box's text carries the database error, which names the renamed column.
    EXPECT_TRUE(boxes.boxes[1].text.contains(QStringLiteral("sph"), Qt::CaseInsensitive));
    EXPECT_EQ(isExport(exported), 1);
}

} // namespace
