#include "BeginUpgrade.h"

#include "Boxes.h"
#include "Environment.h"
#include "QtMessageBox.h"
#include "Settings.h"
#include "StatusWindow.h"
#include "WidgetCursor.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <exception>

namespace upgrade {

namespace {

bool g_ownApplication = false;

// A host without a QApplication gets one, kept for later calls; a host with
// its own keeps it.
bool ensureApplication() {
    if (QCoreApplication* app = QCoreApplication::instance())
        return qobject_cast<QApplication*>(app) != nullptr;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false; // no screen: the window could not be shown
    static int argc = 1;
    static char name[] = "UpGrade";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    g_ownApplication = true;
    return true;
}

QByteArray copyText(const char* text) { return text ? QByteArray(text) : QByteArray(); }

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

} // namespace

int runUpgrade(const char* exeName, const char* appCode, const char* downloadArg, const char* spareText,
               const char* callerName, const char* currentVersion, const char* currentRevision, bool silent) {
    if (!ensureApplication())
        return rcNoCarrier;
    msg::useQtBoxes();
    useWidgetCursor();
    loadContext();

    QString environmentError;
    try {
        PrepareEnvironment();
    } catch (const std::exception& e) {
        environmentError = u("通讯环境设置失败：") + QString::fromUtf8(e.what());
    }

    static QPointer<Tfrmstatus> frmstatus;
    static QPointer<QCoreApplication> createdWith;
    if (!frmstatus || createdWith != QCoreApplication::instance()) {
        frmstatus = new Tfrmstatus();
        createdWith = QCoreApplication::instance();
    }
    Tfrmstatus& w = *frmstatus;
    UpgradeSteps& run = w.steps;
    run.exeName = copyText(exeName);
    run.appCode = copyText(appCode);
    run.downloadArg = copyText(downloadArg);
    run.spareText = copyText(spareText);
    run.callerName = copyText(callerName);
    run.currentVersion = copyText(currentVersion);
    run.currentRevision = copyText(currentRevision);
    run.Silent = silent;
    run.environmentError = environmentError;
    run.quitRequested = false;

    w.exec();

    // "No" after a failed step 3: the host's own event loop is asked to end
    // (exit code 0), as the question implies. A loop that the library made
    // for a host without Qt has nothing to end.
    if (run.quitRequested && !g_ownApplication)
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    return run.ResultCode;
}

} // namespace upgrade
