// The export window driven offscreen: layout, run modes, pickers, the export
// and cancellation tabs' states with their messages, the preview they show,
// the export button's run and the folder browser.
#include "Crc32.h"
#include "CrcManifest.h"
#include "ExportRun.h"
#include "ExportSelection.h"
#include "GuiSupport.h"
#include "JournalTestTables.h"
#include "MainWindow.h"
#include "ModalAnswerer.h"
#include "OperatorActions.h"
#include "SelectSPToExport.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <functional>

using namespace quorin::exporting;
using guitest::child;
using guitest::FixtureDb;
using testsupport::DoAccessibleAction;
using testsupport::ModalAnswerer;

namespace {

// What a test saw of a preview before closing it.
struct SeenPreview {
    // The window title and the banner label's text, which the tests expect to be the same.
    QString title, banner;
    // Footer cells of columns 0, 1 and 9: a caption, the row count, and the sum of amounts with
    // thousands separators and two decimals, as in 1,001,604.87.
    QString footer0, footer1, footerSum;
    // Stays −1 unless a preview was captured.
    int rows = -1;
    bool maximized = false;
};

// Closes every preview, remembering what it showed.
void CapturePreviews(ModalAnswerer& answerer, QList<SeenPreview>& seen) {
    // Each preview is recorded, photographed and then rejected, as an operator's cancel would. The
    // Select click therefore returns to the test, and the selection behind it is left for the
    // checks that follow.
    answerer.onOtherModal = [&seen](QWidget* w) {
        auto* preview = qobject_cast<TfrmSelectSPToExport*>(w);
        if (!preview) {
            w->close();
            return;
        }
        SeenPreview s;
        s.title = preview->windowTitle();
        s.banner = child<QLabel>(preview, "panelTop")->text();
        s.footer0 = preview->grid()->footerText(0);
        s.footer1 = preview->grid()->footerText(1);
        s.footerSum = preview->grid()->footerText(9);
        // The model's row count, checked against the footer's count.
        s.rows = preview->grid()->view()->model()->rowCount();
        s.maximized = preview->isMaximized();
        guitest::Shot(preview, "preview");
        seen.append(s);
        preview->reject();
    };
}

// Each test gets a fresh fixture database and skips when the run's engine is unavailable. The
// clock is fixed so the pickers' default dates are the same on every run.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!db_.skipReason().isEmpty())
            GTEST_SKIP() << db_.skipReason().toStdString();
        guitest::FixClock();
    }
    // An empty clock function returns later tests to real time.
    void TearDown() override { pub::setClock({}); }

    // The mode is set before the data module and window are made, since the window chooses its
    // tabs, title and focus from it. dm_ lives in the fixture and so outlives any window a test
    // holds. A test that reopens must let the old window go first, as the loops here do by
    // declaring it inside the loop body.
    std::unique_ptr<TfrmMain> openWindow(quint8 mode) {
        guitest::SetContext(mode);
        dm_ = db_.open();
        auto w = std::make_unique<TfrmMain>(*dm_);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }

    FixtureDb db_;
    std::unique_ptr<ExportDataModule> dm_;
};

// Group boxes hold their caption in the title property, while labels, buttons and line edits hold
// theirs in text. A widget with neither yields an empty string.
QString textOf(QWidget* w) {
    const QVariant title = w->property("title");
    return title.isValid() ? title.toString() : w->property("text").toString();
}

// h is read only when w is 0 or more, so an entry whose w is −1 checks neither dimension, whatever
// its h says.
struct Place {
    const char* name;
    const char* parent;
    int x, y, w, h; // -1: sized to its content
    QString text;   // null: not checked
};

// The file dialog the window opens goes to `act`, which closes it; any other
// modal widget is closed.
void onFileDialog(ModalAnswerer& answerer, std::function<void(QFileDialog*)> act) {
    // The handler takes act by move, so the function passed in need not outlive this call.
    answerer.onOtherModal = [act = std::move(act)](QWidget* m) {
        if (auto* dialog = qobject_cast<QFileDialog*>(m))
            act(dialog);
        else
            m->close();
    };
}

// Each control under its parent, at its place and size, with its caption.
void expectPlaces(QWidget* window, const QList<Place>& places) {
    // A control is found by object name anywhere under the window, then its direct parent's name
    // is compared. A control moved into another group box fails even at the same coordinates.
    for (const Place& p : places) {
        SCOPED_TRACE(p.name);
        QWidget* c = child<QWidget>(window, p.name);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->parentWidget()->objectName(), QLatin1String(p.parent));
        EXPECT_EQ(c->pos(), QPoint(p.x, p.y));
        if (p.w >= 0) {
            EXPECT_EQ(c->size(), QSize(p.w, p.h));
        }
        if (!p.text.isNull()) {
            EXPECT_EQ(textOf(c), p.text);
        }
    }
}

