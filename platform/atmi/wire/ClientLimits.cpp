/*
 * Turns the WSCONNTIMEOUT_MS and WSCALLTIMEOUT_MS settings into Limits through the getter. An
 * absent setting keeps its default, a present one is parsed, and a value that cannot be used falls
 * back to the default.
 */
#include "ClientLimits.h"

namespace atmi {

int parseMilliseconds(const std::string& text, int fallback)
{
    // At most nine digits keeps the value well inside long, so "99999999999" falls back to the
    // default without overflowing.
    if (text.empty() || text.size() > 9)
        return fallback;
    long value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return fallback;
        value = value * 10 + (ch - '0');
    }
    if (value < 1 || value > kMaxLimitMs)
        return fallback;
    return static_cast<int>(value);
}

Limits readLimits(const EnvGetter& getter)
{
    Limits limits;
    bool found = false;
    std::string v = getter("WSCONNTIMEOUT_MS", found);
    if (found)
        limits.connectMs = parseMilliseconds(v, kDefaultConnectMs);
    v = getter("WSCALLTIMEOUT_MS", found);
    if (found)
        limits.callMs = parseMilliseconds(v, kDefaultCallMs);
    return limits;
}

}  // namespace atmi
