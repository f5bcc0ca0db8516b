/*
 * Sends the library's boxes to msg::show or msg::ask, captioned with the context title unless a
 * caption is given, and passes the hourglass to whichever WaitCursor was installed last.
 */
#include "Boxes.h"

#include "MessageBox.h"
#include "Settings.h"

namespace upgrade {

void InfoBox(const QString& text) { msg::show(context().title, text, msg::Icon::Information); }
void WarningBox(const QString& text) { msg::show(context().title, text, msg::Icon::Warning); }
void ErrorBox(const QString& text) { msg::show(context().title, text, msg::Icon::Error); }
bool QuestionBox(const QString& text) { return msg::ask(context().title, text); }
bool CaptionQuestionBox(const QString& caption, const QString& text) { return msg::ask(caption, text); }

namespace {
// Not owned; while it is null, showWaitCursor and restoreDefaultCursor do nothing.
WaitCursor* g_cursor = nullptr;
}

void setWaitCursor(WaitCursor* cursor) { g_cursor = cursor; }

void showWaitCursor() {
    if (g_cursor)
        g_cursor->show();
}

void restoreDefaultCursor() {
    if (g_cursor)
        g_cursor->restore();
}

} // namespace upgrade
