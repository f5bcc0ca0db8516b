/*
 * Stores registry keys and string values in one text file per root, the hive, and implements Key's
 * operations on it. Each operation reads the whole hive afresh under an flock on the file: a
 * shared lock to open a key or read a value, and an exclusive lock to make a change. A change
 * rewrites the whole file through durable::replaceFile while the lock is still held. A Key keeps
 * only its root, its stored path and its access, never hive contents or a lock, so it sees changes
 * that other processes make. Because each write renames a new file into place, lockHive checks
 * after locking that it holds the file that is now under the name.
 */
#include "Registry.h"

#include "ascii/AsciiCase.h"
#include "durable/DurableFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quorin::registry {
namespace {

namespace fs = std::filesystem;
namespace durable = quorin::durable;

struct Value {
    std::string name;
    std::string text;
};

struct KeyEntry {
    std::string path;
    std::vector<Value> values;
};

// Keys and the values within each key keep their file order. findKey and the value lookups match
// names without regard to ASCII case.
struct Hive {
    std::vector<KeyEntry> keys;
};

void setError(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
}

std::string errnoText(const std::string& what, const fs::path& file, int err)
{
    return what + " " + file.string() + ": " + std::strerror(err);
}

// ---- file format -------------------------------------------------------

void appendQuoted(std::string& out, std::string_view text)
{
    // Backslash and quote are escaped with a backslash, and control bytes and DEL become \x
    // followed by two uppercase hex digits, so a newline is written as \x0A. All other bytes,
    // including those above 0x7F, are written unchanged. A value therefore always stays on one
    // line.
    static const char hex[] = "0123456789ABCDEF";
    out += '"';
    for (unsigned char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// The value of a hex digit in either case, or -1 when c is not one.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = ascii::toLower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads a quoted text starting at line[pos] == '"'; leaves pos after the
// closing quote.
bool readQuoted(std::string_view line, size_t& pos, std::string& out)
{
    if (pos >= line.size() || line[pos] != '"')
        return false;
    ++pos;
    out.clear();
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == '"')
            return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos >= line.size())
            return false;
        // Any escape other than \\, \" or \x with two hex digits fails, and so does a text with no
        // closing quote. For the line "a\"b"="v", out becomes a"b and pos stops at the '='.
        char e = line[pos++];
        if (e == '\\' || e == '"') {
            out += e;
        } else if (e == 'x' && pos + 1 < line.size() && hexDigit(line[pos]) >= 0 && hexDigit(line[pos + 1]) >= 0) {
            out += static_cast<char>(hexDigit(line[pos]) * 16 + hexDigit(line[pos + 1]));
            pos += 2;
        } else {
            return false;
        }
    }
    return false;
}

bool parseHive(std::string_view text, Hive& hive, std::string& error)
{
    hive.keys.clear();
    size_t lineNo = 0;
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Blank lines, and lines whose first non-blank character is ';', are skipped. Only leading
        // blanks are removed, so a section line with trailing blanks fails the ']' check.
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == ';')
            continue;
        line.remove_prefix(first);
        if (line.front() == '[') {
            if (line.back() != ']')
                return error = "line " + std::to_string(lineNo) + ": key without ']'", false;
            std::string path = normalizeKeyPath(line.substr(1, line.size() - 2));
            if (path.empty())
                return error = "line " + std::to_string(lineNo) + ": bad key path", false;
            // A repeated section becomes a second entry, and findKey returns only the first match.
            hive.keys.push_back({std::move(path), {}});
            continue;
        }
        Value value;
        size_t pos = 0;
        // A value line must be exactly "name"="value", with no blanks around '=' and nothing after
        // the closing quote, and a section line must come before it.
        if (hive.keys.empty() || !readQuoted(line, pos, value.name) || pos >= line.size() || line[pos] != '=' ||
            !readQuoted(line, ++pos, value.text) || pos != line.size())
            return error = "line " + std::to_string(lineNo) + ": bad value line", false;
        hive.keys.back().values.push_back(std::move(value));
    }
    return true;
}