// The whole fixed layout in export mode; each position is relative to the parent named in its
// entry.
TEST_F(MainWindowTest, EveryControlSitsAtItsPlaceWithItsCaption) {
    auto w = openWindow(0);
    // The export button's caption is two characters with thirteen spaces between them, compared
    // exactly.
    const QString exportCaption = QStringLiteral("导") + QString(13, QLatin1Char(' ')) + QStringLiteral("出");
    const QList<Place> places{
        {"PageControl", "frmMain", 0, 0, 687, 417, {}},
        {"btnExit", "frmMain", 608, 420, 75, 25, QStringLiteral("退出(&X)")},
        {"btnAbout", "frmMain", 528, 420, 75, 25, QStringLiteral("关于(&A)")},
        {"StatusBar", "frmMain", 0, 460, 687, 19, {}},
        {"gbKPRQ", "TabExport", 7, 8, 670, 97, QStringLiteral(" 请选择要导出的税票数据 ")},
        {"cbKPRQ", "gbKPRQ", 16, 20, -1, -1, QStringLiteral("开票日期")},
        {"lblStartKPRQ", "gbKPRQ", 16, 40, -1, -1, QStringLiteral("起始日期：")},
        {"lblEndKPRQ", "gbKPRQ", 16, 64, -1, -1, QStringLiteral("终止日期：")},
        {"dtpStartKPRQ", "gbKPRQ", 78, 40, 97, 21, {}},
        {"dtpEndKPRQ", "gbKPRQ", 78, 64, 97, 21, {}},
        {"cbTaxSSSQ", "gbKPRQ", 192, 20, -1, -1, QStringLiteral("税款所属日期")},
        {"lblTaxStartSSSQ", "gbKPRQ", 192, 40, -1, -1, QStringLiteral("起始日期：")},
        {"lblTaxEndSSSQ", "gbKPRQ", 192, 64, -1, -1, QStringLiteral("终止日期：")},
        {"dtpTaxStartSSSQ", "gbKPRQ", 254, 40, 97, 21, {}},
        {"dtpTaxEndSSSQ", "gbKPRQ", 254, 64, 97, 21, {}},
        {"btnSelectData", "gbKPRQ", 376, 40, 75, 25, QStringLiteral("选择(&S)")},
        {"cbTaxXJRQ", "gbKPRQ", 496, 20, -1, -1, QStringLiteral("税票限缴日期")},
        {"dtpTaxStartXJRQ", "gbKPRQ", 558, 40, 97, 21, {}},
        {"dtpTaxEndXJRQ", "gbKPRQ", 558, 64, 97, 21, {}},
        {"gbSavePath", "TabExport", 7, 112, 670, 73, QStringLiteral(" 请选择导出数据的存放路径 ")},
        {"lblSavePath", "gbSavePath", 16, 32, -1, -1, QStringLiteral("存放路径：")},
        {"edtSavePath", "gbSavePath", 80, 32, 361, 21, QString(QLatin1String(""))},
        {"btnSavePath", "gbSavePath", 440, 32, 23, 22, QStringLiteral("...")},
        {"gbExportAction", "TabExport", 7, 192, 670, 73, QStringLiteral(" 导出操作 ")},
        {"btnExportAction", "gbExportAction", 16, 24, 513, 25, exportCaption},
        {"gbExportProgress", "TabExport", 7, 268, 670, 73, QStringLiteral(" 导出进度 ")},
        {"gaugeExportProgress", "gbExportProgress", 16, 32, 513, 17, {}},
        {"gbExportCancel", "TabExportCancel", 7, 8, 670, 353, QStringLiteral(" 请选择要取消导出的税票数据 ")},
        {"cbKPRQ_c", "gbExportCancel", 16, 20, -1, -1, QStringLiteral("开票日期")},
        {"lblStartKPRQ_c", "gbExportCancel", 16, 40, -1, -1, QStringLiteral("起始日期：")},
        {"lblEndKPRQ_c", "gbExportCancel", 16, 64, -1, -1, QStringLiteral("终止日期：")},
        {"dtpStartKPRQ_c", "gbExportCancel", 78, 40, 97, 21, {}},
        {"dtpEndKPRQ_c", "gbExportCancel", 78, 64, 97, 21, {}},
        {"cbTaxSSSQ_c", "gbExportCancel", 192, 20, -1, -1, QStringLiteral("税款所属日期")},
        {"lblTaxStartSSSQ_c", "gbExportCancel", 192, 40, -1, -1, QStringLiteral("起始日期：")},
        {"lblTaxEndSSSQ_c", "gbExportCancel", 192, 64, -1, -1, QStringLiteral("终止日期：")},
        {"dtpTaxStartSSSQ_c", "gbExportCancel", 254, 40, 97, 21, {}},
        {"dtpTaxEndSSSQ_c", "gbExportCancel", 254, 64, 97, 21, {}},
        {"btnSelectData_c", "gbExportCancel", 376, 40, 90, 25, QStringLiteral("选择(&S)")},
        {"btnCancelExport", "gbExportCancel", 472, 40, 90, 25, QStringLiteral("取消导出(&C)")},
    };
    expectPlaces(w.get(), places);
    EXPECT_EQ(w->size(), QSize(TfrmMain::kClientWidth, TfrmMain::kClientHeight));
    EXPECT_EQ(w->minimumSize(), w->maximumSize()); // not resizable
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Quorin税票代开系统－税票数据导出工具"));

    auto* tabs = child<QTabWidget>(w.get(), "PageControl");
    // Tab captions carry a leading and a trailing space, compared exactly.
    EXPECT_EQ(tabs->tabText(tabs->indexOf(child<QWidget>(w.get(), "TabExport"))), QStringLiteral(" 数据导出 "));
    EXPECT_EQ(tabs->tabText(tabs->indexOf(child<QWidget>(w.get(), "TabExportCancel"))), QStringLiteral(" 取消导出 "));

    // The payment-deadline criterion exists but is never shown.
    for (const char* hidden : {"cbTaxXJRQ", "lblTaxStartXJRQ", "lblTaxEndXJRQ", "dtpTaxStartXJRQ", "dtpTaxEndXJRQ"})
        EXPECT_TRUE(child<QWidget>(w.get(), hidden)->isHidden()) << hidden;

    // Each caption names the field beside it.
    const QList<std::pair<const char*, const char*>> buddies{
        {"lblStartKPRQ", "dtpStartKPRQ"},       {"lblEndKPRQ", "dtpEndKPRQ"},
        {"lblTaxStartSSSQ", "dtpTaxStartSSSQ"}, {"lblTaxEndSSSQ", "dtpTaxEndSSSQ"},
        {"lblSavePath", "edtSavePath"},         {"lblStartKPRQ_c", "dtpStartKPRQ_c"},
        {"lblEndKPRQ_c", "dtpEndKPRQ_c"},       {"lblTaxStartSSSQ_c", "dtpTaxStartSSSQ_c"},
        {"lblTaxEndSSSQ_c", "dtpTaxEndSSSQ_c"}, {"lblTaxStartXJRQ", "dtpTaxStartXJRQ"},
        {"lblTaxEndXJRQ", "dtpTaxEndXJRQ"},
    };
    // A label's buddy is the widget its mnemonic moves focus to; the hidden deadline labels keep
    // theirs as well.
    for (const auto& [label, field] : buddies)
        EXPECT_EQ(child<QLabel>(w.get(), label)->buddy(), child<QWidget>(w.get(), field)) << label;

    // Status bar: a centred panel 200 wide, then the rest.
    auto* panel0 = child<QLabel>(w.get(), "StatusPanel0");
    EXPECT_EQ(panel0->width(), 200);
    // The left panel is fixed at 200 wide with centred text; StatusPanel1 takes the rest.
    EXPECT_TRUE(panel0->alignment() & Qt::AlignHCenter);

    // The gauge shows the percentage from the start.
    auto* gauge = child<QProgressBar>(w.get(), "gaugeExportProgress");
    // The gauge shows its value as a percentage from the start: 0% before any run, and 100% after
    // one (see the export button test).
    EXPECT_EQ(gauge->text(), QStringLiteral("0%"));
    guitest::Shot(w.get(), "main_export");
}

// The fixed clock puts the default range on the whole previous month, February 2024, whose leap
// day makes the end the 29th. Unticked, the pickers are disabled and painted in the button face
// colour; ticked, they take the palette's normal base colour.
TEST_F(MainWindowTest, PickersStartOnThePreviousMonthDisabledUntilTicked) {
    auto w = openWindow(0);
    const QColor face = QApplication::palette().color(QPalette::Button);
    const QColor window = QApplication::palette().color(QPalette::Base);
    struct Pair {
        const char* box;
        const char* start;
        const char* end;
    };
    for (const Pair& p :
         {Pair{"cbKPRQ", "dtpStartKPRQ", "dtpEndKPRQ"}, Pair{"cbTaxSSSQ", "dtpTaxStartSSSQ", "dtpTaxEndSSSQ"},
          Pair{"cbTaxXJRQ", "dtpTaxStartXJRQ", "dtpTaxEndXJRQ"}, Pair{"cbKPRQ_c", "dtpStartKPRQ_c", "dtpEndKPRQ_c"},
          Pair{"cbTaxSSSQ_c", "dtpTaxStartSSSQ_c", "dtpTaxEndSSSQ_c"}}) {
        SCOPED_TRACE(p.box);
        auto* box = child<QCheckBox>(w.get(), p.box);
        auto* start = child<QDateEdit>(w.get(), p.start);
        auto* end = child<QDateEdit>(w.get(), p.end);
        EXPECT_FALSE(box->isChecked());
        EXPECT_EQ(start->date(), QDate(2024, 2, 1));
        EXPECT_EQ(end->date(), QDate(2024, 2, 29));
        EXPECT_EQ(start->displayFormat(), QStringLiteral("yyyy-MM-dd"));
        EXPECT_EQ(start->text(), QStringLiteral("2024-02-01"));
        EXPECT_TRUE(start->calendarPopup());
        for (QDateEdit* picker : {start, end}) {
            EXPECT_FALSE(picker->isEnabled());
            EXPECT_EQ(picker->palette().color(QPalette::Base), face);
        }
        box->setVisible(true); // the hidden criterion behaves the same when clicked
        box->click();
        for (QDateEdit* picker : {start, end}) {
            EXPECT_TRUE(picker->isEnabled());
            EXPECT_EQ(picker->palette().color(QPalette::Base), window);
        }
        // The second click unticks the box again, leaving it as the next pass of the loop expects.
        box->click();
        EXPECT_FALSE(start->isEnabled());
    }
}

