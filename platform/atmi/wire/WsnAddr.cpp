/*
 * Turns a WSNADDR string into an ordered list of host and port pairs. parseWsnaddr splits the text
 * at commas outside parentheses and hands each plain item to parseOne. It splits each
 * parenthesised group at '|' and shuffles the group with the caller's generator before appending
 * it. A malformed item, an empty item or too many endpoints makes the whole parse fail rather than
 * return a partial list.
 */
#include "WsnAddr.h"

#include <algorithm>

namespace qws {

namespace {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Parses one "//host:port" after trimming it. The port comes back in canonical decimal, so
// "//a:0080" yields port "80".
std::optional<Endpoint> parseOne(std::string_view s)
{
    s = trim(s);
    if (s.substr(0, 2) != "//")
        return std::nullopt;
    s.remove_prefix(2);
    std::string_view host;
    std::string_view port;
    if (!s.empty() && s.front() == '[') {
        const auto close = s.find(']');
        if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':')
            return std::nullopt;
        host = s.substr(1, close - 1);
        port = s.substr(close + 2);
    } else {
        // Without brackets, the last colon splits host from port, and a colon left in the host is
        // refused, so an IPv6 address must be bracketed.
        const auto colon = s.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        host = s.substr(0, colon);
        port = s.substr(colon + 1);
        if (host.find(':') != std::string_view::npos)
            return std::nullopt;
    }
    // Refusing a port of more than five digits here also keeps value from overflowing in the digit
    // loop below.
    if (host.empty() || port.empty() || port.size() > 5)
        return std::nullopt;
    for (char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || c == '/' || c == '(' || c == ')' || c == '|' || c == ',' || u == 0x7f)
            return std::nullopt;
    }
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535)
        return std::nullopt;
    return Endpoint{std::string(host), std::to_string(value)};
}

}  // namespace

std::optional<std::vector<Endpoint>> parseWsnaddr(std::string_view text, std::mt19937& rng)
{
    if (text.size() > kMaxWsnaddrLength)
        return std::nullopt;
    std::vector<Endpoint> result;
    std::size_t pos = 0;
    while (true) {
        // One item runs to the next comma outside parentheses.
        std::size_t end = pos;
        int depth = 0;
        // depth counts the parentheses that are open. A second level or an unmatched ')' fails the
        // parse at once.
        while (end < text.size() && !(depth == 0 && text[end] == ',')) {
            if (text[end] == '(' && ++depth > 1)
                return std::nullopt;
            if (text[end] == ')' && --depth < 0)
                return std::nullopt;
            ++end;
        }
        if (depth != 0)
            return std::nullopt;
        const std::string_view item = trim(text.substr(pos, end - pos));
        // Empty items fail, so an empty text and a trailing or doubled comma are refused. For
        // "//a:1," the second pass starts at the end of the text and finds nothing.
        if (item.empty())
            return std::nullopt;
        if (item.front() == '(') {
            if (item.back() != ')')
                return std::nullopt;
            std::vector<Endpoint> group;
            std::string_view inner = item.substr(1, item.size() - 2);
            while (true) {
                const auto bar = inner.find('|');
                auto one = parseOne(inner.substr(0, bar));
                if (!one)
                    return std::nullopt;
                group.push_back(std::move(*one));
                if (bar == std::string_view::npos)
                    break;
                inner.remove_prefix(bar + 1);
            }
            std::shuffle(group.begin(), group.end(), rng);
            result.insert(result.end(), group.begin(), group.end());
        } else {
            auto one = parseOne(item);
            if (!one)
                return std::nullopt;
            result.push_back(std::move(*one));
        }
        // Checked after each whole item, so a group that pushes the count past kMaxEndpoints is
        // refused as a whole.
        if (result.size() > kMaxEndpoints)
            return std::nullopt;
        if (end >= text.size())
            break;
        pos = end + 1;
    }
    return result;
}

}  // namespace qws
