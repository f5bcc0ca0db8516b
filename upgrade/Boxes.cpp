#include "Boxes.h"

#include "MessageBox.h"
#include "Settings.h"

#include <QApplication>

namespace upgrade {

void InfoBox(const QString& text) { msg::show(context().title, text, msg::Icon::Information); }
void WarningBox(const QString& text) { msg::show(context().title, text, msg::Icon::Warning); }
void ErrorBox(const QString& text) { msg::show(context().title, text, msg::Icon::Error); }
bool QuestionBox(const QString& text) { return msg::ask(context().title, text); }
bool CaptionQuestionBox(const QString& caption, const QString& text) { return msg::ask(caption, text); }

namespace {
bool g_waitCursor = false;
}

void ShowWaitCursor() {
    if (g_waitCursor || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    g_waitCursor = true;
}

void RestoreDefaultCursor() {
    if (!g_waitCursor)
        return;
    g_waitCursor = false;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::restoreOverrideCursor();
}

} // namespace upgrade
