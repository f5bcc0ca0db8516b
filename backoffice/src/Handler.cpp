/*
 * Answers one back-office call. handleCall picks a fixed-width header layout from the service name
 * and reads the transaction code from the header. It takes the first match in this order: an exact
 * rule, then one of three built-in CONSOLE answers, then the service's "*" rule, then a failure
 * reply. Every reply copies the request header, overwrites the return code and message (and, for
 * CONSOLE, the body length), and appends the body. The rules are only read, and no state is kept
 * between calls.
 */
#include "Handler.h"

#include "wire/WireFrame.h"

#include <vector>

namespace backoffice {

namespace {

// The fields are, in order: header size, transaction-code offset and width, return-code offset and
// width, return-message offset and width, success code, failure code, and whether a body length is
// written. For CONSOLE this puts the code at bytes 78..85, the return code at 86..89 and the
// message at 142..241.
constexpr HeaderLayout kConsole{256, 78, 8, 86, 4, 142, 100, "0000", "9999", true};
constexpr HeaderLayout kItaxctrl{128, 0, 4, 4, 2, 57, 47, "00", "99", false};

// Cuts or space-pads to exactly width bytes. For example, "0000" at width 2 gives "00", and "12"
// at width 4 gives "12  ".
std::string fixWidth(std::string_view text, std::size_t width)
{
    std::string r(text.substr(0, width));
    r.resize(width, ' ');
    return r;
}

// Strips trailing spaces and every control byte below 0x20, including NUL, so a code padded either
// way compares equal to its bare text.
std::string_view trimRight(std::string_view s)
{
    while (!s.empty() && (s.back() == ' ' || static_cast<unsigned char>(s.back()) < 0x20))
        s.remove_suffix(1);
    return s;
}

std::string_view trim(std::string_view s)
{
    s = trimRight(s);
    while (!s.empty() && (s.front() == ' ' || static_cast<unsigned char>(s.front()) < 0x20))
        s.remove_prefix(1);
    return s;
}

// A default Answer has an empty message and body, which is what a successful built-in answer
// leaves in the message field.
struct Answer {
    std::string returnCode;
    std::string returnMessage;
    std::string body;
};

// The reply: the request's header with the outcome fields filled, then body.
std::string buildReply(const HeaderLayout& layout, std::string_view request, const Answer& answer)
{
    // A request shorter than the header is padded with spaces, so the replace calls below always
    // stay inside the string.
    std::string reply(request.substr(0, layout.size));
    reply.resize(layout.size, ' ');
    reply.replace(layout.returnCodeOffset, layout.returnCodeWidth, fixWidth(answer.returnCode, layout.returnCodeWidth));
    reply.replace(layout.returnMessageOffset, layout.returnMessageWidth,
                  fixWidth(answer.returnMessage, layout.returnMessageWidth));
    // Only CONSOLE sets hasBodyLength, so the fixed bytes 67..76 are written only into a 256-byte
    // header. The length is left-aligned decimal, e.g. a 15-byte body gives "15" followed by eight
    // spaces.
    if (layout.hasBodyLength)
        reply.replace(67, 10, fixWidth(std::to_string(answer.body.size()), 10));
    reply += answer.body;
    return reply;
}

// Returns false only for codes other than the three handled here, so the caller can fall through
// to the "*" rule. Every malformed or failing query still returns true with an error code in
// answer.
bool builtIn(const Rules& rules, std::string_view transCode, std::string_view body, Answer& answer)
{
    if (transCode != "1300101" && transCode != "1300106" && transCode != "1300001")
        return false;
    const auto fields = firstRecordFields(body);
    answer.returnCode = "0000";
    if (transCode == "1300101") {
        // MAXVER~|~appCode~|~version~@~  ->  newest~|~revision~@~
        if (fields.size() < 2 || trim(fields[0]) != "MAXVER") {
            answer = {std::string(kCodeBadBody), "malformed version query", {}};
            return true;
        }
        // The app code is trimmed, and Rules::upgrade falls back to the default [upgrade] section
        // when this code has none.
        const UpgradeInfo* info = rules.upgrade(trim(fields[1]));
        if (info == nullptr) {
            answer = {std::string(kCodeNoUpgrade), "no upgrade information for this application", {}};
            return true;
        }
        answer.body = info->version + "~|~" + info->revision + "~@~";
        return true;
    }
    if (transCode == "1300106") {
        // appCode~|~version~|~flag~@~  ->  the configured information
        if (fields.empty()) {
            answer = {std::string(kCodeBadBody), "malformed upgrade query", {}};
            return true;
        }
        const UpgradeInfo* info = rules.upgrade(trim(fields[0]));
        if (info == nullptr) {
            answer = {std::string(kCodeNoUpgrade), "no upgrade information for this application", {}};
            return true;
        }
        answer.body = info->info;
        return true;
    }
    // 1300001: userCode~|~MD5~|~1~|~extra~@~
    if (fields.size() < 2) {
        answer = {std::string(kCodeBadBody), "malformed user query", {}};
        return true;
    }
    // The user code is looked up untrimmed. The digest's a..f are upper-cased to match how Rules
    // stores md5 values.
    const User* user = rules.user(fields[0]);
    std::string digest(fields[1]);
    for (char& c : digest)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    // Same answer for an unknown user and a wrong password.
    bool match = user != nullptr && digest.size() == user->md5.size();
    // Every byte is compared, with no early exit, once the lengths agree. An unknown user, a
    // length mismatch and a wrong digest all reach the same 1001 answer.
    if (match) {
        unsigned char diff = 0;
        for (std::size_t i = 0; i < digest.size(); ++i)
            diff |= static_cast<unsigned char>(digest[i] ^ user->md5[i]);
        match = diff == 0;
    }
    if (!match) {
        answer = {std::string(kCodeBadUser), "invalid user code or password", {}};
        return true;
    }
    // Without a configured body, the reply is the user code as a single record, e.g. "U01~@~".
    answer.body = user->body ? *user->body : fields[0] + "~@~";
    return true;
}

}  // namespace

// Matching is exact and case-sensitive; any other name returns nullptr, which handleCall turns
// into kOutcomeNoEntry.
const HeaderLayout* layoutOf(std::string_view service)
{
    if (service == "CONSOLE")
        return &kConsole;
    if (service == "ITAXCTRL")
        return &kItaxctrl;
    return nullptr;
}

// Only the text before the first "~@~" is split. "A~|~B~@~C" gives {"A","B"}, "" gives no fields,
// "~@~" gives one empty field, and "X" gives {"X"}.
std::vector<std::string> firstRecordFields(std::string_view body)
{
    const auto end = body.find("~@~");
    std::string_view record = body.substr(0, end);
    std::vector<std::string> fields;
    if (record.empty() && end == std::string_view::npos)
        return fields;
    while (true) {
        const auto sep = record.find("~|~");
        fields.emplace_back(record.substr(0, sep));
        if (sep == std::string_view::npos)
            break;
        // Skips the three-byte "~|~" separator, so a trailing separator yields a final empty
        // field.
        record.remove_prefix(sep + 3);
    }
    return fields;
}

Response handleCall(const Rules& rules, std::string_view service, std::string_view request)
{
    Response response;
    const HeaderLayout* layout = layoutOf(service);
    if (layout == nullptr) {
        response.outcome = qws::kOutcomeNoEntry;
        return response;
    }
    // A short request is still answered. Its header is padded and its body is empty.
    const bool complete = request.size() >= layout->size;
    std::string header(request.substr(0, layout->size));
    header.resize(layout->size, ' ');
    const std::string_view body = complete ? request.substr(layout->size) : std::string_view();
    // Read from the padded header, so the slice is always in range; trailing NULs or spaces are
    // dropped.
    const std::string transCode(
        trimRight(std::string_view(header).substr(layout->transCodeOffset, layout->transCodeWidth)));

    Answer answer;
    const Rule* rule = rules.exact(service, transCode);
    // An exact rule overrides a built-in answer. Built-ins run only for CONSOLE requests that are
    // at least 256 bytes long.
    if (rule == nullptr && complete && layout == &kConsole && builtIn(rules, transCode, body, answer)) {
        response.payload = buildReply(*layout, header, answer);
        return response;
    }
    if (rule == nullptr)
        rule = rules.fallback(service);
    // An exact or "*" rule still applies to a short request. Only when neither exists is the
    // short-request failure reported.
    if (!complete && rule == nullptr) {
        answer = {std::string(layout->failureCode), "request shorter than its header", {}};
        response.payload = buildReply(*layout, header, answer);
        return response;
    }
    if (rule == nullptr) {
        answer = {std::string(layout->failureCode), "unknown transaction " + transCode, {}};
        response.payload = buildReply(*layout, header, answer);
        return response;
    }

    // The return message stays empty unless the rule sets one. The code defaults to the layout's
    // success code, "0000" or "00".
    answer.returnCode = rule->returnCode ? *rule->returnCode : std::string(layout->successCode);
    answer.returnMessage = rule->returnMessage;
    answer.body = rule->echo ? std::string(body) : rule->body;
    if (rule->binary)
        answer.body += "<B>" + *rule->binary;
    // The filler depends on the absolute position. A 3-byte body padded to 5 gains "DE", and
    // position 26 starts again at 'A'.
    if (answer.body.size() < rule->padTo) {
        // A recognisable filler: the letters A..Z over and over.
        const std::size_t from = answer.body.size();
        answer.body.resize(rule->padTo);
        for (std::size_t i = from; i < answer.body.size(); ++i)
            answer.body[i] = static_cast<char>('A' + i % 26);
    }
    response.payload = buildReply(*layout, header, answer);
    response.action = rule->action;
    response.delayMs = rule->delayMs;
    response.shortLength = rule->shortLength;
    // ServiceError sends no payload, even though the reply was built above.
    switch (rule->outcome) {
    case CallOutcome::Ok: response.outcome = qws::kOutcomeOk; break;
    case CallOutcome::ServiceFail: response.outcome = qws::kOutcomeServiceFail; break;
    case CallOutcome::ServiceError:
        response.outcome = qws::kOutcomeServiceError;
        response.payload.clear();
        break;
    }
    return response;
}

}  // namespace backoffice
