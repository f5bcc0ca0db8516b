/*
 * Exercises handleCall, which turns one raw request for a service into an outcome and a reply
 * payload, under the rules in kRules or under empty Rules. A CONSOLE reply copies the request's
 * 256-byte header, writes the body length, a four-byte code and a 100-byte message into it, and
 * appends the body. An ITAXCTRL reply uses a 128-byte header with a two-byte code at offset 4.
 */
#include "Handler.h"

#include "ParseRules.h"
#include "testkit/BackofficeProcess.h"
#include "wire/WireFrame.h"

#include <gtest/gtest.h>

using backoffice::Action;
using backoffice::handleCall;
using backoffice::Rules;
using backoffice::testing::parseOk;
using backoffice::testkit::consoleRequest;
using backoffice::testkit::itaxctrlRequest;

namespace {

// Reads the four-byte return code at offset 86 of a CONSOLE reply; substr throws if the reply is
// shorter than 86 bytes.
std::string code(const std::string& reply)
{
    return reply.substr(86, 4);
}

std::string message(const std::string& reply)
{
    // For a message field of only spaces, find_last_not_of gives npos, npos + 1 wraps to 0, and
    // the whole field is erased to an empty string.
    std::string m = reply.substr(142, 100);
    m.erase(m.find_last_not_of(' ') + 1);
    return m;
}

// Both users share one uppercase digest, and only 0002 has its own body; the ITAXCTRL section is
// keyed by the two-character code 01.
const char* const kRules =
    "[upgrade]\nversion = 1.5\nrevision = 3\ninfo = default~@~\n"
    "[upgrade TAX]\nversion = 2.0\nrevision = 8\ninfo = tax-info~|~x~@~\n"
    "[user 0001]\nmd5 = E10ADC3949BA59ABBE56E057F20F883E\n"
    "[user 0002]\nmd5 = E10ADC3949BA59ABBE56E057F20F883E\nbody = custom~@~\n"
    "[CONSOLE 1300106]\ncode = 0005\nmessage = overridden\n"
    "[CONSOLE 55]\nbody = fifty-five\n"
    "[CONSOLE *]\ncode = 0404\nmessage = fallback\n"
    "[ITAXCTRL 01]\ncode = 00\nbody = relay\n";

TEST(Handler, UnknownServiceIsNoEntry)
{
    // An unknown service gets no payload at all, only the no-entry outcome.
    const auto r = handleCall(parseOk(kRules), "OTHER", consoleRequest("55", ""));
    EXPECT_EQ(r.outcome, qws::kOutcomeNoEntry);
    EXPECT_TRUE(r.payload.empty());
}

TEST(Handler, ReplyKeepsTheRequestHeaderAndFillsTheOutcome)
{
    const std::string request = consoleRequest("55", "abc");
    const auto r = handleCall(parseOk(kRules), "CONSOLE", request);
    EXPECT_EQ(r.outcome, qws::kOutcomeOk);
    // 256 header bytes plus the 10 bytes of the 55 rule's body; the request body "abc" is not part
    // of the reply.
    ASSERT_EQ(r.payload.size(), 256u + 10u);
    EXPECT_EQ(r.payload.substr(0, 67), request.substr(0, 67));
    // The body length is decimal text padded with spaces on the right: 10 becomes "10" and eight
    // spaces.
    EXPECT_EQ(r.payload.substr(67, 10), "10        ");
    EXPECT_EQ(r.payload.substr(77, 9), request.substr(77, 9));
    EXPECT_EQ(code(r.payload), "0000");
    EXPECT_EQ(r.payload.substr(90, 52), request.substr(90, 52));
    EXPECT_EQ(r.payload.substr(242), std::string(14, ' ') + "fifty-five");
}

TEST(Handler, WildcardAnswersUnknownCodes)
{
    const auto r = handleCall(parseOk(kRules), "CONSOLE", consoleRequest("77", ""));
    EXPECT_EQ(code(r.payload), "0404");
    EXPECT_EQ(message(r.payload), "fallback");
}

TEST(Handler, WithoutRulesUnknownCodesGetTheFailureCode)
{
    // Without rules the outcome is still OK; the failure shows only as code 9999 and a message
    // naming the code.
    const auto r = handleCall(Rules(), "CONSOLE", consoleRequest("77", ""));
    EXPECT_EQ(r.outcome, qws::kOutcomeOk);
    EXPECT_EQ(code(r.payload), "9999");
    EXPECT_EQ(message(r.payload), "unknown transaction 77");
}

TEST(Handler, RequestShorterThanTheHeader)
{
    // A 100-byte request cannot hold the 256-byte header, so the reply is a bare 256-byte header.
    const auto r = handleCall(Rules(), "CONSOLE", consoleRequest("55", "").substr(0, 100));
    ASSERT_EQ(r.payload.size(), 256u);
    EXPECT_EQ(code(r.payload), "9999");
    EXPECT_EQ(message(r.payload), "request shorter than its header");
    const auto empty = handleCall(Rules(), "ITAXCTRL", "");
    ASSERT_EQ(empty.payload.size(), 128u);
    EXPECT_EQ(empty.payload.substr(4, 2), "99");
}

TEST(Handler, RelayHeaderLayout)
{
    const auto r = handleCall(parseOk(kRules), "ITAXCTRL", itaxctrlRequest("0100", "x"));
    // TransCode is 4 bytes: "0100" does not match "01".
    EXPECT_EQ(r.payload.substr(4, 2), "99");
    // With 01 the rule matches: code 00 goes to offset 4, bytes 57 to 103 are spaces, and the
    // 5-byte body follows the header.
    const auto ok = handleCall(parseOk(kRules), "ITAXCTRL", itaxctrlRequest("01", "x"));
    ASSERT_EQ(ok.payload.size(), 128u + 5u);
    EXPECT_EQ(ok.payload.substr(4, 2), "00");
    EXPECT_EQ(ok.payload.substr(57, 47), std::string(47, ' '));
    EXPECT_EQ(ok.payload.substr(128), "relay");
}

struct BuiltIn {
    const char* name;
    const char* transCode;
    const char* body;
    const char* code;
    const char* replyBody;
};

class BuiltInAnswers : public ::testing::TestWithParam<BuiltIn> {};

TEST_P(BuiltInAnswers, Answer)
{
    const auto& p = GetParam();
    const auto r = handleCall(parseOk(kRules), "CONSOLE", consoleRequest(p.transCode, p.body));
    EXPECT_EQ(r.outcome, qws::kOutcomeOk);
    EXPECT_EQ(code(r.payload), p.code);
    EXPECT_EQ(r.payload.substr(256), p.replyBody);
}

// A version request needs MAXVER first and returns version and revision for the app, trimmed, or
// else for the default section. A user request compares the digest in any case and answers with
// the section's body or the user code; a wrong digest or unknown user gives 1001, a missing field
// 1000.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuiltInAnswers,
    ::testing::Values(
        BuiltIn{"VersionOfAnApp", "1300101", "MAXVER~|~TAX~|~1.0~@~", "0000", "2.0~|~8~@~"},
        BuiltIn{"VersionTrimsTheAppCode", "1300101", "MAXVER~|~ TAX ~|~1.0~@~", "0000", "2.0~|~8~@~"},
        BuiltIn{"VersionDefault", "1300101", "MAXVER~|~OTHER~|~1.0~@~", "0000", "1.5~|~3~@~"},
        BuiltIn{"VersionWithoutMaxver", "1300101", "VER~|~TAX~|~1.0~@~", "1000", ""},
        BuiltIn{"VersionEmptyBody", "1300101", "", "1000", ""},
        BuiltIn{"RulesOverrideBuiltIns", "1300106", "TAX~|~1.0~|~0~@~", "0005", ""},
        BuiltIn{"UserWithDefaultBody", "1300001", "0001~|~E10ADC3949BA59ABBE56E057F20F883E~|~1~|~~@~", "0000",
                "0001~@~"},
        BuiltIn{"UserDigestInLowerCase", "1300001", "0002~|~e10adc3949ba59abbe56e057f20f883e~|~1~|~x~@~", "0000",
                "custom~@~"},
        BuiltIn{"UserWrongDigest", "1300001", "0001~|~E10ADC3949BA59ABBE56E057F20F883F~|~1~|~~@~", "1001", ""},
        BuiltIn{"UserUnknown", "1300001", "0009~|~E10ADC3949BA59ABBE56E057F20F883E~|~1~|~~@~", "1001", ""},
        BuiltIn{"UserDigestMissing", "1300001", "0001~@~", "1000", ""}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(Handler, UpgradeInformationWithoutConfiguration)
{
    // No upgrade section at all gives 1002; an info-only section returns that info as the body.
    const auto r = handleCall(Rules(), "CONSOLE", consoleRequest("1300106", "TAX~|~1.0~|~0~@~"));
    EXPECT_EQ(code(r.payload), "1002");
    const auto info =
        handleCall(parseOk("[upgrade TAX]\ninfo = i~@~\n"), "CONSOLE", consoleRequest("1300106", "TAX~|~1.0~|~0~@~"));
    EXPECT_EQ(info.payload.substr(256), "i~@~");
}

TEST(Handler, RuleControlsReachTheResponse)
{
    const Rules rules = parseOk(
        "[CONSOLE P]\npad_to = 1000\naction = short\nshort_length = 4\ndelay_ms = 7\n"
        "[CONSOLE E]\noutcome = error\nbody = hidden\n"
        "[CONSOLE B]\nbody = t\nbinary = \\x00<B>\n"
        "[CONSOLE X]\necho = yes\nbinary = z\n");
    const auto p = handleCall(rules, "CONSOLE", consoleRequest("P", ""));
    // pad_to fixes the body at 1000 bytes after the header, and that body begins with ABC.
    EXPECT_EQ(p.payload.size(), 256u + 1000u);
    EXPECT_EQ(p.payload.substr(256, 3), "ABC");
    // Action, short length and delay come back in the result next to the payload.
    EXPECT_EQ(p.action, Action::Short);
    EXPECT_EQ(p.shortLength, 4u);
    EXPECT_EQ(p.delayMs, 7);
    const auto e = handleCall(rules, "CONSOLE", consoleRequest("E", ""));
    // An error outcome drops the payload even though the section sets a body.
    EXPECT_EQ(e.outcome, qws::kOutcomeServiceError);
    EXPECT_TRUE(e.payload.empty());
    const auto b = handleCall(rules, "CONSOLE", consoleRequest("B", ""));
    // The binary part follows a <B> marker: t, then <B>, then the NUL and <B> of the binary value.
    EXPECT_EQ(b.payload.substr(256), std::string("t<B>\0<B>", 8));
    const auto x = handleCall(rules, "CONSOLE", consoleRequest("X", "hello"));
    EXPECT_EQ(x.payload.substr(256), "hello<B>z");
}

TEST(Handler, FirstRecordFields)
{
    using backoffice::firstRecordFields;
    // Only the first record, up to ~@~, is split on ~|~; empty fields are kept, and a lone ~@~
    // gives one empty field.
    EXPECT_EQ(firstRecordFields("a~|~b~@~c~|~d~@~"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(firstRecordFields("a~|~~|~b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(firstRecordFields(""), std::vector<std::string>{});
    EXPECT_EQ(firstRecordFields("~@~"), std::vector<std::string>{""});
}

}  // namespace
