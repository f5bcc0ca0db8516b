// The export run: checks, questions, files, marking, and its state table.
#include "CancelRun.h"
#include "CrcManifest.h"
#include "DataFileWriter.h"
#include "ExportFileName.h"
#include "ExportMarking.h"
#include "ExportRun.h"
#include "ExportSelection.h"
#include "ExportValidation.h"
#include "FixtureDb.h"
#include "PgHandle.h"
#include "Xml.h"
#include "durable/DurableFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <cerrno>
#include <dlfcn.h>
#include <zlib.h>

// A file that cannot take its name: rename() to this path fails as a folder
// that refuses the new name would (EACCES). Every other rename of the test
// program, the data file writer's included, goes to the C library.
static QByteArray g_refuseRenameTo;

extern "C" __attribute__((visibility("default"))) int rename(const char* from, const char* to) noexcept {
    if (!g_refuseRenameTo.isEmpty() && g_refuseRenameTo == to) {
        errno = EACCES;
        return -1;
    }
    using Rename = int (*)(const char*, const char*);
    static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    return next(from, to);
}

using namespace quorin::exporting;

namespace {

// Stands in for the export window: the folder text it hands to a run, and
// what the run's progress and result set on it.
struct FakeView {
    QString path;
    bool enabled = true;
    int selectFocus = 0, pathFocus = 0;
    int64_t maximum = -1, position = -1;

    ExportParams params(ExportSelection& selection) {
        ExportParams p;
        p.selection = &selection;
        p.folder = path;
        p.progressStart = [this](int64_t m) { maximum = m; };
        p.progress = [this](int64_t at) { position = at; };
        return p;
    }
    void apply(const RunResult& r) {
        if (r.exportEnabled)
            enabled = *r.exportEnabled;
        selectFocus += r.focus == RunFocus::SelectButton;
        pathFocus += r.focus == RunFocus::SavePath;
    }
    RunResult run(ExportSelection& selection) {
        const RunResult r = RunExport(params(selection));
        apply(r);
        return r;
    }
};

class RunTest : public ExportDbTest {
protected:
    void SetUp() override {
        ExportDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        sel = std::make_unique<ExportSelection>(*dm, SelectionKind::Export);
        view.path = QStringLiteral("  ") + folder() + QStringLiteral("  ");
        QDir().mkpath(folder());
    }
    void TearDown() override {
        sel.reset();
        ExportDbTest::TearDown();
    }
    QStringList texts() const {
        QStringList t;
        for (const auto& b : boxes.boxes)
            t << b.text;
        return t;
    }
    // Selects with a criterion, so that the run asks no no-criteria question.
    void selectFebruary() {
        sel->select(QStringLiteral(" ") + receiptDate() + QStringLiteral(" Between 20240201 And 20240229"));
        boxes.boxes.clear();
    }
    // Two February receipts whose receipt dates are 2024-02-15 (CZRQ) and
    // 2024-02-10 (KPRQ of a DEQY 1 taxpayer).
    std::pair<int64_t, int64_t> addPair() {
        const int64_t a = add(receipt().set("CZRQ", 20240215).set("KPRQ", 20240215));
        const int64_t b = add(receipt().set("NSRSBH", kDeqyTaxpayer).set("CZRQ", 20240220).set("KPRQ", 20240210));
        return {a, b};
    }
    QString dataPath() const { return folder() + QStringLiteral("/VTKD_33010001_20240210_20240215.xml"); }
    QString manifestPath() const { return folder() + QStringLiteral("/VTKD_33010001_20240210_20240215CRC.xml"); }
    static QByteArray bytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void writeFile(const QString& path, const QByteArray& content) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(content);
    }
    QStringList folderEntries() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    // A statement on the run's own connection (its lock and read-only settings).
    void onRunConnection(const QString& statement) {
        QSqlQuery q(dm->database());
        ASSERT_TRUE(q.exec(statement)) << statement.toStdString() << ": " << q.lastError().text().toStdString();
    }
    std::unique_ptr<ExportSelection> sel;
    FakeView view;
};