// The pickers follow their box's ticked state whichever way the box changes:
// code, a screen reader's action (a check box offers "toggle"), the space
// bar. The criteria are
// then built from the pickers the operator could set.
TEST_F(MainWindowTest, PickersFollowTheBoxHoweverItIsTicked) {
    auto w = openWindow(0);
    struct Way {
        const char* name;
        std::function<void(QCheckBox*)> toggle;
    };
    // Three routes to the same state change: setChecked in code, the accessibility toggle action
    // and a key press on the box. The pickers must follow each of them.
    const Way ways[] = {
        {"setChecked", [](QCheckBox* b) { b->setChecked(!b->isChecked()); }},
        {"accessible toggle",
         [](QCheckBox* b) { ASSERT_TRUE(DoAccessibleAction(b, QAccessibleActionInterface::toggleAction())); }},
        {"space bar", [](QCheckBox* b) { QTest::keyClick(b, Qt::Key_Space); }},
    };
    const QList<std::pair<const char*, QStringList>> boxes{
        {"cbKPRQ", {"dtpStartKPRQ", "dtpEndKPRQ"}},
        {"cbTaxSSSQ", {"dtpTaxStartSSSQ", "dtpTaxEndSSSQ"}},
        {"cbTaxXJRQ", {"dtpTaxStartXJRQ", "dtpTaxEndXJRQ"}},
        {"cbKPRQ_c", {"dtpStartKPRQ_c", "dtpEndKPRQ_c"}},
        {"cbTaxSSSQ_c", {"dtpTaxStartSSSQ_c", "dtpTaxEndSSSQ_c"}},
    };
    const QColor window = QApplication::palette().color(QPalette::Base);
    for (const Way& way : ways) {
        for (const auto& [name, pickers] : boxes) {
            SCOPED_TRACE(std::string(way.name) + " " + name);
            auto* box = child<QCheckBox>(w.get(), name);
            // Each way ticks and then unticks every box, so every box is unticked again before the
            // next way starts, and each way's first toggle always ticks.
            for (bool ticked : {true, false}) {
                way.toggle(box);
                ASSERT_EQ(box->isChecked(), ticked);
                for (const QString& picker : pickers) {
                    auto* p = w->findChild<QDateEdit*>(picker);
                    EXPECT_EQ(p->isEnabled(), ticked) << picker.toStdString();
                    EXPECT_EQ(p->palette().color(QPalette::Base) == window, ticked) << picker.toStdString();
                }
            }
        }
    }

    struct Tab {
        const char* kprq;
        const char* sssq;
        const char* kprqStart;
        const char* kprqEnd;
        const char* sssqStart;
        const char* sssqEnd;
        std::function<QString()> criteria;
    };
    // Both tabs get the same dates, so the two builders are expected to give the same text. It is
    // the receipt date in the engine's dialect between two yyyyMMdd numbers, then SSQSRQ from the
    // tax-period start and SSZZRQ up to its end. For example, 5 January 2024 becomes 20240105.
    const Tab tabs[] = {
        {"cbKPRQ", "cbTaxSSSQ", "dtpStartKPRQ", "dtpEndKPRQ", "dtpTaxStartSSSQ", "dtpTaxEndSSSQ",
         [&] { return w->BuildExportCriteria(); }},
        {"cbKPRQ_c", "cbTaxSSSQ_c", "dtpStartKPRQ_c", "dtpEndKPRQ_c", "dtpTaxStartSSSQ_c", "dtpTaxEndSSSQ_c",
         [&] { return w->BuildCancelCriteria(); }},
    };
    for (const Tab& t : tabs) {
        SCOPED_TRACE(t.kprq);
        child<QCheckBox>(w.get(), t.kprq)->setChecked(true);
        child<QCheckBox>(w.get(), t.sssq)->setChecked(true);
        const std::pair<const char*, QDate> dates[] = {{t.kprqStart, QDate(2024, 1, 5)},
                                                       {t.kprqEnd, QDate(2024, 2, 20)},
                                                       {t.sssqStart, QDate(2024, 1, 1)},
                                                       {t.sssqEnd, QDate(2024, 1, 31)}};
        for (const auto& [picker, date] : dates) {
            auto* p = child<QDateEdit>(w.get(), picker);
            // The pickers must have been enabled by the setChecked calls above; the criteria are
            // only built from pickers the operator could reach.
            ASSERT_TRUE(p->isEnabled()) << picker;
            p->setDate(date);
        }
        EXPECT_EQ(t.criteria(), QStringLiteral(" ") + db_.receiptDate() +
                                    QStringLiteral(" Between 20240105 And 20240220 And  SSQSRQ>=20240101"
                                                   " And SSZZRQ<=20240131"));
    }
}

struct ModeCase {
    quint8 mode;
    bool exportTab, cancelTab;
    const char* page; // current page, or nullptr when no tab is shown
    QString panel0;
    const char* focus; // initial focus, or nullptr
    QString subTitle;
};

