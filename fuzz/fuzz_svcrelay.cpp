// Fuzzes svc_relay's 128-byte request header and its reading of the
// "ITAXCTRL" reply (return code, return message, body), with the caller's
// buffer of exactly the documented size.
//
// Input: flags, capacity (16-bit, signed), then transCode, headerA, headerB,
// headerC, body and client address separated by NUL bytes, then the reply
// bytes after a further NUL.
#include "FakeAtmi.h"
#include "FuzzSupport.h"
#include "Relay.h"
#include "SvcCommon.h"
#include "Texts.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace relay = quorin::svcrelay;
namespace svc = quorin::svc;

namespace {

// Fill byte marking bytes the call has not written.
constexpr unsigned char kUntouched = 0xA5;

// With n of 0 this is always true.
bool untouched(const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(b[i]) != kUntouched)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t flags = in.byte();
    const int32_t capacity = static_cast<int16_t>(in.u16());
    const std::string trans(in.field('\0'));
    const std::string a(in.field('\0'));
    const std::string b(in.field('\0'));
    const std::string c(in.field('\0'));
    const std::string body(in.field('\0'));
    const std::string ip(in.field('\0'));
    const std::string reply(in.rest());
    // Bit 8 nulls the body, bit 4 nulls headerA and bit 2 nulls the output buffer; bits 4 to 6
    // pick the month and bits 6 and 7 pick a failure.
    const char* bodyArg = (flags & 8) ? nullptr : body.c_str();
    const char* aArg = (flags & 4) ? nullptr : a.c_str();

    std::tm when{};
    when.tm_year = 125;
    // Shift binds tighter than &, so this is (flags >> 4) & 7, a month index from 0 to 7.
    when.tm_mon = flags >> 4 & 7;
    when.tm_mday = 3;
    const std::string e = relay::buildRelayEnvelopeAt(trans.c_str(), aArg, b.c_str(), c.c_str(), bodyArg, ip, when);
    const size_t bodyLength = bodyArg ? body.size() : 0;
    // Layout: trans at 0 (4 bytes), two blanks, headerA at 6 (6), headerB at 12 (25), headerC at
    // 57 (32), address at 89 (15), 24 blanks at 104, then the body. Bytes 37 to 56 are not
    // compared.
    FUZZ_CHECK(e.size() == relay::kHeaderSize + bodyLength);
    FUZZ_CHECK(e.compare(0, 4, svc::FixWidth(trans, 4)) == 0);
    FUZZ_CHECK(e.compare(4, 2, "  ") == 0);
    // aArg may be null here, so FixWidth is handed a null pointer in that case.
    FUZZ_CHECK(e.compare(6, 6, svc::FixWidth(aArg, 6)) == 0);
    FUZZ_CHECK(e.compare(12, 25, svc::FixWidth(b, 25)) == 0);
    FUZZ_CHECK(e.compare(57, 32, svc::FixWidth(c, 32)) == 0);
    FUZZ_CHECK(e.compare(89, 15, svc::FixWidth(ip, 15)) == 0);
    FUZZ_CHECK(e.compare(104, 24, std::string(24, ' ')) == 0);
    FUZZ_CHECK(e.compare(relay::kHeaderSize, std::string::npos, bodyArg ? body : std::string()) == 0);

    fakeatmi::reset();
    fakeatmi::Script& s = fakeatmi::script();
    s.reply = reply;
    // With 0x80 and 0x40 both set the allocation fails; with 0x80 alone the fake call returns 3;
    // with 0x40 alone nothing fails.
    s.failAlloc = (flags & 0x80) && (flags & 0x40);
    s.callResult = (flags & 0x80) && !(flags & 0x40) ? 3 : 0;
    const bool failAlloc = s.failAlloc, failCall = s.callResult != 0;

    // The caller's buffer: exactly 2 * (capacity + 1) bytes, none when negative.
    const int64_t bytes = capacity < 0 ? 0 : 2 * (int64_t{capacity} + 1);
    std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(bytes)]);
    std::memset(buffer.get(), kUntouched, static_cast<size_t>(bytes));
    // The call writes straight into buffer, which is checked in place afterwards.
    char* out = (flags & 2) ? nullptr : buffer.get();

    int32_t status = 12345, length = -7;
    std::string message;
    const bool ok = relay::CallRelayService(e, status, message, out, bytes, length);
    FUZZ_CHECK(s.termCalled);
    const std::string service = s.service, request = s.request;
    fakeatmi::reset();

    std::unique_ptr<char[]> box(new char[svc::kMessageMax + 1]);
    svc::writeMessage(box.get(), message + reply);
    FUZZ_CHECK(std::strlen(box.get()) <= svc::kMessageMax);

    const size_t n = static_cast<size_t>(bytes);
    if (failAlloc) {
        FUZZ_CHECK(!ok && status == relay::kStatusLocalFailure && untouched(buffer.get(), n));
        FUZZ_CHECK(message == svc::localFailureText(svc::text::kAllocFailed));
        return 0;
    }
    FUZZ_CHECK(service == "ITAXCTRL" && request == e);
    if (failCall) {
        // A failed call reports its own result 3 as the status, together with the fixed
        // send-failed text.
        FUZZ_CHECK(!ok && status == 3 && message == svc::text::kRelaySendFailed && untouched(buffer.get(), n));
        return 0;
    }
    if (reply.size() < relay::kHeaderSize) {
        FUZZ_CHECK(!ok && status == relay::kStatusReplyTooShort && untouched(buffer.get(), n));
        return 0;
    }
    const std::string code = reply.substr(relay::kReturnCodeOffset, relay::kReturnCodeWidth);
    // Only "00" means success; otherwise the message joins kRelayFailed, the code, kRelayFailedMsg
    // and the trimmed return message.
    if (code != "00") {
        FUZZ_CHECK(!ok && status == 0 && untouched(buffer.get(), n));
        FUZZ_CHECK(message == std::string(svc::text::kRelayFailed) + code + svc::text::kRelayFailedMsg +
                                  svc::trim(std::string_view(reply).substr(relay::kReturnMessageOffset,
                                                                           relay::kReturnMessageWidth)));
        return 0;
    }
    // There is no "<B>" marker here: everything after the header is the body.
    const std::string part = reply.substr(relay::kHeaderSize);
    if (static_cast<int64_t>(part.size()) > (out ? bytes : 0)) {
        FUZZ_CHECK(!ok && status == relay::kStatusReplyTooLong && untouched(buffer.get(), n));
        return 0;
    }
    FUZZ_CHECK(ok && status == 0 && message.empty() && length == static_cast<int32_t>(part.size()));
    FUZZ_CHECK(part.empty() || std::memcmp(buffer.get(), part.data(), part.size()) == 0);
    // part.size() cannot exceed n here, because a null buffer allows only an empty part, so n -
    // part.size() does not wrap.
    FUZZ_CHECK(untouched(buffer.get() + part.size(), n - part.size()));
    return 0;
}
