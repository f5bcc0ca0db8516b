// The import wizard through its real window: the step table, the checks on
// leaving step 1, the mapping file read on every pass, a full import and the
// window's protection while an import runs.
#include "App.h"
#include "FrameImportAction.h"
#include "FrameSelectDataXML.h"
#include "Gauge.h"
#include "ImportDataModule.h"
#include "MainWindow.h"
#include "MessageBox.h"
#include "ModalAnswerer.h"
#include "OperatorActions.h"
#include "SampleData.h"

#include "TestDb.h"
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace quorin::import;
using testsupport::DoAccessibleAction;
using testsupport::ModalAnswerer;
using testsupport::TypeThroughInputMethod;

namespace {

// The warning expected when Next is pressed with an empty path; input made only of blanks and tabs
// must raise the same warning.
const QString kEmptyPath = QStringLiteral("请输入或选择要导入的数据文件！");

// Each test gets its own temporary folder holding the mapping file, a database seeded with 5
// receipts and 5 taxpayers, and an import file. The window is built only when window() is first
// called, so a test can rename or rewrite files before the window reads them.
class WizardTest : public ::testing::Test {
protected:
    // Closing one test's window must not make the application quit while later tests in the suite
    // still need it.
    static void SetUpTestSuite() { QApplication::setQuitOnLastWindowClosed(false); }

    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const QString folder = dir_.path();
        // initialiseImport sets the mapping file name under the temporary folder. That name is
        // read back and filled with the sample mapping, so every test starts from the same
        // mapping.
        App.initialiseImport(folder + QStringLiteral("/ReceiptImport"));
        stylePath_ = App.ImportStyle.FileName;
        ASSERT_TRUE(QFile::copy(QString::fromStdString(sampledata::importStylePath()), stylePath_));

        sampledata::Options o;
        o.receipts = 5;
        o.taxpayers = 5;
        // The seeded database and the import file both use this day, so their records are built
        // for the same date.
        o.today = 20240315;
        // The sample goes into the test run's database (tests/support/TestDb.h:
        // SQLite, or a schema on the PostgreSQL server).
        const QString sample = folder + QStringLiteral("/sample.mdb");
        // The sample is written as a file first and then copied into whichever database the run
        // uses.
        sampledata::createDatabaseFile(sample.toStdString(), o);
        db_ = std::make_unique<testdb::Database>(folder);
        // A non-empty skip reason means no usable database for this run. GTEST_SKIP inside SetUp
        // skips the test body instead of failing it.
        if (!db_->skipReason().isEmpty())
            GTEST_SKIP() << db_->skipReason().toStdString();
        ASSERT_TRUE(db_->ok()) << db_->error().toStdString();
        db_->copyFrom(sample);
        dbPath_ = db_->openName();

        sampledata::ImportFileOptions io;
        io.folder = folder.toStdString();
        io.receipts = 12;
        io.taxpayers = 5;
        io.today = 20240315;
        // The file carries 12 receipts against the 5 seeded ones, so a first import has rows to
        // add. FullImport relies on this when it expects the count to grow.
        io.firstReceipt = 5;
        const auto written = sampledata::writeImportFile(io);
        dataPath_ = QString::fromStdString(written.dataPath);
        manifestPath_ = QString::fromStdString(written.manifestPath);

        // The data module is opened on the test database before any window exists, because
        // window() hands it to TfrmMain.
        dm_ = std::make_unique<ImportDataModule>(db_->settings());
        QString error;
        ASSERT_TRUE(db_->open(*dm_, error)) << error.toStdString();
    }

    // Destroys in reverse order of use: the window uses the data module, which uses the database.
    void TearDown() override {
        w_.reset();
        dm_.reset();
        db_.reset();
    }