// Modes 0 and 1 each show one tab and focus its Select button. Mode 2 shows neither tab and leaves
// the left status panel and subtitle empty. In that mode, focus may be anywhere but a Select
// button.
TEST_F(MainWindowTest, RunModeChoosesTabStatusTextAndFocus) {
    const QList<ModeCase> cases{
        {0, true, false, "TabExport", QStringLiteral("数据导出工具"), "btnSelectData",
         QStringLiteral("税票数据导出工具")},
        {1, false, true, "TabExportCancel", QStringLiteral("取消数据导出工具"), "btnSelectData_c",
         QStringLiteral("取消导出税票数据工具")},
        {2, false, false, nullptr, QString(), nullptr, QString()},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.mode);
        auto w = openWindow(c.mode);
        auto* tabs = child<QTabWidget>(w.get(), "PageControl");
        QWidget* exportTab = child<QWidget>(w.get(), "TabExport");
        QWidget* cancelTab = child<QWidget>(w.get(), "TabExportCancel");
        EXPECT_EQ(tabs->isTabVisible(tabs->indexOf(exportTab)), c.exportTab);
        EXPECT_EQ(tabs->isTabVisible(tabs->indexOf(cancelTab)), c.cancelTab);
        EXPECT_EQ(exportTab->isVisible(), c.exportTab);
        EXPECT_EQ(cancelTab->isVisible(), c.cancelTab);
        if (c.page) {
            EXPECT_EQ(tabs->currentWidget()->objectName(), QLatin1String(c.page));
        }
        EXPECT_EQ(child<QLabel>(w.get(), "StatusPanel0")->text(), c.panel0);
        // The operator panel is padded with leading spaces and names the operator the test context
        // sets.
        EXPECT_EQ(child<QLabel>(w.get(), "StatusPanel1")->text(), QStringLiteral("            当前操作员：0001--张三"));
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Quorin税票代开系统－") + c.subTitle);
        QWidget* focus = w->focusWidget();
        if (c.focus) {
            ASSERT_NE(focus, nullptr);
            EXPECT_EQ(focus->objectName(), QLatin1String(c.focus));
        } else {
            EXPECT_TRUE(!focus || (focus->objectName() != QLatin1String("btnSelectData") &&
                                   focus->objectName() != QLatin1String("btnSelectData_c")));
        }
        // Nothing has been selected yet, so both action buttons are off in every mode.
        EXPECT_FALSE(child<QPushButton>(w.get(), "btnExportAction")->isEnabled());
        EXPECT_FALSE(child<QPushButton>(w.get(), "btnCancelExport")->isEnabled());
        if (c.mode == 1)
            guitest::Shot(w.get(), "main_cancel");
    }
}

// Three receipts the export selection takes (two of February, one of
// January) and four it never takes.
void AddExportRows(FixtureDb& db) {
    // The first argument is the receipt's SBH, which later queries use. Receipt 1 keeps the
    // sample's date, which falls in February 2024, as the February step that counts rows 1 and 2
    // shows.
    db.add(1, FixtureDb::receipt().set("DKSE", 370.37));
    db.add(2, FixtureDb::receipt().set("DKSE", 1234.5).set("CZRQ", 20240220).set("KPRQ", 20240220));
    db.add(3, FixtureDb::receipt().set("DKSE", 1000000.0).set("CZRQ", 20240105).set("KPRQ", 20240105));
    // Rows 4 to 7 each break one clause of the export condition: void (ZT 1), already exported,
    // already uploaded, and SPH 0. Row 5 is the one the later counts call "the one before".
    db.add(4, FixtureDb::receipt().set("ZT", 1));
    db.add(5, FixtureDb::receipt().set("isExport", 1));
    db.add(6, FixtureDb::receipt().set("isUpLoad", 1));
    db.add(7, FixtureDb::receipt().set("SPH", 0));
}

// Compared character for character with the window's condition, spaces included.
const QString kExportCondition =
    QStringLiteral(" a.NSRSBH = b.NSRSBH and ZT=0 And SPH <> 0 and  (isUpLoad<>1 And isExport<>1) ");

TEST_F(MainWindowTest, ExportTabStatesFromNoSelectionToOpenToEmpty) {
    AddExportRows(db_);
    auto w = openWindow(0);
    auto* exportButton = child<QPushButton>(w.get(), "btnExportAction");
    auto* select = child<QPushButton>(w.get(), "btnSelectData");
    EXPECT_FALSE(exportButton->isEnabled()); // no selection

    struct Step {
        bool tickIssueDate;
        QDate start, end;
        int rows; // 0: an empty selection
        QString sum;
        QString condition;
        bool withoutCriteria;
    };
    const QList<Step> steps{
        {false, {}, {}, 3, QStringLiteral("1,001,604.87"), kExportCondition, true},
        {true, QDate(2024, 2, 1), QDate(2024, 2, 29), 2, QStringLiteral("1,604.87"),
         kExportCondition + QStringLiteral(" And ") + db_.receiptDate() +
             QStringLiteral(" Between 20240201 And 20240229"),
         false},
        // Empty: the button goes off again although the last selection had rows;
        // the flag keeps what the last selection with rows said.
        {true,
         QDate(2023, 1, 1),
         QDate(2023, 1, 31),
         0,
         {},
         kExportCondition + QStringLiteral(" And ") + db_.receiptDate() +
             QStringLiteral(" Between 20230101 And 20230131"),
         false},
        {true, QDate(2024, 1, 5), QDate(2024, 1, 5), 1, QStringLiteral("1,000,000.00"),
         kExportCondition + QStringLiteral(" And ") + db_.receiptDate() +
             QStringLiteral(" Between 20240105 And 20240105"),
         false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.condition.toStdString());
        auto* box = child<QCheckBox>(w.get(), "cbKPRQ");
        // The box is clicked only when its state must change, so each step leaves it as the next
        // one needs it.
        if (box->isChecked() != s.tickIssueDate)
            box->click();
        if (s.start.isValid()) {
            child<QDateEdit>(w.get(), "dtpStartKPRQ")->setDate(s.start);
            child<QDateEdit>(w.get(), "dtpEndKPRQ")->setDate(s.end);
        }
        QList<SeenPreview> previews;
        // A new answerer per step records both previews and boxes. A selection with rows gives a
        // preview and no box; an empty one gives a warning box and no preview.
        ModalAnswerer answerer;
        CapturePreviews(answerer, previews);
        select->click();
        // The condition and the no-criteria flag are read from the window right after the click,
        // even when the selection turns out empty.
        EXPECT_EQ(w->ExportCondition(), s.condition);
        EXPECT_EQ(w->ExportWithoutCriteria(), s.withoutCriteria);
        EXPECT_EQ(exportButton->isEnabled(), s.rows > 0);
        if (s.rows > 0) {
            ASSERT_EQ(previews.size(), 1);
            EXPECT_TRUE(answerer.seen.isEmpty());
            const SeenPreview& p = previews.first();
            EXPECT_EQ(p.title, QStringLiteral("税票代开数据导出"));
            EXPECT_EQ(p.banner, p.title);
            EXPECT_EQ(p.footer0, QStringLiteral("共"));
            EXPECT_EQ(p.footer1, QString::number(s.rows));
            EXPECT_EQ(p.footerSum, s.sum);
            EXPECT_EQ(p.rows, s.rows);
            EXPECT_TRUE(p.maximized);
            EXPECT_TRUE(w->exportSelection().isOpen()); // stays open for the run
        } else {
            EXPECT_TRUE(previews.isEmpty());
            ASSERT_EQ(answerer.seen.size(), 1);
            EXPECT_EQ(answerer.seen[0].title, QStringLiteral("系统提示："));
            EXPECT_EQ(answerer.seen[0].text, QStringLiteral("没有可供导出的数据！"));
            EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Warning);
            // An empty selection is closed, so no export can run on it.
            EXPECT_FALSE(w->exportSelection().isOpen());
        }
    }
}

