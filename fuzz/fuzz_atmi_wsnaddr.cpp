// Fuzzes the client's reading of the WSNADDR listener list.
#include "FuzzSupport.h"
#include "wire/WsnAddr.h"

#include <random>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::mt19937 rng(static_cast<unsigned>(size));
    const auto endpoints = qws::parseWsnaddr(text, rng);
    if (!endpoints)
        return 0;
    FUZZ_CHECK(!text.empty() && text.size() <= qws::kMaxWsnaddrLength);
    FUZZ_CHECK(!endpoints->empty() && endpoints->size() <= qws::kMaxEndpoints);
    for (const qws::Endpoint& e : *endpoints) {
        FUZZ_CHECK(!e.host.empty() && text.find(e.host) != std::string_view::npos);
        FUZZ_CHECK(!e.port.empty() && e.port.size() <= 5);
        unsigned port = 0;
        for (char c : e.port) {
            FUZZ_CHECK(c >= '0' && c <= '9');
            port = port * 10 + static_cast<unsigned>(c - '0');
        }
        FUZZ_CHECK(port >= 1 && port <= 65535);
        // A host is one name or address: no separators of the list inside.
        FUZZ_CHECK(e.host.find_first_of(",|()/") == std::string::npos);
    }
    return 0;
}
