#pragma once
// Preparing the workstation client and joining the application, shared by
// the service libraries.
#include "atmi/atmi.h"

#include <string>
#include <string_view>

namespace quorin::svc {

struct ClientEnvOptions {
    // Add <moduleDir>tuxedo/dll to the process's PATH when it is not there.
    bool pathStep = true;
    // Check and repair the release 8.1 registry entries after the 7.1 ones.
    bool release81Step = true;
    // Leave the application (tpterm) after a failed join.
    bool termAfterFailedJoin = true;
};

// Registry keys under HKEY_LOCAL_MACHINE that the client installation uses.
inline constexpr char kTuxedoKey[] = "\\Software\\BEA systems\\Tuxedo";
inline constexpr char kTuxedo71Key[] = "\\Software\\BEA systems\\Tuxedo\\7.1\\Environment";
inline constexpr char kTuxedo81Key[] = "\\Software\\BEA systems\\Tuxedo\\8.1\\Environment";

// Adds the client's library folder to PATH (see ClientEnvOptions::pathStep).
void addClientToPath(const std::string& moduleDir);

// Makes sure the registry names a client installation for release 7.1 (and,
// with release81, 8.1), writing the module folder's tuxedo tree where the
// entry is missing or names no folder. False with message when a key cannot
// be created or a value cannot be written.
bool repairClientRegistry(const std::string& moduleDir, bool release81, std::string& message);

// The whole preparation, then WSNADDR and the join. On failure returns false
// with the message for the caller and, in messageLimit, the length the
// caller's buffer receives of it: kListenerMessageMax for the listener-setting
// failure, which carries the whole address, else kMessageMax. On success the
// process is joined and message is empty.
bool ConnectTuxedo(const std::string& moduleDir, std::string_view address,
                   const ClientEnvOptions& options, std::string& message, size_t& messageLimit);

// One service call's buffers. Every path after the join ends here: both
// buffers freed (request first), then the application left.
struct CallScope {
    char* request = nullptr;
    char* reply = nullptr;
    CallScope() = default;
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    ~CallScope()
    {
        tpfree(request);
        tpfree(reply);
        tpterm();
    }
};

}  // namespace quorin::svc
