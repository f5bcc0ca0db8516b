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

// The hourglass cursor of the library (balanced; the host's own override
// cursors are left alone).
void ShowWaitCursor();
void RestoreDefaultCursor();

}  // namespace upgrade