std::string formatHive(const Hive& hive)
{
    // parseHive skips the comment line and the blank line before each section, so the text
    // formatted here parses back to the same keys and values.
    std::string out = "; registry hive, one [key] per section, \"name\"=\"value\" lines\n";
    for (const KeyEntry& key : hive.keys) {
        out += '\n';
        out += '[';
        out += key.path;
        out += "]\n";
        for (const Value& v : key.values) {
            appendQuoted(out, v.name);
            out += '=';
            appendQuoted(out, v.text);
            out += '\n';
        }
    }
    return out;
}

KeyEntry* findKey(Hive& hive, std::string_view path)
{
    for (KeyEntry& key : hive.keys)
        if (ascii::equalNoCase(key.path, path))
            return &key;
    return nullptr;
}

// ---- locked file access ------------------------------------------------

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Opens the hive file and locks it. The lock is taken on the file that is in
// place at the moment: when a writer renamed a new file over it meanwhile,
// the lock is taken again on the new one. An absent file (when not created)
// gives an invalid Fd and no error.
bool lockHive(const fs::path& file, bool exclusive, bool createMissing, Fd& out, std::string& error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        int flags = O_RDONLY | O_CLOEXEC | (createMissing ? O_CREAT : 0);
        // With createMissing, O_CREAT makes an empty file (0644 less the umask), which then loads
        // as an empty hive.
        Fd fd(::open(file.c_str(), flags, 0644));
        if (fd.get() < 0) {
            if (errno == ENOENT && !createMissing) {
                out.reset();
                return true;
            }
            error = errnoText("cannot open", file, errno);
            return false;
        }
        int rc;
        do {
            rc = ::flock(fd.get(), exclusive ? LOCK_EX : LOCK_SH);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            error = errnoText("cannot lock", file, errno);
            return false;
        }
        struct stat held {
        }, current{};
        if (::fstat(fd.get(), &held) != 0) {
            error = errnoText("cannot examine", file, errno);
            return false;
        }
        // A lock on a file that has been renamed over guards nothing. The inode and device must
        // match those of the file now under the name; otherwise this pass ends, the descriptor is
        // closed and the open is tried again. A failing stat, as for a file removed in the
        // meantime, also leads to another try.
        if (::stat(file.c_str(), &current) == 0 && current.st_ino == held.st_ino && current.st_dev == held.st_dev) {
            out = std::move(fd);
            return true;
        }
    }
    error = "cannot lock " + file.string() + ": it keeps being replaced";
    return false;
}

bool readAll(int fd, const fs::path& file, std::string& text, std::string& error)
{
    text.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errnoText("cannot read", file, errno);
            return false;
        }
        if (n == 0)
            return true;
        text.append(buf, static_cast<size_t>(n));
    }
}

bool loadLocked(const fs::path& file, int fd, Hive& hive, std::string& error)
{
    hive.keys.clear();
    // An absent hive, given as an invalid fd by lockHive, loads as an empty hive rather than as an
    // error.
    if (fd < 0)
        return true;
    std::string text;
    if (!readAll(fd, file, text, error))
        return false;
    std::string why;
    if (!parseHive(text, hive, why)) {
        error = "damaged registry file " + file.string() + ": " + why;
        return false;
    }
    return true;
}

// Replaces the hive file by the new contents: a temporary file in the same
// folder with the hive's mode, synced, renamed over the old one, then the
// folder synced (durable/DurableFile.h). The caller holds the lock.
bool storeLocked(const fs::path& file, const Hive& hive, std::string& error)
{
    durable::Failure failure;
    if (durable::replaceFile(file.string(), formatHive(hive), &failure))
        return true;
    error = durable::describe(failure);
    return false;
}

