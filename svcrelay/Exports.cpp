// The export of libsvc_relay.so.
#include "svc_relay.h"

#include "ClientEnv.h"
#include "Relay.h"
#include "SvcCommon.h"
#include "Texts.h"

#include <exception>
#include <string>

namespace {

namespace svc = quorin::svc;
namespace relay = quorin::svcrelay;
namespace text = quorin::svc::text;

// The relay's reduced preparation: no PATH step, no release 8.1 step, and no
// tpterm after a failed join.
constexpr svc::ClientEnvOptions kRelayOptions{false, false, false};

}  // namespace

// Runs envelope building, address lookup, client preparation and the service call in order,
// stopping at the first failure. Returns -1 on success and 0 on failure. reply and replyLength are
// written only on success.
extern "C" SVC_RELAY_API int32_t SendDeptMsgD(const char* transCode, const char* headerA,
                                              const char* headerB, const char* headerC,
                                              const char* body, const char* addressFile,
                                              const char* selector, int32_t* status, char* message,
                                              char* reply, int32_t replyCapacity,
                                              int32_t* replyLength)
{
    int32_t outcome = 0;
    std::string textOut;
    // The limit is handed to ConnectTuxedo before it bounds the final message write.
    size_t limit = svc::kMessageMax;
    int32_t length = 0;
    bool ok = false;
    try {
        const std::string envelope =
            relay::BuildRelayEnvelope(transCode, headerA, headerB, headerC, body);
        // A missing address stops the call before any client preparation.
        if (auto address = relay::ServerAddress(addressFile, selector); !address) {
            outcome = relay::kStatusOwnFailure;
            textOut = text::kRelayNoAddress;
        } else if (!svc::ConnectTuxedo(svc::ModuleDir(), *address, kRelayOptions, textOut, limit)) {
            outcome = relay::kStatusOwnFailure;
        } else {
            ok = relay::CallRelayService(envelope, outcome, textOut, reply,
                                         svc::bufferBytes(replyCapacity), length);
        }
    } catch (const std::exception&) {
        // Any std::exception thrown by the steps above ends here: the status is set to local
        // failure and a fixed text is written, not the collected one.
        if (status)
            *status = relay::kStatusLocalFailure;
        svc::writeLocalFailure(message, text::kAllocFailed);
        return 0;
    }
    if (status)
        *status = outcome;
    // The success text replaces whatever the steps left in textOut.
    svc::writeMessage(message, ok ? std::string_view(text::kRelayOk) : std::string_view(textOut),
                      limit);
    if (!ok)
        return 0;
    if (replyLength)
        *replyLength = length;
    // -1, with all bits set, signals success.
    return -1;
}
