#pragma once
// Helpers shared by the service libraries (svc_gate and svc_relay): the
// library's own folder, fixed-width header fields, the local address, the
// address source and the caller's buffers.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::svc {

// The folder of the shared library this code is linked into (not the host
// program's), absolute, ending in exactly one '/'.
std::string ModuleDir();
// The same rule for a given file name: the part up to and including the last
// '/', made absolute, "/" appended when missing, a doubled final "/" dropped.
std::string moduleDirFromFile(std::string_view fileName);

// text (null counts as empty) padded with spaces on the right, or cut on the
// right, to exactly width bytes.
std::string FixWidth(const char* text, size_t width);
std::string FixWidth(std::string_view text, size_t width);

// The last IPv4 address of this host's name, dotted-decimal; empty when the
// name cannot be looked up.
std::string LocalIP();
// The same for a given host name (a name or a dotted address).
std::string localIPOf(const char* hostName);

// text without spaces and control bytes (<= 0x20) at both ends.
std::string trim(std::string_view text);

// The longest prefix of text of at most maxBytes bytes that does not end
// inside a two-byte GBK character (lead byte 0x81..0xFE plus one more byte).
size_t gbkCutLength(std::string_view text, size_t maxBytes);

// Longest text written into a caller's message buffer, without the
// terminator: the length the callers are told to make room for.
inline constexpr size_t kMessageMax = 105;
// The one longer text, the listener-setting failure ("WSNADDR设置错误!" and
// the whole listener address), is written up to this length: the 256-byte
// buffer of the upgrade library always holds it.
inline constexpr size_t kListenerMessageMax = 255;
// Bytes of a caller's buffer with capacity n: 2 * (n + 1), none for negative
// n.
int64_t bufferBytes(int32_t capacity);

// Writes text, cut to limit bytes (GBK-safe), and a terminator into buffer;
// does nothing when buffer is null.
void writeMessage(char* buffer, std::string_view text, size_t limit = kMessageMax);

// Status of a call that failed on this machine: the client gave no buffer,
// memory ran out, or the password digest could not be computed.
inline constexpr int32_t kStatusLocalFailure = -6;
// The message of such a call: head followed by the status in decimal.
std::string localFailureText(const char* head);
// Writes that message into buffer as writeMessage does, without taking
// memory, so that it also serves when memory ran out.
void writeLocalFailure(char* buffer, const char* head) noexcept;

// Reads one address from the address-source INI file: the value of key in
// [section], names compared without ASCII letter case, the first occurrence
// counting, trimmed. nullopt when the file cannot be read, or the section,
// the key or a non-empty value is missing.
std::optional<std::string> readAddressSource(const char* file, std::string_view section,
                                             std::string_view key);

// The local time now.
std::tm localNow();
// tm formatted with strftime.
std::string formatTime(const std::tm& when, const char* format);

}  // namespace quorin::svc