// The text names the hive file first, then the reason (the folder's when the
// folder is the obstacle), so that a cut message still says which file.
bool userMayWrite(const fs::path& file, std::string& error)
{
    fs::path dir = file.parent_path();
    if (dir.empty())
        dir = ".";
    // AT_EACCESS makes the check use the effective ids. An absent file is allowed, since
    // replaceFile will create it. The folder needs write and search permission for the temporary
    // file and the rename.
    if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
        error = file.string() + ": " + std::strerror(errno);
        return false;
    }
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        error = file.string() + ": " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string envOr(const char* name)
{
    const char* v = std::getenv(name);
    // An unset variable reads as empty, the same as one set to an empty string.
    return v ? std::string(v) : std::string();
}

// Runs change() on the hive under an exclusive lock and stores the result.
template <typename Change>
bool modifyHive(Root root, bool createFile, std::string* error, Change change)
{
    fs::path file = hiveFile(root);
    std::string why;
    if (createFile) {
        // A failure to create the folders is ignored here; a missing folder then fails the
        // userMayWrite check below.
        std::error_code ec;
        if (!file.parent_path().empty())
            fs::create_directories(file.parent_path(), ec);
    }
    if (!userMayWrite(file, why)) {
        setError(error, why);
        return false;
    }
    Fd fd;
    Hive hive;
    // The exclusive lock stays in fd until this function returns, so no other process can load and
    // rewrite the hive between this load and the rename in storeLocked.
    if (!lockHive(file, true, createFile, fd, why) || !loadLocked(file, fd.get(), hive, why)) {
        setError(error, why);
        return false;
    }
    // Reached only when createFile is false and the file is absent, because a change may create a
    // hive only when it is allowed to.
    if (fd.get() < 0) {
        setError(error, "registry file " + file.string() + " does not exist");
        return false;
    }
    bool changed = false;
    if (!change(hive, changed, why)) {
        setError(error, why);
        return false;
    }
    // When change reports that nothing changed, the file is not rewritten.
    if (changed && !storeLocked(file, hive, why)) {
        setError(error, why);
        return false;
    }
    return true;
}

// Runs change() on the values of an open key, as modifyHive does on the
// hive: refused unless the key is open for writing, and when the key is no
// longer in its hive.
template <typename Change>
bool modifyValues(Root root, const std::string& path, Access access, std::string* error, Change change)
{
    // A read-only key is refused before the file is touched.
    if (access != Access::AllAccess) {
        setError(error, "key '" + path + "' is open for reading only");
        return false;
    }
    // The key is looked up again by its stored path under the exclusive lock, because another
    // process may have changed the hive since the Key was opened.
    return modifyHive(root, false, error, [&](Hive& hive, bool& changed, std::string& why) {
        KeyEntry* key = findKey(hive, path);
        if (!key) {
            why = "key '" + path + "' no longer exists";
            return false;
        }
        change(key->values, changed);
        return true;
    });
}

}  // namespace

fs::path hiveFile(Root root)
{
    if (root == Root::LocalMachine) {
        std::string v = envOr("QUORIN_REGISTRY_HKLM");
        return v.empty() ? fs::path("/var/lib/quorin/registry/hklm.reg") : fs::path(v);
    }
    std::string v = envOr("QUORIN_REGISTRY_HKCU");
    if (!v.empty())
        return v;
    std::string config = envOr("XDG_CONFIG_HOME");
    // Without XDG_CONFIG_HOME the folder is $HOME/.config, and with HOME unset too this becomes
    // /.config.
    if (config.empty())
        config = envOr("HOME") + "/.config";
    return fs::path(config) / "quorin" / "registry" / "hkcu.reg";
}

std::string normalizeKeyPath(std::string_view path)
{
    std::string out;
    size_t i = 0;
    while (i < path.size()) {
        size_t end = path.find('\\', i);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(i, end - i);
        if (!part.empty()) {
            for (unsigned char c : part)
                if (c < 0x20 || c == 0x7F || c == '[' || c == ']')
                    return {};
            if (!out.empty())
                out += '\\';
            out += part;
        }
        i = end + 1;
    }
    return out;
}

