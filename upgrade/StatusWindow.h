#pragma once
// The status window of the upgrade check: three steps (connect, get the
// upgrade information, start the downloader) run on the window's first timer
// tick, and the result code that beginupgrade hands back to the host.
#include <QByteArray>
#include <QDialog>
#include <QString>

class QFrame;
class QLabel;
class QTimer;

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

class Tfrmstatus : public QDialog {
    Q_OBJECT
public:
    Tfrmstatus();

    // Run state.
    int Step = 1;
    int ResultCode = 0;
    bool Busy = false;
    int TickCount = 0;
    QByteArray Carrier;
    bool Silent = false;
    // Copies of the host's texts (GBK bytes).
    QByteArray exeName, appCode, downloadArg, spareText, callerName, currentVersion, currentRevision;
    // A communication environment that could not be set up (shown by step 1).
    QString EnvironmentError;
    // Set when the user declined to go on after step 3.
    bool QuitRequested = false;

    QFrame* Bevel1;
    QFrame* Bevel2;
    QFrame* Bevel3;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QTimer* Timer1;

    void FormShow();
    void Timer1Timer();
    bool FormCloseQuery() const;
    void ShowStep(int n);
    void RunSteps();
    void StepConnect();
    void StepGetUpgradeInfo();
    void StepStartDownloader();

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void repaintNow();
    void closeWindow();
};

// The "系统警示" question of steps 1 and 3.
QString connectionWarningQuestion();

} // namespace upgrade