    // Creates and shows the window on the first call only. Later calls return the same window, so
    // state carries over between steps of one test.
    TfrmMain& window() {
        if (!w_) {
            w_ = std::make_unique<TfrmMain>(*dm_);
            w_->show();
        }
        return *w_;
    }
    // Looks a control up by object name. A missing control is recorded as a failure, but the null
    // pointer is still returned to the caller.
    template <class T>
    T* child(const char* name) {
        T* c = window().findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    // Sets the text directly, without key events, so no input method takes part.
    void typePath(const QString& text) { child<QLineEdit>("edtDataXml")->setText(text); }
    void next() { child<QToolButton>("btnNext")->click(); }
    void previous() { child<QToolButton>("btnPrevious")->click(); }
    // ASSERT_EQ inside a void helper only returns from the helper. The calling test goes on even
    // if step 2 was not reached.
    void toStepTwo() {
        typePath(dataPath_);
        next();
        ASSERT_EQ(window().step(), 2);
    }
    // Yields -1 when the query gives no row, so a failed count shows as a mismatch rather than as
    // zero.
    qint64 rows(const char* table) {
        QSqlQuery q(dm_->database());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QString::fromLatin1(table))));
        return q.next() ? q.value(0).toLongLong() : -1;
    }
    // On step 1 only Next is enabled; on step 2 only Previous is. Each frame is checked only once
    // it exists, because the import frame is not built until step 2 is first reached.
    void expectOnStep(int step) {
        EXPECT_EQ(window().step(), step);
        EXPECT_EQ(child<QToolButton>("btnPrevious")->isEnabled(), step == 2);
        EXPECT_EQ(child<QToolButton>("btnNext")->isEnabled(), step == 1);
        if (auto* f = window().fileFrame()) {
            EXPECT_EQ(f->isVisible(), step == 1);
        }
        if (auto* f = window().importFrame()) {
            EXPECT_EQ(f->isVisible(), step == 2);
        }
    }
    // Saves what the operator sees, when IMPORT_UI_SHOTS names a folder.
    void shot(const char* name) {
        const QString folder = qEnvironmentVariable("IMPORT_UI_SHOTS");
        // An unset or empty variable saves nothing, so ordinary runs write no image files.
        if (!folder.isEmpty())
            window().grab().save(folder + QChar('/') + QString::fromLatin1(name) + QStringLiteral(".png"));
    }

    QTemporaryDir dir_;
    QString stylePath_, dbPath_, dataPath_, manifestPath_;
    std::unique_ptr<testdb::Database> db_;
    std::unique_ptr<ImportDataModule> dm_;
    std::unique_ptr<TfrmMain> w_;
};

// A fresh window shows step 1 and has not yet built the import page.
TEST_F(WizardTest, OpensMaximisedOnStepOneWithPreviousDisabled) {
    TfrmMain& w = window();
    EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(w.windowTitle(), App.Caption);
    expectOnStep(1);
    ASSERT_NE(w.fileFrame(), nullptr);
    EXPECT_EQ(w.importFrame(), nullptr);
    EXPECT_EQ(child<QLabel>("LblTitle")->text(), QStringLiteral("请选择您要导入的数据文件"));
    EXPECT_EQ(child<QLabel>("lblDescription")->text(), QStringLiteral("导入的数据文件一般为后缀名为.xml的文件"));
    // The caption leads keyboard users to the field, which takes the default
    // input method.
    auto* edit = child<QLineEdit>("edtDataXml");
    EXPECT_EQ(child<QLabel>("lblDataXml")->buddy(), edit);
    EXPECT_TRUE(edit->testAttribute(Qt::WA_InputMethodEnabled));
    shot("step1");
}

// A Chinese folder or file name is typed through an input method; the page
// keeps taking it after it was resized (which sets the input methods again).
TEST_F(WizardTest, DataFileFieldTakesInputMethodText) {
    TfrmMain& w = window();
    w.activateWindow();
    // Input method events go to the focus object of the active window, so the window must be
    // active before the field takes focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    auto* edit = child<QLineEdit>("edtDataXml");
    edit->setFocus();
    ASSERT_EQ(QGuiApplication::focusObject(), edit);

    edit->setText(QStringLiteral("/home/"));
    ASSERT_TRUE(TypeThroughInputMethod(QStringLiteral("shuju"), QStringLiteral("数据")));
    EXPECT_EQ(edit->text(), QStringLiteral("/home/数据"));

    w.fileFrame()->resize(w.fileFrame()->width() - 10, w.fileFrame()->height());
    // insert places text at the cursor, which stays after the composed characters, so the pieces
    // join in the order typed.
    edit->insert(QStringLiteral("/"));
    ASSERT_TRUE(TypeThroughInputMethod(QStringLiteral("shuipiao"), QStringLiteral("税票")));
    edit->insert(QStringLiteral(".xml"));
    EXPECT_EQ(edit->text(), QStringLiteral("/home/数据/税票.xml"));
}