std::optional<Key> Key::open(Root root, std::string_view path, Access access, std::string* error)
{
    std::string norm = normalizeKeyPath(path);
    if (norm.empty()) {
        setError(error, "invalid key path '" + std::string(path) + "'");
        return std::nullopt;
    }
    fs::path file = hiveFile(root);
    std::string why;
    // Write access is checked here so that a Key opened for all access fails at once when the user
    // cannot write the hive. Each later write checks again through modifyHive.
    if (access == Access::AllAccess && !userMayWrite(file, why)) {
        setError(error, why);
        return std::nullopt;
    }
    Fd fd;
    Hive hive;
    // The shared lock waits only for a writer. It is released when this function returns, so the
    // Key itself holds no lock.
    if (!lockHive(file, false, false, fd, why) || !loadLocked(file, fd.get(), hive, why)) {
        setError(error, why);
        return std::nullopt;
    }
    KeyEntry* key = findKey(hive, norm);
    if (!key) {
        setError(error, "key '" + norm + "' does not exist");
        return std::nullopt;
    }
    // The key is found without regard to case, but the Key keeps the spelling stored in the hive.
    return Key(root, key->path, access);
}

std::optional<Key> Key::create(Root root, std::string_view path, std::string* error)
{
    std::string norm = normalizeKeyPath(path);
    if (norm.empty()) {
        setError(error, "invalid key path '" + std::string(path) + "'");
        return std::nullopt;
    }
    std::string stored = norm;
    bool ok = modifyHive(root, true, error, [&](Hive& hive, bool& changed, std::string&) {
        // Every missing parent first, so that the key's parents exist too.
        size_t pos = 0;
        for (;;) {
            // For A\B\C the prefixes A, A\B and A\B\C are looked up in turn. Missing ones are
            // added in the caller's spelling, and existing ones keep theirs.
            pos = norm.find('\\', pos);
            std::string prefix = pos == std::string::npos ? norm : norm.substr(0, pos);
            if (KeyEntry* existing = findKey(hive, prefix)) {
                // When the full path already exists, the returned Key uses its stored spelling.
                if (pos == std::string::npos)
                    stored = existing->path;
            } else {
                hive.keys.push_back({prefix, {}});
                // changed stays false when every prefix already exists, so creating an existing
                // key does not rewrite the file.
                changed = true;
            }
            if (pos == std::string::npos)
                break;
            ++pos;
        }
        return true;
    });
    if (!ok)
        return std::nullopt;
    return Key(root, stored, Access::AllAccess);
}

std::optional<std::string> Key::readString(std::string_view name) const
{
    fs::path file = hiveFile(root_);
    std::string why;
    Fd fd;
    Hive hive;
    // Any error while locking or reading gives the same nullopt as a missing key or a missing
    // value.
    if (!lockHive(file, false, false, fd, why) || !loadLocked(file, fd.get(), hive, why))
        return std::nullopt;
    KeyEntry* key = findKey(hive, path_);
    if (!key)
        return std::nullopt;
    for (const Value& v : key->values)
        if (ascii::equalNoCase(v.name, name))
            return v.text;
    return std::nullopt;
}

bool Key::writeString(std::string_view name, std::string_view value, std::string* error) const
{
    return modifyValues(root_, path_, access_, error, [&](std::vector<Value>& values, bool& changed) {
        // changed is always set, so writing a value equal to the stored one still rewrites the
        // file.
        changed = true;
        for (Value& v : values)
            if (ascii::equalNoCase(v.name, name)) {
                // A name matched without regard to case keeps its stored spelling, and only the
                // text is replaced.
                v.text = std::string(value);
                return;
            }
        values.push_back({std::string(name), std::string(value)});
    });
}

bool Key::deleteValue(std::string_view name, std::string* error) const
{
    return modifyValues(root_, path_, access_, error, [&](std::vector<Value>& values, bool& changed) {
        for (auto it = values.begin(); it != values.end(); ++it)
            if (ascii::equalNoCase(it->name, name)) {
                values.erase(it);
                changed = true;
                return;
            }
    });
}

}  // namespace quorin::registry