TEST_F(RunTest, ValidateExportBranches) {
    add(receipt());
    QFile file(dir.filePath(QStringLiteral("afile")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The cases as written, one or a few lines each: clang-format would give
    // each field of a case that holds a braced list a line of its own.
    // clang-format off
    struct Case {
        const char* what;
        bool select;
        QString path;
        QList<msg::Answer> answers;
        bool ok;
        QString message; // last box
        int selectFocus, pathFocus;
        bool folderAfter;
    } cases[] = {
        {"no selection", false, folder(), {}, false, QStringLiteral("请选择要导出的数据！"), 1, 0, true},
        {"no folder text",
         true,
         QStringLiteral("   "),
         {},
         false,
         QStringLiteral("请选择或输入导出数据的存放路径！"),
         0,
         1,
         false},
        {"folder exists", true, dir.path(), {}, true, QString(), 0, 0, true},
        {"creation declined",
         true,
         folder(QStringLiteral("new/deeper")),
         {msg::Answer::No},
         false,
         QStringLiteral("当前存放路径\r\"") + folder(QStringLiteral("new/deeper")) +
             QStringLiteral("\"\r不存在，要创建吗？"),
         0,
         0,
         false},
        {"created with parents",
         true,
         folder(QStringLiteral("new/deeper")) + QStringLiteral("/"),
         {msg::Answer::Yes},
         true,
         QStringLiteral("当前存放路径\r\"") + folder(QStringLiteral("new/deeper")) +
             QStringLiteral("/\"\r不存在，要创建吗？"),
         0,
         0,
         true},
        {"a file in the way",
         true,
         dir.filePath(QStringLiteral("afile")),
         {msg::Answer::Yes},
         false,
         QStringLiteral("创建路径\r\"") + dir.filePath(QStringLiteral("afile")) + QStringLiteral("\"\r失败！"),
         0,
         1,
         false},
        {"a file as parent",
         true,
         dir.filePath(QStringLiteral("afile/sub")),
         {msg::Answer::Yes},
         false,
         QStringLiteral("创建路径\r\"") + dir.filePath(QStringLiteral("afile/sub")) +
             QStringLiteral("\"\r失败，请检查路径是否合法！"),
         0,
         1,
         false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder(QStringLiteral("new"))).removeRecursively();
        sel->close();
        if (c.select)
            sel->select(QStringLiteral(" SSQSRQ Between 20240101 And 20240131"));
        boxes.boxes.clear();
        boxes.answers = c.answers;
        FakeView v;
        v.path = c.path;
        RunResult r;
        EXPECT_EQ(ValidateExport(v.params(*sel), r), c.ok);
        v.apply(r);
        EXPECT_EQ(boxes.boxes.isEmpty() ? QString() : boxes.boxes.last().text, c.message);
        const bool declined = !c.answers.isEmpty() && c.answers.first() == msg::Answer::No;
        EXPECT_EQ(r.failure, c.ok || declined ? QString() : c.message);
        for (const auto& b : boxes.boxes)
            EXPECT_EQ(b.title, b.icon == msg::Icon::Question ? msg::kQuestion : msg::kNotice);
        EXPECT_EQ(v.selectFocus, c.selectFocus);
        EXPECT_EQ(v.pathFocus, c.pathFocus);
        if (c.ok || c.answers.isEmpty() || c.answers.first() == msg::Answer::No) {
            EXPECT_EQ(QFileInfo(c.path.trimmed()).isDir(), c.folderAfter);
        }
    }
}

TEST_F(RunTest, SuccessWritesBothFilesMarksExactlyTheWrittenRowsAndEndsTheSelection) {
    const auto [a, b] = addPair();
    const int64_t march = add(receipt().set("CZRQ", 20240305).set("KPRQ", 20240305));
    selectFebruary();
    // Added after the selection: qualifies, but the operator never saw it.
    const int64_t late = add(receipt().set("CZRQ", 20240212).set("KPRQ", 20240212).set("XH", 9));

    const RunResult r = view.run(*sel);
    ASSERT_EQ(r.outcome, RunOutcome::Done) << texts().join("|").toStdString();
    EXPECT_EQ(r.dataPath, dataPath());
    EXPECT_EQ(r.manifestPath, manifestPath());
    EXPECT_EQ(r.written, 2);
    EXPECT_EQ(r.marked, 2);
    EXPECT_EQ(r.claimed, 0);
    EXPECT_EQ(isExport(a), 1);
    EXPECT_EQ(isExport(b), 1);
    EXPECT_EQ(isExport(march), 0);
    EXPECT_EQ(isExport(late), 0);
    EXPECT_FALSE(view.enabled);
    EXPECT_FALSE(sel->isOpen());
    EXPECT_EQ(view.maximum, 2);
    EXPECT_EQ(view.position, 2);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].title, msg::kNoticeAscii);
    EXPECT_EQ(boxes.boxes[0].icon, msg::Icon::Information);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("数据导出成功，共 2 条，保存至\r") + dataPath());

    // The file holds exactly the two, the manifest its zlib CRC-32.
    xml::DocPtr doc = xml::parseFile(dataPath());
    xmlNode* records = xmlDocGetRootElement(doc.get())->children;
    EXPECT_EQ(xml::attribute(records, "RecordCount"), "2");
    int n = 0;
    for (xmlNode* rec = records->children; rec; rec = rec->next)
        ++n;
    EXPECT_EQ(n, 2);
    const QByteArray data = bytes(dataPath());
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()));
    QString recorded, message;
    ASSERT_EQ(manifest::ReadCRCFile(manifestPath(), dataPath(), &recorded, &message), manifest::ReadResult::Ok);
    EXPECT_EQ(recorded, QStringLiteral("%1").arg(quint32(crc), 8, 16, QLatin1Char('0')).toUpper());

    // A second run needs a new selection; the same criteria find only the late one.
    boxes.boxes.clear();
    EXPECT_EQ(view.run(*sel).outcome, RunOutcome::NotValid);
    EXPECT_EQ(texts(), QStringList{QStringLiteral("请选择要导出的数据！")});
    run("update VTKD_KJBGB set isExport=1 where RecordId=" + std::to_string(late));
    boxes.boxes.clear();
    selectFebruary();
    sel->select(QStringLiteral(" ") + receiptDate() + QStringLiteral(" Between 20240201 And 20240229"));
    EXPECT_FALSE(sel->isOpen());
    EXPECT_EQ(texts(), QStringList{QStringLiteral("没有可供导出的数据！")});
}

TEST_F(RunTest, StopsBeforeWritingLeaveEverythingAsItWas) {
    const int64_t a = addPair().first;
    struct Case {
        const char* what;
        bool withoutCriteria;
        bool existing;
        QList<msg::Answer> answers;
        RunOutcome outcome;
        QString lastText;
    } cases[] = {
        {"no-criteria question declined",
         true,
         false,
         {msg::Answer::No},
         RunOutcome::DeclinedNoCriteria,
         QStringLiteral("您没有选择要导出数据的条件，所有未导出的数据都将被导出，是否继续？")},
        {"overwrite declined",
         false,
         true,
         {msg::Answer::No},
         RunOutcome::DeclinedOverwrite,
         QStringLiteral("文件\r") + dataPath() + QStringLiteral("\r已经存在，是否覆盖？")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.existing) {
            QFile d(dataPath()), m(manifestPath());
            ASSERT_TRUE(d.open(QIODevice::WriteOnly) && m.open(QIODevice::WriteOnly));
            d.write("old data");
            m.write("old manifest");
        }
        if (c.withoutCriteria)
            sel->select(QString());
        else
            selectFebruary();
        boxes.boxes.clear();
        boxes.answers = c.answers;
        view.enabled = true;
        EXPECT_EQ(view.run(*sel).outcome, c.outcome);
        EXPECT_EQ(boxes.boxes.last().text, c.lastText);
        EXPECT_EQ(boxes.boxes.last().title, msg::kQuestion);
        EXPECT_EQ(isExport(a), 0);
        EXPECT_TRUE(sel->isOpen());
        EXPECT_TRUE(view.enabled);
        if (c.existing) {
            EXPECT_EQ(bytes(dataPath()), "old data");
            EXPECT_EQ(bytes(manifestPath()), "old manifest");
        } else {
            EXPECT_TRUE(QDir(folder()).isEmpty());
        }
    }
}

