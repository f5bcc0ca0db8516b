/*
 * Checks Rules::parse and Rules::load, which turn bracketed sections into lookups: rules by
 * service and exact code, a fallback for *, upgrade data per app with a default, and users with
 * digests. A parse either yields rules or nothing plus an error that names the line. File
 * references are read relative to the directory given to parse.
 */
#include "Rules.h"

#include "ParseRules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

using backoffice::Action;
using backoffice::CallOutcome;
using backoffice::Rules;
using backoffice::testing::parseOk;

namespace {

TEST(RulesFile, ReadsRuleSectionsWithEveryKey)
{
    // Comments start with # or ;, a header may end in CRLF, values are trimmed, \x escapes give
    // raw bytes including NUL, and outcome fail maps to ServiceFail.
    const Rules rules = parseOk(
        "# comment\n"
        "; another comment\n"
        "[CONSOLE 1234567]\r\n"
        "code = 0001\n"
        "message =  refused \n"
        "body = a~|~b\\x00c~@~\n"
        "binary = \\xFF\\x00\n"
        "outcome = fail\n"
        "action = partial\n"
        "delay_ms = 25\n"
        "pad_to = 4096\n"
        "short_length = 3\n"
        "echo = no\n"
        "[ITAXCTRL *]\n"
        "echo = yes\n");
    const auto* r = rules.exact("CONSOLE", "1234567");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->returnCode, "0001");
    EXPECT_EQ(r->returnMessage, "refused");
    EXPECT_EQ(r->body, std::string("a~|~b\0c~@~", 10));
    EXPECT_EQ(r->binary, std::string("\xFF\0", 2));
    EXPECT_EQ(r->outcome, CallOutcome::ServiceFail);
    EXPECT_EQ(r->action, Action::Partial);
    EXPECT_EQ(r->delayMs, 25);
    EXPECT_EQ(r->padTo, 4096u);
    EXPECT_EQ(r->shortLength, 3u);
    // Lookup needs the exact code: 123456 does not find 1234567, and an exact section never serves
    // as the CONSOLE fallback.
    EXPECT_EQ(rules.exact("CONSOLE", "123456"), nullptr);
    EXPECT_EQ(rules.fallback("CONSOLE"), nullptr);
    ASSERT_NE(rules.fallback("ITAXCTRL"), nullptr);
    EXPECT_TRUE(rules.fallback("ITAXCTRL")->echo);
}

TEST(RulesFile, KeepsGbkBytesUnchanged)
{
    // Non-ASCII bytes pass through unchanged, and \s keeps a trailing space that trimming would
    // remove.
    const Rules rules = parseOk("[CONSOLE 1]\nmessage = \xB3\xC9\xB9\xA6\\s\n");
    EXPECT_EQ(rules.exact("CONSOLE", "1")->returnMessage, "\xB3\xC9\xB9\xA6 ");
}

TEST(RulesFile, UpgradeSectionsFallBackToTheDefault)
{
    const Rules rules = parseOk(
        "[upgrade]\nversion = 1.0\nrevision = 5\ninfo = default-info\n"
        "[upgrade TAXAPP]\nversion = 2.0\nrevision = 9\ninfo = app-info\n");
    ASSERT_NE(rules.upgrade("TAXAPP"), nullptr);
    EXPECT_EQ(rules.upgrade("TAXAPP")->version, "2.0");
    ASSERT_NE(rules.upgrade("OTHER"), nullptr);
    EXPECT_EQ(rules.upgrade("OTHER")->info, "default-info");
    // Without an [upgrade] section, an app with no section of its own finds nothing.
    EXPECT_EQ(parseOk("[upgrade X]\nversion = 1\n").upgrade("Y"), nullptr);
}

TEST(RulesFile, UserDigestIsStoredInUpperCase)
{
    // The digest is stored in uppercase, and body stays unset when the section has none.
    const Rules rules = parseOk("[user 0001]\nmd5 = e10adc3949ba59abbe56e057f20f883e\n");
    ASSERT_NE(rules.user("0001"), nullptr);
    EXPECT_EQ(rules.user("0001")->md5, "E10ADC3949BA59ABBE56E057F20F883E");
    EXPECT_FALSE(rules.user("0001")->body.has_value());
    EXPECT_EQ(rules.user("0002"), nullptr);
}

