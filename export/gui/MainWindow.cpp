/*
 * Builds the main window by hand in fixed coordinates: an export tab with date criteria, a folder
 * and a progress gauge, and a cancellation tab with its own criteria. FormCreate sets the pickers
 * to the previous month, matches each pair of pickers to its check box and shows only the tab for
 * App.Mode. Each slot runs its body through runGuarded. A selection fills the window's export or
 * cancel ExportSelection and enables the matching action button only when rows were found. The
 * export run gets ExportParams pointing at the export selection, with callbacks that drive the
 * gauge, and its RunResult sets the button and the focus.
 */
#include "MainWindow.h"

#include "App.h"
#include "CancelRun.h"
#include "DateCriteria.h"
#include "ExportRun.h"
#include "Public.h"
#include "RunGuarded.h"
#include "SelectSPToExport.h"
#include "ToolStartup.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <algorithm>
#include <climits>
#include <memory>

namespace quorin::exporting {

using quorin::gui::runGuarded;

namespace {

// Creates a widget under `parent` and gives it the member's name; a null parent is allowed for the
// tab pages, which addTab adopts later.
template <class W>
W* make(QWidget* parent, const char* name) {
    auto* w = new W(parent);
    w->setObjectName(QLatin1String(name));
    return w;
}

QCheckBox* makeCheck(QWidget* parent, const char* name, const QString& text, int x, int y) {
    auto* box = make<QCheckBox>(parent, name);
    box->setText(text);
    box->move(x, y);
    // adjustSize sizes the box to its text, so only its position is fixed here.
    box->adjustSize();
    return box;
}

// A caption beside a field: as high as the field, text centred vertically,
// and the field's buddy so the caption names it.
QLabel* makeCaption(QWidget* parent, const char* name, const QString& text, int x, int y, int height, QWidget* buddy) {
    auto* label = make<QLabel>(parent, name);
    label->setText(text);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // adjustSize first gives the width the text needs; setGeometry keeps that width but takes the
    // field's height, so AlignVCenter lines the text up with the field.
    label->adjustSize();
    label->setGeometry(x, y, label->width(), height);
    label->setBuddy(buddy);
    return label;
}

QDateEdit* makePicker(QWidget* parent, const char* name, int x, int y) {
    auto* picker = make<QDateEdit>(parent, name);
    picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    picker->setCalendarPopup(true);
    // Every picker is 97 by 21, and the captions beside them are given the same height of 21.
    picker->setGeometry(x, y, 97, 21);
    return picker;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h) {
    auto* button = make<QPushButton>(parent, name);
    button->setText(text);
    button->setGeometry(x, y, w, h);
    button->setAutoDefault(false);
    return button;
}

// The progress gauge: a navy bar on the button face with the percentage in
// the middle, white over the bar and black beside it.
class Gauge : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

protected:
    void paintEvent(QPaintEvent* event) override {
        // The style sheet makes the base class's own text transparent, so the two passes below
        // draw the only visible percentage.
        QProgressBar::paintEvent(event); // the bar; its own text is transparent
        const qint64 span = qint64(maximum()) - minimum();
        // The fraction done, with 0 for an empty range so there is no division by zero: with range
        // 0..100 and value 25 it is 0.25, and the 511-pixel inner width gives 127 filled pixels.
        const double done = span > 0 ? double(qint64(value()) - minimum()) / double(span) : 0.0;
        const QRect inner = rect().adjusted(1, 1, -1, -1);
        const int filled = int(inner.width() * std::clamp(done, 0.0, 1.0));
        QPainter p(this);
        // The same centred text is drawn twice, clipped first to the filled part in white and then
        // to the rest in black, so its colour changes exactly at the bar's edge.
        p.setClipRect(QRect(inner.left(), inner.top(), filled, inner.height()));
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, text());
        p.setClipRect(QRect(inner.left() + filled, inner.top(), inner.width() - filled, inner.height()));
        p.setPen(Qt::black);
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

QGroupBox* makeGroup(QWidget* parent, const char* name, const QString& title, int x, int y, int w, int h) {
    auto* group = make<QGroupBox>(parent, name);
    group->setTitle(title);
    group->setGeometry(x, y, w, h);
    return group;
}

} // namespace

// Both selections are built on the same data module before the body runs, and they live as long as
// the window.
TfrmMain::TfrmMain(ExportDataModule& dm, QWidget* parent)
    : QWidget(parent), dm_(dm), exportSel_(dm, SelectionKind::Export), cancelSel_(dm, SelectionKind::Cancel) {
    setObjectName(QStringLiteral("frmMain"));
    // FormCreate reads and sets the widgets, so it must run after buildWindow.
    buildWindow();
    FormCreate();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::buildWindow() {
    setFont(startup::chineseFont(13));
    // A fixed-size dialog-style window with minimise and close buttons and no maximise button.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);

    PageControl = make<QTabWidget>(this, "PageControl");
    // The page control fills the top 417 pixels; the buttons sit at 420 and the status bar takes
    // the last 19.
    PageControl->setGeometry(0, 0, kClientWidth, 417);
    // The pages are made without a parent; addTab takes them into the tab widget.
    TabExport = make<QWidget>(nullptr, "TabExport");
    TabExportCancel = make<QWidget>(nullptr, "TabExportCancel");
    PageControl->addTab(TabExport, QStringLiteral(" 数据导出 "));
    PageControl->addTab(TabExportCancel, QStringLiteral(" 取消导出 "));
    buildExportTab(TabExport);
    buildCancelTab(TabExportCancel);

    btnExit = makeButton(this, "btnExit", QStringLiteral("退出(&X)"), 608, 420, 75, 25);
    btnAbout = makeButton(this, "btnAbout", QStringLiteral("关于(&A)"), 528, 420, 75, 25);

    StatusBar = make<QStatusBar>(this, "StatusBar");
    StatusBar->setSizeGripEnabled(false);
    StatusBar->setGeometry(0, kClientHeight - 19, kClientWidth, 19);
    StatusPanel0 = make<QLabel>(nullptr, "StatusPanel0");
    StatusPanel0->setFixedWidth(200);
    StatusPanel0->setAlignment(Qt::AlignCenter);
    StatusPanel1 = make<QLabel>(nullptr, "StatusPanel1");
    // Panel0 keeps its fixed 200 pixels, while Panel1, with stretch 1, takes the rest of the bar.
    StatusBar->addWidget(StatusPanel0, 0);
    StatusBar->addWidget(StatusPanel1, 1);

    connect(btnExit, &QPushButton::clicked, this, &TfrmMain::btnExitClick);
    connect(btnAbout, &QPushButton::clicked, this, &TfrmMain::btnAboutClick);
}

void TfrmMain::buildExportTab(QWidget* tab) {
    gbKPRQ = makeGroup(tab, "gbKPRQ", QStringLiteral(" 请选择要导出的税票数据 "), 7, 8, 670, 97);
    cbKPRQ = makeCheck(gbKPRQ, "cbKPRQ", QStringLiteral("开票日期"), 16, 20);
    dtpStartKPRQ = makePicker(gbKPRQ, "dtpStartKPRQ", 78, 40);
    dtpEndKPRQ = makePicker(gbKPRQ, "dtpEndKPRQ", 78, 64);
    // Captions are created after their pickers because each needs its field as its buddy.
    lblStartKPRQ = makeCaption(gbKPRQ, "lblStartKPRQ", QStringLiteral("起始日期："), 16, 40, 21, dtpStartKPRQ);
    lblEndKPRQ = makeCaption(gbKPRQ, "lblEndKPRQ", QStringLiteral("终止日期："), 16, 64, 21, dtpEndKPRQ);

    cbTaxSSSQ = makeCheck(gbKPRQ, "cbTaxSSSQ", QStringLiteral("税款所属日期"), 192, 20);
    dtpTaxStartSSSQ = makePicker(gbKPRQ, "dtpTaxStartSSSQ", 254, 40);
    dtpTaxEndSSSQ = makePicker(gbKPRQ, "dtpTaxEndSSSQ", 254, 64);
    lblTaxStartSSSQ =
        makeCaption(gbKPRQ, "lblTaxStartSSSQ", QStringLiteral("起始日期："), 192, 40, 21, dtpTaxStartSSSQ);
    lblTaxEndSSSQ = makeCaption(gbKPRQ, "lblTaxEndSSSQ", QStringLiteral("终止日期："), 192, 64, 21, dtpTaxEndSSSQ);

    btnSelectData = makeButton(gbKPRQ, "btnSelectData", QStringLiteral("选择(&S)"), 376, 40, 75, 25);

    // The payment-deadline criterion is kept but never shown nor read.
    cbTaxXJRQ = makeCheck(gbKPRQ, "cbTaxXJRQ", QStringLiteral("税票限缴日期"), 496, 20);
    dtpTaxStartXJRQ = makePicker(gbKPRQ, "dtpTaxStartXJRQ", 558, 40);
    dtpTaxEndXJRQ = makePicker(gbKPRQ, "dtpTaxEndXJRQ", 558, 64);
    lblTaxStartXJRQ =
        makeCaption(gbKPRQ, "lblTaxStartXJRQ", QStringLiteral("起始日期："), 496, 40, 21, dtpTaxStartXJRQ);
    lblTaxEndXJRQ = makeCaption(gbKPRQ, "lblTaxEndXJRQ", QStringLiteral("终止日期："), 496, 64, 21, dtpTaxEndXJRQ);
    for (QWidget* w :
         std::initializer_list<QWidget*>{cbTaxXJRQ, lblTaxStartXJRQ, lblTaxEndXJRQ, dtpTaxStartXJRQ, dtpTaxEndXJRQ})
        w->setVisible(false);

    gbSavePath = makeGroup(tab, "gbSavePath", QStringLiteral(" 请选择导出数据的存放路径 "), 7, 112, 670, 73);
    edtSavePath = make<QLineEdit>(gbSavePath, "edtSavePath");
    edtSavePath->setGeometry(80, 32, 361, 21);
    lblSavePath = makeCaption(gbSavePath, "lblSavePath", QStringLiteral("存放路径："), 16, 32, 21, edtSavePath);
    btnSavePath = make<QToolButton>(gbSavePath, "btnSavePath");
    btnSavePath->setText(QStringLiteral("..."));
    btnSavePath->setGeometry(440, 32, 23, 22);

    gbExportAction = makeGroup(tab, "gbExportAction", QStringLiteral(" 导出操作 "), 7, 192, 670, 73);
    btnExportAction =
        makeButton(gbExportAction, "btnExportAction", QStringLiteral("导             出"), 16, 24, 513, 25);

    gbExportProgress = makeGroup(tab, "gbExportProgress", QStringLiteral(" 导出进度 "), 7, 268, 670, 73);
    gaugeExportProgress = make<Gauge>(gbExportProgress, "gaugeExportProgress");
    gaugeExportProgress->setGeometry(16, 32, 513, 17);
    gaugeExportProgress->setRange(0, 100);
    gaugeExportProgress->setValue(0);
    gaugeExportProgress->setTextVisible(true);
    gaugeExportProgress->setFormat(QStringLiteral("%p%"));
    gaugeExportProgress->setAlignment(Qt::AlignCenter);
    // Text is transparent here because Gauge::paintEvent draws the percentage itself; the chunk
    // colour gives the navy bar.
    gaugeExportProgress->setStyleSheet(
        QStringLiteral("QProgressBar { background-color: palette(button); border: 1px solid palette(mid);"
                       " text-align: center; color: transparent; }"
                       "QProgressBar::chunk { background-color: navy; }"));

    // Each pair of pickers follows its box's ticked state, however it
    // changes: mouse, keyboard, a screen reader's action or code.
    connect(cbKPRQ, &QCheckBox::toggled, this, &TfrmMain::cbKPRQClick);
    connect(cbTaxSSSQ, &QCheckBox::toggled, this, &TfrmMain::cbTaxSSSQClick);
    connect(cbTaxXJRQ, &QCheckBox::toggled, this, &TfrmMain::cbTaxXJRQClick);
    connect(btnSelectData, &QPushButton::clicked, this, &TfrmMain::btnSelectDataClick);
    connect(btnSavePath, &QToolButton::clicked, this, &TfrmMain::btnSavePathClick);
    connect(btnExportAction, &QPushButton::clicked, this, &TfrmMain::btnExportActionClick);
}

void TfrmMain::buildCancelTab(QWidget* tab) {
    gbExportCancel = makeGroup(tab, "gbExportCancel", QStringLiteral(" 请选择要取消导出的税票数据 "), 7, 8, 670, 353);
    cbKPRQ_c = makeCheck(gbExportCancel, "cbKPRQ_c", QStringLiteral("开票日期"), 16, 20);
    dtpStartKPRQ_c = makePicker(gbExportCancel, "dtpStartKPRQ_c", 78, 40);
    dtpEndKPRQ_c = makePicker(gbExportCancel, "dtpEndKPRQ_c", 78, 64);
    lblStartKPRQ_c =
        makeCaption(gbExportCancel, "lblStartKPRQ_c", QStringLiteral("起始日期："), 16, 40, 21, dtpStartKPRQ_c);
    lblEndKPRQ_c = makeCaption(gbExportCancel, "lblEndKPRQ_c", QStringLiteral("终止日期："), 16, 64, 21, dtpEndKPRQ_c);

    cbTaxSSSQ_c = makeCheck(gbExportCancel, "cbTaxSSSQ_c", QStringLiteral("税款所属日期"), 192, 20);
    dtpTaxStartSSSQ_c = makePicker(gbExportCancel, "dtpTaxStartSSSQ_c", 254, 40);
    dtpTaxEndSSSQ_c = makePicker(gbExportCancel, "dtpTaxEndSSSQ_c", 254, 64);
    lblTaxStartSSSQ_c =
        makeCaption(gbExportCancel, "lblTaxStartSSSQ_c", QStringLiteral("起始日期："), 192, 40, 21, dtpTaxStartSSSQ_c);
    lblTaxEndSSSQ_c =
        makeCaption(gbExportCancel, "lblTaxEndSSSQ_c", QStringLiteral("终止日期："), 192, 64, 21, dtpTaxEndSSSQ_c);

    // The cancellation tab's buttons are 90 wide, leaving room for the longer release caption
    // beside Select.
    btnSelectData_c = makeButton(gbExportCancel, "btnSelectData_c", QStringLiteral("选择(&S)"), 376, 40, 90, 25);
    btnCancelExport = makeButton(gbExportCancel, "btnCancelExport", QStringLiteral("取消导出(&C)"), 472, 40, 90, 25);

    connect(cbKPRQ_c, &QCheckBox::toggled, this, &TfrmMain::cbKPRQ_cClick);
    connect(cbTaxSSSQ_c, &QCheckBox::toggled, this, &TfrmMain::cbTaxSSSQ_cClick);
    connect(btnSelectData_c, &QPushButton::clicked, this, &TfrmMain::btnSelectData_cClick);
    connect(btnCancelExport, &QPushButton::clicked, this, &TfrmMain::btnCancelExportClick);
}

void TfrmMain::FormCreate() {
    // App.Caption is filled by the start sequence before the window is built.
    setWindowTitle(App.Caption);
    // Centres the window on the primary screen's available area; without a screen it keeps its
    // default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));

    // Both tabs default to the whole of the previous month, from its first day to its last.
    const QDate first = pub::FirstDayOfPreviousMonth().date();
    const QDate last = pub::EndOfPreviousMonth().date();
    // The hidden payment-deadline pickers get the same dates as the visible ones.
    SetPickerDates({dtpStartKPRQ, dtpTaxStartSSSQ, dtpTaxStartXJRQ}, first);
    SetPickerDates({dtpEndKPRQ, dtpTaxEndSSSQ, dtpTaxEndXJRQ}, last);
    SetPickerDates({dtpStartKPRQ_c, dtpTaxStartSSSQ_c}, first);
    SetPickerDates({dtpEndKPRQ_c, dtpTaxEndSSSQ_c}, last);

    // toggled fires only on a change, so each handler is called once here to disable the pickers
    // of boxes that start unticked.
    cbKPRQClick();
    cbTaxSSSQClick();
    cbTaxXJRQClick();
    cbKPRQ_cClick();
    cbTaxSSSQ_cClick();

    // Both action buttons stay disabled until a selection finds rows.
    btnExportAction->setEnabled(false);
    btnCancelExport->setEnabled(false);

    // Show only the mode's tab: the cancellation tab first, so hiding the
    // export tab moves the page control over to it.
    const bool exportMode = App.Mode == 0;
    const bool cancelMode = App.Mode == 1;
    PageControl->setTabVisible(PageControl->indexOf(TabExportCancel), cancelMode);
    PageControl->setTabVisible(PageControl->indexOf(TabExport), exportMode);
    if (cancelMode)
        PageControl->setCurrentWidget(TabExportCancel);

    // For any mode other than 0 or 1 both tabs are hidden and no button takes the focus.
    if (exportMode)
        btnSelectData->setFocus();
    else if (cancelMode)
        btnSelectData_c->setFocus();
}

void TfrmMain::showEvent(QShowEvent* event) {
    // FormShow runs on every show, before the base handler, so the status texts follow the current
    // App.Mode and App.Operator each time.
    FormShow();
    QWidget::showEvent(event);
}

void TfrmMain::FormShow() {
    StatusPanel0->setText(App.Mode == 0   ? QStringLiteral("数据导出工具")
                          : App.Mode == 1 ? QStringLiteral("取消数据导出工具")
                                          : QString());
    // The leading spaces pad the operator's name inside the stretching panel.
    StatusPanel1->setText(QStringLiteral("            当前操作员：") + App.Operator.Part1 + QStringLiteral("--") +
                          App.Operator.Part2);
}

void TfrmMain::SetPickerDates(const QList<QDateEdit*>& pickers, const QDate& date) {
    for (QDateEdit* picker : pickers)
        picker->setDate(date);
}

void TfrmMain::EnablePickers(const QList<QDateEdit*>& pickers, bool enabled) {
    for (QDateEdit* picker : pickers) {
        picker->setEnabled(enabled);
        QPalette pal = picker->palette();
        // A disabled picker's field takes the button colour in all three colour groups, so it
        // reads as greyed whether or not the window is active; the colour comes from the
        // application palette, not the picker's own.
        const QColor colour = QApplication::palette().color(enabled ? QPalette::Base : QPalette::Button);
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            pal.setColor(group, QPalette::Base, colour);
        picker->setPalette(pal);
    }
}

void TfrmMain::cbKPRQClick() {
    // The picker pair follows the box's current ticked state, read at call time, not a value
    // carried by the signal.
    runGuarded(this, [this] { EnablePickers({dtpStartKPRQ, dtpEndKPRQ}, cbKPRQ->isChecked()); });
}

void TfrmMain::cbTaxSSSQClick() {
    runGuarded(this, [this] { EnablePickers({dtpTaxStartSSSQ, dtpTaxEndSSSQ}, cbTaxSSSQ->isChecked()); });
}

void TfrmMain::cbTaxXJRQClick() {
    runGuarded(this, [this] { EnablePickers({dtpTaxStartXJRQ, dtpTaxEndXJRQ}, cbTaxXJRQ->isChecked()); });
}

void TfrmMain::cbKPRQ_cClick() {
    runGuarded(this, [this] { EnablePickers({dtpStartKPRQ_c, dtpEndKPRQ_c}, cbKPRQ_c->isChecked()); });
}

void TfrmMain::cbTaxSSSQ_cClick() {
    runGuarded(this, [this] { EnablePickers({dtpTaxStartSSSQ_c, dtpTaxEndSSSQ_c}, cbTaxSSSQ_c->isChecked()); });
}

// Only the issue-date and tax-period criteria go into the condition; the hidden payment-deadline
// pickers are not passed.
QString TfrmMain::BuildExportCriteria() const {
    return BuildDateCriteria(cbKPRQ->isChecked(), dtpStartKPRQ->date(), dtpEndKPRQ->date(), cbTaxSSSQ->isChecked(),
                             dtpTaxStartSSSQ->date(), dtpTaxEndSSSQ->date(), dm_.dialect());
}

// Built from the cancellation tab's own boxes and pickers, with the same dialect as the export
// condition.
QString TfrmMain::BuildCancelCriteria() const {
    return BuildDateCriteria(cbKPRQ_c->isChecked(), dtpStartKPRQ_c->date(), dtpEndKPRQ_c->date(),
                             cbTaxSSSQ_c->isChecked(), dtpTaxStartSSSQ_c->date(), dtpTaxEndSSSQ_c->date(),
                             dm_.dialect());
}

void TfrmMain::btnSavePathClick() {
    runGuarded(this, [this] {
        // A cancelled dialog returns empty text, which leaves the typed path unchanged.
        const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("请选择导出数据的存放路径："),
                                                                 QString(), QFileDialog::ShowDirsOnly);
        if (!folder.isEmpty())
            edtSavePath->setText(folder);
    });
}

void TfrmMain::btnSelectDataClick() {
    runGuarded(this, [this] {
        // The button follows the new selection; a selection that fails or
        // finds nothing leaves it disabled.
        btnExportAction->setEnabled(false);
        // If select throws, the button stays disabled as set just above.
        const SelectionResult result = exportSel_.select(BuildExportCriteria());
        btnExportAction->setEnabled(result.rowCount > 0);
        if (result.rowCount <= 0)
            return;
        // The preview is modal and is shown only when the selection found rows.
        showPreview(QStringLiteral("税票代开数据导出"), exportSel_);
    });
}

void TfrmMain::btnExportActionClick() {
    // The run reads the selection and the folder through exportParams; the result it returns
    // decides the button state and the focus.
    runGuarded(this, [this] { applyRunResult(RunExport(exportParams())); });
}

void TfrmMain::btnExitClick() {
    runGuarded(this, [this] { close(); });
}

void TfrmMain::btnAboutClick() {
    runGuarded(this, [this] { quorin::gui::showAboutBox(frmAbout_, App, this); });
}

void TfrmMain::btnSelectData_cClick() {
    runGuarded(this, [this] {
        // A failed selection must not leave the release armed with a
        // condition the operator has not seen.
        btnCancelExport->setEnabled(false);
        const SelectionResult result = cancelSel_.select(BuildCancelCriteria());
        // As on the export tab, release is armed only when the new selection found rows.
        btnCancelExport->setEnabled(result.rowCount > 0);
        if (result.rowCount <= 0)
            return;
        showPreview(QStringLiteral("取消导出税票代开数据"), cancelSel_);
    });
}

void TfrmMain::btnCancelExportClick() {
    runGuarded(this, [this] {
        // A negative result leaves the button and focus as they were; any other disables the
        // button, so another release needs a new selection first.
        if (releaseExported(cancelSel_) < 0)
            return;
        btnCancelExport->setEnabled(false);
        btnSelectData_c->setFocus();
    });
}

void TfrmMain::showPreview(const QString& caption, ExportSelection& selection) {
    // The unique_ptr deletes the preview after exec returns, even though it has the window as its
    // parent.
    std::unique_ptr<TfrmSelectSPToExport> preview(new TfrmSelectSPToExport(this));
    preview->setWindowTitle(caption);
    // The selection is handed over before exec, so the preview opens on its rows.
    preview->SetDataSet(selection);
    preview->exec();
}

ExportParams TfrmMain::exportParams() {
    ExportParams params;
    params.selection = &exportSel_;
    // The folder text is passed exactly as typed.
    params.folder = edtSavePath->text();
    // The callbacks capture the window and move its gauge as the run reports its progress.
    params.progressStart = [this](int64_t maximum) { progressStart(maximum); };
    params.progress = [this](int64_t position) { progressPosition(position); };
    return params;
}

void TfrmMain::applyRunResult(const RunResult& result) {
    // An empty exportEnabled leaves the export button as it is.
    if (result.exportEnabled)
        btnExportAction->setEnabled(*result.exportEnabled);
    switch (result.focus) {
    case RunFocus::SelectButton:
        btnSelectData->setFocus();
        break;
    case RunFocus::SavePath:
        edtSavePath->setFocus();
        break;
    case RunFocus::None:
        break;
    }
}

void TfrmMain::progressStart(int64_t maximum) {
    // An empty run still reads 0%, not the busy indicator of a 0..0 range.
    gaugeExportProgress->setRange(0, static_cast<int>(std::clamp<int64_t>(maximum, 1, INT_MAX)));
    gaugeExportProgress->setValue(0);
    // Events are processed so the gauge repaints during the run, but user input is excluded, so no
    // click can start another action partway through.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TfrmMain::progressPosition(int64_t position) {
    // The position is clamped into the gauge's range: position 150 with a maximum of 100 shows
    // 100%.
    gaugeExportProgress->setValue(static_cast<int>(std::clamp<int64_t>(position, 0, gaugeExportProgress->maximum())));
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace quorin::exporting
