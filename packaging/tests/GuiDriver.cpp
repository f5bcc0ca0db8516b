// Operates an installed tool's window from inside its process, the way the
// window tests do: loaded with LD_PRELOAD into ReceiptExport or
// ReceiptImport, it waits for the main window, fills in and presses its
// controls, and answers every box (Yes where offered, else OK) through the
// tests' ModalAnswerer. Each box's title and text is appended to a log.
//
//   QUORIN_DRIVE       "export": select without criteria, close the
//                      preview, export to QUORIN_DRIVE_PATH (a folder)
//                      "import": import the data file QUORIN_DRIVE_PATH
//                      with the default policy, then exit
//   QUORIN_DRIVE_LOG   one line per box: title, a tab, the text with each
//                      carriage return written as "\r"; a line "driver: ..."
//                      when a control is missing
// Without QUORIN_DRIVE the library does nothing.
#include "ModalAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

namespace {

using testsupport::ModalAnswerer;

ModalAnswerer* g_answerer = nullptr;
qsizetype g_logged = 0;

void appendLog(const QString& line) {
    QFile log(qEnvironmentVariable("QUORIN_DRIVE_LOG"));
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(line.toUtf8() + '\n');
}

// Writes the boxes seen since the last call.
void flushBoxes() {
    if (!g_answerer)
        return;
    for (; g_logged < g_answerer->seen.size(); ++g_logged) {
        const auto& box = g_answerer->seen[g_logged];
        QString text = box.text;
        text.replace(QChar('\r'), QStringLiteral("\\r"));
        appendLog(box.title + QChar('\t') + text);
    }
}

QWidget* mainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("frmMain") && w->isVisible())
            return w;
    return nullptr;
}

template <typename T>
T* control(QWidget* window, const char* name) {
    T* c = window->findChild<T*>(QLatin1String(name));
    if (!c) {
        appendLog(QStringLiteral("driver: no control ") + QLatin1String(name));
        flushBoxes();
        std::_Exit(3);
    }
    return c;
}

void press(QWidget* window, const char* name) {
    control<QAbstractButton>(window, name)->click(); // returns once its boxes are answered
    flushBoxes();
}

void runExport(QWidget* w) {
    press(w, "btnSelectData"); // the preview is closed, the selection stays open
    control<QLineEdit>(w, "edtSavePath")->setText(qEnvironmentVariable("QUORIN_DRIVE_PATH"));
    press(w, "btnExportAction");
    w->close();
}

void runImport(QWidget* w) {
    control<QLineEdit>(w, "edtDataXml")->setText(qEnvironmentVariable("QUORIN_DRIVE_PATH"));
    press(w, "btnNext");
    press(w, "btnImportAtion");
    press(w, "btnExit"); // asks whether to exit: Yes
}

void start() {
    const QString mode = qEnvironmentVariable("QUORIN_DRIVE");
    if (mode.isEmpty())
        return;
    // Runs while the application object is being made: everything else
    // waits for its event loop.
    // The answerer is never deleted: what it saw is written at exit too,
    // also when the tool ends without running its event loop.
    auto* app = QCoreApplication::instance();
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, flushBoxes);
    std::atexit(flushBoxes);
    QTimer::singleShot(0, app, [app, mode] {
        g_answerer = new ModalAnswerer({}, QMessageBox::Yes);
        auto* poll = new QTimer(app);
        poll->setInterval(50);
        QObject::connect(poll, &QTimer::timeout, app, [poll, mode] {
            flushBoxes();
            QWidget* w = mainWindow();
            if (!w || QApplication::activeModalWidget())
                return;
            poll->stop();
            QTimer::singleShot(0, w, [w, mode] { mode == QLatin1String("export") ? runExport(w) : runImport(w); });
        });
        poll->start();
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(start)
