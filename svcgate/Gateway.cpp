/*
 * Runs one call of the "CONSOLE" service and copies the caller's share of the reply. transact
 * holds both CARRAY buffers in a CallScope, whose destructor frees them and leaves the application
 * on every return. It sends the envelope, rejects a failed call, a reply shorter than the header
 * or a return code other than "0000", and only then passes the whole reply to a delivery lambda.
 * CallService's lambda copies everything after the header; CallServiceEx's copies what follows the
 * first "<B>". ServerAddress and md5Hex are separate helpers the exports call before the transfer.
 */
#include "Gateway.h"

#include "ClientEnv.h"
#include "Envelope.h"
#include "SvcCommon.h"
#include "Texts.h"

#include "atmi/atmi.h"

#include <cstring>
#include <memory>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <string_view>

namespace quorin::svcgate {
namespace {

namespace text = quorin::svc::text;

// Plain char arrays, because tpalloc and tpcall take non-const char*.
char kCarray[] = "CARRAY";
char kService[] = "CONSOLE";

using quorin::svc::CallScope;

// Runs the call; on a "0000" reply hands the whole reply to deliver, which
// copies what the caller gets and may still refuse it.
template <typename Deliver>
bool transact(const std::string& envelope, int64_t replyBytes, int32_t& status,
              std::string& message, Deliver deliver)
{
    // Cleared so that a successful call leaves the message empty.
    message.clear();
    CallScope scope;
    const long length = static_cast<long>(envelope.size());
    scope.request = tpalloc(kCarray, nullptr, length);
    scope.reply =
        scope.request ? tpalloc(kCarray, nullptr, static_cast<long>(replyBytes)) : nullptr;
    if (!scope.request || !scope.reply) {
        status = kStatusLocalFailure;
        message = svc::localFailureText(text::kAllocFailed);
        return false;
    }
    std::memcpy(scope.request, envelope.data(), envelope.size());

    long replyLength = 0;
    // tpcall may replace the reply buffer. Passing &scope.reply keeps the scope freeing whichever
    // buffer is current.
    const int rc = tpcall(kService, scope.request, length, &scope.reply, &replyLength, 0);
    // A failed tpcall returns a nonzero value, which becomes the status. On success the status
    // stays 0 unless a later check overwrites it.
    status = rc;
    if (rc != 0) {
        message = std::string(text::kSendFailed) + std::to_string(gettperrno());
        return false;
    }
    // E.g. a 100-byte reply gives "(100<256)" with the 256-byte header and status -5.
    if (!scope.reply || replyLength < static_cast<long>(kHeaderSize)) {
        status = kStatusReplyTooShort;
        message = std::string(text::kReplyTooShort) + "(" + std::to_string(replyLength) + "<" +
                  std::to_string(kHeaderSize) + ")";
        return false;
    }
    const std::string_view reply(scope.reply, static_cast<size_t>(replyLength));
    const std::string_view code = reply.substr(kReturnCodeOffset, kReturnCodeWidth);
    // A refused code keeps status 0 and the message is code, ":" and the trimmed service text.
    if (code != "0000") {
        message = std::string(code) + ":" +
                  svc::trim(reply.substr(kReturnMessageOffset, kReturnMessageWidth));
        return false;
    }
    return deliver(reply);
}

bool refuse(std::string_view part, int64_t capacity, int32_t& status, std::string& message)
{
    status = kStatusReplyTooLong;
    message = std::string(text::kReplyTooLong) + "(" + std::to_string(part.size()) + ">" +
              std::to_string(capacity) + ")";
    return false;
}

}  // namespace

std::optional<std::string> ServerAddress(const char* addressFile, const char* carrier)
{
    // A null carrier selects "Default" and exactly "CNC" selects "CNC". Anything else, "cnc"
    // included, selects "TC".
    const char* key = !carrier ? "Default" : std::strcmp(carrier, "CNC") == 0 ? "CNC" : "TC";
    return svc::readAddressSource(addressFile, "svc_gate", key);
}

bool CallService(const std::string& envelope, int32_t& status, std::string& message, char* reply,
                 int64_t replyBytes, int32_t& replyLength)
{
    // A null buffer leaves room 0: an empty body still succeeds, a non-empty one is refused.
    const int64_t room = reply ? replyBytes : 0;
    return transact(envelope, replyBytes, status, message, [&](std::string_view whole) {
        const std::string_view body = whole.substr(kHeaderSize);
        if (static_cast<int64_t>(body.size()) > room)
            return refuse(body, room, status, message);
        if (!body.empty())
            std::memcpy(reply, body.data(), body.size());
        replyLength = static_cast<int32_t>(body.size());
        status = 0;
        return true;
    });
}

bool CallServiceEx(const std::string& envelope, int32_t& status, std::string& message, char* data,
                   int64_t dataBytes, int32_t& dataLength)
{
    const int64_t room = data ? dataBytes : 0;
    return transact(envelope, dataBytes, status, message, [&](std::string_view whole) {
        // The first marker of the whole reply counts, header included.
        std::string_view binary;
        const size_t marker = whole.find("<B>");
        // Only the first "<B>" is looked at. If it lies inside the header there is no binary part,
        // even when a later marker exists; a marker at 300 yields bytes from 303.
        if (marker != std::string_view::npos && marker >= kHeaderSize)
            binary = whole.substr(marker + 3);
        if (static_cast<int64_t>(binary.size()) > room)
            return refuse(binary, room, status, message);
        if (!binary.empty())
            std::memcpy(data, binary.data(), binary.size());
        dataLength = static_cast<int32_t>(binary.size());
        status = 0;
        return true;
    });
}

std::optional<std::string> md5Hex(const std::string& input, OSSL_LIB_CTX* context)
{
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(context, "MD5", nullptr),
                                                       &EVP_MD_free);
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int size = 0;
    // Any digest length other than 16 bytes is treated as failure.
    if (!md || EVP_Digest(input.data(), input.size(), digest, &size, md.get(), nullptr) != 1 ||
        size != 16) {
        // The host may use the crypto library itself: leave it no errors of ours.
        ERR_clear_error();
        return std::nullopt;
    }
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        // High nibble first, so the byte 0xAB becomes "AB".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0F];
    }
    return out;
}

}  // namespace quorin::svcgate