// One selection of all three rows with no criteria, then the run through the button: first the
// create-folder question, then the no-criteria question.
TEST_F(MainWindowTest, ExportButtonRunsTheExportAndMarksTheSelection) {
    AddExportRows(db_);
    auto w = openWindow(0);
    {
        QList<SeenPreview> previews;
        ModalAnswerer answerer;
        CapturePreviews(answerer, previews);
        child<QPushButton>(w.get(), "btnSelectData")->click();
        ASSERT_EQ(previews.size(), 1);
    }
    auto* exportButton = child<QPushButton>(w.get(), "btnExportAction");
    ASSERT_TRUE(exportButton->isEnabled());
    const QString folder = db_.folder() + QStringLiteral("/out/2024");
    // The spaces around the path are trimmed; the question and the result name the folder without
    // them.
    child<QLineEdit>(w.get(), "edtSavePath")->setText(QStringLiteral("  ") + folder + QStringLiteral("  "));

    // Declining the no-criteria question writes nothing and keeps the button.
    {
        // The answers are used in order. Yes creates the missing folder and No declines the
        // no-criteria question. The folder then exists but stays empty, and the selection stays
        // armed.
        ModalAnswerer answerer({QMessageBox::Yes, QMessageBox::No});
        exportButton->click();
        ASSERT_EQ(answerer.seen.size(), 2);
        EXPECT_EQ(answerer.seen[0].title, QStringLiteral("系统询问："));
        EXPECT_EQ(answerer.seen[0].text,
                  QStringLiteral("当前存放路径\r\"") + folder + QStringLiteral("\"\r不存在，要创建吗？"));
        EXPECT_EQ(answerer.seen[1].text,
                  QStringLiteral("您没有选择要导出数据的条件，所有未导出的数据都将被导出，是否继续？"));
        EXPECT_EQ(answerer.seen[1].icon, QMessageBox::Question);
        EXPECT_TRUE(exportButton->isEnabled());
        EXPECT_TRUE(QFileInfo(folder).isDir());
        EXPECT_TRUE(QDir(folder).isEmpty());
    }
    {
        // The folder now exists, so only the no-criteria question, answered Yes, and the result
        // box follow.
        ModalAnswerer answerer({QMessageBox::Yes});
        exportButton->click();
        ASSERT_EQ(answerer.seen.size(), 2);
        // The name is built from the issuing unit's QY_ID, then the earliest and latest receipt
        // dates of the three rows, 5 January and 20 February 2024. The CRC file takes the same
        // name with CRC before the extension.
        const QString dataPath = folder + QStringLiteral("/VTKD_33010001_20240105_20240220.xml");
        EXPECT_EQ(answerer.seen[1].title, QStringLiteral("系统提示:"));
        EXPECT_EQ(answerer.seen[1].text, QStringLiteral("数据导出成功，共 3 条，保存至\r") + dataPath);
        EXPECT_EQ(answerer.seen[1].icon, QMessageBox::Information);
        EXPECT_TRUE(QFileInfo::exists(dataPath));
        EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/VTKD_33010001_20240105_20240220CRC.xml")));
    }
    // A finished run disarms the button until the next selection.
    EXPECT_FALSE(exportButton->isEnabled());
    auto* gauge = child<QProgressBar>(w.get(), "gaugeExportProgress");
    EXPECT_EQ(gauge->text(), QStringLiteral("100%"));
    guitest::Shot(w.get(), "main_exported");
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM VTKD_KJBGB WHERE isExport = 1"), 4); // 3 + the one before

    // The same selection again finds nothing.
    ModalAnswerer answerer;
    // The rows just exported now carry isExport 1, so the unchanged condition finds none.
    child<QPushButton>(w.get(), "btnSelectData")->click();
    ASSERT_EQ(answerer.seen.size(), 1);
    EXPECT_EQ(answerer.seen[0].text, QStringLiteral("没有可供导出的数据！"));
}

const QString kCancelCondition = QStringLiteral(" a.NSRSBH = b.NSRSBH and ZT=0 And SPH <> 0 and     isExport=1 ");

// Uploaded and plain exports are both counted: rows 1 and 2, 100.00 + 200.50 = 300.50. Row 3 is
// void and row 4 was never exported.
TEST_F(MainWindowTest, CancellationTabCountsAndReleasesUploadedAndPlainExports) {
    db_.add(1, FixtureDb::receipt().set("isExport", 1).set("isUpLoad", 1).set("DKSE", 100.0));
    db_.add(2, FixtureDb::receipt().set("isExport", 1).set("DKSE", 200.5));
    db_.add(3, FixtureDb::receipt().set("isExport", 1).set("ZT", 1).set("DKSE", 999.0)); // void: never released
    db_.add(4, FixtureDb::receipt().set("DKSE", 7.0));                                   // not exported
    auto w = openWindow(1);
    auto* release = child<QPushButton>(w.get(), "btnCancelExport");
    auto* select = child<QPushButton>(w.get(), "btnSelectData_c");
    EXPECT_FALSE(release->isEnabled());

    {
        QList<SeenPreview> previews;
        ModalAnswerer answerer;
        CapturePreviews(answerer, previews);
        select->click();
        ASSERT_EQ(previews.size(), 1);
        EXPECT_EQ(previews[0].title, QStringLiteral("取消导出税票代开数据"));
        EXPECT_EQ(previews[0].banner, previews[0].title);
        EXPECT_EQ(previews[0].footer1, QStringLiteral("2"));
        EXPECT_EQ(previews[0].footerSum, QStringLiteral("300.50"));
    }
    EXPECT_TRUE(release->isEnabled());
    EXPECT_EQ(w->CancelCondition(), kCancelCondition);
    // No date box is ticked, so the release will ask before acting on every exported receipt.
    EXPECT_TRUE(w->CancelWithoutCriteria());

    // Declining the no-criteria question changes nothing.
    {
        ModalAnswerer answerer({QMessageBox::No});
        release->click();
        ASSERT_EQ(answerer.seen.size(), 1);
        EXPECT_EQ(answerer.seen[0].title, QStringLiteral("系统询问："));
        EXPECT_EQ(answerer.seen[0].text,
                  QStringLiteral("您没有选择要取消导出的条件，所有已导出的数据都将被取消，是否继续？"));
        EXPECT_TRUE(release->isEnabled());
        // Rows 1, 2 and 3 still carry isExport 1.
        EXPECT_EQ(db_.scalar("SELECT count(*) FROM VTKD_KJBGB WHERE isExport = 1"), 3);
    }

    // A receipt exported after the preview (by another workstation) is
    // neither counted nor released: it is in a file this operator has not
    // seen, and releasing it would let it be exported twice. The number is
    // taken when the release runs, over the receipts the selection found.
    db_.add(5, FixtureDb::receipt().set("isExport", 1));
    {
        ModalAnswerer answerer({QMessageBox::Yes});
        release->click();
        // The Yes to the question, then the result box with the count of 2.
        ASSERT_EQ(answerer.seen.size(), 2);
        EXPECT_EQ(answerer.seen[1].title, QStringLiteral("系统提示："));
        EXPECT_EQ(answerer.seen[1].text, QStringLiteral("数据导出被取消,共2条！"));
        EXPECT_EQ(answerer.seen[1].icon, QMessageBox::Information);
    }
    EXPECT_FALSE(release->isEnabled());
    // After a release, focus goes back to the Select button for the next selection.
    EXPECT_EQ(w->focusWidget(), select);
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM VTKD_KJBGB WHERE isExport = 1"), 2); // the void and the late one
    EXPECT_EQ(db_.scalar("SELECT isExport FROM VTKD_KJBGB WHERE SBH = 3"), 1);
    EXPECT_EQ(db_.scalar("SELECT isExport FROM VTKD_KJBGB WHERE SBH = 5"), 1);

    // Selecting again: nothing left; the button stays off.
    db_.exec("DELETE FROM VTKD_KJBGB WHERE SBH = 5");
    // Receipt 3 is void, so once receipt 5 is gone no exported receipt meets the condition.
    ModalAnswerer answerer;
    select->click();
    ASSERT_EQ(answerer.seen.size(), 1);
    EXPECT_EQ(answerer.seen[0].title, QStringLiteral("系统提示："));
    EXPECT_EQ(answerer.seen[0].text, QStringLiteral("没有可供取消导出的数据！"));
    EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Warning);
    EXPECT_FALSE(release->isEnabled());
}

