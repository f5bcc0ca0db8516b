/*
 * Loads and queries the back-office rules file. load reads the whole file and hands its text to
 * parse, which walks it line by line. Section headers choose what the following key = value lines
 * fill in: a canned reply keyed "SERVICE CODE", upgrade information per application code, or a
 * user entry. Values are unescaped, and some are read from files relative to the rules file's
 * directory. Parsing stops at the first error with a "line N: ..." message. exact, fallback,
 * upgrade and user then look up the three maps that parse filled.
 */
#include "Rules.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace backoffice {

namespace {

// Only space, tab and CR are trimmed here, unlike Handler's trim, so other control bytes stay in
// values.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Returns -1 for anything but 0-9, a-f and A-F. Callers use this both to validate and to convert.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The whole file is read before its size is checked against kMaxRulesFileSize. An oversized file
// is rejected but has already been read into memory.
bool readFile(const std::string& path, std::string& out, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    if (out.size() > kMaxRulesFileSize) {
        error = path + " is too large";
        return false;
    }
    return true;
}

// Accepts 1 to 10 ASCII digits, with no sign or spaces, and a value no larger than limit. For
// example, "0" is accepted, and "3600001" fails against 3600000. On failure, out is left
// untouched.
bool parseSize(std::string_view v, std::size_t limit, std::size_t& out)
{
    if (v.empty() || v.size() > 10)
        return false;
    std::size_t value = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    if (value > limit)
        return false;
    out = value;
    return true;
}

// Case-sensitive: "Yes" or "TRUE" is rejected, not read as false.
bool parseBool(std::string_view v, bool& out)
{
    if (v == "yes" || v == "true" || v == "1") {
        out = true;
        return true;
    }
    if (v == "no" || v == "false" || v == "0") {
        out = false;
        return true;
    }
    return false;
}

// 1 to 32 bytes, with no space, control byte or bracket. Bytes of 0x80 and above pass, since they
// compare as unsigned values above ' '.
bool isServiceName(std::string_view s)
{
    if (s.empty() || s.size() > 32)
        return false;
    for (char c : s)
        if (static_cast<unsigned char>(c) <= ' ' || c == '[' || c == ']')
            return false;
    return true;
}

// Exactly 32 hex digits, in either case.
bool isMd5Hex(std::string_view s)
{
    if (s.size() != 32)
        return false;
    for (char c : s)
        if (hexValue(c) < 0)
            return false;
    return true;
}

// Only a..f are raised, which is enough for hex text and matches the digest normalisation in
// Handler.
std::string upper(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    return r;
}

}  // namespace

// Names match exactly and in lower case. Unknown text gives nullopt, which parse reports as
// "unknown action".
std::optional<Action> parseAction(std::string_view text)
{
    static const std::pair<std::string_view, Action> names[] = {
        {"reply", Action::Reply},           {"drop", Action::Drop},       {"silent", Action::Silent},
        {"short", Action::Short},           {"partial", Action::Partial}, {"garbage", Action::Garbage},
        {"hugelength", Action::HugeLength},
    };
    for (const auto& [name, action] : names)
        if (name == text)
            return action;
    return std::nullopt;
}

