#pragma once
// The library's message boxes, captioned with the application title unless
// they bring a caption of their own, and its hourglass cursor.
#include <QString>

namespace upgrade {

void InfoBox(const QString& text);
void WarningBox(const QString& text);
void ErrorBox(const QString& text);
bool QuestionBox(const QString& text);
bool CaptionQuestionBox(const QString& caption, const QString& text);

// The hourglass cursor of the library, shown by the cursor installed with
// setWaitCursor (none: nothing is shown).
void showWaitCursor();
void restoreDefaultCursor();

// Where the hourglass is shown; the window side installs its own.
class WaitCursor {
public:
    virtual ~WaitCursor() = default;
    virtual void show() = 0;
    virtual void restore() = 0;
};
// Installs a cursor (not owned); nullptr: none.
void setWaitCursor(WaitCursor* cursor);

} // namespace upgrade