// Only the cancellation tab's tax-period box is ticked, giving SSQSRQ Between the two dates. The
// export tab's ticked issue-date box adds nothing to this condition.
TEST_F(MainWindowTest, CancellationCriteriaUseTheirOwnTab) {
    db_.add(1, FixtureDb::receipt().set("isExport", 1));
    auto w = openWindow(1);
    child<QCheckBox>(w.get(), "cbTaxSSSQ_c")->click();
    child<QDateEdit>(w.get(), "dtpTaxStartSSSQ_c")->setDate(QDate(2024, 1, 1));
    child<QDateEdit>(w.get(), "dtpTaxEndSSSQ_c")->setDate(QDate(2024, 1, 31));
    // The export tab's boxes do not count here.
    child<QCheckBox>(w.get(), "cbKPRQ")->click();
    QList<SeenPreview> previews;
    ModalAnswerer answerer;
    CapturePreviews(answerer, previews);
    child<QPushButton>(w.get(), "btnSelectData_c")->click();
    EXPECT_EQ(w->CancelCondition(), kCancelCondition + QStringLiteral(" And SSQSRQ Between 20240101 And 20240131"));
    EXPECT_FALSE(w->CancelWithoutCriteria());
    ASSERT_EQ(previews.size(), 1);
    EXPECT_EQ(previews[0].footer1, QStringLiteral("1"));
}

// Two passes on the same field: a rejected dialog leaves /earlier as it was, and an accepted one
// writes the chosen folder. The target is taken in canonical form and set on the dialog, and the
// field is expected to hold that same form.
TEST_F(MainWindowTest, FolderBrowserFillsTheFolderOnlyWhenConfirmed) {
    auto w = openWindow(0);
    auto* edit = child<QLineEdit>(w.get(), "edtSavePath");
    edit->setText(QStringLiteral("/earlier"));
    const QString target = QDir(db_.folder()).canonicalPath();
    for (bool confirm : {false, true}) {
        SCOPED_TRACE(confirm);
        QString title;
        bool dirsOnly = false;
        ModalAnswerer answerer;
        onFileDialog(answerer, [&](QFileDialog* dialog) {
            title = dialog->windowTitle();
            // The browser must offer directories only.
            dirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly) && dialog->fileMode() == QFileDialog::Directory;
            if (confirm) {
                dialog->setDirectory(target);
                static_cast<QDialog*>(dialog)->accept();
            } else {
                dialog->reject();
            }
        });
        child<QToolButton>(w.get(), "btnSavePath")->click();
        EXPECT_EQ(title, QStringLiteral("请选择导出数据的存放路径："));
        EXPECT_TRUE(dirsOnly);
        EXPECT_EQ(edit->text(), confirm ? target : QStringLiteral("/earlier"));
    }
}

// One receipt is already exported. In export mode, Alt+S finds nothing and shows a warning. In
// cancellation mode, Alt+S previews that receipt and Alt+C releases it: the Yes answers the
// no-criteria question before the result box.
TEST_F(MainWindowTest, MnemonicsReachTheirButtons) {
    db_.add(1, FixtureDb::receipt().set("isExport", 1));
    struct Case {
        quint8 mode;
        Qt::Key key;
        QString expectedBox; // the message the key leads to
    };
    for (const Case& c : {Case{0, Qt::Key_S, QStringLiteral("没有可供导出的数据！")},
                          Case{1, Qt::Key_C, QStringLiteral("数据导出被取消,共1条！")}}) {
        SCOPED_TRACE(c.mode);
        // w is declared inside the loop, so the previous window is gone before openWindow replaces
        // dm_.
        auto w = openWindow(c.mode);
        // Alt+key on the active window, as the operator types it.
        const auto press = [&w](Qt::Key key) {
            // Activating first makes this window the one the Alt shortcut reaches.
            w->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
            QTest::keyClick(w.get(), key, Qt::AltModifier);
        };
        if (c.mode == 1) {
            QList<SeenPreview> previews;
            ModalAnswerer answerer;
            CapturePreviews(answerer, previews);
            press(Qt::Key_S);
            // A mnemonic presses its button with the short click animation.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !previews.isEmpty(); }));
        }
        ModalAnswerer answerer({QMessageBox::Yes});
        press(c.key);
        // Mode 1 yields two boxes (the question and the result) and mode 0 one warning. Waiting is
        // needed because the mnemonic's click fires after its animation.
        ASSERT_TRUE(QTest::qWaitFor([&] { return answerer.seen.size() == (c.mode == 1 ? 2 : 1); }));
        EXPECT_EQ(answerer.seen.last().text, c.expectedBox);
        // Alt+A opens the About box, Alt+X closes the window.
        bool aboutShown = false;
        // The handler is replaced to close whatever modal appears while noting whether it was the
        // About box.
        answerer.onOtherModal = [&aboutShown](QWidget* m) {
            aboutShown = qobject_cast<TfrmAbout*>(m) != nullptr;
            m->close();
        };
        press(Qt::Key_A);
        ASSERT_TRUE(QTest::qWaitFor([&] { return aboutShown; }));
        // Alt+X closes the window; the wait ends once it is hidden.
        press(Qt::Key_X);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w->isVisible(); }));
    }
}

} // namespace

namespace {

// The application's error box as a handler's guard shows it: the
// application's title, the error icon, the exception's text.
void ExpectErrorBox(const ModalAnswerer& answerer, const QString& part) {
    // Exactly one box: the error box and nothing else.
    ASSERT_EQ(answerer.seen.size(), 1);
    EXPECT_EQ(answerer.seen[0].title, QApplication::applicationDisplayName());
    EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Critical);
    // Case-insensitive because the engine may report the table name in another case; PostgreSQL
    // folds unquoted names to lower case.
    EXPECT_TRUE(answerer.seen[0].text.contains(part, Qt::CaseInsensitive)) << answerer.seen[0].text.toStdString();
}

