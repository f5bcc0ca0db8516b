#pragma once
// Answers one call: finds the rule or built-in answer for the request's
// service and transaction code and builds the reply bytes.

#include "Rules.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace backoffice {

// Fixed-width header of a service's requests and replies.
struct HeaderLayout {
    std::size_t size;
    std::size_t transCodeOffset, transCodeWidth;
    std::size_t returnCodeOffset, returnCodeWidth;
    std::size_t returnMessageOffset, returnMessageWidth;
    std::string_view successCode;
    std::string_view failureCode;  // malformed request, unknown transaction
    bool hasBodyLength;            // BodyLength at 67, 10 bytes
};

// "CONSOLE" (256 bytes) and "ITAXCTRL" (128 bytes); nullptr for others.
const HeaderLayout* layoutOf(std::string_view service);

struct Response {
    std::uint8_t outcome = 0;  // qws::Outcome
    std::string payload;
    Action action = Action::Reply;
    int delayMs = 0;
    std::size_t shortLength = 10;
};

// Return codes of the built-in answers.
inline constexpr std::string_view kCodeBadBody = "1000";
inline constexpr std::string_view kCodeBadUser = "1001";
inline constexpr std::string_view kCodeNoUpgrade = "1002";

Response handleCall(const Rules& rules, std::string_view service, std::string_view request);

// Splits a body at "~@~" records and "~|~" fields; only the first record.
std::vector<std::string> firstRecordFields(std::string_view body);

}  // namespace backoffice