TEST_F(RunTest, OverwriteReplacesAReadOnlyDataFileAndTheManifestSilently) {
    const int64_t a = addPair().first;
    {
        QFile d(dataPath()), m(manifestPath());
        ASSERT_TRUE(d.open(QIODevice::WriteOnly) && m.open(QIODevice::WriteOnly));
        d.write("old data");
        m.write("old manifest");
    }
    QFile::setPermissions(dataPath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    selectFebruary();
    boxes.answers = {msg::Answer::Yes};
    EXPECT_EQ(view.run(*sel).outcome, RunOutcome::Done) << texts().join("|").toStdString();
    EXPECT_EQ(boxes.boxes.size(), 2); // the question and the success box
    EXPECT_TRUE(bytes(dataPath()).startsWith("<?xml"));
    EXPECT_TRUE(bytes(manifestPath()).contains("CRCVALUE"));
    EXPECT_EQ(isExport(a), 1);
    // The old manifest, set aside while the data file took its name, is gone.
    EXPECT_EQ(folderEntries(), (QStringList{QFileInfo(dataPath()).fileName(), QFileInfo(manifestPath()).fileName()}));
}

// The data file cannot take its name: the previous run's data file and its
// manifest both stay as they were, and nothing is marked.
TEST_F(RunTest, DataFileThatCannotTakeItsNameKeepsThePreviousFileAndItsManifest) {
    const auto [a, b] = addPair();
    writeFile(dataPath(), "old data");
    writeFile(manifestPath(), "old manifest");
    selectFebruary();
    boxes.answers = {msg::Answer::Yes};
    g_refuseRenameTo = QFile::encodeName(dataPath());
    const RunResult r = view.run(*sel);
    g_refuseRenameTo.clear();
    EXPECT_EQ(r.outcome, RunOutcome::WriteFailed);
    ASSERT_EQ(boxes.boxes.size(), 2);
    EXPECT_TRUE(boxes.boxes[1].text.startsWith(QStringLiteral("导出数据失败：\r")));
    EXPECT_EQ(bytes(dataPath()), "old data");
    EXPECT_EQ(bytes(manifestPath()), "old manifest");
    EXPECT_EQ(folderEntries(), (QStringList{QFileInfo(dataPath()).fileName(), QFileInfo(manifestPath()).fileName()}));
    EXPECT_EQ(isExport(a), 0);
    EXPECT_EQ(isExport(b), 0);
}

// When receipts go to another workstation between the first question and the
// claim, the file may get another name whose file exists: the claim is given
// back while the operator answers the second question (the fixture checks
// that the database is free at every box), then taken again.
TEST_F(RunTest, SecondOverwriteQuestionWaitsWithTheDatabaseFree) {
    const QString wideData = folder() + QStringLiteral("/VTKD_33010001_20240205_20240215.xml");
    const QString wideManifest = folder() + QStringLiteral("/VTKD_33010001_20240205_20240215CRC.xml");
    for (const msg::Answer second : {msg::Answer::Yes, msg::Answer::No}) {
        SCOPED_TRACE(second == msg::Answer::Yes ? "replaced" : "declined");
        run("delete from VTKD_KJBGB");
        const auto [a, b] = addPair();
        const int64_t early = add(receipt().set("CZRQ", 20240205).set("KPRQ", 20240205).set("XH", 3));
        for (const QString& path : {wideData, wideManifest, dataPath(), manifestPath()})
            writeFile(path, "old");
        selectFebruary();
        boxes.answers = {msg::Answer::Yes, second};
        const QString firstQuestion = QStringLiteral("文件\r") + wideData + QStringLiteral("\r已经存在，是否覆盖？");
        boxes.whenShown = [&, early = early](const QString& text) {
            if (text == firstQuestion) // another workstation exports the earliest receipt
                run("update VTKD_KJBGB set isExport=1 where RecordId=" + std::to_string(early));
        };
        const RunResult r = view.run(*sel);
        boxes.whenShown = nullptr;

        QStringList expected{firstQuestion,
                             QStringLiteral("文件\r") + dataPath() + QStringLiteral("\r已经存在，是否覆盖？")};
        if (second == msg::Answer::Yes) {
            ASSERT_EQ(r.outcome, RunOutcome::Done);
            expected << QStringLiteral("数据导出成功，共 2 条，保存至\r") + dataPath()
                     << QStringLiteral("所选数据中有 1 条已被其他工作站导出或已更改，没有写入本次导出的文件。");
            EXPECT_EQ(r.dataPath, dataPath());
            EXPECT_TRUE(bytes(dataPath()).startsWith("<?xml"));
            QString recorded, message;
            EXPECT_EQ(manifest::ReadCRCFile(manifestPath(), dataPath(), &recorded, &message), manifest::ReadResult::Ok);
        } else {
            EXPECT_EQ(r.outcome, RunOutcome::DeclinedOverwrite);
            EXPECT_EQ(bytes(dataPath()), "old");
            EXPECT_EQ(bytes(manifestPath()), "old");
        }
        EXPECT_EQ(texts(), expected);
        EXPECT_EQ(bytes(wideData), "old");
        EXPECT_EQ(bytes(wideManifest), "old");
        const int64_t mark = second == msg::Answer::Yes ? 1 : 0;
        EXPECT_EQ(isExport(a), mark);
        EXPECT_EQ(isExport(b), mark);
        EXPECT_EQ(isExport(early), 1);
        EXPECT_FALSE(sel->isOpen());
        boxes.boxes.clear();
    }
}

// A failing date statement of the file name: "执行查询出错:" first (shown
// with the database free), then the run stops with the application's error
// box (a field of the closed query), before any file is written. It fails
// before the write transaction, or inside it when receipts went meanwhile
// and what is left is dated again.
TEST_F(RunTest, FailingDateStatementReportsTheQueryErrorThenStops) {
    const QString wideData = folder() + QStringLiteral("/VTKD_33010001_20240205_20240215.xml");
    for (const bool insideTheClaim : {false, true}) {
        SCOPED_TRACE(insideTheClaim ? "inside the write transaction" : "before it");
        run("delete from VTKD_KJBGB");
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        if (insideTheClaim)
            run("alter table VTKD_KJBGB rename column KPRQ_gone to KPRQ");
        const auto [a, b] = addPair();
        const int64_t early = add(receipt().set("CZRQ", 20240205).set("KPRQ", 20240205).set("XH", 3));
        QStringList expected;
        if (insideTheClaim) {
            // Without criteria, so that the claim itself does not read KPRQ.
            sel->select(QString());
            writeFile(wideData, "old");
            const QString question = QStringLiteral("文件\r") + wideData + QStringLiteral("\r已经存在，是否覆盖？");
            boxes.whenShown = [&, early = early, question](const QString& text) {
                if (text != question)
                    return;
                run("update VTKD_KJBGB set isExport=1 where RecordId=" + std::to_string(early));
                run("alter table VTKD_KJBGB rename column KPRQ to KPRQ_gone");
            };
            expected << QStringLiteral("您没有选择要导出数据的条件，所有未导出的数据都将被导出，是否继续？")
                     << question;
        } else {
            selectFebruary();
            run("alter table VTKD_KJBGB rename column KPRQ to KPRQ_gone");
        }
        boxes.boxes.clear();
        try {
            view.run(*sel);
            ADD_FAILURE() << "the run went on";
        } catch (const DbError& e) {
            EXPECT_EQ(e.text(), QStringLiteral("queryCommon: 找不到字段 'MinKPRQ'"));
        }
        boxes.whenShown = nullptr;
        EXPECT_EQ(writeBlocked(), QString()); // the application's error box waits with the database free
        ASSERT_EQ(boxes.boxes.size(), expected.size() + 1) << texts().join("|").toStdString();
        EXPECT_EQ(texts().mid(0, expected.size()), expected);
        const auto& error = boxes.boxes.last();
        EXPECT_EQ(error.title, QStringLiteral("系统提示:"));
        EXPECT_EQ(error.icon, msg::Icon::Warning);
        EXPECT_TRUE(error.text.startsWith(QStringLiteral("执行查询出错:\r\n"))) << error.text.toStdString();
        EXPECT_TRUE(error.text.contains(QStringLiteral("kprq"), Qt::CaseInsensitive)) << error.text.toStdString();
        EXPECT_EQ(folderEntries(), insideTheClaim ? QStringList{QFileInfo(wideData).fileName()} : QStringList{});
        EXPECT_EQ(isExport(a), 0);
        EXPECT_EQ(isExport(b), 0);
        EXPECT_EQ(isExport(early), insideTheClaim ? 1 : 0);
    }
}

// A database that another program holds, or that cannot be written, ends an
// export and a release with one plain sentence and the provider's own
// message (never the driver's "Unable to fetch row" / "无法获取行").
TEST_F(RunTest, LockedOrReadOnlyDatabaseEndsTheRunWithAPlainReason) {
    const QString busy = QStringLiteral("数据库正被其他程序使用，请关闭其他程序后重试。\r");
    const QString readOnly = QStringLiteral("数据库文件是只读的，请检查文件权限后重试。\r");
    const bool pg = db.isPostgres();
    struct Case {
        const char* what;
        std::function<void()> hold, release;
        QString sentence;
        QString provider; // SQLite's text, PostgreSQL's SQLSTATE
    } cases[] = {
        {"another program writes",
         [&] {
             if (pg) {
                 db.exec("Begin");
                 db.exec("Lock Table VTKD_KJBGB In Exclusive Mode");
                 onRunConnection(QStringLiteral("Set lock_timeout = '20ms'"));
             } else {
                 ASSERT_EQ(sqlite3_exec(raw, "begin immediate", nullptr, nullptr, nullptr), SQLITE_OK);
                 onRunConnection(QStringLiteral("Pragma busy_timeout = 0"));
             }
         },
         [&] {
             if (pg) {
                 db.exec("Rollback");
                 onRunConnection(QStringLiteral("Reset lock_timeout"));
             } else {
                 sqlite3_exec(raw, "rollback", nullptr, nullptr, nullptr);
                 onRunConnection(QStringLiteral("Pragma busy_timeout = 5000"));
             }
         },
         busy, pg ? QStringLiteral("55P03") : QStringLiteral("database is locked")},
        {"read-only",
         [&] {
             onRunConnection(pg ? QStringLiteral("Set default_transaction_read_only = on")
                                : QStringLiteral("Pragma query_only = 1"));
         },
         [&] {
             onRunConnection(pg ? QStringLiteral("Set default_transaction_read_only = off")
                                : QStringLiteral("Pragma query_only = 0"));
         },
         readOnly, pg ? QStringLiteral("25006") : QStringLiteral("attempt to write a readonly database")},
    };
    const int64_t exported = add(receipt().set("isExport", 1).set("XH", 7));
    const auto [a, b] = addPair();
    ExportSelection release(*dm, SelectionKind::Cancel);
    for (const Case& c : cases) {
        for (const bool exporting : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (exporting ? ", export" : ", release"));
            if (exporting)
                selectFebruary();
            else
                release.select(QStringLiteral(" ") + receiptDate() + QStringLiteral(" Between 20240201 And 20240229"));
            boxes.boxes.clear();
            c.hold();
            QString text;
            try {
                if (exporting)
                    view.run(*sel);
                else
                    releaseExported(release);
            } catch (const DbError& e) {
                text = e.text();
            }
            c.release();
            EXPECT_EQ(writeBlocked(), QString());
            EXPECT_TRUE(boxes.boxes.isEmpty()) << texts().join("|").toStdString();
            EXPECT_TRUE(text.startsWith(c.sentence)) << text.toStdString();
            if (pg)
                EXPECT_TRUE(text.contains(c.provider)) << text.toStdString();
            else
                EXPECT_EQ(text, c.sentence + c.provider);
            for (const char* wrapper : {"Unable", "无法获取行", "QPSQL", "QSQLITE"})
                EXPECT_FALSE(text.contains(QString::fromUtf8(wrapper))) << text.toStdString();
            EXPECT_EQ(isExport(a), 0);
            EXPECT_EQ(isExport(b), 0);
            EXPECT_EQ(isExport(exported), 1);
            EXPECT_TRUE(folderEntries().isEmpty());
        }
    }
}

