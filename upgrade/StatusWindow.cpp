/*
 * The modal status window of the upgrade check: three labelled steps, each over a sunken bevel.
 * Showing the window resets the run state and starts a one-second timer. The first tick stops the
 * timer and runs UpgradeSteps, which reports back through the StepView overrides here. While the
 * timer is active, reject refuses to close the window.
 */
#include "StatusWindow.h"

#include "Boxes.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QWindow>

namespace upgrade {

namespace {

constexpr int kOuterWidth = 311;
constexpr int kOuterHeight = 126;

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

QLabel* makeLabel(QWidget* parent, const char* text, int x, int y) {
    auto* label = new QLabel(u(text), parent);
    label->setGeometry(x, y, 268, 14);
    return label;
}

QFrame* makeBevel(QWidget* parent, int x, int y) {
    auto* bevel = new QFrame(parent);
    bevel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    bevel->setGeometry(x, y, 284, 22);
    return bevel;
}

void setLabelColor(QLabel* label, const QColor& color) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

} // namespace

Tfrmstatus::Tfrmstatus()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    // The caption is fixed here; the message boxes use the application title instead.
    setWindowTitle(u("网络在线自动升级"));
    setWindowIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    setModal(true);
    QFont f(u("宋体"));
    f.setPixelSize(13);
    setFont(f);
    setFixedSize(kOuterWidth, kOuterHeight);

    Bevel1 = makeBevel(this, 9, 14);
    Bevel2 = makeBevel(this, 9, 38);
    Bevel3 = makeBevel(this, 9, 62);
    Label1 = makeLabel(this, "正在连接升级服务器......", 21, 20);
    Label2 = makeLabel(this, "正在获取升级信息......", 23, 43);
    Label3 = makeLabel(this, "启动下载升级系统......", 22, 68);
    ShowStep(1);

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &Tfrmstatus::Timer1Timer);
}

void Tfrmstatus::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only a show requested by the program resets the steps. A spontaneous show from the window
    // system, such as a restore, leaves a running check alone.
    if (event->spontaneous())
        return;
    // The outer size is fixed; the client area is what the frame leaves.
    if (QWindow* w = windowHandle()) {
        const QMargins m = w->frameMargins();
        // Keeps the outer frame at 311 by 126. With margins of 1, 29, 1 and 1, the client area
        // becomes 309 by 96.
        setFixedSize(kOuterWidth - m.left() - m.right(), kOuterHeight - m.top() - m.bottom());
    }
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r = frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
    FormShow();
}

void Tfrmstatus::FormShow() {
    // Resets every part of the run state, so a window shown again starts over at step 1.
    steps.ResultCode = rcContinue;
    TickCount = 0;
    steps.Busy = false;
    steps.Step = 1;
    ShowStep(1);
    Timer1->start();
}

void Tfrmstatus::Timer1Timer() {
    ++TickCount;
    if (TickCount <= 0)
        return;
    // The timer is stopped before the steps run, so a second tick cannot start them again while
    // they are busy; a stopped timer also lets the window close.
    Timer1->stop();
    try {
        steps.RunSteps();
    } catch (const std::exception& e) {
        // What a step could not handle goes to the standard error box; the
        // remaining steps do not run and the window waits for the user.
        ErrorBox(QString::fromUtf8(e.what()));
    }
}

// The window may close only once the timer is no longer active.
bool Tfrmstatus::FormCloseQuery() const { return !Timer1->isActive(); }

void Tfrmstatus::reject() {
    if (FormCloseQuery())
        QDialog::reject();
}

void Tfrmstatus::closeWindow() { close(); }

void Tfrmstatus::stopTimer() { Timer1->stop(); }

void Tfrmstatus::setStepText(int n, const QString& text) {
    QLabel* labels[] = {Label1, Label2, Label3};
    if (n >= 1 && n <= 3)
        labels[n - 1]->setText(text);
}

void Tfrmstatus::repaintNow() {
    repaint();
    // Handles pending events so the new colours and texts are visible before a blocking call
    // begins.
    QCoreApplication::processEvents();
}

void Tfrmstatus::ShowStep(int n) {
    if (n < 1 || n > 3)
        return;
    QLabel* labels[] = {Label1, Label2, Label3};
    for (int i = 0; i < 3; ++i)
        setLabelColor(labels[i], i + 1 == n ? QColor(0, 0, 0) : QColor(192, 192, 192));
}

} // namespace upgrade
