/*
 * Checks how requests are wrapped. buildEnvelopeAt writes fixed-width header fields at fixed
 * offsets and then appends the body unchanged. BuildEnvelope gets the client address from this
 * host. Each case passes a transaction code, region, caller name, body and a looked-up address,
 * then compares every field slice. At fixes the time, so the date and time slices stay the same in
 * every case.
 */
#include "Envelope.h"
#include "ServiceTestSupport.h"
#include "SvcCommon.h"

#include <gtest/gtest.h>

namespace {

using namespace quorin::svcgate;
using quorin::testing::gbk;

// tm_year counts from 1900 and tm_mon from 0, and every field not set stays zero. The envelope
// formats the result as YYYYMMDD and HHMMSS.
std::tm At(int year, int mon, int day, int h, int m, int s)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    return tm;
}

// The expected fields are region (6 bytes), clientIP (15), caller (32), bodyLength (10) and trans
// (8), each left-aligned and padded with spaces.
struct EnvelopeCase {
    const char* name;
    const char* transCode;
    const char* regionCode;
    const char* callerName;
    std::string body;
    const char* host;  // looked up for ClientIP
    // expected fields
    std::string region, clientIP, caller, bodyLength, trans;
};

// A region of exactly 6 bytes passes unchanged; any other length, or an empty or null one, becomes
// "330000". The caller is cut to 32 bytes, null becomes "svc_gate" and empty stays blank. The
// transaction code is padded or cut to 8 bytes. The body length is a byte count, so ten for five
// two-byte characters. An address that did not resolve leaves 15 spaces.
TEST(Envelope, FieldsFollowTheHeaderLayout)
{
    const std::string big(12345, 'x');
    const std::string forty(40, 'c');
    const std::string chinese = gbk("纳税人名称");  // 5 characters, 10 bytes
    const EnvelopeCase cases[] = {
        {"region 6 kept", "1000", "AB12CD", "caller", "body", "127.0.0.1", "AB12CD",
         "127.0.0.1      ", "caller" + std::string(26, ' '), "4         ", "1000    "},
        {"region 5", "1000", "33010", "c", "", "127.0.0.1", "330000", "127.0.0.1      ",
         "c" + std::string(31, ' '), "0         ", "1000    "},
        {"region 7", "1000", "3301001", "c", "", "127.0.0.1", "330000", "127.0.0.1      ",
         "c" + std::string(31, ' '), "0         ", "1000    "},
        {"region empty, trans 7", "1300001", "", "c", "", "127.0.0.1", "330000", "127.0.0.1      ",
         "c" + std::string(31, ' '), "0         ", "1300001 "},
        {"region null, trans 10", "1234567890", nullptr, "c", "", "127.0.0.1", "330000",
         "127.0.0.1      ", "c" + std::string(31, ' '), "0         ", "12345678"},
        {"caller 40 bytes", "T", "330100", forty.c_str(), "", "10.20.30.40", "330100",
         "10.20.30.40    ", std::string(32, 'c'), "0         ", "T       "},
        {"caller null", "T", "330100", nullptr, "", "127.0.0.1", "330100", "127.0.0.1      ",
         "svc_gate" + std::string(24, ' '), "0         ", "T       "},
        {"caller empty", "T", "330100", "", "", "127.0.0.1", "330100", "127.0.0.1      ",
         std::string(32, ' '), "0         ", "T       "},
        {"body 12345 bytes", "T", "330100", "c", big, "127.0.0.1", "330100", "127.0.0.1      ",
         "c" + std::string(31, ' '), "12345     ", "T       "},
        {"GBK body counted in bytes", "T", "330100", "c", chinese, "127.0.0.1", "330100",
         "127.0.0.1      ", "c" + std::string(31, ' '), "10        ", "T       "},
        {"host not found", "T", "330100", "c", "", "no-such-host.invalid", "330100",
         std::string(15, ' '), "c" + std::string(31, ' '), "0         ", "T       "},
        {"trans null", nullptr, "330100", "c", "", "127.0.0.1", "330100", "127.0.0.1      ",
         "c" + std::string(31, ' '), "0         ", std::string(8, ' ')},
    };
    const std::tm when = At(2026, 1, 2, 15, 4, 5);
    for (const EnvelopeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ip = quorin::svc::localIPOf(c.host);
        const std::string e =
            buildEnvelopeAt(c.transCode, c.regionCode, c.callerName, c.body.c_str(), ip, when);
        // The layout is region at 0, address at 6, caller at 21, date at 53 and time at 61. Body
        // length is at 67, a '0' at 77 and trans at 78, then twelve zeros at 86. Spaces run from
        // 98 to 256, and the body follows at kHeaderSize.
        ASSERT_EQ(e.size(), kHeaderSize + c.body.size());
        EXPECT_EQ(e.substr(0, 6), c.region);
        EXPECT_EQ(e.substr(6, 15), c.clientIP);
        EXPECT_EQ(e.substr(21, 32), c.caller);
        EXPECT_EQ(e.substr(53, 8), "20260102");
        EXPECT_EQ(e.substr(61, 6), "150405");
        EXPECT_EQ(e.substr(67, 10), c.bodyLength);
        EXPECT_EQ(e.substr(77, 1), "0");
        EXPECT_EQ(e.substr(78, 8), c.trans);
        EXPECT_EQ(e.substr(86, 12), "000000000000");
        EXPECT_EQ(e.substr(98, 158), std::string(158, ' '));
        EXPECT_EQ(e.substr(kHeaderSize), c.body);
    }
}

// BuildEnvelope takes the address from LocalIP, so this slice equals LocalIP padded or cut to 15
// bytes.
TEST(Envelope, UsesThisHostsAddress)
{
    const std::string e = BuildEnvelope("T", "330100", "c", "");
    EXPECT_EQ(e.substr(6, 15), quorin::svc::FixWidth(quorin::svc::LocalIP(), 15));
}

}  // namespace
