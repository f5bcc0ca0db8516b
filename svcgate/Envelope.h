#pragma once
// The request envelope of the "CONSOLE" service: a 256-byte header of
// fixed-width text fields, then the body.
#include <ctime>
#include <string>
#include <string_view>

namespace quorin::svcgate {

inline constexpr size_t kHeaderSize = 256;
inline constexpr size_t kReturnCodeOffset = 86;
inline constexpr size_t kReturnCodeWidth = 4;
inline constexpr size_t kReturnMessageOffset = 142;
inline constexpr size_t kReturnMessageWidth = 100;

// The envelope for the given fields, with this host's address and the local
// time now. callerName null gives "svc_gate"; the other texts null count as
// empty.
std::string BuildEnvelope(const char* transCode, const char* regionCode, const char* callerName,
                          const char* body);

// The same with the client address and the time given.
std::string buildEnvelopeAt(const char* transCode, const char* regionCode, const char* callerName,
                            const char* body, std::string_view clientIP, const std::tm& when);

}  // namespace quorin::svcgate
