#pragma once
// One upgrade check as beginupgrade runs it: the application, the boxes, the
// context and the communication environment set up, then the status window
// shown modally until it closes.

namespace upgrade {

// The result code of the window (see UpGrade.h); texts as the host passed
// them (a null pointer reads as the empty text).
int runUpgrade(const char* exeName, const char* appCode, const char* downloadArg, const char* spareText,
               const char* callerName, const char* currentVersion, const char* currentRevision, bool silent);

} // namespace upgrade