bool unescape(std::string_view text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= text.size())
            return false;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 's': out += ' '; break;
        case 'x': {
            // \x needs two more characters. For example, "\x7e" gives 7*16+14 = 126, while "\x7"
            // at the end of the text fails.
            if (i + 2 >= text.size())
                return false;
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

std::optional<Rules> Rules::load(const std::string& path, std::string& error)
{
    std::string text;
    if (!readFile(path, text, error))
        return std::nullopt;
    const auto slash = path.rfind('/');
    // The directory part of the path, or "." without a slash. For "/rules.ini" it is empty, so a
    // relative file "b" resolves to "/b".
    const std::string baseDir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    auto rules = parse(text, baseDir, error);
    if (!rules)
        error = path + ": " + error;
    return rules;
}

std::optional<Rules> Rules::parse(std::string_view text, const std::string& baseDir, std::string& error)
{
    Rules rules;
    // kind says which of the three pointers below the key lines of the current section fill. Each
    // pointer refers to an element of a std::map, which stays valid as other sections are
    // inserted.
    enum class Kind { None, Rule, Upgrade, User } kind = Kind::None;
    Rule* rule = nullptr;
    UpgradeInfo* upgrade = nullptr;
    User* user = nullptr;
    std::string section;
    std::size_t lineNo = 0;

    auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(lineNo) + ": " + what;
        return std::nullopt;
    };
    // Run before each new section header and after the last line, so every [user] section must
    // have an md5. This error has no line prefix.
    auto finishSection = [&]() -> bool {
        if (kind == Kind::User && user->md5.empty()) {
            error = "section [" + section + "] has no md5";
            return false;
        }
        return true;
    };

    std::size_t pos = 0;
    // The `<=` lets a last line without a trailing newline be read. Setting pos past the end then
    // stops the loop. A file ending in "\n" yields one final empty line, which is skipped.
    while (pos <= text.size()) {
        const auto eol = text.find('\n', pos);
        const std::string_view raw =
            text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        pos = eol == std::string_view::npos ? text.size() + 1 : eol + 1;
        ++lineNo;
        const std::string_view line = trim(raw);
        // Comments must begin the trimmed line; a '#' or ';' after a value is part of the value.
        // lineNo still counts these lines.
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;

        if (line.front() == '[') {
            if (line.back() != ']')
                return fail("section header without ]");
            if (!finishSection())
                return std::nullopt;
            // Splits at the first space after trimming the inner text. "[CONSOLE   1300101]" gives
            // head "CONSOLE" and arg "1300101". "[upgrade]" gives an empty arg, which is the
            // default upgrade section.
            section = std::string(trim(line.substr(1, line.size() - 2)));
            const auto space = section.find(' ');
            const std::string head = section.substr(0, space);
            const std::string arg =
                space == std::string::npos ? std::string() : std::string(trim(std::string_view(section).substr(space)));
            if (head == "upgrade") {
                // count is checked before operator[], which would otherwise create the entry.
                if (rules.upgrades_.count(arg))
                    return fail("duplicate section [" + section + "]");
                kind = Kind::Upgrade;
                upgrade = &rules.upgrades_[arg];
            } else if (head == "user") {
                if (arg.empty())
                    return fail("[user] needs a user code");
                if (rules.users_.count(arg))
                    return fail("duplicate section [" + section + "]");
                kind = Kind::User;
                user = &rules.users_[arg];
            } else {
                // Any head other than upgrade or user is a service name. Its code is one word, and
                // "*" makes it the fallback rule of that service.
                if (!isServiceName(head) || arg.empty() || arg.find(' ') != std::string::npos)
                    return fail("section must be [SERVICE CODE], [upgrade], [upgrade APP] or [user CODE]");
                // Built the same way as in exact, so lookups match this key byte for byte.
                const std::string key = head + " " + arg;
                if (rules.rules_.count(key))
                    return fail("duplicate section [" + section + "]");
                kind = Kind::Rule;
                rule = &rules.rules_[key];
            }
            continue;
        }

        // Splits at the first '=', so a value may itself contain '='. A later repeat of a key
        // overwrites the earlier value.
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            return fail("expected key = value");
        const std::string key(trim(line.substr(0, eq)));
        std::string value;
        // The value is trimmed before unescaping, so \s or \t can still express a leading or
        // trailing space or tab.
        if (!unescape(trim(line.substr(eq + 1)), value))
            return fail("bad escape in value of " + key);
        // Rejects an empty path or one holding a NUL, which could only come from \x00. It sets
        // error only when the read itself fails, so callers use an empty error to tell a rejected
        // path from a failed read.
        auto fileValue = [&](std::string& out) -> bool {
            if (value.empty() || value.find('\0') != std::string::npos)
                return false;
            const std::string path = value.front() == '/' ? value : baseDir + "/" + value;
            std::string readError;
            if (!readFile(path, out, readError)) {
                error = "line " + std::to_string(lineNo) + ": " + readError;
                return false;
            }
            return true;
        };

        switch (kind) {
        case Kind::None: return fail("key outside a section");
        case Kind::Rule:
            if (key == "code") {
                rule->returnCode = value;
            } else if (key == "message") {
                rule->returnMessage = value;
            } else if (key == "body") {
                rule->body = value;
            } else if (key == "body_file") {
                // body_file replaces body, just as binary_file and binary replace each other.
                // Whichever comes last in the section wins.
                if (!fileValue(rule->body))
                    return error.empty() ? fail("bad body_file") : std::nullopt;
            } else if (key == "binary") {
                rule->binary = value;
            } else if (key == "binary_file") {
                std::string data;
                if (!fileValue(data))
                    return error.empty() ? fail("bad binary_file") : std::nullopt;
                rule->binary = std::move(data);
            } else if (key == "echo") {
                if (!parseBool(value, rule->echo))
                    return fail("echo must be yes or no");
            } else if (key == "outcome") {
                if (value == "ok")
                    rule->outcome = CallOutcome::Ok;
                else if (value == "fail")
                    rule->outcome = CallOutcome::ServiceFail;
                else if (value == "error")
                    rule->outcome = CallOutcome::ServiceError;
                else
                    return fail("outcome must be ok, fail or error");
            } else if (key == "action") {
                const auto a = parseAction(value);
                if (!a)
                    return fail("unknown action " + value);
                rule->action = *a;
            } else if (key == "delay_ms") {
                std::size_t ms = 0;
                // The 3600000 cap, one hour in milliseconds, keeps the value within the int field.
                if (!parseSize(value, 3600000, ms))
                    return fail("delay_ms must be 0..3600000");
                rule->delayMs = static_cast<int>(ms);
            } else if (key == "pad_to") {
                // The cap is 16*1024*1024 - 4096 = 16773120 bytes.
                if (!parseSize(value, 16u * 1024u * 1024u - 4096u, rule->padTo))
                    return fail("pad_to must be 0..16773120");
            } else if (key == "short_length") {
                if (!parseSize(value, 1u << 20, rule->shortLength))
                    return fail("short_length must be 0..1048576");
            } else {
                return fail("unknown key " + key);
            }
            break;
        case Kind::Upgrade:
            if (key == "version")
                upgrade->version = value;
            else if (key == "revision")
                upgrade->revision = value;
            else if (key == "info")
                upgrade->info = value;
            else if (key == "info_file") {
                if (!fileValue(upgrade->info))
                    return error.empty() ? fail("bad info_file") : std::nullopt;
            } else
                return fail("unknown key " + key);
            break;
        case Kind::User:
            if (key == "md5") {
                if (!isMd5Hex(value))
                    return fail("md5 must be 32 hexadecimal digits");
                // Stored upper-case, so Handler's upper-cased digest compares equal to it byte for
                // byte.
                user->md5 = upper(value);
            } else if (key == "body") {
                user->body = value;
            } else {
                return fail("unknown key " + key);
            }
            break;
        }
    }
    // The last section is checked too, since no further header triggers that check.
    if (!finishSection())
        return std::nullopt;
    return rules;
}

// Builds "SERVICE CODE" to match the keys made in parse. For example, ("CONSOLE", "1300101") finds
// "CONSOLE 1300101".
const Rule* Rules::exact(std::string_view service, std::string_view transCode) const
{
    std::string key;
    key.reserve(service.size() + 1 + transCode.size());
    key.append(service).append(" ").append(transCode);
    const auto it = rules_.find(key);
    return it == rules_.end() ? nullptr : &it->second;
}

const Rule* Rules::fallback(std::string_view service) const
{
    // A service with no [SERVICE *] section has no fallback, so this returns nullptr.
    return exact(service, "*");
}

// Tries the exact app code, then the "" key written by a bare [upgrade] section. It returns
// nullptr only when both are absent.
const UpgradeInfo* Rules::upgrade(std::string_view appCode) const
{
    auto it = upgrades_.find(appCode);
    if (it == upgrades_.end())
        it = upgrades_.find(std::string_view());
    return it == upgrades_.end() ? nullptr : &it->second;
}

const User* Rules::user(std::string_view code) const
{
    // Exact, case-sensitive match on the code as given; no trimming is done here.
    const auto it = users_.find(code);
    return it == users_.end() ? nullptr : &it->second;
}

}  // namespace backoffice
