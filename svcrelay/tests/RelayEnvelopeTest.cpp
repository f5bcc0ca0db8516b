/*
 * Checks that buildRelayEnvelopeAt writes a fixed-width header and then the body unchanged. Each
 * header field is padded with spaces or cut to its width. A table of cases drives one loop. Every
 * case builds an envelope from the same fixed time and checks each field at its own offset.
 */
#include "Relay.h"
#include "SvcCommon.h"

#include <gtest/gtest.h>

namespace {

using namespace quorin::svcrelay;

TEST(RelayEnvelope, FieldsFollowTheHeaderLayout)
{
    // tm_year counts from 1900 and tm_mon counts from zero, so these values give the 14-digit
    // timestamp that is expected at offset 43.
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 31;
    when.tm_hour = 23;
    when.tm_min = 59;
    when.tm_sec = 58;
    // These are 30 and 40 bytes, longer than the 25- and 32-byte fields, so they show that long
    // values are cut and not shifted.
    const std::string longB(30, 'b'), longC(40, 'c');
    struct Case {
        const char *name, *trans, *a, *b, *c, *body, *host;
        std::string tf, af, bf, cf, ip;
    } cases[] = {
        {"exact widths", "1234", "ABCDEF", "0123456789012345678901234", "c", "body", "127.0.0.1",
         "1234", "ABCDEF", "0123456789012345678901234", "c" + std::string(31, ' '),
         "127.0.0.1      "},
        {"transaction code of 6 keeps 4", "123456", "A", "B", "C", "", "10.1.2.3", "1234", "A     ",
         "B" + std::string(24, ' '), "C" + std::string(31, ' '), "10.1.2.3       "},
        {"null and empty fields give spaces", nullptr, nullptr, "", nullptr, nullptr,
         "no-such-host.invalid", "    ", "      ", std::string(25, ' '), std::string(32, ' '),
         std::string(15, ' ')},
        {"long fields are cut", "12", "ABCDEFGH", longB.c_str(), longC.c_str(), "x", "127.0.0.1",
         "12  ", "ABCDEF", std::string(25, 'b'), std::string(32, 'c'), "127.0.0.1      "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null body counts as empty, so the expected size is just kHeaderSize.
        const std::string body = c.body ? c.body : "";
        const std::string e = buildRelayEnvelopeAt(c.trans, c.a, c.b, c.c, c.body,
                                                   quorin::svc::localIPOf(c.host), when);
        // The field widths sum to 128 (104 + 24). The body check at kHeaderSize only lines up when
        // the header ends exactly there.
        ASSERT_EQ(e.size(), kHeaderSize + body.size());
        EXPECT_EQ(e.substr(0, 4), c.tf);
        EXPECT_EQ(e.substr(4, 2), "  ");
        EXPECT_EQ(e.substr(6, 6), c.af);
        EXPECT_EQ(e.substr(12, 25), c.bf);
        EXPECT_EQ(e.substr(37, 6), std::string(6, ' '));
        EXPECT_EQ(e.substr(43, 14), "20261231235958");
        EXPECT_EQ(e.substr(57, 32), c.cf);
        // The case with the .invalid host expects this field to be all spaces.
        EXPECT_EQ(e.substr(89, 15), c.ip);
        EXPECT_EQ(e.substr(104, 24), std::string(24, ' '));
        EXPECT_EQ(e.substr(kHeaderSize), body);
    }
}

}  // namespace
