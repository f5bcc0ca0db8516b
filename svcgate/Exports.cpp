// The four exports of libsvc_gate.so.
#include "svc_gate.h"

#include "ClientEnv.h"
#include "Envelope.h"
#include "Gateway.h"
#include "SvcCommon.h"
#include "Texts.h"

#include <exception>
#include <optional>
#include <string>

namespace {

namespace svc = quorin::svc;
namespace gate = quorin::svcgate;
namespace text = quorin::svc::text;

// Output pointers may be null; the write happens only when one is given.
void setInt(int32_t* out, int32_t value)
{
    if (out)
        *out = value;
}

// The char** exports pass the address of the caller's buffer pointer. A null address gives a null
// buffer, which writeMessage skips.
char* bufferOf(char** message)
{
    return message ? *message : nullptr;
}

// A call that failed on this machine: status -6 and its text. Takes no
// memory.
int32_t localFailure(int32_t* status, char* message, const char* head) noexcept
{
    setInt(status, gate::kStatusLocalFailure);
    // The text is built on the stack, so this still works after std::bad_alloc.
    svc::writeLocalFailure(message, head);
    return 0;
}

// Address, module folder and join, as every export starts. False with status
// and message set for the caller, and in limit the length of the message that
// its buffer receives.
bool prepare(const char* addressFile, const char* carrier, int32_t& status, std::string& message,
             size_t& limit, const char* noAddressText)
{
    // Starts at 105 bytes for the no-address text. ConnectTuxedo raises it to kListenerMessageMax
    // only for the listener-setting failure.
    limit = svc::kMessageMax;
    auto address = gate::ServerAddress(addressFile, carrier);
    if (!address) {
        status = gate::kStatusNoAddress;
        message = noAddressText;
        return false;
    }
    const std::string moduleDir = svc::ModuleDir();
    // Default options run the PATH step, the 8.1 registry repair and tpterm after a failed join.
    if (!svc::ConnectTuxedo(moduleDir, *address, svc::ClientEnvOptions{}, message, limit)) {
        status = gate::kStatusConnect;
        return false;
    }
    return true;
}

// How the reply comes back: the whole body (gate::CallService) or its
// binary part (gate::CallServiceEx).
using ServiceCall = bool (*)(const std::string& envelope, int32_t& status, std::string& message,
                             char* reply, int64_t replyBytes, int32_t& replyLength);

// The steps shared by SendDeptMsg, SendDeptMsgEx and SendDeptGetUserInfo.
// Writes status and, on failure, the message; reply and replyLength only on
// success.
int32_t sendEnvelope(const std::string& envelope, const char* addressFile, const char* carrier,
                     int32_t* status, char* message, char* reply, int32_t replyCapacity,
                     int32_t* replyLength, ServiceCall call = gate::CallService)
{
    int32_t outcome = 0;
    std::string text;
    size_t limit = svc::kMessageMax;
    int32_t length = 0;
    bool ok = false;
    try {
        // && means the call runs only after the join succeeded. The CallScope inside the call
        // leaves the application again.
        ok = prepare(addressFile, carrier, outcome, text, limit, text::kNoAddress) &&
             call(envelope, outcome, text, reply, svc::bufferBytes(replyCapacity), length);
    } catch (const std::exception&) {
        // Any std::exception from preparing or calling reports -6 with the allocation text.
        // Whatever outcome held is dropped.
        return localFailure(status, message, text::kAllocFailed);
    }
    // Status is written on success too. The delivery lambda sets it to 0 there.
    setInt(status, outcome);
    if (!ok) {
        // Uses the limit left by prepare, so the listener-setting failure can reach 255 bytes.
        svc::writeMessage(message, text, limit);
        return 0;
    }
    // The length is written only on success, matching the rule that failures leave the reply
    // buffers untouched.
    setInt(replyLength, length);
    return -1;
}

}  // namespace

extern "C" {

SVC_GATE_API int32_t SendDeptMsg(const char* transCode, const char* regionCode,
                                 const char* callerName, const char* body, const char* addressFile,
                                 const char* carrier, int32_t* status, char** message, char* reply,
                                 int32_t replyCapacity, int32_t* replyLength)
{
    std::string envelope;
    try {
        // Building the envelope can throw. That is caught here, before any address lookup or join.
        envelope = gate::BuildEnvelope(transCode, regionCode, callerName, body);
    } catch (const std::exception&) {
        return localFailure(status, bufferOf(message), text::kAllocFailed);
    }
    return sendEnvelope(envelope, addressFile, carrier, status, bufferOf(message), reply,
                        replyCapacity, replyLength);
}

SVC_GATE_API int32_t SendDeptMsgEx(const char* transCode, const char* regionCode,
                                   const char* callerName, const char* body,
                                   const char* addressFile, const char* carrier, char* data,
                                   int32_t dataCapacity, int32_t* dataLength, int32_t* status,
                                   char* message)
{
    std::string envelope;
    try {
        envelope = gate::BuildEnvelope(transCode, regionCode, callerName, body);
    } catch (const std::exception&) {
        return localFailure(status, message, text::kAllocFailed);
    }
    return sendEnvelope(envelope, addressFile, carrier, status, message, data, dataCapacity,
                        dataLength, gate::CallServiceEx);
}

SVC_GATE_API int32_t SendDeptGetUserInfo(const char* userCode, const char* password,
                                         const char* extra, const char* addressFile,
                                         const char* carrier, int32_t* status, char** message,
                                         char* reply, int32_t replyCapacity, int32_t* replyLength)
{
    std::string envelope;
    try {
        // Without the digest the server could only refuse the user: nothing
        // is sent.
        const std::optional<std::string> digest = gate::md5Hex(password ? password : "");
        // A missing digest stops the request before any address is read or anything is sent.
        if (!digest)
            return localFailure(status, bufferOf(message), text::kDigestFailed);
        const std::string user = userCode ? userCode : "";
        // E.g. user "u1", digest D and a null extra give "u1~|~D~|~1~|~~@~".
        const std::string body = user + "~|~" + *digest + "~|~1~|~" + (extra ? extra : "") + "~@~";
        // The empty region is not 6 bytes long, so by the header's rule the envelope gets
        // "330000".
        envelope = gate::BuildEnvelope("1300001", "", user.c_str(), body.c_str());
    } catch (const std::exception&) {
        return localFailure(status, bufferOf(message), text::kAllocFailed);
    }
    return sendEnvelope(envelope, addressFile, carrier, status, bufferOf(message), reply,
                        replyCapacity, replyLength);
}

SVC_GATE_API int32_t ConnectTest(const char* addressFile, const char* carrier, char** message)
{
    // ConnectTest has no status output, so the status prepare sets is discarded.
    int32_t unused = 0;
    std::string text;
    size_t limit = svc::kMessageMax;
    bool ok = false;
    try {
        ok = prepare(addressFile, carrier, unused, text, limit, text::kNoAddressTest);
    } catch (const std::exception&) {
        svc::writeLocalFailure(bufferOf(message), text::kAllocFailed);
        return 0;
    }
    // On success an empty text is written and tpterm is never called, so the process stays joined.
    svc::writeMessage(bufferOf(message), ok ? std::string_view() : std::string_view(text), limit);
    return ok ? -1 : 0;
}

}  // extern "C"