TEST_F(RunTest, ManifestThatCannotBeWrittenDeletesTheDataFileAndMarksNothing) {
    const int64_t a = addPair().first;
    QDir().mkpath(manifestPath()); // a folder where the manifest should go
    selectFebruary();
    const RunResult r = view.run(*sel);
    EXPECT_EQ(r.outcome, RunOutcome::ManifestFailed);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].title, msg::kNoticeAscii);
    EXPECT_TRUE(boxes.boxes[0].text.startsWith(QStringLiteral("导出数据时生成CRC校验文件失败:\r")));
    EXPECT_FALSE(QFile::exists(dataPath()));
    EXPECT_EQ(isExport(a), 0);
    EXPECT_TRUE(view.enabled);
    EXPECT_FALSE(sel->isOpen());
}

TEST_F(RunTest, DataFileThatCannotBeWrittenReportsAndMarksNothing) {
    const int64_t a = addPair().first;
    QDir().mkpath(dataPath()); // a folder where the data file should go
    selectFebruary();
    boxes.answers = {msg::Answer::Yes};
    EXPECT_EQ(view.run(*sel).outcome, RunOutcome::WriteFailed);
    ASSERT_EQ(boxes.boxes.size(), 2);
    EXPECT_TRUE(boxes.boxes[1].text.startsWith(QStringLiteral("导出数据失败：\r")));
    EXPECT_GT(boxes.boxes[1].text.size(), QStringLiteral("导出数据失败：\r").size());
    EXPECT_FALSE(QFile::exists(manifestPath()));
    EXPECT_EQ(isExport(a), 0);
    EXPECT_TRUE(view.enabled);
    EXPECT_FALSE(sel->isOpen());
}

