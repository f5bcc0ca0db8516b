/*
 * Shared helpers for the service libraries, each standing alone. They cover the library's own
 * folder, fixed-width header fields, IPv4 lookup of the host name, trimming, GBK-aware cuts for
 * caller message buffers, the INI address source and local time. writeMessage and
 * writeLocalFailure are the only writers into caller buffers; they cut through gbkCutLength and
 * always add a terminator. writeLocalFailure avoids the heap so it can report memory failures.
 * readAddressSource reads at most 1 MiB and returns the first matching key in the matching
 * section.
 */
#include "SvcCommon.h"

#include "ascii/AsciiCase.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <limits.h>
#include <netdb.h>
#include <unistd.h>
#include <vector>

namespace quorin::svc {
namespace {

// The address source is a small text file; anything larger is not one.
constexpr std::streamsize kAddressSourceMax = 1 << 20;

}  // namespace

std::string moduleDirFromFile(std::string_view fileName)
{
    std::string name(fileName);
    // A relative name is made absolute against the working folder. If that fails it stays
    // relative.
    if (!name.empty() && name.front() != '/') {
        std::error_code ec;
        std::filesystem::path abs = std::filesystem::absolute(name, ec);
        if (!ec)
            name = abs.string();
    }
    size_t slash = name.rfind('/');
    // "/opt/lib/libsvc_gate.so" gives "/opt/lib/". An empty name gives "/".
    std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    // "/x//f" first yields "/x//", which this step shortens to "/x/".
    if (dir.size() >= 2 && dir[dir.size() - 2] == '/')
        dir.pop_back();
    return dir;
}

std::string ModuleDir()
{
    Dl_info info{};
    // dladdr on a function of this code gives the path of the shared library holding it, not the
    // host program.
    if (::dladdr(reinterpret_cast<void*>(&moduleDirFromFile), &info) == 0 || !info.dli_fname)
        return moduleDirFromFile("");
    return moduleDirFromFile(info.dli_fname);
}

std::string FixWidth(std::string_view text, size_t width)
{
    // Width 3: "abcd" gives "abc" and "a" gives "a  ".
    std::string out(text.substr(0, width));
    out.resize(width, ' ');
    return out;
}

std::string FixWidth(const char* text, size_t width)
{
    return FixWidth(text ? std::string_view(text) : std::string_view(), width);
}

std::string localIPOf(const char* hostName)
{
    if (!hostName || !*hostName)
        return {};
    hostent entry{};
    hostent* result = nullptr;
    int herr = 0;
    std::vector<char> work(1024);
    for (;;) {
        int rc = ::gethostbyname_r(hostName, &entry, work.data(), work.size(), &result, &herr);
        // The work buffer doubles on ERANGE while under 1 MiB. Past that, the ERANGE ends the
        // lookup empty.
        if (rc == ERANGE && work.size() < (1u << 20)) {
            work.resize(work.size() * 2);
            continue;
        }
        if (rc != 0 || !result)
            return {};
        break;
    }
    if (result->h_addrtype != AF_INET || !result->h_addr_list || !result->h_addr_list[0])
        return {};
    const char* last = nullptr;
    // Walks to the final entry, so a host with several addresses reports the last one.
    for (char** a = result->h_addr_list; *a; ++a)
        last = *a;
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, last, text, sizeof text))
        return {};
    return text;
}

std::string LocalIP()
{
    char name[HOST_NAME_MAX + 1] = {};
    // Passing one byte less keeps the final zero, so the name stays terminated even when cut.
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return localIPOf(name);
}

std::string trim(std::string_view text)
{
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20)
        --e;
    return std::string(text.substr(b, e - b));
}

size_t gbkCutLength(std::string_view text, size_t maxBytes)
{
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // A lead byte in 0x81..0xFE with a following byte counts as a two-byte character. A lead
        // byte at the very end counts alone.
        size_t step = (c >= 0x81 && c <= 0xFE && i + 1 < text.size()) ? 2 : 1;
        // Bytes "a", 0xB0, 0xA1 with maxBytes 2 give 1, because the pair would end past the limit.
        if (i + step > maxBytes)
            break;
        i += step;
    }
    return i;
}

int64_t bufferBytes(int32_t capacity)
{
    // Capacity 49 gives 100 bytes. The cast to int64 keeps INT32_MAX + 1 from overflowing.
    return capacity < 0 ? 0 : 2 * (static_cast<int64_t>(capacity) + 1);
}

void writeMessage(char* buffer, std::string_view text, size_t limit)
{
    if (!buffer)
        return;
    size_t n = gbkCutLength(text, limit);
    if (n > 0)
        std::memcpy(buffer, text.data(), n);
    // The terminator goes after the cut text, so the buffer needs limit + 1 bytes.
    buffer[n] = '\0';
}

std::string localFailureText(const char* head)
{
    return std::string(head) + std::to_string(kStatusLocalFailure);
}

void writeLocalFailure(char* buffer, const char* head) noexcept
{
    char text[kMessageMax + 1] = {};
    const int n =
        std::snprintf(text, sizeof text, "%s%d", head, static_cast<int>(kStatusLocalFailure));
    // A negative snprintf result writes an empty text. A longer one is capped at kMessageMax.
    writeMessage(buffer, std::string_view(text, n < 0 ? 0 : std::min<size_t>(n, kMessageMax)));
}

std::optional<std::string> readAddressSource(const char* file, std::string_view section,
                                             std::string_view key)
{
    if (!file || !*file)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text(static_cast<size_t>(kAddressSourceMax) + 1, '\0');
    // Reading one byte past the maximum is how a file that is too large is detected.
    in.read(text.data(), kAddressSourceMax + 1);
    if (in.bad() || in.gcount() > kAddressSourceMax)
        return std::nullopt;
    text.resize(static_cast<size_t>(in.gcount()));

    bool inSection = false;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t eol = rest.find('\n');
        std::string line = trim(rest.substr(0, eol));
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // Names match without ASCII case. A '[' line without ']' ends the current section
            // instead of opening one.
            inSection =
                close != std::string::npos &&
                ascii::equalNoCase(trim(std::string_view(line).substr(1, close - 1)), section);
            continue;
        }
        if (!inSection)
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos ||
            !ascii::equalNoCase(trim(std::string_view(line).substr(0, eq)), key))
            continue;
        std::string_view raw = std::string_view(line).substr(eq + 1);
        // A ';' after a space or tab starts a comment.
        for (size_t i = 1; i < raw.size(); ++i)
            if (raw[i] == ';' && (raw[i - 1] == ' ' || raw[i - 1] == '\t')) {
                raw = raw.substr(0, i);
                break;
            }
        std::string value = trim(raw);
        // The first matching key decides: an empty value returns nullopt instead of looking
        // further.
        if (value.empty())
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::tm localNow()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    return tm;
}

std::string formatTime(const std::tm& when, const char* format)
{
    char buf[64] = {};
    // strftime returns 0 when the result does not fit 64 bytes, giving an empty string.
    size_t n = std::strftime(buf, sizeof buf, format, &when);
    return std::string(buf, n);
}

}  // namespace quorin::svc
