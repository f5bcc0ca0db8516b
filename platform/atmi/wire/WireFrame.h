#pragma once
// Framing of the workstation protocol spoken between libwtuxws32 and the
// back-office server (see docs/wire-protocol.md). Pure functions over bytes,
// shared by the client library and the server.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qws {

inline constexpr std::uint8_t kMagic[4] = {'Q', 'W', 'S', 'F'};
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 16;
// Longest service name a call frame may carry.
inline constexpr std::size_t kMaxServiceName = 32;
// Hard ceiling on any payload; each side may set a lower limit of its own.
inline constexpr std::uint32_t kMaxPayload = 16u * 1024u * 1024u;

enum class Kind : std::uint8_t { Call = 1, Reply = 2 };

// Outcome byte of a reply frame. The values are the XATMI error numbers the
// client reports for them (0: the service answered normally).
enum Outcome : std::uint8_t {
    kOutcomeOk = 0,
    kOutcomeLimit = 5,          // TPELIMIT: request larger than the server accepts
    kOutcomeNoEntry = 6,        // TPENOENT: no such service
    kOutcomeProtocol = 9,       // TPEPROTO: the server could not read the call frame
    kOutcomeServiceError = 10,  // TPESVCERR: the service broke down
    kOutcomeServiceFail = 11,   // TPESVCFAIL: the service failed; payload is its reply
};

struct FrameHeader {
    Kind kind = Kind::Call;
    std::uint8_t outcome = kOutcomeOk;
    std::uint8_t serviceLength = 0;
    std::uint32_t payloadLength = 0;
    std::uint32_t callId = 0;
};

enum class DecodeError {
    None,
    BadMagic,
    BadVersion,
    BadKind,
    BadServiceLength,
    PayloadTooLarge,
};

// Writes the 16 header bytes into out.
void encodeHeader(const FrameHeader& header, std::uint8_t* out);

// Reads 16 header bytes. A frame of the wrong kind, a service name longer
// than kMaxServiceName (or absent in a call, present in a reply) and a
// payload longer than maxPayload (never above kMaxPayload) are refused.
DecodeError decodeHeader(const std::uint8_t* in, Kind expected, std::uint32_t maxPayload, FrameHeader& out);

const char* describe(DecodeError error);

}  // namespace qws