// A disk that fills up (or fails) while the data file or the manifest is
// written, at any step up to the sync of the folder: the run ends as that
// writer's failure with the cause named, no file stays, nothing is marked.
TEST_F(RunTest, FileThatCannotBeWrittenEndsTheRunWithNoFilesAndNothingMarked) {
    using quorin::durable::Step;
    const auto [a, b] = addPair();
    const QString manifestFailed = QStringLiteral("导出数据时生成CRC校验文件失败:\r");
    const QString dataFailed = QStringLiteral("导出数据失败：\r");
    const QString full = QStringLiteral("磁盘空间不足，");
    const struct {
        bool manifest;
        Step step;
        int error;
        RunOutcome outcome;
        QString head;
    } cases[] = {
        {true, Step::Write, ENOSPC, RunOutcome::ManifestFailed, manifestFailed + full},
        {true, Step::Sync, EIO, RunOutcome::ManifestFailed, manifestFailed + QStringLiteral("磁盘读写出错，")},
        {true, Step::Close, EDQUOT, RunOutcome::ManifestFailed, manifestFailed + full},
        {true, Step::Rename, ENOSPC, RunOutcome::ManifestFailed, manifestFailed + full},
        {true, Step::SyncFolder, EIO, RunOutcome::ManifestFailed, manifestFailed + QStringLiteral("磁盘读写出错，")},
        {false, Step::Write, ENOSPC, RunOutcome::WriteFailed, dataFailed + full},
        {false, Step::Sync, EDQUOT, RunOutcome::WriteFailed, dataFailed + full},
        {false, Step::SyncFolder, ENOSPC, RunOutcome::WriteFailed, dataFailed + full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.manifest ? "manifest: " : "data file: ") + quorin::durable::stepName(c.step));
        quorin::durable::setFaultHook([&c](Step step, const std::string& target) {
            const bool manifest = QString::fromStdString(target).endsWith(QStringLiteral("CRC.xml"));
            return step == c.step && manifest == c.manifest ? c.error : 0;
        });
        selectFebruary();
        view.enabled = true;
        const RunResult r = view.run(*sel);
        quorin::durable::setFaultHook({});
        EXPECT_EQ(r.outcome, c.outcome);
        ASSERT_EQ(boxes.boxes.size(), 1) << texts().join("|").toStdString();
        EXPECT_TRUE(boxes.boxes[0].text.startsWith(c.head)) << boxes.boxes[0].text.toStdString();
        EXPECT_TRUE(boxes.boxes[0].text.contains(QString::fromLocal8Bit(quorin::durable::systemText(c.error))));
        EXPECT_FALSE(boxes.boxes[0].text.contains(QStringLiteral("Unknown error")));
        EXPECT_TRUE(QDir(folder()).isEmpty()) << QDir(folder()).entryList(QDir::Files).join("|").toStdString();
        EXPECT_EQ(isExport(a), 0);
        EXPECT_EQ(isExport(b), 0);
        EXPECT_TRUE(view.enabled);
    }
}

