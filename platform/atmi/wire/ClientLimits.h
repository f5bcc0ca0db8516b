#pragma once
// Time and size limits of the workstation client, read at tpinit from the
// client environment (tuxputenv or the process environment).
//
//   WSCONNTIMEOUT_MS  limit for connecting to one listener of WSNADDR,
//                     milliseconds, default 10000
//   WSCALLTIMEOUT_MS  limit for one tpcall, from sending the request to the
//                     last byte of the reply, milliseconds, default 30000
//
// A value that is not a whole number from 1 to 3600000 is ignored (the
// default applies).

#include <cstddef>
#include <functional>
#include <string>

namespace atmi {

inline constexpr int kDefaultConnectMs = 10000;
inline constexpr int kDefaultCallMs = 30000;
inline constexpr int kMaxLimitMs = 3600000;

struct Limits {
    int connectMs = kDefaultConnectMs;
    int callMs = kDefaultCallMs;
    std::size_t maxRequest = 16u * 1024u * 1024u;
    std::size_t maxReply = 16u * 1024u * 1024u;
};

// getter(name, found) returns the value of an environment setting.
using EnvGetter = std::function<std::string(const char* name, bool& found)>;

Limits readLimits(const EnvGetter& getter);

// A whole number of milliseconds from 1 to kMaxLimitMs, else fallback.
int parseMilliseconds(const std::string& text, int fallback);

}  // namespace atmi