// A selection whose statement fails reaches the application's error box (the
// handler's guard catches the exception: none leaves the slot) and leaves no
// action armed: neither the export nor a release may run on a selection the
// operator has not seen. The window keeps running: once the table is back,
// the same button selects again.
TEST_F(MainWindowTest, FailedSelectionLeavesTheActionButtonOff) {
    struct Case {
        quint8 mode;
        const char* select;
        const char* action;
    };
    // Each mode gets its own database, since the test renames tables.
    for (const Case& c : {Case{0, "btnSelectData", "btnExportAction"}, Case{1, "btnSelectData_c", "btnCancelExport"}}) {
        SCOPED_TRACE(c.mode);
        FixtureDb db;
        // GTEST_SKIP returns from the whole test, so on an unavailable engine neither mode runs.
        if (!db.skipReason().isEmpty())
            GTEST_SKIP() << db.skipReason().toStdString();
        // The receipt is exported only in cancellation mode, so each mode's selection finds it.
        db.add(1, FixtureDb::receipt().set("isExport", c.mode == 1 ? 1 : 0));
        guitest::SetContext(c.mode);
        auto dm = db.open();
        TfrmMain w(*dm);
        w.show();
        auto* select = child<QPushButton>(&w, c.select);
        auto* action = child<QPushButton>(&w, c.action);
        {
            QList<SeenPreview> previews;
            ModalAnswerer answerer;
            CapturePreviews(answerer, previews);
            select->click();
            ASSERT_EQ(previews.size(), 1);
        }
        ASSERT_TRUE(action->isEnabled());
        // The selection joins the taxpayer table (a.NSRSBH = b.NSRSBH), so with it renamed the
        // next selection statement fails.
        db.exec("ALTER TABLE VTKD_DJ_SWDJZB RENAME TO Gone");
        {
            ModalAnswerer answerer;
            EXPECT_NO_THROW(select->click());
            ExpectErrorBox(answerer, QStringLiteral("VTKD_DJ_SWDJZB"));
        }
        // The failed selection disarms the button the earlier one had armed.
        EXPECT_FALSE(action->isEnabled());

        // With the name restored, the same window and button select again and re-arm the action.
        db.exec("ALTER TABLE Gone RENAME TO VTKD_DJ_SWDJZB");
        QList<SeenPreview> previews;
        ModalAnswerer answerer;
        CapturePreviews(answerer, previews);
        select->click();
        EXPECT_EQ(previews.size(), 1);
        EXPECT_TRUE(action->isEnabled());
    }
}

// A database error in the middle of an export run (the issuing unit's table
// is gone) reaches the application's error box through the export button's
// guard; nothing is written or marked and the button stays armed, so the
// operator can run again once the database is whole.
TEST_F(MainWindowTest, ExportRunThatFailsOnTheDatabaseShowsTheErrorBoxAndKeepsTheButton) {
    // February only, so rows 1 and 2. The issue-date box is ticked, so no no-criteria question
    // comes, and the folder is made beforehand, so no create question comes. The error box is then
    // the only box.
    AddExportRows(db_);
    auto w = openWindow(0);
    child<QCheckBox>(w.get(), "cbKPRQ")->click(); // February: no no-criteria question
    {
        QList<SeenPreview> previews;
        ModalAnswerer answerer;
        CapturePreviews(answerer, previews);
        child<QPushButton>(w.get(), "btnSelectData")->click();
        ASSERT_EQ(previews.size(), 1);
    }
    auto* exportButton = child<QPushButton>(w.get(), "btnExportAction");
    const QString folder = db_.folder() + QStringLiteral("/out");
    QDir().mkpath(folder);
    child<QLineEdit>(w.get(), "edtSavePath")->setText(folder);
    // The unit table supplies the QY_ID in the file name. With it renamed the run fails, and the
    // checks below find no file and no new mark.
    db_.exec("ALTER TABLE VTKD_DJ_DZDW RENAME TO Gone");
    {
        ModalAnswerer answerer;
        EXPECT_NO_THROW(exportButton->click());
        ExpectErrorBox(answerer, QStringLiteral("VTKD_DJ_DZDW"));
    }
    EXPECT_TRUE(exportButton->isEnabled());
    EXPECT_TRUE(QDir(folder).isEmpty());
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM VTKD_KJBGB WHERE isExport = 1"), 1); // the one before

    db_.exec("ALTER TABLE Gone RENAME TO VTKD_DJ_DZDW");
    ModalAnswerer answerer;
    // Only the result box appears, now counting the two February receipts.
    exportButton->click();
    ASSERT_EQ(answerer.seen.size(), 1);
    EXPECT_TRUE(answerer.seen[0].text.startsWith(QStringLiteral("数据导出成功，共 2 条")))
        << answerer.seen[0].text.toStdString();
    EXPECT_FALSE(exportButton->isEnabled());
}