// A unit code with a "." ("33.01"): each export has a manifest of its own
// (the name is cut before the extension, not before the first "."), so a
// later export into the same folder leaves the earlier file importable.
TEST_F(RunTest, DottedQyIdGivesEveryFileItsOwnManifest) {
    run("delete from VTKD_DJ_DZDW; insert into VTKD_DJ_DZDW values ('33.01')");
    addPair();
    add(receipt().set("CZRQ", 20240305).set("KPRQ", 20240305));
    selectFebruary();
    const RunResult february = view.run(*sel);
    ASSERT_EQ(february.outcome, RunOutcome::Done) << texts().join("|").toStdString();
    sel->select(QStringLiteral(" ") + receiptDate() + QStringLiteral(" Between 20240301 And 20240331"));
    boxes.boxes.clear();
    const RunResult march = view.run(*sel);
    ASSERT_EQ(march.outcome, RunOutcome::Done) << texts().join("|").toStdString();

    EXPECT_EQ(QDir(folder()).entryList(QDir::Files),
              (QStringList{"VTKD_33.01_20240210_20240215.xml", "VTKD_33.01_20240210_20240215CRC.xml",
                           "VTKD_33.01_20240305_20240305.xml", "VTKD_33.01_20240305_20240305CRC.xml"}));
    for (const RunResult* r : {&february, &march}) {
        SCOPED_TRACE(r->dataPath.toStdString());
        EXPECT_EQ(r->manifestPath, r->dataPath.chopped(4) + QStringLiteral("CRC.xml"));
        xml::DocPtr doc = xml::parseFile(r->dataPath);
        const QString crcFile = xml::attribute(xmlDocGetRootElement(doc.get()), "CRCFile");
        EXPECT_EQ(crcFile, QFileInfo(r->manifestPath).fileName());
        const manifest::Verification v = manifest::verifyDataFile(r->dataPath, crcFile);
        EXPECT_EQ(v.result, manifest::VerifyResult::Ok) << v.message.toStdString();
    }
}

TEST_F(RunTest, FileNameWithEmptyIssuingUnitAndRefusedQyIds) {
    addPair();
    run("delete from VTKD_DJ_DZDW");
    selectFebruary();
    EXPECT_EQ(MakeDataFileName(*dm, readExportSummary(*dm, sel->pinnedSource())),
              QStringLiteral("VTKD__20240210_20240215.xml"));
    EXPECT_EQ(ReadEarliestDate(*dm, sel->pinnedSource()), "20240210");
    EXPECT_EQ(ReadLatestDate(*dm, sel->pinnedSource()), "20240215");

    for (const char* bad : {"../up", "a/b", "a\\b", ".."}) {
        SCOPED_TRACE(bad);
        run(std::string("delete from VTKD_DJ_DZDW; insert into VTKD_DJ_DZDW values ('") + bad + "')");
        selectFebruary();
        EXPECT_EQ(view.run(*sel).outcome, RunOutcome::BadQyId);
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_TRUE(boxes.boxes[0].text.contains(QString::fromUtf8(bad)));
        EXPECT_TRUE(QDir(folder()).isEmpty());
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("VTKD_up_20240210_20240215.xml"))));
        EXPECT_EQ(scalar("select count(*) from VTKD_KJBGB where isExport=1"), 0);
    }
}

TEST_F(RunTest, SelectedRowsThatNoLongerQualifyAreNeitherWrittenNorMarked) {
    const auto [a, b] = addPair();
    selectFebruary();
    run("update VTKD_KJBGB set isUpLoad=1 where RecordId=" + std::to_string(b)); // uploaded meanwhile
    const RunResult r = view.run(*sel);
    ASSERT_EQ(r.outcome, RunOutcome::Done);
    EXPECT_EQ(r.written, 1);
    EXPECT_EQ(isExport(a), 1);
    EXPECT_EQ(isExport(b), 0);

    // All of a selection gone meanwhile: nothing to write.
    const int64_t c = add(receipt().set("CZRQ", 20240215).set("KPRQ", 20240215).set("XH", 5));
    selectFebruary();
    run("update VTKD_KJBGB set isExport=1 where RecordId=" + std::to_string(c));
    EXPECT_EQ(view.run(*sel).outcome, RunOutcome::NothingLeft);
    EXPECT_EQ(texts().last(), QStringLiteral("没有可供导出的数据！"));
    EXPECT_FALSE(view.enabled);
    EXPECT_FALSE(sel->isOpen());
}

// A receipt re-dated after the selection (the count unchanged): the file is
// named from the dates of what it holds, and a file under the selection's
// name is neither asked about nor touched.
TEST_F(RunTest, FileIsNamedFromTheDatesOfWhatItHolds) {
    for (const bool fileUnderTheOldName : {false, true}) {
        SCOPED_TRACE(fileUnderTheOldName ? "a file under the selection's name" : "no file");
        run("delete from VTKD_KJBGB");
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        if (fileUnderTheOldName)
            writeFile(dataPath(), "old");
        const auto [a, b] = addPair();
        selectFebruary();
        run("update VTKD_KJBGB set CZRQ=20240225, KPRQ=20240225 where RecordId=" + std::to_string(a));
        const RunResult r = view.run(*sel);
        ASSERT_EQ(r.outcome, RunOutcome::Done) << texts().join("|").toStdString();
        EXPECT_EQ(r.dataPath, folder() + QStringLiteral("/VTKD_33010001_20240210_20240225.xml"));
        EXPECT_EQ(r.written, 2);
        EXPECT_EQ(texts(), QStringList{QStringLiteral("数据导出成功，共 2 条，保存至\r") + r.dataPath});
        EXPECT_EQ(isExport(b), 1);
        EXPECT_EQ(bytes(dataPath()), fileUnderTheOldName ? QByteArray("old") : QByteArray());
        boxes.boxes.clear();
    }
}

