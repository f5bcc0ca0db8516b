#pragma once
// The back-office rules file: canned replies by service and transaction
// code, upgrade information and the user table. Format: docs/backoffice-rules.md.
// All texts are kept as raw bytes (GBK in practice).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace backoffice {

// What the server does with a call, beyond the normal reply (for tests).
enum class Action {
    Reply,       // answer normally
    Drop,        // close the connection without answering
    Silent,      // never answer; keep the connection until the client leaves
    Short,       // answer with only the first short_length bytes of the reply
    Partial,     // announce the whole reply, send half of it, close
    Garbage,     // send bytes that are no frame, close
    HugeLength,  // announce a reply longer than any limit, close
};

std::optional<Action> parseAction(std::string_view text);

// Outcome of the transport call, as opposed to the ReturnCode in the header.
enum class CallOutcome { Ok, ServiceFail, ServiceError };

struct Rule {
    std::optional<std::string> returnCode;  // default: the service's success code
    std::string returnMessage;
    std::string body;
    std::optional<std::string> binary;  // appended after "<B>"
    bool echo = false;                  // body = the request's body
    CallOutcome outcome = CallOutcome::Ok;
    Action action = Action::Reply;
    int delayMs = 0;
    std::size_t padTo = 0;         // fill the reply body up to this many bytes
    std::size_t shortLength = 10;  // reply bytes kept by Action::Short
};

struct UpgradeInfo {
    std::string version;
    std::string revision;
    std::string info;  // the whole answer to "1300106"
};

struct User {
    std::string md5;                  // 32 upper-case hexadecimal digits
    std::optional<std::string> body;  // reply body on success
};

inline constexpr std::size_t kMaxRulesFileSize = 64u * 1024u * 1024u;

class Rules {
public:
    // Parses the text of a rules file; baseDir resolves body_file and
    // binary_file. On failure returns nothing and sets error ("line N: ...").
    static std::optional<Rules> parse(std::string_view text, const std::string& baseDir, std::string& error);
    static std::optional<Rules> load(const std::string& path, std::string& error);

    // The rule for exactly this service and transaction code.
    const Rule* exact(std::string_view service, std::string_view transCode) const;
    // The rule of the "*" section of the service.
    const Rule* fallback(std::string_view service) const;
    // Upgrade information of an application code, else the default section.
    const UpgradeInfo* upgrade(std::string_view appCode) const;
    const User* user(std::string_view code) const;

private:
    std::map<std::string, Rule, std::less<>> rules_;            // "SERVICE CODE"
    std::map<std::string, UpgradeInfo, std::less<>> upgrades_;  // "" = default
    std::map<std::string, User, std::less<>> users_;
};

// Reads escapes \\ \r \n \t \s (space) and \xHH; false on a bad escape.
bool unescape(std::string_view text, std::string& out);

}  // namespace backoffice
