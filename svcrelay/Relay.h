#pragma once
// The steps behind SendDeptMsgD.
#include "SvcCommon.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::svcrelay {

inline constexpr size_t kHeaderSize = 128;
inline constexpr size_t kReturnCodeOffset = 4;
inline constexpr size_t kReturnCodeWidth = 2;
inline constexpr size_t kReturnMessageOffset = 57;
inline constexpr size_t kReturnMessageWidth = 47;

inline constexpr int32_t kStatusOwnFailure = -1;
inline constexpr int32_t kStatusReplyTooLong = -4;
inline constexpr int32_t kStatusReplyTooShort = -5;
inline constexpr int32_t kStatusLocalFailure = svc::kStatusLocalFailure;

// The 128-byte header and the body, with this host's address and the time now.
std::string BuildRelayEnvelope(const char* transCode, const char* headerA, const char* headerB,
                               const char* headerC, const char* body);
// The same with the address and the time given.
std::string buildRelayEnvelopeAt(const char* transCode, const char* headerA, const char* headerB,
                                 const char* headerC, const char* body, std::string_view clientIP,
                                 const std::tm& when);

// "FORMAL" (exactly) takes the formal address, anything else the other one.
std::optional<std::string> ServerAddress(const char* addressFile, const char* selector);

// One call of "ITAXCTRL"; on success the body is in reply (at most
// replyBytes bytes) and message is empty.
bool CallRelayService(const std::string& envelope, int32_t& status, std::string& message,
                      char* reply, int64_t replyBytes, int32_t& replyLength);

}  // namespace quorin::svcrelay
