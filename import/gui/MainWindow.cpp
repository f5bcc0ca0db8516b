/*
 * Builds the wizard window from top to bottom: toolbar, title strip, page area and description
 * strip. The steps are driven by FStep, which starts at 0 and becomes 1 through a Next click made
 * during construction. ShowStep creates each page on first use; after that the pages are only
 * hidden and shown. Leaving step 1 needs both CheckSelectFile and LoadImportStyle to succeed. Step
 * 2 hosts the import page, whose Import button goes through ImportClick under an ImportRunGuard.
 * closeEvent refuses to close during a run and otherwise asks for confirmation.
 */
#include "MainWindow.h"
#include "About.h"
#include "App.h"
#include "FrameImportAction.h"
#include "FrameSelectDataXML.h"
#include "ImeNames.h"
#include "ImportStyle.h"
#include "MessageBox.h"
#include "Public.h"
#include "RunGuarded.h"
#include "ToolStartup.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorin::import {

namespace {

const QString kTitleStep1 = QStringLiteral("请选择您要导入的数据文件");
const QString kDescriptionStep1 = QStringLiteral("导入的数据文件一般为后缀名为.xml的文件");
const QString kTitleStep2 = QStringLiteral("准备导入数据");
const QString kDescriptionStep2 = QStringLiteral("数据将由电子文档导入到本地数据库中");

bool fileExists(const QString& path) {
    const QFileInfo info(path);
    // The empty-path test comes first in the expression. A folder with that name does not count,
    // because isFile is false for it.
    return !path.isEmpty() && info.exists() && info.isFile();
}

} // namespace

// Keeps the window open and Previous and Exit disabled for as long as an
// import runs, and gives them back however the run ends.
class ImportRunGuard {
public:
    // FCanExit is cleared, so closeEvent ignores every close request for the whole run. Next is
    // left alone, since it is already disabled on step 2.
    explicit ImportRunGuard(TfrmMain& w) : w_(w) {
        w_.FCanExit = false;
        w_.btnPrevious->setEnabled(false);
        w_.btnExit->setEnabled(false);
    }
    // The destructor runs however ImportClick is left, exceptions included. It enables Previous
    // unconditionally, which matches step 2, where Previous is enabled.
    ~ImportRunGuard() {
        w_.btnPrevious->setEnabled(true);
        w_.btnExit->setEnabled(true);
        w_.FCanExit = true;
    }
    // Copying is not allowed, since a copy's destructor would restore the buttons and FCanExit a
    // second time.
    ImportRunGuard(const ImportRunGuard&) = delete;
    ImportRunGuard& operator=(const ImportRunGuard&) = delete;

private:
    TfrmMain& w_;
};

