#include "StatusWindow.h"

#include "Boxes.h"
#include "Environment.h"
#include "GatewayCalls.h"
#include "GbkText.h"
#include "HandOver.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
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

QString connectionWarningQuestion() {
    return u("目前系统不能与升级服务器正常连接【原因:网络不通或服务器繁忙】，无法") + QChar(0x0D) +
           u("判断是否有最新版软件，使用可能造成数据处理不一致，是否继续使用？");
}

Tfrmstatus::Tfrmstatus()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint) {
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
    if (event->spontaneous())
        return;
    // The outer size is fixed; the client area is what the frame leaves.
    if (QWindow* w = windowHandle()) {
        const QMargins m = w->frameMargins();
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
    ResultCode = rcContinue;
    TickCount = 0;
    Busy = false;
    Step = 1;
    ShowStep(1);
    Timer1->start();
}

void Tfrmstatus::Timer1Timer() {
    ++TickCount;
    if (TickCount <= 0)
        return;
    Timer1->stop();
    try {
        RunSteps();
    } catch (const std::exception& e) {
        // What a step could not handle goes to the standard error box; the
        // remaining steps do not run and the window waits for the user.
        ErrorBox(QString::fromUtf8(e.what()));
    }
}

bool Tfrmstatus::FormCloseQuery() const { return !Timer1->isActive(); }

void Tfrmstatus::reject() {
    if (FormCloseQuery())
        QDialog::reject();
}

void Tfrmstatus::closeWindow() { close(); }

void Tfrmstatus::repaintNow() {
    repaint();
    QCoreApplication::processEvents();
}

void Tfrmstatus::ShowStep(int n) {
    if (n < 1 || n > 3)
        return;
    QLabel* labels[] = {Label1, Label2, Label3};
    for (int i = 0; i < 3; ++i)
        setLabelColor(labels[i], i + 1 == n ? QColor(0, 0, 0) : QColor(192, 192, 192));
}

void Tfrmstatus::RunSteps() {
    if (Busy)
        return;
    if (ResultCode == rcContinue && Step == 1) {
        ShowStep(1);
        repaintNow();
        StepConnect();
        if (ResultCode != rcConnected) {
            Timer1->stop();
            if (CaptionQuestionBox(u("系统警示"), connectionWarningQuestion()))
                ResultCode = rcContinue;
            else
                EndProcessesByName(exeName);
            closeWindow();
        }
        Step = 2;
    }
    if (ResultCode == rcConnected && Step == 2) {
        ShowStep(2);
        repaintNow();
        StepGetUpgradeInfo();
        if (ResultCode == rcInfoStored) {
            // step 3 follows
        } else if (ResultCode == rcAlreadyNewest) {
            Timer1->stop();
            if (!Silent)
                InfoBox(u("你目前的系统已经是最新本版，无需再升级！"));
            ResultCode = rcContinue;
            closeWindow();
        } else {
            Timer1->stop();
            if (QuestionBox(u("获取升级信息失败，是否继续使用？")))
                ResultCode = rcContinue;
            else
                EndProcessesByName(exeName);
            closeWindow();
        }
        Step = 3;
    }
    if (ResultCode == rcInfoStored && Step == 3) {
        ShowStep(3);
        repaintNow();
        StepStartDownloader();
        if (ResultCode != rcDownloaderStarted) {
            Timer1->stop();
            if (CaptionQuestionBox(u("系统警示"), connectionWarningQuestion()))
                ResultCode = rcContinue;
            else
                QuitRequested = true;
            closeWindow();
        }
    }
    if (ResultCode == rcDownloaderStarted && Step == 3 && !Busy) {
        Timer1->stop();
        closeWindow();
    }
    QCoreApplication::processEvents();
}

void Tfrmstatus::StepConnect() {
    Busy = true;
    Label1->setText(u("正在连接升级服务器......"));
    if (!EnvironmentError.isEmpty()) {
        WarningBox(EnvironmentError);
        ResultCode = rcNoCarrier;
    } else if (!ReadCarrier(Carrier)) {
        ResultCode = rcNoCarrier;
    } else if (!TestConnection(Carrier)) {
        RestoreDefaultCursor();
        ResultCode = rcConnectFailed;
    } else {
        Label1->setText(u("正在连接升级服务器......OK"));
        ResultCode = rcConnected;
    }
    Busy = false;
}

void Tfrmstatus::StepGetUpgradeInfo() {
    Busy = true;
    Label2->setText(u("正在获取升级相关信息......"));
    [this] {
        const QByteArray app = trimText(appCode);
        const QByteArray version = trimText(currentVersion);
        QByteArray answer;
        if (!QueryBackOffice("1300101", "", callerName, "MAXVER~|~" + app + "~|~" + version + "~@~",
                             Carrier, answer)) {
            ResultCode = rcQueryFailed;
            return;
        }
        // Only the first record counts: its first field is the newest
        // version, its second the newest revision. An answer without them is
        // no answer.
        const QList<QByteArray> records = SplitText(answer, "~@~");
        const QList<QByteArray> fields = records.isEmpty() ? QList<QByteArray>() : SplitText(records[0], "~|~");
        if (fields.isEmpty()) {
            ResultCode = rcQueryFailed;
            return;
        }
        const QByteArray newest = trimText(fields[0]);
        if (newest == currentVersion) {
            if (fields.size() < 2) {
                ResultCode = rcQueryFailed;
                return;
            }
            if (trimText(fields[1]) == currentRevision) {
                ResultCode = rcAlreadyNewest;
                return;
            }
        }
        const QByteArray newer = compareBytes(newest, version) > 0 ? "0" : "1";
        if (!QueryBackOffice("1300106", "", callerName, app + "~|~" + version + "~|~" + newer + "~@~",
                             Carrier, answer)) {
            ResultCode = rcQueryFailed;
            return;
        }
        UpgradeStamp() = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
        WriteUpgradeInfo(answer, UpgradeStamp());
        ResultCode = rcInfoStored;
        Busy = false;
    }();
    Label2->setText(u("正在获取升级相关信息......OK"));
}

void Tfrmstatus::StepStartDownloader() {
    Busy = true;
    Label3->setText(u("启动文件下载升级系统......"));
    if (QFileInfo(QDir::current().absoluteFilePath(QString::fromLatin1(kDownloader))).isFile()) {
        RunProgram(QString::fromLatin1(kDownloader),
                   exeName + "$" + currentRevision + "$" + UpgradeStamp() + "$" + downloadArg);
        ResultCode = rcDownloaderStarted;
    } else {
        ResultCode = rcNoDownloader;
    }
    Label3->setText(u("启动文件下载升级系统......OK"));
    Busy = false;
}

} // namespace upgrade
