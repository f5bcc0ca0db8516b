#pragma once
// The steps behind the exports of svc_gate.
#include "SvcCommon.h"

#include <cstdint>
#include <openssl/types.h>
#include <optional>
#include <string>

namespace quorin::svcgate {

// Statuses of the library's own failures (the others come from the service
// or from tpcall).
inline constexpr int32_t kStatusNoAddress = -2;
inline constexpr int32_t kStatusConnect = -3;
inline constexpr int32_t kStatusReplyTooLong = -4;
inline constexpr int32_t kStatusReplyTooShort = -5;
inline constexpr int32_t kStatusLocalFailure = svc::kStatusLocalFailure;

// The listener address for carrier ("CNC", else "TC"; null: the default).
std::optional<std::string> ServerAddress(const char* addressFile, const char* carrier);

// One call of "CONSOLE" with the envelope, leaving the application at the
// end. On success the reply body is in reply (at most replyBytes bytes).
bool CallService(const std::string& envelope, int32_t& status, std::string& message, char* reply,
                 int64_t replyBytes, int32_t& replyLength);

// As CallService, handing back the binary part after the "<B>" marker.
bool CallServiceEx(const std::string& envelope, int32_t& status, std::string& message, char* data,
                   int64_t dataBytes, int32_t& dataLength);

// MD5 of text as 32 upper-case hexadecimal digits, from the digest that the
// library context offers (null: the process's default context, which follows
// the system's crypto configuration). nullopt when no MD5 is available there,
// as under a FIPS-only provider, or the digest fails.
std::optional<std::string> md5Hex(const std::string& text, OSSL_LIB_CTX* context = nullptr);

}  // namespace quorin::svcgate