TfrmMain::TfrmMain(DataModule& dm, QWidget* parent) : QWidget(parent), dm_(dm) {
    setObjectName(QStringLiteral("frmMain"));
    setFont(startup::chineseFont(13));
    resize(800, 600);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Toolbar dock along the top.
    Dock = new QWidget(this);
    Dock->setObjectName(QStringLiteral("Dock"));
    auto* dockLayout = new QHBoxLayout(Dock);
    dockLayout->setContentsMargins(0, 0, 0, 0);
    Toolbar = new QToolBar(Dock);
    Toolbar->setObjectName(QStringLiteral("Toolbar"));
    Toolbar->setMovable(false);
    Toolbar->setFloatable(false);
    Toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    dockLayout->addWidget(Toolbar);
    btnPrevious = makeButton("btnPrevious", QStringLiteral("上一步"));
    btnNext = makeButton("btnNext", QStringLiteral("下一步"));
    Toolbar->addSeparator();
    btnAbout = makeButton("btnAbout", QStringLiteral("关于"));
    btnExit = makeButton("btnExit", QStringLiteral("退出"));
    Toolbar->addSeparator();
    root->addWidget(Dock);

    // Title strip.
    panelTop = new QFrame(this);
    panelTop->setObjectName(QStringLiteral("panelTop"));
    panelTop->setFrameShape(QFrame::StyledPanel);
    panelTop->setFrameShadow(QFrame::Raised);
    LblTitle = new QLabel(panelTop);
    LblTitle->setObjectName(QStringLiteral("LblTitle"));
    LblTitle->setFont(startup::chineseFont(16, true));
    auto* topLayout = new QHBoxLayout(panelTop);
    topLayout->setContentsMargins(16, 12, 16, 12);
    topLayout->addWidget(LblTitle);
    root->addWidget(panelTop);

    // Page area.
    panelClient = new QWidget(this);
    panelClient->setObjectName(QStringLiteral("panelClient"));
    auto* clientLayout = new QVBoxLayout(panelClient);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    root->addWidget(panelClient, 1);

    // Description strip.
    panelBottom = new QFrame(this);
    panelBottom->setObjectName(QStringLiteral("panelBottom"));
    panelBottom->setFrameShape(QFrame::StyledPanel);
    panelBottom->setFrameShadow(QFrame::Raised);
    lblDescription = new QLabel(panelBottom);
    lblDescription->setObjectName(QStringLiteral("lblDescription"));
    auto* bottomLayout = new QHBoxLayout(panelBottom);
    bottomLayout->setContentsMargins(16, 10, 16, 10);
    bottomLayout->addWidget(lblDescription);
    root->addWidget(panelBottom);

    connect(btnPrevious, &QToolButton::clicked, this,
            [this] { gui::runGuarded(this, [this] { btnPreviousClick(); }); });
    connect(btnNext, &QToolButton::clicked, this, [this] { gui::runGuarded(this, [this] { btnNextClick(); }); });
    connect(btnAbout, &QToolButton::clicked, this, [this] { gui::runGuarded(this, [this] { btnAboutClick(); }); });
    connect(btnExit, &QToolButton::clicked, this, [this] { gui::runGuarded(this, [this] { btnExitClick(); }); });

    // FormCreate
    FCanExit = true;
    // Step 0 lasts only until the Next click below; no page belongs to it.
    FStep = 0;
    setWindowTitle(App.Caption);
    setWindowState(windowState() | Qt::WindowMaximized);
    ClearImeNames(this);
    // Next with FStep 0 skips the step-1 checks, raises FStep to 1 and shows the file page. The
    // window therefore opens on step 1, with Previous disabled because FStep != 1 is false.
    btnNext->click();
}

// frmAbout_ is a QPointer, so data() is null once the About box has been destroyed elsewhere, and
// deleting null does nothing.
TfrmMain::~TfrmMain() { delete frmAbout_.data(); }

QToolButton* TfrmMain::makeButton(const char* name, const QString& caption) {
    auto* b = new QToolButton(Toolbar);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(caption);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus); // toolbar buttons, as QToolBar's own
    b->setFixedSize(70, 50);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    Toolbar->addWidget(b);
    return b;
}

// From step 1, a false return from either check leaves FStep and both buttons as they were. FStep
// stops at 2, where Next is disabled.
void TfrmMain::btnNextClick() {
    if (FStep == 1) {
        if (!CheckSelectFile())
            return;
        if (!LoadImportStyle(App.ImportStyle.FileName))
            return;
    }
    if (FStep < 2)
        ++FStep;
    btnNext->setEnabled(FStep < 2);
    ShowStep(FStep);
    // Previous is disabled only on step 1.
    btnPrevious->setEnabled(FStep != 1);
}

// FStep never goes below 1, so the file page cannot be left backwards. Next is enabled again on
// every step except 2.
void TfrmMain::btnPreviousClick() {
    if (FStep > 1)
        --FStep;
    btnPrevious->setEnabled(FStep > 1);
    ShowStep(FStep);
    btnNext->setEnabled(FStep != 2);
}