// A receipt whose NSRSBH names two taxpayer rows gives two rows, as the
// selection counts it: two Records (with each taxpayer's DEQY), one mark.
TEST_F(RunTest, ReceiptOfATaxpayerListedTwiceIsWrittenTwiceAndMarkedOnce) {
    const int64_t a = add(receipt().set("CZRQ", 20240215).set("KPRQ", 20240210));
    db.insertRow("VTKD_DJ_SWDJZB", sampledata::sampleTaxpayer().set("DEQY", 1));
    selectFebruary();
    EXPECT_EQ(sel->rowCount(), 2);
    const RunResult r = view.run(*sel);
    ASSERT_EQ(r.outcome, RunOutcome::Done) << texts().join("|").toStdString();
    EXPECT_EQ(r.written, 2);
    EXPECT_EQ(r.marked, 1);
    EXPECT_EQ(r.claimed, 0);
    EXPECT_EQ(texts(), QStringList{QStringLiteral("数据导出成功，共 2 条，保存至\r") + r.dataPath});
    EXPECT_EQ(isExport(a), 1);
    xml::DocPtr doc = xml::parseFile(r.dataPath);
    xmlNode* records = xmlDocGetRootElement(doc.get())->children;
    EXPECT_EQ(xml::attribute(records, "RecordCount"), "2");
    QStringList deqy;
    for (xmlNode* rec = records->children; rec; rec = rec->next)
        deqy << xml::attribute(rec, "DEQY");
    deqy.sort();
    EXPECT_EQ(deqy, (QStringList{QStringLiteral("0"), QStringLiteral("1")}));
}

// Marking fails after the files are written (a database unchanged since the
// selection is marked last) or before (a changed one is claimed first):
// either way no file stays and nothing is marked.
TEST_F(RunTest, MarkingThatFailsLeavesNoFilesAndNothingMarked) {
    const auto [a, b] = addPair();
    auto refuse = [&, b = b] {
        if (db.isPostgres()) {
            db.exec(QStringLiteral("create function refuse() returns trigger language plpgsql as $$ begin "
                                   "if new.RecordId = %1 then raise exception 'refused'; end if; return new; end $$")
                        .arg(b));
            db.exec("create trigger refuse before update of isExport on VTKD_KJBGB for each row execute function "
                    "refuse()");
        } else {
            run("create trigger refuse before update of isExport on VTKD_KJBGB when new.RecordId=" + std::to_string(b) +
                " begin select raise(abort, 'refused'); end");
        }
    };
    for (const bool changedAfterSelection : {false, true}) {
        SCOPED_TRACE(changedAfterSelection);
        if (!changedAfterSelection)
            refuse();
        selectFebruary();
        if (changedAfterSelection)
            refuse();
        EXPECT_THROW(view.run(*sel), DbError);
        EXPECT_EQ(writeBlocked(), QString()); // the application's error box waits with the database free
        EXPECT_FALSE(QFile::exists(dataPath()));
        EXPECT_FALSE(QFile::exists(manifestPath()));
        EXPECT_TRUE(QDir(folder()).isEmpty());
        EXPECT_EQ(isExport(a), 0);
        EXPECT_EQ(isExport(b), 0);
        EXPECT_FALSE(sel->isOpen());
        run(db.isPostgres() ? "drop trigger refuse on VTKD_KJBGB; drop function refuse()" : "drop trigger refuse");
    }
}

// A database made from the PostgreSQL schema leaves room on the receipt
// table's pages, so that the marking's new row versions can stay on their
// page and leave the indexes alone.
TEST_F(RunTest, PostgresReceiptTableLeavesRoomOnItsPagesForTheMarking) {
    if (!db.isPostgres())
        GTEST_SKIP() << "a storage option of PostgreSQL";
    EXPECT_EQ(scalar("select count(*) from pg_class c, unnest(c.reloptions) o where c.oid = 'vtkd_kjbgb'::regclass "
                     "and o like 'fillfactor=%' and split_part(o, '=', 2)::int between 50 and 90"),
              1);
}

TEST_F(RunTest, MarkingIsOneTransactionAndCountsReceiptsMarkedElsewhere) {
    // More receipts than one marking batch takes.
    run("insert into VTKD_KJBGB (NSRSBH, SPH, XH) with recursive n(i) as (select 1 union all select i + 1 from n "
        "where i < 5000) select '330106MA2B3C4D5E6F', 1000001, i from n");
    std::vector<int64_t> ids;
    for (int64_t id = 1; id <= 5000; ++id)
        ids.push_back(id);
    run("update VTKD_KJBGB set isExport=1 where RecordId=" + std::to_string(ids[10]));
    datafile::IdList list;
    for (int64_t id : ids)
        list.append(id);

    // A failure in the second batch leaves the first one unmarked too.
    if (db.isPostgres()) {
        db.exec(QStringLiteral("create function refuse() returns trigger language plpgsql as $$ begin "
                               "if new.RecordId = %1 then raise exception 'refused'; end if; return new; end $$")
                    .arg(ids[4500]));
        db.exec("create trigger refuse before update of isExport on VTKD_KJBGB for each row execute function refuse()");
    } else {
        run("create trigger refuse before update of isExport on VTKD_KJBGB when new.RecordId=" +
            std::to_string(ids[4500]) + " begin select raise(abort, 'refused'); end");
    }
    int64_t claimed = -1;
    EXPECT_THROW(MarkExported(*dm, list, &claimed), DbError);
    EXPECT_EQ(scalar("select count(*) from VTKD_KJBGB where isExport=1"), 1);

    run(db.isPostgres() ? "drop trigger refuse on VTKD_KJBGB" : "drop trigger refuse");
    EXPECT_EQ(MarkExported(*dm, list, &claimed), 4999);
    EXPECT_EQ(claimed, 1);
    EXPECT_EQ(scalar("select count(*) from VTKD_KJBGB where isExport=1"), 5000);
}

} // namespace