TEST(RulesFile, BodyFileIsReadNextToTheRules)
{
    // body_file and binary_file are read as raw bytes, CR LF included, from the directory passed
    // to parse; a missing file fails the whole parse.
    char dir[] = "/tmp/rules-test-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string data = std::string(dir) + "/reply.bin";
    {
        std::ofstream(data, std::ios::binary) << std::string("\x01\x02\r\n", 4);
    }
    std::string error;
    auto rules = Rules::parse("[CONSOLE 9]\nbody_file = reply.bin\nbinary_file = reply.bin\n", dir, error);
    ASSERT_TRUE(rules) << error;
    EXPECT_EQ(rules->exact("CONSOLE", "9")->body, std::string("\x01\x02\r\n", 4));
    EXPECT_EQ(rules->exact("CONSOLE", "9")->binary, std::string("\x01\x02\r\n", 4));
    auto missing = Rules::parse("[CONSOLE 9]\nbody_file = none.bin\n", dir, error);
    EXPECT_FALSE(missing);
    std::remove(data.c_str());
    ::rmdir(dir);
}

// A rules text that must fail, and the text the error must begin with.
struct BadRules {
    const char* text;
    const char* errorStart;
};

class RulesFileErrors : public ::testing::TestWithParam<BadRules> {};

TEST_P(RulesFileErrors, NameTheLine)
{
    std::string error;
    EXPECT_FALSE(Rules::parse(GetParam().text, ".", error));
    // rfind from position 0 tests only whether the error begins with the expected text.
    EXPECT_EQ(error.rfind(GetParam().errorStart, 0), 0u) << error;
}

// Errors carry the 1-based line of the fault, while a user section without md5 is reported by its
// section name instead of a line.
INSTANTIATE_TEST_SUITE_P(Cases, RulesFileErrors,
                         ::testing::Values(BadRules{"code = 1\n", "line 1: key outside"},
                                           BadRules{"[CONSOLE 1\n", "line 1: section header"},
                                           BadRules{"[CONSOLE]\n", "line 1: section must be"},
                                           BadRules{"[CONSOLE 1 2]\n", "line 1: section must be"},
                                           BadRules{"[CONSOLE 1]\n[CONSOLE 1]\n", "line 2: duplicate"},
                                           BadRules{"[CONSOLE 1]\ncolour = red\n", "line 2: unknown key"},
                                           BadRules{"[CONSOLE 1]\nbody\n", "line 2: expected key"},
                                           BadRules{"[CONSOLE 1]\nbody = \\q\n", "line 2: bad escape"},
                                           BadRules{"[CONSOLE 1]\nbody = \\x4\n", "line 2: bad escape"},
                                           BadRules{"[CONSOLE 1]\nbody = tail\\\n", "line 2: bad escape"},
                                           BadRules{"[CONSOLE 1]\naction = explode\n", "line 2: unknown action"},
                                           BadRules{"[CONSOLE 1]\noutcome = maybe\n", "line 2: outcome"},
                                           BadRules{"[CONSOLE 1]\ndelay_ms = -5\n", "line 2: delay_ms"},
                                           BadRules{"[CONSOLE 1]\npad_to = 99999999999\n", "line 2: pad_to"},
                                           BadRules{"[CONSOLE 1]\necho = perhaps\n", "line 2: echo"},
                                           BadRules{"[user]\n", "line 1: [user] needs"},
                                           BadRules{"[user 1]\nmd5 = 1234\n", "line 2: md5"},
                                           BadRules{"[user 1]\nbody = x\n", "section [user 1] has no md5"},
                                           BadRules{"[upgrade]\ncolour = red\n", "line 2: unknown key"}));

}  // namespace

namespace {

TEST(RulesFile, ShippedSampleLoads)
{
    std::string error;
    // Loads the file named by SAMPLE_RULES and checks a few of its sections, one with a binary
    // part.
    const auto rules = Rules::load(SAMPLE_RULES, error);
    ASSERT_TRUE(rules) << error;
    ASSERT_NE(rules->upgrade("ANY"), nullptr);
    EXPECT_EQ(rules->upgrade("ANY")->version, "2.1.0");
    ASSERT_NE(rules->user("0001"), nullptr);
    ASSERT_NE(rules->exact("CONSOLE", "2000003"), nullptr);
    EXPECT_TRUE(rules->exact("CONSOLE", "2000003")->binary.has_value());
    EXPECT_NE(rules->fallback("ITAXCTRL"), nullptr);
}

}  // namespace