void TfrmMain::ShowStep(int step) {
    // Both pages are hidden first, so at most one page is visible after the call. A step other
    // than 1 or 2 leaves no page shown and the strips unchanged.
    if (frameSelectDataXML_)
        frameSelectDataXML_->hide();
    if (frameImportAction_)
        frameImportAction_->hide();
    if (step == 1) {
        if (!frameSelectDataXML_) {
            frameSelectDataXML_ = new TframeSelectDataXML(panelClient);
            panelClient->layout()->addWidget(frameSelectDataXML_);
            // The new page gets the default input method at once, before its own first resize.
            ClearImeNames(frameSelectDataXML_);
        }
        LblTitle->setText(kTitleStep1);
        lblDescription->setText(kDescriptionStep1);
        frameSelectDataXML_->show();
    } else if (step == 2) {
        if (!frameImportAction_) {
            frameImportAction_ = new TframeImportAction(dm_, panelClient);
            panelClient->layout()->addWidget(frameImportAction_);
            // The connection is made once, when the page is created. A click therefore reaches the
            // page's import handler only through ImportClick, which adds the run guard.
            connect(frameImportAction_->btnImportAtion, &QPushButton::clicked, this,
                    [this] { gui::runGuarded(this, [this] { ImportClick(); }); });
            // The page starts in the state that a click on rbCancelImport gives it.
            frameImportAction_->rbCancelImportClick();
        }
        LblTitle->setText(kTitleStep2);
        lblDescription->setText(kDescriptionStep2);
        frameImportAction_->show();
    }
}

bool TfrmMain::CheckSelectFile() {
    // Before step 1 has been shown the page is null, and the path reads as empty.
    const QString typed = frameSelectDataXML_ ? frameSelectDataXML_->edtDataXml->text() : QString();
    // Blanks at both ends are dropped for the checks and for the stored path. The not-found
    // message, though, quotes the text exactly as typed.
    const QString path = typed.trimmed();
    if (path.isEmpty()) {
        msg::show(msg::kNotice, QStringLiteral("请输入或选择要导入的数据文件！"), msg::Icon::Warning);
        return false;
    }
    if (!fileExists(path)) {
        msg::show(msg::kNotice, QStringLiteral("文件\r") + typed + QStringLiteral("\r不存在！"), msg::Icon::Warning);
        return false;
    }
    // The mapping file's existence is checked here too, so Next stops before LoadImportStyle is
    // tried on a missing file.
    if (!fileExists(App.ImportStyle.FileName)) {
        msg::show(msg::kNotice,
                  QStringLiteral("导入格式定义文件\r") + App.ImportStyle.FileName + QStringLiteral("\r不存在！"),
                  msg::Icon::Warning);
        return false;
    }
    // The choice is recorded only after every check has passed. For a path ending in
    // ServerData.xml, FileName is ServerData.xml.
    App.DataXMLFile.FullName = path;
    App.DataXMLFile.FileName = QFileInfo(path).fileName();
    App.DataXMLFile.BaseName = pub::NameBeforeFirstDot(App.DataXMLFile.FileName);
    return true;
}

void TfrmMain::ImportClick() {
    if (!frameImportAction_)
        return;
    // The guard lives for the whole call: it is built before the run and destroyed after it.
    // Closing, Previous and Exit therefore stay blocked while the import runs.
    ImportRunGuard guard(*this);
    frameImportAction_->btnImportAtionClick();
}

void TfrmMain::btnAboutClick() { quorin::gui::showAboutBox(frmAbout_, App, this); }

void TfrmMain::btnExitClick() { close(); }

void TfrmMain::closeEvent(QCloseEvent* event) {
    // During a run the close is ignored without asking, whether it comes from Exit or from the
    // window's own close button.
    if (!FCanExit) {
        event->ignore();
        return;
    }
    // Otherwise the window closes only when the confirmation is answered yes.
    if (msg::ask(msg::kQuestion, QStringLiteral("确定要退出吗?")))
        event->accept();
    else
        event->ignore();
}

} // namespace quorin::import
