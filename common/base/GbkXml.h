#pragma once
// Text for the XML files the tools write in GBK: attribute escaping and the
// conversion from UTF-8.
//
// The conversion is strict GBK: GB 2312 and GBK's two-byte area, every
// character as one lead byte 0x81-0xFE and one trail byte. Characters
// outside it become character references ("&#8364;"), readable by any XML
// parser: among them "€", which the GBK of Windows (code page 936) and of
// glibc writes as the single byte 0x80 that strict GBK readers refuse, and
// the Unicode tag characters, which glibc's converter drops without a word.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gbkxml {

// Appends `utf8` to `out` escaped for a double-quoted attribute value:
// & < > " as entities, tab/LF/CR as character references, other characters
// that XML 1.0 cannot carry (other control characters, invalid UTF-8,
// U+FFFE/U+FFFF) as U+FFFD.
void appendEscaped(std::string& out, const char* utf8, size_t length);

// Appends the GBK form of UTF-8 `utf8` (text already escaped) to `out`;
// characters outside strict GBK as character references (a malformed
// sequence as U+FFFD's). Throws
// std::runtime_error when the system has no GBK converter.
void appendGbk(std::string& out, std::string_view utf8);

// Both: an attribute value's text as it goes into the file.
void appendAttribute(std::string& out, std::string_view utf8);

// The two GBK bytes of `c` (lead byte high), or 0 when strict GBK lacks it.
uint16_t gbkCode(char32_t c);

} // namespace gbkxml