// Every case must raise exactly one warning box, keep the wizard on step 1 and leave the field's
// text as typed.
TEST_F(WizardTest, LeavingStepOneRefusesAMissingDataFile) {
    struct Case {
        QString typed;
        QString message;
    };
    const QString missing = dir_.path() + QStringLiteral("/nowhere.xml");
    const Case cases[] = {
        {QString(), kEmptyPath},
        {QStringLiteral("  \t "), kEmptyPath},
        // Reported exactly as typed, blanks included.
        {QStringLiteral("  ") + missing + QStringLiteral(" "),
         QStringLiteral("文件\r  ") + missing + QStringLiteral(" \r不存在！")},
        // A folder is no data file.
        {dir_.path(), QStringLiteral("文件\r") + dir_.path() + QStringLiteral("\r不存在！")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        typePath(c.typed);
        // A fresh answerer for each case, so seen holds only the box raised by this case's Next.
        ModalAnswerer a;
        next();
        ASSERT_EQ(a.seen.size(), 1);
        EXPECT_EQ(a.seen[0].title, msg::kNotice);
        EXPECT_EQ(a.seen[0].text, c.message);
        EXPECT_EQ(a.seen[0].icon, QMessageBox::Warning);
        expectOnStep(1);
        EXPECT_EQ(child<QLineEdit>("edtDataXml")->text(), c.typed);
    }
}

// The mapping file is renamed away rather than deleted, so it can be restored unchanged for the
// second pass.
TEST_F(WizardTest, MissingMappingFileKeepsStepOneUntilItIsPutBack) {
    const QString aside = stylePath_ + QStringLiteral(".aside");
    ASSERT_TRUE(QFile::rename(stylePath_, aside));
    const QString typed = QStringLiteral(" ") + dataPath_ + QStringLiteral("  ");
    typePath(typed);
    {
        // This answerer lives only inside the block, so the second pass below records into an
        // empty list.
        ModalAnswerer a;
        next();
        ASSERT_EQ(a.seen.size(), 1);
        EXPECT_EQ(a.seen[0].text, QStringLiteral("导入格式定义文件\r") + stylePath_ + QStringLiteral("\r不存在！"));
        EXPECT_EQ(a.seen[0].icon, QMessageBox::Warning);
    }
    expectOnStep(1);

    ASSERT_TRUE(QFile::rename(aside, stylePath_));
    ModalAnswerer a;
    next();
    EXPECT_TRUE(a.seen.isEmpty());
    expectOnStep(2);
    EXPECT_EQ(App.DataXMLFile.FullName, dataPath_); // recorded without the blanks
    EXPECT_EQ(App.DataXMLFile.FileName, QStringLiteral("ServerData.xml"));
    EXPECT_EQ(App.DataXMLFile.BaseName, QStringLiteral("ServerData"));
    // The table list comes from the restored sample mapping and must appear in this order.
    EXPECT_EQ(App.ImportStyle.ServerTables,
              QStringList({QStringLiteral("DM_ZSPM"), QStringLiteral("DJ_NSRXX"), QStringLiteral("SB_KJBGB")}));
    EXPECT_EQ(child<QLabel>("LblTitle")->text(), QStringLiteral("准备导入数据"));
    EXPECT_EQ(child<QLabel>("lblDescription")->text(), QStringLiteral("数据将由电子文档导入到本地数据库中"));
    shot("step2");
}

// Each pass through Next reads the mapping file again. A broken file blocks step 2, an edited file
// replaces the table list, and the import page already built keeps its radio choice.
TEST_F(WizardTest, PreviousThenNextReadsTheMappingFileAgain) {
    toStepTwo();
    TframeImportAction* page = window().importFrame();
    EXPECT_TRUE(page->rbCancelImport->isChecked());
    // The default policy is switched away from, so a later check can tell the page was kept rather
    // than built anew.
    page->rbImportAfterDelete->click();

    previous();
    expectOnStep(1);
    EXPECT_EQ(child<QLineEdit>("edtDataXml")->text(), dataPath_);

    // A broken mapping file is noticed on the next pass...
    QFile f(stylePath_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Well-formed XML whose root element is not the one the mapping reader needs.
    f.write("<?xml version=\"1.0\" encoding=\"GBK\"?><Transfer/>");
    f.close();
    {
        ModalAnswerer a;
        next();
        ASSERT_EQ(a.seen.size(), 1);
        EXPECT_EQ(a.seen[0].text, QStringLiteral("错误的导入格式定义文件：\r找不到根节点KXTransfer"));
    }
    expectOnStep(1);

    // ...and an edited one takes effect without a restart.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A minimal valid mapping with a single table, so ServerTables must shrink to just that table.
    f.write("<?xml version=\"1.0\" encoding=\"GBK\"?>\n<KXTransfer><Tables>"
            "<Table LocalTable=\"VTKD_BM_ZSPM\" ServerTable=\"ZSPM\"><Fields>"
            "<Field LocalField=\"ZSPMBM\" ServerField=\"DM\"/></Fields><LocalKeyField>"
            "<Field FieldName=\"ZSPMBM\" FieldType=\"1\">DM</Field></LocalKeyField></Table>"
            "</Tables></KXTransfer>\n");
    f.close();
    ModalAnswerer a;
    next();
    EXPECT_TRUE(a.seen.isEmpty());
    expectOnStep(2);
    EXPECT_EQ(App.ImportStyle.ServerTables, QStringList{QStringLiteral("ZSPM")});
    // The page is kept with the operator's choice.
    EXPECT_EQ(window().importFrame(), page);
    EXPECT_TRUE(page->rbImportAfterDelete->isChecked());
    EXPECT_TRUE(page->ImportAfterDelete);
}

// Rows are counted in the three local tables before and after the run. The closing message must
// report exactly the difference, for example 5 before and 17 after gives a count of 12.
TEST_F(WizardTest, FullImportFillsBothGaugesAndReportsTheRowsWritten) {
    toStepTwo();
    const char* tables[] = {"VTKD_BM_ZSPM", "VTKD_DJ_SWDJZB", "VTKD_KJBGB"};
    qint64 before = 0;
    for (const char* t : tables)
        before += rows(t);

    ModalAnswerer a;
    child<QPushButton>("btnImportAtion")->click();

    qint64 after = 0;
    for (const char* t : tables)
        after += rows(t);
    EXPECT_GT(after, before);
    ASSERT_EQ(a.seen.size(), 1);
    EXPECT_EQ(a.seen[0].text, QStringLiteral("数据导入完毕，共%1条！").arg(after - before));
    EXPECT_EQ(a.seen[0].icon, QMessageBox::Information);

    // Both gauges must end full with a maximum above zero, so a gauge left untouched at 0 of 0
    // fails.
    for (const char* name : {"GaugeImportProgress", "GaugeImportCurProgress"}) {
        SCOPED_TRACE(name);
        auto* g = child<TGauge>(name);
        EXPECT_GT(g->maximum(), 0);
        EXPECT_EQ(g->value(), g->maximum());
    }
    EXPECT_TRUE(child<QPushButton>("btnImportAtion")->isEnabled());
    EXPECT_EQ(window().focusWidget(), child<QPushButton>("btnImportAtion")); // given back after the run
    EXPECT_TRUE(child<QToolButton>("btnExit")->isEnabled());
    EXPECT_TRUE(window().canExit());
    expectOnStep(2);
    shot("imported");
}

// The policy that runs is the one the page shows, whichever way the operator
// chose it: code, a screen reader's action (a radio button offers "toggle"
// only), the arrow keys.
TEST_F(WizardTest, PolicyThatRunsIsTheOneShownHoweverItWasChosen) {
    toStepTwo();
    TframeImportAction* page = window().importFrame();
    auto* importButton = child<QPushButton>("btnImportAtion");
    // The closing count of one run.
    auto run = [&]() -> int {
        ModalAnswerer a;
        importButton->click();
        EXPECT_EQ(a.seen.size(), 1);
        // Returns -1 when no box or an unexpected text appears, so the comparisons that follow
        // fail visibly instead of reading a count.
        if (a.seen.isEmpty())
            return -1;
        static const QRegularExpression closing(QStringLiteral("^数据导入完毕，共(\\d+)条！$"));
        const auto m = closing.match(a.seen[0].text);
        EXPECT_TRUE(m.hasMatch()) << a.seen[0].text.toStdString();
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    // After a first run every record of the file finds its row: giving up
    // writes none, delete-then-import writes them all again.
    ASSERT_GT(run(), 0);

    struct Way {
        const char* name;
        std::function<void(QRadioButton*)> choose;
    };
    // Each way is applied to both buttons in turn, so every way is checked in both directions.
    const Way ways[] = {
        {"setChecked", [](QRadioButton* rb) { rb->setChecked(true); }},
        {"accessible toggle",
         [](QRadioButton* rb) { ASSERT_TRUE(DoAccessibleAction(rb, QAccessibleActionInterface::toggleAction())); }},
        {"arrow keys",
         [page](QRadioButton* rb) {
             // The keys move the focus within the active window.
             QRadioButton* other = rb == page->rbCancelImport ? page->rbImportAfterDelete : page->rbCancelImport;
             other->window()->activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(other->window()));
             other->setFocus();
             // Up from the delete-then-import button must check the cancel button, and Down goes
             // the other way, so the cancel button comes first in the group.
             QTest::keyClick(other, rb == page->rbCancelImport ? Qt::Key_Up : Qt::Key_Down);
         }},
    };
    // The first delete-then-import count is kept as the reference. For example, if the first way
    // writes 17, every later way must also report 17.
    int replaced = -1;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        way.choose(page->rbImportAfterDelete);
        ASSERT_TRUE(page->rbImportAfterDelete->isChecked());
        EXPECT_FALSE(page->rbCancelImport->isChecked());
        EXPECT_TRUE(page->ImportAfterDelete);
        const int written = run();
        EXPECT_GT(written, 0);
        if (replaced < 0)
            replaced = written;
        EXPECT_EQ(written, replaced);

        way.choose(page->rbCancelImport);
        ASSERT_TRUE(page->rbCancelImport->isChecked());
        EXPECT_FALSE(page->rbImportAfterDelete->isChecked());
        EXPECT_FALSE(page->ImportAfterDelete);
        // Giving up writes nothing, because every record already has its row after the earlier
        // runs.
        EXPECT_EQ(run(), 0);
    }
}

// Without the manifest the run stops with one box naming the missing file. The path it looked for
// is kept in App.CRCFileName, and the window must stay usable.
TEST_F(WizardTest, StoppedImportGivesTheWindowBack) {
    toStepTwo();
    ASSERT_TRUE(QFile::remove(manifestPath_));
    ModalAnswerer a;
    child<QPushButton>("btnImportAtion")->click();
    ASSERT_EQ(a.seen.size(), 1);
    EXPECT_EQ(a.seen[0].text, QStringLiteral("找不到校验文件：\r") + manifestPath_);
    EXPECT_EQ(App.CRCFileName, manifestPath_);
    expectOnStep(2);
    EXPECT_TRUE(child<QToolButton>("btnExit")->isEnabled());
    EXPECT_TRUE(child<QPushButton>("btnImportAtion")->isEnabled());
    EXPECT_TRUE(window().canExit());
}

// An exception that escapes the Import button's handler (here one that is
// no std::exception, from the first box of the run) is shown in the
// application's error box; the window gives everything back and runs the
// next import as usual.
TEST_F(WizardTest, ExceptionFromTheImportHandlerShowsTheErrorBoxAndTheWindowGoesOn) {
    toStepTwo();
    // Throws a plain int from the first box only. Every later box is recorded and answered Yes, so
    // the next import can run to its end.
    struct ThrowOnce : msg::MessageSink {
        msg::Answer show(const QString& title, const QString& text, msg::Icon icon, msg::Buttons) override {
            if (!thrown) {
                thrown = true;
                throw 42;
            }
            boxes.append({title, text, icon, msg::Buttons::Ok});
            return msg::Answer::Yes;
        }
        bool thrown = false;
        QList<msg::RecordingSink::Box> boxes;
    } sink;
    msg::setSink(&sink);
    // The guard restores the default sink even when an ASSERT returns early from the test.
    const auto restore = qScopeGuard([] { msg::setSink(nullptr); });
    child<QPushButton>("btnImportAtion")->click();
    ASSERT_TRUE(sink.thrown);
    ASSERT_EQ(sink.boxes.size(), 1);
    EXPECT_EQ(sink.boxes[0].text, QStringLiteral("未知错误"));
    EXPECT_EQ(sink.boxes[0].title, QApplication::applicationName());
    EXPECT_EQ(sink.boxes[0].icon, msg::Icon::Error);
    expectOnStep(2);
    EXPECT_TRUE(child<QPushButton>("btnImportAtion")->isEnabled());
    EXPECT_TRUE(child<QToolButton>("btnExit")->isEnabled());
    EXPECT_TRUE(window().canExit());

    // A second click must run a normal import, shown as the sink's second box.
    child<QPushButton>("btnImportAtion")->click();
    ASSERT_EQ(sink.boxes.size(), 2);
    EXPECT_TRUE(sink.boxes[1].text.startsWith(QStringLiteral("数据导入完毕，共"))) << sink.boxes[1].text.toStdString();
}

TEST_F(WizardTest, ClosingIsRefusedSilentlyDuringAnImportAndAskedAfterIt) {
    toStepTwo();
    TfrmMain& w = window();
    // The defaults are the opposite of the expected values, so a handler that never runs leaves
    // the checks failing.
    struct Seen {
        bool tried = false, closed = true, previous = true, exit = true;
    } during;
    // The gauge moves while the run is under way: that is when the operator
    // tries to close the window.
    QObject::connect(child<TGauge>("GaugeImportProgress"), &QProgressBar::valueChanged, &w, [&] {
        // Only the first value change tries to close; later changes during the same run are
        // ignored.
        if (during.tried)
            return;
        during.tried = true;
        during.previous = child<QToolButton>("btnPrevious")->isEnabled();
        during.exit = child<QToolButton>("btnExit")->isEnabled();
        // close() returns false when the window refuses the close event.
        during.closed = w.close();
    });
    {
        ModalAnswerer a;
        child<QPushButton>("btnImportAtion")->click();
        ASSERT_TRUE(during.tried);
        EXPECT_FALSE(during.closed);
        EXPECT_FALSE(during.previous);
        EXPECT_FALSE(during.exit);
        // Only the closing message: the refusal asked nothing.
        ASSERT_EQ(a.seen.size(), 1);
        EXPECT_TRUE(a.seen[0].text.startsWith(QStringLiteral("数据导入完毕，共")));
    }
    EXPECT_TRUE(w.isVisible());

    // Answering No to the exit question must keep the window open.
    ModalAnswerer a({QMessageBox::No});
    child<QToolButton>("btnExit")->click();
    ASSERT_EQ(a.seen.size(), 1);
    EXPECT_EQ(a.seen[0].title, msg::kQuestion);
    EXPECT_EQ(a.seen[0].text, QStringLiteral("确定要退出吗?"));
    EXPECT_EQ(a.seen[0].icon, QMessageBox::Question);
    EXPECT_TRUE(w.isVisible());
}

TEST_F(WizardTest, BrowseDialogFillsThePathOnlyWhenConfirmed) {
    typePath(QStringLiteral("typed.xml"));
    struct Dialog {
        QString title;
        QStringList filters;
        QString selectedFilter;
    } seen;
    bool confirm = false;
    ModalAnswerer a;
    // The file dialog is modal, so it is handled from the answerer's hook. The first click rejects
    // it; the second selects the data file and accepts.
    a.onOtherModal = [&](QWidget* m) {
        auto* d = qobject_cast<QFileDialog*>(m);
        ASSERT_NE(d, nullptr);
        seen = {d->windowTitle(), d->nameFilters(), d->selectedNameFilter()};
        if (confirm) {
            d->selectFile(dataPath_);
            QMetaObject::invokeMethod(d, "accept");
        } else {
            d->reject();
        }
    };
    auto* browse = child<QPushButton>("btnDataXml");
    browse->click();
    // A cancelled dialog leaves the typed text in place.
    EXPECT_EQ(child<QLineEdit>("edtDataXml")->text(), QStringLiteral("typed.xml"));
    EXPECT_EQ(seen.title, QStringLiteral("请选择要导入的文件"));
    EXPECT_EQ(seen.filters, QStringList({QStringLiteral("xml文件(*.xml)"), QStringLiteral("所有文件(*.*)")}));
    EXPECT_EQ(seen.selectedFilter, QStringLiteral("xml文件(*.xml)"));

    confirm = true;
    browse->click();
    EXPECT_EQ(child<QLineEdit>("edtDataXml")->text(), dataPath_);
}

TEST_F(WizardTest, AboutButtonShowsTheSharedBox) {
    QString title;
    ModalAnswerer a;
    a.onOtherModal = [&](QWidget* m) {
        title = m->windowTitle();
        // Rejecting ends the box's modal loop, so the click returns and the title can be checked.
        static_cast<QDialog*>(m)->reject();
    };
    child<QToolButton>("btnAbout")->click();
    EXPECT_EQ(title, QStringLiteral("关于") + App.Caption);
}

} // namespace
