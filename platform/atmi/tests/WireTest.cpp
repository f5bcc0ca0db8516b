// Framing, listener lists and limits of the workstation client.

#include "wire/ClientLimits.h"
#include "wire/WireFrame.h"
#include "wire/WsnAddr.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using qws::Endpoint;

std::vector<Endpoint> parse(std::string_view text)
{
    // Parses with a fixed seed, reports the text on failure and then returns an empty list.
    std::mt19937 rng(1);
    auto r = qws::parseWsnaddr(text, rng);
    EXPECT_TRUE(r.has_value()) << text;
    return r ? *r : std::vector<Endpoint>{};
}

TEST(Wsnaddr, ListIsKeptInOrder)
{
    // Spaces around entries are dropped, brackets around an IPv6 address removed and leading zeros
    // of a port stripped.
    EXPECT_EQ(parse("//127.0.0.1:2048"), (std::vector<Endpoint>{{"127.0.0.1", "2048"}}));
    EXPECT_EQ(parse("//a:1,//b:2, //c:3 "), (std::vector<Endpoint>{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
    EXPECT_EQ(parse("//[::1]:7000"), (std::vector<Endpoint>{{"::1", "7000"}}));
    EXPECT_EQ(parse("//host.example:00080"), (std::vector<Endpoint>{{"host.example", "80"}}));
}

// A parenthesised group keeps its place in the list while the random source reorders its members.
TEST(Wsnaddr, GroupIsShuffledWithinItsPlace)
{
    std::set<std::string> firsts;
    std::mt19937 rng(7);
    // All 64 parses share one generator, so each run gets a different draw.
    for (int i = 0; i < 64; ++i) {
        auto r = qws::parseWsnaddr("//x:9,(//a:1|//b:2|//c:3),//z:9", rng);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->size(), 5u);
        EXPECT_EQ(r->front().host, "x");
        EXPECT_EQ(r->back().host, "z");
        std::set<std::string> middle{(*r)[1].host, (*r)[2].host, (*r)[3].host};
        EXPECT_EQ(middle, (std::set<std::string>{"a", "b", "c"}));
        // Records which group member came first in this run.
        firsts.insert((*r)[1].host);
    }
    // Each member of the group comes first some of the time.
    EXPECT_EQ(firsts.size(), 3u);
}

// Each parameter is a WSNADDR text that parseWsnaddr must refuse.
class WsnaddrRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(WsnaddrRefused, Malformed)
{
    std::mt19937 rng(1);
    EXPECT_FALSE(qws::parseWsnaddr(GetParam(), rng).has_value());
}

// Covers a missing '//', host or port, port 0 or above 65535, non-digits, empty list entries,
// unbalanced, nested or empty groups, spaces, an unbracketed IPv6 address and a slash in the host.
INSTANTIATE_TEST_SUITE_P(Cases, WsnaddrRefused,
                         ::testing::Values("", "127.0.0.1:2048", "//127.0.0.1", "//:2048", "//h:", "//h:0", "//h:65536",
                                           "//h:12a", "//h:123456", "//a:1,", ",//a:1", "//a:1,,//b:2", "(//a:1|//b:2",
                                           "//a:1)", "((//a:1))", "(//a:1|)", "()", "//a b:1", "//::1:80", "//[::1]80",
                                           "0x0002fe3c7f000001", "//a/b:1"));

TEST(Wsnaddr, LengthAndCountAreBounded)
{
    std::mt19937 rng(1);
    std::string many;
    // Builds 65 comma-separated entries, which is more than the parser accepts.
    for (int i = 0; i < 65; ++i)
        many += (i ? "," : "") + std::string("//h:1");
    EXPECT_FALSE(qws::parseWsnaddr(many, rng));
    // A 5000-character host is over the length bound.
    EXPECT_FALSE(qws::parseWsnaddr("//" + std::string(5000, 'h') + ":1", rng));
}

TEST(WireFrame, HeaderRoundTrip)
{
    qws::FrameHeader h;
    h.kind = qws::Kind::Reply;
    h.outcome = qws::kOutcomeServiceFail;
    h.payloadLength = 0x00020304;
    h.callId = 0xA0B0C0D0;
    std::uint8_t bytes[qws::kHeaderSize];
    qws::encodeHeader(h, bytes);
    // The 16 header bytes are four magic bytes, then version, kind, outcome and service length,
    // then payload length and call id, both most significant byte first.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 16),
              std::string("QWSF\x01\x02\x0B\x00\x00\x02\x03\x04\xA0\xB0\xC0\xD0", 16));
    qws::FrameHeader back;
    // decodeHeader is told which kind it expects and the largest payload allowed.
    ASSERT_EQ(qws::decodeHeader(bytes, qws::Kind::Reply, qws::kMaxPayload, back), qws::DecodeError::None);
    EXPECT_EQ(back.outcome, h.outcome);
    EXPECT_EQ(back.payloadLength, h.payloadLength);
    EXPECT_EQ(back.callId, h.callId);
}

TEST(WireFrame, DecodeRefusesBrokenHeaders)
{
    qws::FrameHeader call;
    call.kind = qws::Kind::Call;
    call.serviceLength = 7;
    call.payloadLength = 100;
    std::uint8_t good[qws::kHeaderSize];
    qws::encodeHeader(call, good);
    // Each case changes one byte of a valid Call header and names the error expected.
    struct Case {
        const char* what;
        int offset;
        std::uint8_t value;
        qws::DecodeError expected;
    } cases[] = {
        {"magic", 0, 'X', qws::DecodeError::BadMagic},
        {"version", 4, 2, qws::DecodeError::BadVersion},
        {"kind", 5, 2, qws::DecodeError::BadKind},
        {"no service", 7, 0, qws::DecodeError::BadServiceLength},
        {"service too long", 7, 33, qws::DecodeError::BadServiceLength},
        {"payload too long", 8, 0x01, qws::DecodeError::PayloadTooLarge},
    };
    for (const Case& c : cases) {
        std::uint8_t bytes[qws::kHeaderSize];
        std::copy(good, good + 16, bytes);
        // Writing 0x01 into offset 8, the top byte of the payload length, lifts the length far
        // above its 100.
        bytes[c.offset] = c.value;
        qws::FrameHeader out;
        EXPECT_EQ(qws::decodeHeader(bytes, qws::Kind::Call, qws::kMaxPayload, out), c.expected) << c.what;
    }
    qws::FrameHeader out;
    // The limit is inclusive: a payload of 100 fails a limit of 99 and passes a limit of 100.
    EXPECT_EQ(qws::decodeHeader(good, qws::Kind::Call, 99, out), qws::DecodeError::PayloadTooLarge);
    EXPECT_EQ(qws::decodeHeader(good, qws::Kind::Call, 100, out), qws::DecodeError::None);
    // A reply must not name a service.
    EXPECT_EQ(qws::decodeHeader(good, qws::Kind::Reply, 100, out), qws::DecodeError::BadKind);
}

TEST(ClientLimits, DefaultsAndOverrides)
{
    std::map<std::string, std::string> env;
    // The getter reads from a map, so absent and present settings are tested without touching the
    // process environment.
    auto getter = [&env](const char* name, bool& found) {
        const auto it = env.find(name);
        found = it != env.end();
        return found ? it->second : std::string();
    };
    atmi::Limits l = atmi::readLimits(getter);
    EXPECT_EQ(l.connectMs, atmi::kDefaultConnectMs);
    EXPECT_EQ(l.callMs, atmi::kDefaultCallMs);
    env["WSCONNTIMEOUT_MS"] = "250";
    env["WSCALLTIMEOUT_MS"] = "1500";
    l = atmi::readLimits(getter);
    EXPECT_EQ(l.connectMs, 250);
    EXPECT_EQ(l.callMs, 1500);
    // Empty, zero, negative, non-digit, above 3600000 and over nine digits each fall back to the
    // default.
    for (const char* bad : {"", "0", "-1", "12x", "3600001", "99999999999"}) {
        env["WSCALLTIMEOUT_MS"] = bad;
        EXPECT_EQ(atmi::readLimits(getter).callMs, atmi::kDefaultCallMs) << bad;
    }
}

}  // namespace
