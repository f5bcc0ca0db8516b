/*
 * Turns UTF-8 text into GBK-encoded XML attribute text in two passes. appendEscaped replaces
 * markup characters and bytes XML cannot carry. appendGbk then maps each character through a table
 * of two-byte GBK codes, and writes a character reference for anything the table lacks. The table
 * is built once, on first use, by asking the system's iconv to encode every BMP character; only
 * codes that decode back to the same character are kept. validSequence decides for both passes
 * where a valid UTF-8 character ends.
 */
#include "GbkXml.h"

#include <array>
#include <charconv>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace gbkxml {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

// Length of a well-formed UTF-8 sequence at p that XML may carry, or 0.
size_t validSequence(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = p[0];
    auto cont = [&](size_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
    // Leads 0xC0 and 0xC1 could only start overlong forms, so two-byte sequences start at 0xC2;
    // e.g. C3 A9 gives 2.
    if (c >= 0xC2 && c <= 0xDF)
        return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        if (c == 0xE0 && p[1] < 0xA0)
            return 0; // overlong
        if (c == 0xED && p[1] > 0x9F)
            return 0; // surrogate
        if (c == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF))
            return 0; // U+FFFE, U+FFFF
        return 3;
    }
    // F0 below 90 would be overlong and F4 from 90 up exceeds U+10FFFF.
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        if (c == 0xF0 && p[1] < 0x90)
            return 0;
        if (c == 0xF4 && p[1] > 0x8F)
            return 0;
        return 4;
    }
    // Bare continuation bytes 0x80-0xBF, 0xC0, 0xC1 and 0xF5-0xFF all end here.
    return 0;
}

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using Iconv = std::unique_ptr<void, IconvCloser>;

Iconv openIconv(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("GBK encoding is not available");
    return Iconv(cd);
}

// Converts `in` with `cd` from its initial state; the bytes produced, or
// nothing when the converter refuses.
std::string convert(void* cd, const char* in, size_t length) {
    // Null input resets the converter's shift state, so one character's conversion cannot affect
    // the next.
    iconv(static_cast<iconv_t>(cd), nullptr, nullptr, nullptr, nullptr);
    char out[16];
    char* ip = const_cast<char*>(in);
    char* op = out;
    size_t il = length, ol = sizeof out;
    // A partial conversion (input left over) counts as a refusal, like an error, so the caller
    // gets either the whole output or nothing.
    if (iconv(static_cast<iconv_t>(cd), &ip, &il, &op, &ol) == size_t(-1) || il != 0)
        return {};
    return std::string(out, size_t(op - out));
}

// Strict GBK of the Basic Multilingual Plane (GBK has nothing beyond it):
// what the system's converter writes as one valid two-byte code that it
// reads back as the same character.
using Table = std::array<uint16_t, 0x10000>;

const Table& table() {
    static std::unique_ptr<Table> built;
    static std::once_flag once;
    // If openIconv throws, the exception leaves call_once without marking it done, so a later call
    // tries again.
    std::call_once(once, [] {
        auto t = std::make_unique<Table>();
        t->fill(0);
        Iconv encode = openIconv("GBK", "UTF-32LE");
        Iconv decode = openIconv("UTF-32LE", "GBK");
        // Starts at 0x80 because appendGbk copies ASCII without a lookup; surrogates are not
        // characters and are skipped.
        for (char32_t c = 0x80; c < 0x10000; ++c) {
            if (c >= 0xD800 && c < 0xE000)
                continue;
            // UTF-32LE of c, low byte first: U+4E2D gives 2D 4E 00 00.
            const unsigned char in[4] = {uint8_t(c), uint8_t(c >> 8), 0, 0};
            const std::string gbk = convert(encode.get(), reinterpret_cast<const char*>(in), 4);
            if (gbk.size() != 2)
                continue;
            const auto lead = uint8_t(gbk[0]), trail = uint8_t(gbk[1]);
            if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail > 0xFE || trail == 0x7F)
                continue;
            // The round trip rejects codes that decode to another character, so each stored code
            // reads back as c.
            if (convert(decode.get(), gbk.data(), 2) != std::string(reinterpret_cast<const char*>(in), 4))
                continue;
            (*t)[c] = uint16_t(lead << 8 | trail);
        }
        built = std::move(t);
    });
    if (!built)
        throw std::runtime_error("GBK encoding is not available");
    return *built;
}

} // namespace

void appendEscaped(std::string& out, const char* utf8, size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    const auto* end = p + length;
    const auto* run = p;
    auto flush = [&](const unsigned char* upTo) {
        if (upTo > run)
            out.append(reinterpret_cast<const char*>(run), size_t(upTo - run));
    };
    while (p < end) {
        const unsigned char c = *p;
        // Printable ASCII other than the four markup characters joins the current run, which flush
        // copies in one append.
        if (c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' && c != '"') {
            ++p;
            continue;
        }
        // A valid sequence is kept as is; for a broken one only its first byte is replaced. E.g.
        // E4 B8 'A': E4 fails (the third byte is no continuation), B8 then fails alone, giving two
        // U+FFFD before 'A'.
        if (c >= 0x80) {
            const size_t n = validSequence(p, end);
            if (n) {
                p += n;
                continue;
            }
        }
        flush(p);
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        // Literal tab, LF and CR in an attribute value are normalized to spaces by XML parsers, so
        // references keep them.
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += kReplacement;
            break; // other control bytes, broken UTF-8
        }
        ++p;
        // The next run starts after the replaced byte.
        run = p;
    }
    flush(p);
}

void appendGbk(std::string& out, std::string_view utf8) {
    const Table& codes = table();
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            const auto* run = p;
            while (p < end && *p < 0x80)
                ++p;
            out.append(reinterpret_cast<const char*>(run), size_t(p - run));
            continue;
        }
        // Malformed input (never the escaped text) becomes U+FFFD.
        const size_t n = validSequence(p, end);
        // n == 0 (malformed) keeps U+FFFD.
        char32_t cp = 0xFFFD;
        if (n == 2)
            cp = char32_t(c & 0x1F) << 6 | (p[1] & 0x3F);
        else if (n == 3)
            cp = char32_t(c & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
        else if (n == 4)
            cp = char32_t(c & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
        // After a malformed byte only one byte is skipped, so the next one is tried on its own.
        p += n ? n : 1;
        // A code point above the BMP, or one whose table entry is 0, becomes a decimal reference:
        // U+20AC gives "&#8364;".
        const uint16_t code = cp < 0x10000 ? codes[cp] : 0;
        if (code) {
            out += char(code >> 8);
            out += char(code & 0xFF);
        } else {
            char ref[16] = "&#";
            // The largest code point, 1114111, has seven digits, well within the buffer, which
            // keeps a byte for ';'.
            char* e = std::to_chars(ref + 2, ref + sizeof ref - 1, uint32_t(cp)).ptr;
            *e++ = ';';
            out.append(ref, size_t(e - ref));
        }
    }
}

void appendAttribute(std::string& out, std::string_view utf8) {
    std::string escaped;
    appendEscaped(escaped, utf8.data(), utf8.size());
    // The escaping pass runs first: its entities and references are ASCII and pass through
    // appendGbk unchanged.
    appendGbk(out, escaped);
}

// Uses the same table, so the first call builds it.
uint16_t gbkCode(char32_t c) { return c < 0x10000 ? table()[c] : 0; }

} // namespace gbkxml
