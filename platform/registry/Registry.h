#pragma once
// A small stand-in for the Windows registry: keys holding string values under
// HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
//
// Storage
//   Each root ("hive") is one text file:
//     HKEY_LOCAL_MACHINE  $QUORIN_REGISTRY_HKLM, else
//                         /var/lib/quorin/registry/hklm.reg
//     HKEY_CURRENT_USER   $QUORIN_REGISTRY_HKCU, else
//                         $XDG_CONFIG_HOME/quorin/registry/hkcu.reg, else
//                         $HOME/.config/quorin/registry/hkcu.reg
//   The environment is read on every call, so a process (or a test) may point
//   a hive elsewhere at any time.
//
// File format (bytes, no code-page conversion; values may hold GBK text)
//   ; comment lines start with ';', blank lines are ignored
//   [Software\BEA systems\Tuxedo]          a key: its path below the root
//   "VERSION"="8.1"                         a string value of that key
//   In the quoted name and value, '\\' stands for a backslash, '\"' for a
//   quote and '\xHH' (two hex digits) for any other byte below 0x20 or 0x7F.
//   Key paths are written without escapes and may not hold control bytes,
//   '[' or ']'. Key paths and value names compare without regard to ASCII
//   letter case, as on Windows; the case of the first writer is kept. A key
//   whose parent is missing has its parents created with it. A file that does
//   not follow this format is refused as a whole (reads fail, writes fail and
//   leave it as it is).
//
// Concurrency and durability
//   Reads take a shared flock on the hive file, writes an exclusive one; a
//   write builds the whole new file under a temporary name in the same folder,
//   syncs it and renames it over the old one, then syncs the folder, so
//   readers see the old or the new file, never a mix, and a write reported
//   as done survives a power cut. Every step is checked; a failing one fails
//   the write with the step and the system's text ("cannot write <file>: No
//   space left on device"). Only a failing folder sync comes after the
//   rename: the new file then stands, and the write is still reported as
//   failed.
//
// Access
//   An open with Access::AllAccess (KEY_ALL_ACCESS) fails when this user may
//   not write the hive file, as it does on Windows for a key the user may only
//   read; Access::Read only needs the file to be readable. Key paths use '\'
//   as the separator; leading, trailing and doubled separators are ignored.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::registry {

enum class Root { LocalMachine, CurrentUser };
enum class Access { Read, AllAccess };

// The file that holds a root's keys, after the environment overrides.
std::filesystem::path hiveFile(Root root);

// The key path in its canonical form (separators tidied); empty when the path
// names no key or holds bytes a key path may not hold.
std::string normalizeKeyPath(std::string_view path);

class Key {
public:
    // Opens an existing key. Fails when the key does not exist, the hive
    // cannot be read or is damaged, or (AllAccess) the hive file may not be
    // written by this user. On failure *error (when given) says why.
    static std::optional<Key> open(Root root, std::string_view path, Access access, std::string* error = nullptr);

    // Opens a key with full access, creating it and any missing parent first
    // (RegCreateKeyEx). Fails when the hive may not be written.
    static std::optional<Key> create(Root root, std::string_view path, std::string* error = nullptr);

    // The value's text, or nullopt when the key or the value is missing or the
    // hive cannot be read.
    std::optional<std::string> readString(std::string_view name) const;

    // Sets a string value (creating or replacing it). Fails when the key was
    // opened for reading only, has gone, or the hive cannot be written.
    bool writeString(std::string_view name, std::string_view value, std::string* error = nullptr) const;

    // Removes a value; removing a value that does not exist succeeds.
    bool deleteValue(std::string_view name, std::string* error = nullptr) const;

    Root root() const { return root_; }
    const std::string& path() const { return path_; }
    Access access() const { return access_; }

private:
    Key(Root root, std::string path, Access access) : root_(root), path_(std::move(path)), access_(access) {}

    Root root_;
    std::string path_;
    Access access_;
};

}  // namespace quorin::registry
