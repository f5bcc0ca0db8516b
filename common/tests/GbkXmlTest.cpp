// Text for the GBK XML files: escaping and the strict GBK conversion.
#include "GbkXml.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(GbkXml, AttributeEscaping) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain 123", "plain 123"},
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e'f"},
        {"tab\tlf\ncr\r", "tab&#9;lf&#10;cr&#13;"},
        {std::string("nul\0x", 5), "nul\xEF\xBF\xBDx"},
        {"bell\x07", "bell\xEF\xBF\xBD"},
        {"\xE7\xA8\x8E", "\xE7\xA8\x8E"},                         // 税
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                 // emoji kept for the encoder
        {"bad\xC3", "bad\xEF\xBF\xBD"},                           // cut sequence
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // U+FFFF
    };
    for (const Case& c : cases) {
        std::string out;
        gbkxml::appendEscaped(out, c.in.data(), c.in.size());
        EXPECT_EQ(out, c.out) << c.in;
    }
}

// Only what strict GBK holds is written as GBK bytes: "€" (0x80 in the GBK
// of Windows and glibc) and the tag characters (which glibc drops) become
// references like every character beyond GBK.
TEST(GbkXml, StrictGbkOrCharacterReference) {
    // One case a line: a literal split as "\xAC" "2" ends the escape before a
    // hex digit, and clang-format would put each part on a line of its own.
    // clang-format off
    struct Case {
        std::string in, out;
    } cases[] = {
        {"ascii &amp; 1", "ascii &amp; 1"},
        {"\xE7\xA8\x8E\xE7\xA5\xA8", "\xCB\xB0\xC6\xB1"}, // 税票
        {"\xE2\x82\xAC", "&#8364;"},                      // €
        {"1\xE2\x82\xAC"
         "2",
         "1&#8364;2"},
        {"\xF0\x9F\x98\x80", "&#128512;"}, // emoji
        {"\xF3\xA0\x80\x81"
         "a",
         "&#917505;a"}, // U+E0001 LANGUAGE TAG
        {"\xEF\xBB\xBF"
         "a",
         "&#65279;a"},                                       // U+FEFF kept as a character
        {"\xE2\x82\xAC\xE2\x82", "&#8364;&#65533;&#65533;"}, // malformed end
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string out;
        gbkxml::appendGbk(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
    std::string attr;
    gbkxml::appendAttribute(attr, "\xE2\x82\xAC&\"");
    EXPECT_EQ(attr, "&#8364;&amp;&quot;");
}

// The table: every code a lead byte 0x81-0xFE and a trail byte 0x40-0xFE
// other than 0x7F, no two characters on one code, GB 2312 and GBK's
// additions present, nothing beyond the Basic Multilingual Plane.
TEST(GbkXml, TableHoldsOnlyTwoByteCodes) {
    std::set<uint16_t> seen;
    for (char32_t c = 0x80; c < 0x10000; ++c) {
        const uint16_t code = gbkxml::gbkCode(c);
        if (!code)
            continue;
        const int lead = code >> 8, trail = code & 0xFF;
        ASSERT_TRUE(lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F)
            << std::hex << uint32_t(c) << " " << code;
        ASSERT_TRUE(seen.insert(code).second) << std::hex << uint32_t(c);
    }
    EXPECT_GT(seen.size(), 21000u);
    EXPECT_EQ(gbkxml::gbkCode(0x20AC), 0);      // €
    EXPECT_EQ(gbkxml::gbkCode(0x7A0E), 0xCBB0); // 税 (GB 2312)
    EXPECT_EQ(gbkxml::gbkCode(0x4E02), 0x8140); // 丂 (GBK's first addition)
    EXPECT_EQ(gbkxml::gbkCode(0x1F600), 0);
    EXPECT_EQ(gbkxml::gbkCode(0xE0001), 0);
}

} // namespace
