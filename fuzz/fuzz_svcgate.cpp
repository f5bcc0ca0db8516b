// Fuzzes svc_gate's request envelope and its reading of the "CONSOLE" reply
// (return code, return message, body, the "<B>" split), with the caller's
// buffer of exactly the documented size.
//
// Input: flags, capacity (16-bit, signed), then transCode, regionCode,
// callerName, body and client address separated by NUL bytes, then the
// reply bytes after a further NUL.
#include "Envelope.h"
#include "FakeAtmi.h"
#include "FuzzSupport.h"
#include "Gateway.h"
#include "SvcCommon.h"
#include "Texts.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace gate = quorin::svcgate;
namespace svc = quorin::svc;

namespace {

// Fill byte for the caller's buffers: a byte that still holds it after the call was not written by
// the call.
constexpr unsigned char kUntouched = 0xA5;

std::string cstr(std::string_view v)
{
    return std::string(v);
}

// Checks the fixed-offset header: region at 0 (used only when exactly six characters, else
// "330000", e.g. "33010" becomes "330000"), address at 6, caller at 21 ("svc_gate" when null),
// body length at 67, transaction code at 78, return code "0000", then 100 blank message bytes and
// the body after kHeaderSize. Bytes 53 to 66 and byte 77 are not compared.
void checkEnvelope(const std::string& e, const std::string& trans, const std::string& region, const char* caller,
                   const char* body, const std::string& ip)
{
    // A null body counts as length 0, so the envelope is then exactly kHeaderSize bytes.
    const size_t bodyLength = body ? std::strlen(body) : 0;
    FUZZ_CHECK(e.size() == gate::kHeaderSize + bodyLength);
    FUZZ_CHECK(e.compare(0, 6, region.size() == 6 ? region : std::string("330000")) == 0);
    FUZZ_CHECK(e.compare(6, 15, svc::FixWidth(ip, 15)) == 0);
    FUZZ_CHECK(e.compare(21, 32, svc::FixWidth(caller ? caller : "svc_gate", 32)) == 0);
    FUZZ_CHECK(e.compare(67, 10, svc::FixWidth(std::to_string(bodyLength), 10)) == 0);
    FUZZ_CHECK(e.compare(78, 8, svc::FixWidth(trans, 8)) == 0);
    FUZZ_CHECK(e.compare(gate::kReturnCodeOffset, gate::kReturnCodeWidth, "0000") == 0);
    FUZZ_CHECK(e.compare(gate::kReturnMessageOffset, gate::kReturnMessageWidth, std::string(100, ' ')) == 0);
    FUZZ_CHECK(bodyLength == 0 || e.compare(gate::kHeaderSize, bodyLength, body) == 0);
}

// True when no byte was written; an empty buffer is always untouched.
bool untouched(const std::vector<unsigned char>& b)
{
    for (unsigned char c : b)
        if (c != kUntouched)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t flags = in.byte();
    // Read as signed 16 bits, so negative capacities are reachable: 0xFFFF becomes -1.
    const int32_t capacity = static_cast<int16_t>(in.u16());
    const std::string trans = cstr(in.field('\0'));
    const std::string region = cstr(in.field('\0'));
    const std::string caller = cstr(in.field('\0'));
    const std::string body = cstr(in.field('\0'));
    const std::string ip = cstr(in.field('\0'));
    const std::string reply = cstr(in.rest());

    // Bit 1 selects CallServiceEx, bit 2 a null output buffer, bit 4 a null caller, bit 8 a null
    // body; the high nibble varies the year and, at 0xF or 0xE, forces a failure.
    const bool ex = flags & 1;
    const bool nullBuffer = flags & 2;
    const char* callerArg = (flags & 4) ? nullptr : caller.c_str();
    const char* bodyArg = (flags & 8) ? nullptr : body.c_str();

    std::tm when{};
    when.tm_year = 124 + (flags >> 4);
    when.tm_mon = 5;
    when.tm_mday = 17;
    when.tm_hour = 9;
    const std::string envelope = gate::buildEnvelopeAt(trans.c_str(), region.c_str(), callerArg, bodyArg, ip, when);
    checkEnvelope(envelope, trans, region, callerArg, bodyArg, ip);

    fakeatmi::reset();
    fakeatmi::Script& s = fakeatmi::script();
    s.reply = reply;
    // High nibble 0xF makes the fake allocation fail; 0xE makes the fake call return -1.
    s.failAlloc = (flags & 0xF0) == 0xF0;
    s.callResult = (flags & 0xF0) == 0xE0 ? -1 : 0;

    // The caller's buffer: exactly the bytes its capacity describes.
    const int64_t bytes = svc::bufferBytes(capacity);
    // E.g. capacity 10 gives 22 bytes, capacity 0 gives 2, and any negative capacity gives 0.
    FUZZ_CHECK(bytes == (capacity < 0 ? 0 : 2 * (int64_t{capacity} + 1)));
    std::vector<unsigned char> buffer(static_cast<size_t>(bytes), kUntouched);
    // The call writes into this heap block of exactly bytes, so a write past its end goes outside
    // the allocation; buffer receives a copy afterwards.
    std::unique_ptr<char[]> exact(new char[static_cast<size_t>(bytes)]);
    std::memset(exact.get(), kUntouched, static_cast<size_t>(bytes));
    char* out = nullBuffer ? nullptr : exact.get();

    // Sentinel values, so a path that never sets status or length fails the checks below.
    int32_t status = 12345, length = -7;
    std::string message;
    const bool ok = ex ? gate::CallServiceEx(envelope, status, message, out, bytes, length)
                       : gate::CallService(envelope, status, message, out, bytes, length);
    // Both buffers freed and the application left, whatever happened.
    FUZZ_CHECK(s.termCalled);
    // Copied before reset() clears the script.
    const std::string service = s.service, request = s.request;
    fakeatmi::reset();
    if (!buffer.empty())
        std::memcpy(buffer.data(), exact.get(), buffer.size());

    // The caller's message buffer: the 106 bytes that the callers are told.
    std::unique_ptr<char[]> box(new char[svc::kMessageMax + 1]);
    // The message is joined with the whole reply so that over-long text is exercised; the result
    // must still fit in kMessageMax characters.
    svc::writeMessage(box.get(), message + reply);
    FUZZ_CHECK(std::strlen(box.get()) <= svc::kMessageMax);

    // What the reply should give, worked out here on its own.
    if ((flags & 0xF0) == 0xF0) {
        FUZZ_CHECK(!ok && status == gate::kStatusLocalFailure && untouched(buffer));
        FUZZ_CHECK(message == svc::localFailureText(svc::text::kAllocFailed));
        return 0;
    }
    FUZZ_CHECK(service == "CONSOLE" && request == envelope);
    if ((flags & 0xF0) == 0xE0) {
        FUZZ_CHECK(!ok && status == -1 && untouched(buffer));
        return 0;
    }
    if (reply.size() < gate::kHeaderSize) {
        FUZZ_CHECK(!ok && status == gate::kStatusReplyTooShort && untouched(buffer));
        return 0;
    }
    const std::string code = reply.substr(gate::kReturnCodeOffset, gate::kReturnCodeWidth);
    // A code other than "0000" gives status 0 and the message "code:trimmed return message", e.g.
    // "0012:" followed by the trimmed text.
    if (code != "0000") {
        FUZZ_CHECK(!ok && status == 0 && untouched(buffer));
        FUZZ_CHECK(message == code + ":" +
                                  svc::trim(std::string_view(reply).substr(gate::kReturnMessageOffset,
                                                                           gate::kReturnMessageWidth)));
        return 0;
    }
    std::string part;
    // CallService keeps everything after the header. CallServiceEx keeps what follows the first
    // "<B>" only when that marker starts at or past the header; otherwise it keeps nothing.
    if (!ex) {
        part = reply.substr(gate::kHeaderSize);
    } else {
        const size_t marker = reply.find("<B>");
        if (marker != std::string::npos && marker >= gate::kHeaderSize)
            part = reply.substr(marker + 3);
    }
    // A null buffer has no room, so any nonempty part fails as too long, while an empty part still
    // succeeds.
    const int64_t room = out ? bytes : 0;
    if (static_cast<int64_t>(part.size()) > room) {
        FUZZ_CHECK(!ok && status == gate::kStatusReplyTooLong && untouched(buffer));
        return 0;
    }
    FUZZ_CHECK(ok && status == 0 && message.empty());
    FUZZ_CHECK(length == static_cast<int32_t>(part.size()));
    if (!part.empty())
        FUZZ_CHECK(std::memcmp(buffer.data(), part.data(), part.size()) == 0);
    // Nothing is written past the copied part, not even a terminator.
    for (size_t i = part.size(); i < buffer.size(); ++i)
        FUZZ_CHECK(buffer[i] == kUntouched);
    return 0;
}
