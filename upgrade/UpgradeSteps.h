#pragma once
// The three steps of the upgrade check (connect, get the upgrade information,
// start the downloader), their outcomes and the result code that beginupgrade
// hands back to the host. No widget here: what the steps show and do to their
// window goes through a StepView, which the status window implements.
#include <QByteArray>
#include <QString>

namespace upgrade {

enum ResultCodes : int {
    rcContinue = 0,
    rcConnected = 1,
    rcInfoStored = 2,
    rcDownloaderStarted = 3,
    rcNoCarrier = 10,
    rcConnectFailed = 11,
    rcQueryFailed = 20,
    rcAlreadyNewest = 22,
    rcNoDownloader = 30,
};

// The window the steps run in.
class StepView {
public:
    virtual ~StepView() = default;
    // The label of step n black, the other two silver grey; any n other than
    // 1, 2, 3 changes nothing.
    virtual void ShowStep(int n) = 0;
    // The text of step n's label.
    virtual void setStepText(int n, const QString& text) = 0;
    // Paints the window now and handles pending events.
    virtual void repaintNow() = 0;
    // Disables the window's timer (the window may close again).
    virtual void stopTimer() = 0;
    virtual void closeWindow() = 0;
};

class UpgradeSteps {
public:
    explicit UpgradeSteps(StepView& view) : view_(view) {}

    // Run state.
    int Step = 1;
    int ResultCode = 0;
    bool Busy = false;
    QByteArray Carrier;
    bool Silent = false;
    // Copies of the host's texts (GBK bytes).
    QByteArray exeName, appCode, downloadArg, spareText, callerName, currentVersion, currentRevision;
    // A communication environment that could not be set up (shown by step 1).
    QString environmentError;
    // Set when the user declined to go on after step 3.
    bool quitRequested = false;

    // Runs the steps that are due and handles their outcomes; nothing while
    // Busy is set.
    void RunSteps();
    void StepConnect();
    void StepGetUpgradeInfo();
    void StepStartDownloader();

private:
    int fetchUpgradeInfo();

    StepView& view_;
};

// The "系统警示" question of steps 1 and 3.
QString connectionWarningQuestion();

} // namespace upgrade
