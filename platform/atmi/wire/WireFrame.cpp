/*
 * Converts frame headers between FrameHeader and the 16 wire bytes. Bytes 0 to 7 hold the magic,
 * version, kind, outcome and service-name length, and bytes 8 to 15 hold the payload length and
 * call id as big-endian 32-bit values. Decoding runs every check before it writes anything to out,
 * so a refused header leaves out unchanged.
 */
#include "WireFrame.h"

#include <algorithm>
#include <cstring>

namespace qws {

namespace {

// Most significant byte first: 0x01020304 is written as 01 02 03 04, and getU32 reads it back in
// the same order.
void putU32(std::uint8_t* out, std::uint32_t v)
{
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t getU32(const std::uint8_t* in)
{
    return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) |
           std::uint32_t{in[3]};
}

}  // namespace

void encodeHeader(const FrameHeader& header, std::uint8_t* out)
{
    std::memcpy(out, kMagic, 4);
    out[4] = kVersion;
    out[5] = static_cast<std::uint8_t>(header.kind);
    out[6] = header.outcome;
    out[7] = header.serviceLength;
    putU32(out + 8, header.payloadLength);
    putU32(out + 12, header.callId);
}

DecodeError decodeHeader(const std::uint8_t* in, Kind expected, std::uint32_t maxPayload, FrameHeader& out)
{
    if (std::memcmp(in, kMagic, 4) != 0)
        return DecodeError::BadMagic;
    if (in[4] != kVersion)
        return DecodeError::BadVersion;
    if (in[5] != static_cast<std::uint8_t>(expected))
        return DecodeError::BadKind;
    const std::uint8_t serviceLength = in[7];
    if (expected == Kind::Call ? (serviceLength == 0 || serviceLength > kMaxServiceName) : serviceLength != 0)
        return DecodeError::BadServiceLength;
    const std::uint32_t payloadLength = getU32(in + 8);
    // The smaller limit wins, so a caller that passes a maxPayload above kMaxPayload is still held
    // to kMaxPayload.
    if (payloadLength > std::min(maxPayload, kMaxPayload))
        return DecodeError::PayloadTooLarge;
    out.kind = expected;
    // The outcome byte is copied as received, without being checked against the Outcome values.
    out.outcome = in[6];
    out.serviceLength = serviceLength;
    out.payloadLength = payloadLength;
    out.callId = getU32(in + 12);
    return DecodeError::None;
}

const char* describe(DecodeError error)
{
    switch (error) {
    case DecodeError::None: return "no error";
    case DecodeError::BadMagic: return "not a frame of this protocol";
    case DecodeError::BadVersion: return "unsupported protocol version";
    case DecodeError::BadKind: return "unexpected frame kind";
    case DecodeError::BadServiceLength: return "bad service name length";
    case DecodeError::PayloadTooLarge: return "payload longer than allowed";
    }
    // Reached only for a value outside the enumerators, such as one produced by a cast.
    return "unknown error";
}

}  // namespace qws
