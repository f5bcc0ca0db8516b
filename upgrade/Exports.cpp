// The two exports of libUpGrade.so.
#include "UpGrade.h"

#include "BeginUpgrade.h"
#include "NetworkProbe.h"
#include "UpgradeSteps.h"

// Wraps the library's two C entry points so that no C++ exception reaches the host: isnetworkok
// returns 1 or 0 from pingHost, and beginupgrade returns the result code of runUpgrade.
extern "C" UPGRADE_API unsigned char isnetworkok(const char* host, int32_t timeout) {
    try {
        return upgrade::pingHost(host, timeout) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

extern "C" UPGRADE_API int32_t beginupgrade(const char* exeName, const char* appCode, const char* downloadArg,
                                            const char* spareText, const char* callerName, const char* currentVersion,
                                            const char* currentRevision, const char** outText, unsigned char silent) {
    // Static, so the pointer handed out through outText stays valid after the return; the text it
    // points to is always empty.
    static const char kEmpty[] = "";
    int32_t result = upgrade::rcNoCarrier;
    try {
        result = upgrade::runUpgrade(exeName, appCode, downloadArg, spareText, callerName, currentVersion,
                                     currentRevision, silent != 0);
    } catch (...) {
        // Nothing escapes into the host.
        result = upgrade::rcNoCarrier;
    }
    if (outText)
        *outText = kEmpty;
    return result;
}
