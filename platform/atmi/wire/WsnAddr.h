#pragma once
// Parsing of the WSNADDR listener list of the workstation client.
//
//   //host:port                   one listener
//   //a:1,//b:2                   tried in this order
//   (//a:1|//b:2)                 tried in random order
//   (//a:1|//b:2),//c:3           groups and single listeners combined
//
// host is a name, a dotted IPv4 address or a bracketed IPv6 address
// ("[::1]"); port is decimal 1..65535. Spaces around items are ignored.

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace qws {

struct Endpoint {
    std::string host;
    std::string port;
    bool operator==(const Endpoint&) const = default;
};

inline constexpr std::size_t kMaxWsnaddrLength = 4096;
inline constexpr std::size_t kMaxEndpoints = 64;

// The listeners in the order in which to try them (each group shuffled with
// rng), or nothing when the text is empty, too long or malformed.
std::optional<std::vector<Endpoint>> parseWsnaddr(std::string_view text, std::mt19937& rng);

}  // namespace qws
