/*
 * Builds the request envelope as a 128-byte fixed-width header plus the raw body bytes, picks the
 * listener address by selector, and makes one ITAXCTRL tpcall whose request and reply buffers are
 * held in a CallScope. The reply's return code at header offset 4 decides success, and only then
 * is the body after the header copied into the caller's buffer. The process must already have
 * joined the application before CallRelayService runs.
 */
#include "Relay.h"

#include "ClientEnv.h"
#include "SvcCommon.h"
#include "Texts.h"

#include "atmi/atmi.h"

#include <cstring>

namespace quorin::svcrelay {
namespace {

namespace text = quorin::svc::text;
using quorin::svc::FixWidth;

// Kept as mutable arrays because tpalloc and tpcall take non-const char*.
char kCarray[] = "CARRAY";
char kService[] = "ITAXCTRL";

using quorin::svc::CallScope;

}  // namespace

// The widths add up to kHeaderSize: 4+2+6+25+6+14+32+15+24 = 128. The body follows with no
// terminator, and strlen stops it at its first zero byte.
std::string buildRelayEnvelopeAt(const char* transCode, const char* headerA, const char* headerB,
                                 const char* headerC, const char* body, std::string_view clientIP,
                                 const std::tm& when)
{
    // A null body counts as empty, so the envelope is then exactly the 128-byte header.
    const size_t bodyLength = body ? std::strlen(body) : 0;
    std::string e;
    e.reserve(kHeaderSize + bodyLength);
    e += FixWidth(transCode, 4);  // TransCode
    e += FixWidth("", 2);         // ReturnCode
    e += FixWidth(headerA, 6);
    e += FixWidth(headerB, 25);
    e += FixWidth("", 6);
    e += FixWidth(svc::formatTime(when, "%Y%m%d%H%M%S"), 14);  // SendDateTime
    e += FixWidth(headerC, 32);
    e += FixWidth(clientIP, 15);  // ClientIP
    e += FixWidth("", 24);
    if (bodyLength)
        e.append(body, bodyLength);
    return e;
}

std::string BuildRelayEnvelope(const char* transCode, const char* headerA, const char* headerB,
                               const char* headerC, const char* body)
{
    return buildRelayEnvelopeAt(transCode, headerA, headerB, headerC, body, svc::LocalIP(),
                                svc::localNow());
}

std::optional<std::string> ServerAddress(const char* addressFile, const char* selector)
{
    // The comparison is exact and case-sensitive; a null or any other selector reads the OTHER
    // key.
    const bool formal = selector && std::strcmp(selector, "FORMAL") == 0;
    return svc::readAddressSource(addressFile, "svc_relay", formal ? "FORMAL" : "OTHER");
}

bool CallRelayService(const std::string& envelope, int32_t& status, std::string& message,
                      char* reply, int64_t replyBytes, int32_t& replyLength)
{
    message.clear();
    CallScope scope;
    const long length = static_cast<long>(envelope.size());
    // The client is asked for a reply buffer of the request's size; it grows
    // the buffer when the reply needs more.
    scope.request = tpalloc(kCarray, nullptr, length);
    // The reply buffer is only requested once the request buffer exists.
    scope.reply = scope.request ? tpalloc(kCarray, nullptr, length) : nullptr;
    if (!scope.request || !scope.reply) {
        status = kStatusLocalFailure;
        message = svc::localFailureText(text::kAllocFailed);
        return false;
    }
    // The whole envelope fills the buffer; no terminator is sent.
    std::memcpy(scope.request, envelope.data(), envelope.size());

    long received = 0;
    // The reply pointer is passed by address because tpcall may swap in a larger buffer.
    const int rc = tpcall(kService, scope.request, length, &scope.reply, &received, 0);
    // A nonzero tpcall result becomes the status unchanged.
    status = rc;
    if (rc != 0) {
        message = text::kRelaySendFailed;
        return false;
    }
    // A reply of 40 bytes gives status -5 and a message ending "(40<128)".
    if (!scope.reply || received < static_cast<long>(kHeaderSize)) {
        status = kStatusReplyTooShort;
        message = std::string(text::kReplyTooShort) + "(" + std::to_string(received) + "<" +
                  std::to_string(kHeaderSize) + ")";
        return false;
    }
    const std::string_view whole(scope.reply, static_cast<size_t>(received));
    // Received is at least 128 here, so both header slices are in range.
    const std::string_view code = whole.substr(kReturnCodeOffset, kReturnCodeWidth);
    if (code != "00") {
        message = std::string(text::kRelayFailed) + std::string(code) + text::kRelayFailedMsg +
                  svc::trim(whole.substr(kReturnMessageOffset, kReturnMessageWidth));
        return false;
    }
    const std::string_view body = whole.substr(kHeaderSize);
    // With a null reply buffer there is no room, so only an empty body can succeed.
    const int64_t room = reply ? replyBytes : 0;
    // For example, a 300-byte body with 200 bytes of room gives status -4 and "(300>200)".
    if (static_cast<int64_t>(body.size()) > room) {
        status = kStatusReplyTooLong;
        message = std::string(text::kReplyTooLong) + "(" + std::to_string(body.size()) + ">" +
                  std::to_string(room) + ")";
        return false;
    }
    if (!body.empty())
        std::memcpy(reply, body.data(), body.size());
    replyLength = static_cast<int32_t>(body.size());
    // On success the message stays empty, as cleared at the start.
    status = 0;
    return true;
}

}  // namespace quorin::svcrelay
