// The four exports of libsvc_gate.so.
#include "svc_gate.h"

#include "ClientEnv.h"
#include "Envelope.h"
#include "Gateway.h"
#include "SvcCommon.h"
#include "Texts.h"

#include <exception>
#include <string>

namespace {

namespace svc = quorin::svc;
namespace gate = quorin::svcgate;
namespace text = quorin::svc::text;

void setInt(int32_t* out, int32_t value)
{
    if (out)
        *out = value;
}

char* bufferOf(char** message) { return message ? *message : nullptr; }

// Address, module folder and join, as every export starts. False with status
// and message set for the caller.
bool Prepare(const char* addressFile, const char* carrier, int32_t& status, std::string& message,
             const char* noAddressText)
{
    auto address = gate::ServerAddress(addressFile, carrier);
    if (!address) {
        status = gate::kStatusNoAddress;
        message = noAddressText;
        return false;
    }
    const std::string moduleDir = svc::ModuleDir();
    if (!svc::ConnectTuxedo(moduleDir, *address, svc::ClientEnvOptions{}, message)) {
        status = gate::kStatusConnect;
        return false;
    }
    return true;
}

// The steps shared by SendDeptMsg and SendDeptGetUserInfo. Writes status and,
// on failure, the message; reply and replyLength only on success.
int32_t SendEnvelope(const std::string& envelope, const char* addressFile, const char* carrier,
                     int32_t* status, char* message, char* reply, int32_t replyCapacity,
                     int32_t* replyLength)
{
    int32_t outcome = 0;
    std::string text;
    int32_t length = 0;
    bool ok = false;
    try {
        ok = Prepare(addressFile, carrier, outcome, text, text::kNoAddress) &&
             gate::CallService(envelope, outcome, text, reply, gate::BufferBytes(replyCapacity),
                               length);
    } catch (const std::exception&) {
        outcome = gate::kStatusNoBuffer;
        text = text::kAllocFailed;
        ok = false;
    }
    setInt(status, outcome);
    if (!ok) {
        svc::WriteMessage(message, text);
        return 0;
    }
    setInt(replyLength, length);
    return -1;
}

}  // namespace

extern "C" {

SVC_GATE_API int32_t SendDeptMsg(const char* transCode, const char* regionCode,
                                 const char* callerName, const char* body,
                                 const char* addressFile, const char* carrier, int32_t* status,
                                 char** message, char* reply, int32_t replyCapacity,
                                 int32_t* replyLength)
{
    std::string envelope;
    try {
        envelope = gate::BuildEnvelope(transCode, regionCode, callerName, body);
    } catch (const std::exception&) {
        setInt(status, gate::kStatusNoBuffer);
        svc::WriteMessage(bufferOf(message), text::kAllocFailed);
        return 0;
    }
    return SendEnvelope(envelope, addressFile, carrier, status, bufferOf(message), reply,
                        replyCapacity, replyLength);
}

SVC_GATE_API int32_t SendDeptMsgEx(const char* transCode, const char* regionCode,
                                   const char* callerName, const char* body,
                                   const char* addressFile, const char* carrier, char* data,
                                   int32_t dataCapacity, int32_t* dataLength, int32_t* status,
                                   char* message)
{
    int32_t outcome = 0;
    std::string text;
    int32_t length = 0;
    bool ok = false;
    try {
        const std::string envelope = gate::BuildEnvelope(transCode, regionCode, callerName, body);
        ok = Prepare(addressFile, carrier, outcome, text, text::kNoAddress) &&
             gate::CallServiceEx(envelope, outcome, text, data, gate::BufferBytes(dataCapacity),
                                 length);
    } catch (const std::exception&) {
        outcome = gate::kStatusNoBuffer;
        text = text::kAllocFailed;
        ok = false;
    }
    setInt(status, outcome);
    if (!ok) {
        svc::WriteMessage(message, text);
        return 0;
    }
    setInt(dataLength, length);
    return -1;
}

SVC_GATE_API int32_t SendDeptGetUserInfo(const char* userCode, const char* password,
                                         const char* extra, const char* addressFile,
                                         const char* carrier, int32_t* status, char** message,
                                         char* reply, int32_t replyCapacity,
                                         int32_t* replyLength)
{
    std::string envelope;
    try {
        const std::string user = userCode ? userCode : "";
        const std::string body = user + "~|~" + gate::Md5Hex(password ? password : "") +
                                 "~|~1~|~" + (extra ? extra : "") + "~@~";
        envelope = gate::BuildEnvelope("1300001", "", user.c_str(), body.c_str());
    } catch (const std::exception&) {
        setInt(status, gate::kStatusNoBuffer);
        svc::WriteMessage(bufferOf(message), text::kAllocFailed);
        return 0;
    }
    return SendEnvelope(envelope, addressFile, carrier, status, bufferOf(message), reply,
                        replyCapacity, replyLength);
}

SVC_GATE_API int32_t ConnectTest(const char* addressFile, const char* carrier, char** message)
{
    int32_t unused = 0;
    std::string text;
    bool ok = false;
    try {
        ok = Prepare(addressFile, carrier, unused, text, text::kNoAddressTest);
    } catch (const std::exception&) {
        text = text::kAllocFailed;
    }
    svc::WriteMessage(bufferOf(message), ok ? std::string() : text);
    return ok ? -1 : 0;
}

}  // extern "C"