// A server connection lost in the middle of a run (the server restarted, the
// network cut): the backend of the run's connection is ended from another
// connection while the rows stream in, or, for a release, from inside its
// update. The run ends with a message naming the server, leaves no file and
// changes nothing; a new connection (the tool started again) then completes.
class LostConnectionTest : public RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!db.isPostgres())
            GTEST_SKIP() << "a server connection: PostgreSQL only";
        QSqlQuery q(dm->database());
        ASSERT_TRUE(q.exec(QStringLiteral("Select pg_backend_pid()")) && q.next());
        backendPid = q.value(0).toLongLong();
        server = quorin::pg::serverName(quorin::pg::pgConnection(dm->database()));
        ASSERT_FALSE(server.isEmpty());
    }
    void terminateRunBackend() {
        QSqlQuery q(other->database());
        ASSERT_TRUE(q.exec(QStringLiteral("Select pg_terminate_backend(%1)").arg(backendPid)) && q.next());
        ASSERT_TRUE(q.value(0).toBool());
    }
    // The text names the server and keeps the password out.
    void expectNamesTheServer(const QString& text) {
        EXPECT_TRUE(text.contains(server)) << text.toStdString() << " / " << server.toStdString();
        const QString password = db.settings().password;
        if (!password.isEmpty()) {
            EXPECT_FALSE(text.contains(password));
        }
    }
    int64_t exportedCount() { return scalar("select count(*) from VTKD_KJBGB where isExport=1"); }
    // The tool started again: a new data module on the same database.
    std::unique_ptr<ExportDataModule> reconnect() {
        auto fresh = std::make_unique<ExportDataModule>(db.settings());
        QString error;
        EXPECT_TRUE(db.open(*fresh, error)) << error.toStdString();
        return fresh;
    }
    qint64 backendPid = 0;
    QString server;
};

TEST_F(LostConnectionTest, ExportEndsNamingTheServerWithNoFileAndNothingMarkedThenRunsAgain) {
    constexpr int kReceipts = 3000;
    for (int i = 0; i < kReceipts; ++i)
        add(receipt().set("XH", i + 1));
    sel->select(QString());
    ASSERT_EQ(sel->rowCount(), kReceipts);
    boxes.boxes.clear();

    ExportParams p = view.params(*sel);
    bool terminated = false;
    p.progress = [&](int64_t at) {
        if (at > 0 && at < kReceipts && !terminated) {
            terminated = true;
            terminateRunBackend();
        }
    };
    QString failure;
    try {
        const RunResult r = RunExport(p);
        EXPECT_NE(r.outcome, RunOutcome::Done);
        failure = r.failure;
    } catch (const DbError& e) {
        failure = e.text();
    }
    EXPECT_TRUE(terminated) << "the run's progress came before its last row";
    expectNamesTheServer(failure);
    EXPECT_EQ(folderEntries(), QStringList());
    EXPECT_EQ(exportedCount(), 0);

    auto fresh = reconnect();
    ExportSelection again(*fresh, SelectionKind::Export);
    again.select(QString());
    ExportParams second = view.params(again);
    const RunResult r = RunExport(second);
    EXPECT_EQ(r.outcome, RunOutcome::Done);
    EXPECT_EQ(r.written, kReceipts);
    EXPECT_EQ(exportedCount(), kReceipts);
    EXPECT_EQ(folderEntries().size(), 2);
}

TEST_F(LostConnectionTest, ReleaseEndsNamingTheServerWithNothingReleasedThenRunsAgain) {
    for (int i = 0; i < 50; ++i)
        add(receipt().set("XH", i + 1).set("isExport", 1));
    // The release's update ends its own backend at its first row, as a
    // server going down in the middle of the statement would.
    db.exec("Create Function end_session() Returns trigger Language plpgsql As $$ Begin "
            "Perform pg_terminate_backend(pg_backend_pid()); Return New; End $$");
    db.exec("Create Trigger end_session Before Update On VTKD_KJBGB For Each Row "
            "When (Old.isExport = 1 And New.isExport = 0) Execute Function end_session()");
    ExportSelection cancel(*dm, SelectionKind::Cancel);
    cancel.select(QStringLiteral(" SSQSRQ Between 0 And 99999999"));
    ASSERT_EQ(cancel.rowCount(), 50);
    boxes.boxes.clear();
    try {
        releaseExported(cancel, boxes);
        ADD_FAILURE() << "the release went through";
    } catch (const DbError& e) {
        expectNamesTheServer(e.text());
    }
    EXPECT_EQ(exportedCount(), 50);
    EXPECT_TRUE(texts().filter(QStringLiteral("数据导出被取消")).isEmpty());

    db.exec("Drop Trigger end_session On VTKD_KJBGB");
    auto fresh = reconnect();
    ExportSelection again(*fresh, SelectionKind::Cancel);
    again.select(QStringLiteral(" SSQSRQ Between 0 And 99999999"));
    EXPECT_EQ(releaseExported(again, boxes), 50);
    EXPECT_EQ(exportedCount(), 0);
}
