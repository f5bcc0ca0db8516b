#include "UpgradeSteps.h"

#include "Boxes.h"
#include "Environment.h"
#include "GatewayCalls.h"
#include "GbkText.h"
#include "HandOver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace upgrade {

namespace {

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

} // namespace

QString connectionWarningQuestion() {
    return u("目前系统不能与升级服务器正常连接【原因:网络不通或服务器繁忙】，无法") + QChar(0x0D) +
           u("判断是否有最新版软件，使用可能造成数据处理不一致，是否继续使用？");
}

void UpgradeSteps::RunSteps() {
    if (Busy)
        return;
    if (ResultCode == rcContinue && Step == 1) {
        view_.ShowStep(1);
        view_.repaintNow();
        StepConnect();
        if (ResultCode != rcConnected) {
            view_.stopTimer();
            if (CaptionQuestionBox(u("系统警示"), connectionWarningQuestion()))
                ResultCode = rcContinue;
            else
                EndProcessesByName(exeName);
            view_.closeWindow();
        }
        Step = 2;
    }
    if (ResultCode == rcConnected && Step == 2) {
        view_.ShowStep(2);
        view_.repaintNow();
        StepGetUpgradeInfo();
        if (ResultCode == rcInfoStored) {
            // step 3 follows
        } else if (ResultCode == rcAlreadyNewest) {
            view_.stopTimer();
            if (!Silent)
                InfoBox(u("你目前的系统已经是最新本版，无需再升级！"));
            ResultCode = rcContinue;
            view_.closeWindow();
        } else {
            view_.stopTimer();
            if (QuestionBox(u("获取升级信息失败，是否继续使用？")))
                ResultCode = rcContinue;
            else
                EndProcessesByName(exeName);
            view_.closeWindow();
        }
        Step = 3;
    }
    if (ResultCode == rcInfoStored && Step == 3) {
        view_.ShowStep(3);
        view_.repaintNow();
        StepStartDownloader();
        if (ResultCode != rcDownloaderStarted) {
            view_.stopTimer();
            if (CaptionQuestionBox(u("系统警示"), connectionWarningQuestion()))
                ResultCode = rcContinue;
            else
                quitRequested = true;
            view_.closeWindow();
        }
    }
    if (ResultCode == rcDownloaderStarted && Step == 3 && !Busy) {
        view_.stopTimer();
        view_.closeWindow();
    }
    QCoreApplication::processEvents();
}

void UpgradeSteps::StepConnect() {
    Busy = true;
    view_.setStepText(1, u("正在连接升级服务器......"));
    if (!environmentError.isEmpty()) {
        WarningBox(environmentError);
        ResultCode = rcNoCarrier;
    } else if (!ReadCarrier(Carrier)) {
        ResultCode = rcNoCarrier;
    } else if (!TestConnection(Carrier)) {
        restoreDefaultCursor();
        ResultCode = rcConnectFailed;
    } else {
        view_.setStepText(1, u("正在连接升级服务器......OK"));
        ResultCode = rcConnected;
    }
    Busy = false;
}

void UpgradeSteps::StepGetUpgradeInfo() {
    Busy = true;
    view_.setStepText(2, u("正在获取升级相关信息......"));
    ResultCode = fetchUpgradeInfo();
    // Only stored information leads on to step 3, so only it clears Busy.
    // Every other outcome ends the run here (RunSteps asks its question or
    // shows its notice and closes the window); FormShow clears Busy for the
    // next call.
    if (ResultCode == rcInfoStored)
        Busy = false;
    view_.setStepText(2, u("正在获取升级相关信息......OK"));
}

// Both queries of step 2 and the upgrade file. The first query that fails,
// an answer without a usable first record, or a client that is already the
// newest ends the step with its code; only the stored information gives
// rcInfoStored.
int UpgradeSteps::fetchUpgradeInfo() {
    const QByteArray app = trimText(appCode);
    const QByteArray version = trimText(currentVersion);
    QByteArray answer;
    if (!QueryBackOffice("1300101", "", callerName, "MAXVER~|~" + app + "~|~" + version + "~@~", Carrier, answer))
        return rcQueryFailed;
    // Only the first record counts: its first field is the newest version,
    // its second the newest revision. An answer without them is no answer.
    const QList<QByteArray> records = SplitText(answer, "~@~");
    const QList<QByteArray> fields = records.isEmpty() ? QList<QByteArray>() : SplitText(records[0], "~|~");
    if (fields.isEmpty())
        return rcQueryFailed;
    const QByteArray newest = trimText(fields[0]);
    if (newest == currentVersion) {
        if (fields.size() < 2)
            return rcQueryFailed;
        if (trimText(fields[1]) == currentRevision)
            return rcAlreadyNewest;
    }
    const QByteArray newer = compareBytes(newest, version) > 0 ? "0" : "1";
    if (!QueryBackOffice("1300106", "", callerName, app + "~|~" + version + "~|~" + newer + "~@~", Carrier, answer))
        return rcQueryFailed;
    UpgradeStamp() = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    WriteUpgradeInfo(answer, UpgradeStamp());
    return rcInfoStored;
}

void UpgradeSteps::StepStartDownloader() {
    Busy = true;
    view_.setStepText(3, u("启动文件下载升级系统......"));
    if (QFileInfo(QDir::current().absoluteFilePath(QString::fromLatin1(kDownloader))).isFile()) {
        RunProgram(QString::fromLatin1(kDownloader),
                   exeName + "$" + currentRevision + "$" + UpgradeStamp() + "$" + downloadArg);
        ResultCode = rcDownloaderStarted;
    } else {
        ResultCode = rcNoDownloader;
    }
    view_.setStepText(3, u("启动文件下载升级系统......OK"));
    Busy = false;
}

} // namespace upgrade