// Release by export file: the box switches the tab from the dates to a file
// (field, chooser), by click, keyboard or code alike; the file's receipts
// still exported are previewed and released, another file or a refusal
// leaves the release off.
TEST_F(MainWindowTest, CancellationByExportFile) {
    // a and b are the ids that add returns; the journal entry lists them as the file's receipts.
    // Receipt 3 is exported but in no entry for this file.
    const std::int64_t a = db_.add(1, FixtureDb::receipt().set("isExport", 1).set("DKSE", 10.0));
    const std::int64_t b = db_.add(2, FixtureDb::receipt().set("isExport", 1).set("DKSE", 2.5));
    db_.add(3, FixtureDb::receipt().set("isExport", 1)); // exported in another file
    const QString dataPath = QDir(db_.folder()).filePath(QStringLiteral("VTKD_33010001_20240215_20240215.xml"));
    {
        QFile f(dataPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The body only needs to exist; the manifest and the journal entry's CRC are both computed
        // from this file.
        f.write("<?xml version=\"1.0\" encoding=\"GBK\"?><SCHEMA/>");
    }
    QString error;
    // The manifest goes beside the data file under the name manifestNameFor gives.
    ASSERT_TRUE(manifest::WriteCRCFile(
        dataPath, QDir(db_.folder()).filePath(manifest::manifestNameFor(QFileInfo(dataPath).fileName())), &error));
    // The journal tables are created here, before the entry is added.
    testjournal::createJournalTables(db_.database());
    testjournal::Entry entry;
    entry.dataFile = QFileInfo(dataPath).fileName();
    entry.manifestCrc = crc::crcText(crc::CalcFileCRC(dataPath));
    entry.receipts = {a, b};
    testjournal::addEntry(db_.database(), entry);

    auto w = openWindow(1);
    auto* byFile = child<QCheckBox>(w.get(), "cbExportFile_c");
    auto* edit = child<QLineEdit>(w.get(), "edtExportFile_c");
    auto* chooser = child<QToolButton>(w.get(), "btnExportFile_c");
    auto* select = child<QPushButton>(w.get(), "btnSelectData_c");
    auto* release = child<QPushButton>(w.get(), "btnCancelExport");
    auto* kprq = child<QCheckBox>(w.get(), "cbKPRQ_c");
    auto* kprqStart = child<QDateEdit>(w.get(), "dtpStartKPRQ_c");

    // Below the dates, which stay the default.
    const QList<Place> places{
        {"cbExportFile_c", "gbExportCancel", 16, 100, -1, -1, QStringLiteral("按导出文件")},
        {"lblExportFile_c", "gbExportCancel", 16, 120, -1, 21, QStringLiteral("数据文件：")},
        {"edtExportFile_c", "gbExportCancel", 78, 120, 363, 21, QString(QLatin1String(""))},
        {"btnExportFile_c", "gbExportCancel", 440, 120, 23, 22, QStringLiteral("...")},
    };
    // The file row sits below the date rows. With w −1, the caption's height of 21 is not checked.
    expectPlaces(w.get(), places);
    EXPECT_EQ(child<QLabel>(w.get(), "lblExportFile_c")->buddy(), edit);
    EXPECT_FALSE(byFile->isChecked());
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(chooser->isEnabled());
    EXPECT_TRUE(kprq->isEnabled());

    // Ticked in code as by a click: the file is the criterion, the dates rest.
    kprq->setChecked(true);
    // The date box is ticked first so the later untick of the file box can show the dates coming
    // back ticked. Ticking in code must switch the tab as a click would: the file field and
    // chooser come on, and the date boxes and pickers go off.
    byFile->setChecked(true);
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_TRUE(chooser->isEnabled());
    EXPECT_FALSE(kprq->isEnabled());
    EXPECT_FALSE(kprqStart->isEnabled());
    guitest::Shot(w.get(), "main_cancel_by_file");

    // The chooser fills the field when a file is chosen.
    {
        ModalAnswerer answerer;
        QString title;
        // The dialog selects the data file and accepts. The field may hold the path written
        // differently, so the paths are compared in canonical form.
        onFileDialog(answerer, [&](QFileDialog* dialog) {
            title = dialog->windowTitle();
            dialog->selectFile(dataPath);
            static_cast<QDialog*>(dialog)->accept();
        });
        chooser->click();
        EXPECT_EQ(title, QStringLiteral("请选择要取消导出的数据文件："));
        EXPECT_EQ(QFileInfo(edit->text()).canonicalFilePath(), QFileInfo(dataPath).canonicalFilePath());
    }

    edit->setText(dataPath);
    {
        QList<SeenPreview> previews;
        ModalAnswerer answerer;
        CapturePreviews(answerer, previews);
        select->click();
        // On failure, the text of any box says why no preview came.
        ASSERT_EQ(previews.size(), 1) << (answerer.seen.isEmpty() ? "" : answerer.seen[0].text.toStdString());
        EXPECT_EQ(previews[0].title, QStringLiteral("取消导出税票代开数据"));
        EXPECT_EQ(previews[0].footer1, QStringLiteral("2"));
        // Only a and b: 10.00 + 2.50 = 12.50.
        EXPECT_EQ(previews[0].footerSum, QStringLiteral("12.50"));
    }
    EXPECT_TRUE(release->isEnabled());
    // A file counts as a criterion, so the release will not ask the no-criteria question.
    EXPECT_FALSE(w->CancelWithoutCriteria());

    // Typing another file takes the release back until it is selected.
    QTest::keyClick(edit, Qt::Key_Backspace);
    // The single Backspace above drops the path's last character, naming a file that does not
    // exist. Any edit to the field disarms the release.
    EXPECT_FALSE(release->isEnabled());
    {
        ModalAnswerer answerer;
        select->click();
        ASSERT_EQ(answerer.seen.size(), 1);
        // The message quotes the field's text as it now stands.
        EXPECT_EQ(answerer.seen[0].text,
                  QStringLiteral("找不到数据文件“") + edit->text() + QStringLiteral("”，不能按此文件取消导出。"));
        EXPECT_FALSE(release->isEnabled());
    }

    edit->setText(dataPath);
    {
        QList<SeenPreview> previews;
        ModalAnswerer answerer;
        CapturePreviews(answerer, previews);
        select->click();
        ASSERT_EQ(previews.size(), 1);
    }
    ASSERT_TRUE(release->isEnabled());
    {
        ModalAnswerer answerer;
        release->click();
        ASSERT_EQ(answerer.seen.size(), 1); // no question: the file is the criterion
        EXPECT_EQ(answerer.seen[0].text, QStringLiteral("数据导出被取消,共2条！"));
    }
    EXPECT_FALSE(release->isEnabled());
    // Only receipt 3, exported in another file, is still marked.
    EXPECT_EQ(db_.scalar("SELECT count(*) FROM VTKD_KJBGB WHERE isExport = 1"), 1);
    EXPECT_EQ(db_.scalar("SELECT isExport FROM VTKD_KJBGB WHERE SBH = 3"), 1);

    // Cleared by the keyboard: back to the dates as they were ticked.
    byFile->setFocus();
    // Unticking by focus and space bar restores the date box ticked earlier, along with its
    // pickers.
    QTest::keyClick(byFile, Qt::Key_Space);
    EXPECT_FALSE(byFile->isChecked());
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_TRUE(kprq->isEnabled());
    EXPECT_TRUE(kprq->isChecked());
    EXPECT_TRUE(kprqStart->isEnabled());
}

} // namespace

// At start the window settles an export run that was cut off between its
// pending journal entry and its marking: the question comes through the
// message facade, and the answer Yes marks the receipts under the
// operator's run.
TEST_F(MainWindowTest, StartSettlesAnExportCutOffBeforeItsMarking) {
    // The window is built before the rows exist. SettleInterruptedExports is called by the test
    // itself rather than left to start-up.
    guitest::SetContext(0);
    dm_ = db_.open();
    auto w = std::make_unique<TfrmMain>(*dm_);
    db_.add(1, FixtureDb::receipt().set("CZRQ", 20240215).set("KPRQ", 20240215));
    db_.add(2, FixtureDb::receipt().set("CZRQ", 20240216).set("KPRQ", 20240216));
    {
        msg::RecordingSink boxes;
        // A complete export run with empty criteria and a recording sink writes the file, marks
        // the two receipts and records a journal entry.
        ExportSelection sel(*dm_, SelectionKind::Export);
        sel.select(QString(), boxes);
        ExportParams p;
        p.selection = &sel;
        p.folder = db_.folder();
        p.sink = &boxes;
        ASSERT_EQ(RunExport(p).outcome, RunOutcome::Done);
    }
    // Setting the journal back to pending and clearing every mark gives the state of a run stopped
    // after its journal entry and before its marking.
    db_.exec("update QR_EXPORT_JOURNAL set State='pending', FinishedAt=null");
    db_.exec("update VTKD_KJBGB set isExport=0");

    ModalAnswerer answerer({QMessageBox::Yes});
    w->SettleInterruptedExports();
    ASSERT_EQ(answerer.seen.size(), 1);
    EXPECT_EQ(answerer.seen[0].title, QStringLiteral("系统询问："));
    EXPECT_EQ(answerer.seen[0].icon, QMessageBox::Question);
    // The question names the file, built from the QY_ID and the two receipt dates, 15 and 16
    // February 2024, and gives the count of two receipts.
    EXPECT_TRUE(answerer.seen[0].text.contains(QStringLiteral("“VTKD_33010001_20240215_20240216.xml”（2 张票证）")))
        << answerer.seen[0].text.toStdString();
    EXPECT_EQ(db_.scalar("select count(*) from VTKD_KJBGB where isExport=1"), 2);
    // The entry is closed as done under the operator the test context sets, 0001, as the status
    // panel shows.
    EXPECT_EQ(db_.scalar("select count(*) from QR_EXPORT_JOURNAL where State='done' and Operator='0001'"), 1);
}
