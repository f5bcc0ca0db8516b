#include "ClientEnv.h"

#include "SvcCommon.h"
#include "Texts.h"

#include "atmi/atmi.h"
#include "registry/Registry.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace quorin::svc {
namespace {

namespace reg = quorin::registry;

std::string lowerAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool namesFolder(const std::string& value)
{
    if (value.empty())
        return false;
    std::error_code ec;
    return std::filesystem::is_directory(value, ec);
}

// TUXDIR of the key, empty when the key cannot be opened with full access or
// has no such value.
std::string readTuxdir(const char* key)
{
    auto k = reg::Key::open(reg::Root::LocalMachine, key, reg::Access::AllAccess);
    if (!k)
        return {};
    return k->readString("TUXDIR").value_or(std::string());
}

// The reason comes first: it names the hive file, which must survive the cut
// of a long message; the key or value follows.
bool failRegistry(std::string& message, const std::string& what, const std::string& why)
{
    message = std::string(text::kRegistryFailed) + why + " " + what;
    return false;
}

// VERSION under the Tuxedo key, then NLSPATH and TUXDIR under the release's
// environment key, creating the keys when needed.
bool writeRelease(const char* version, const char* envKey, const std::string& moduleDir,
                  std::string& message)
{
    std::string why;
    auto top = reg::Key::create(reg::Root::LocalMachine, kTuxedoKey, &why);
    if (!top)
        return failRegistry(message, std::string("HKLM") + kTuxedoKey, why);
    if (!top->writeString("VERSION", version, &why))
        return failRegistry(message, std::string("HKLM") + kTuxedoKey + "\\VERSION", why);
    auto env = reg::Key::create(reg::Root::LocalMachine, envKey, &why);
    if (!env)
        return failRegistry(message, std::string("HKLM") + envKey, why);
    if (!env->writeString("NLSPATH", moduleDir + "tuxedo/locale", &why))
        return failRegistry(message, std::string("HKLM") + envKey + "\\NLSPATH", why);
    if (!env->writeString("TUXDIR", moduleDir + "tuxedo", &why))
        return failRegistry(message, std::string("HKLM") + envKey + "\\TUXDIR", why);
    return true;
}

// The WSNADDR setting must stay valid while the client may refer to it (a
// client may keep the text itself, as putenv does); the previous one is
// released once the new one is in place.
std::unique_ptr<char[]>& currentListenerSetting()
{
    static std::unique_ptr<char[]> setting;
    return setting;
}

}  // namespace

void addClientToPath(const std::string& moduleDir)
{
    const char* raw = std::getenv("PATH");
    std::string path = trim(raw ? raw : "");
    std::string clientDir = moduleDir + "tuxedo/dll";
    if (lowerAscii(path).find(lowerAscii(clientDir)) != std::string::npos)
        return;
    // An empty entry in PATH means the current folder; never add one.
    std::string next = path.empty() ? clientDir : path + ":" + clientDir;
    ::setenv("PATH", next.c_str(), 1);
}

bool repairClientRegistry(const std::string& moduleDir, bool release81, std::string& message)
{
    std::string held = readTuxdir(kTuxedo71Key);
    if (!namesFolder(held) && !writeRelease("7.1", kTuxedo71Key, moduleDir, message))
        return false;
    if (!release81)
        return true;
    if (auto key81 = reg::Key::open(reg::Root::LocalMachine, kTuxedo81Key, reg::Access::AllAccess))
        held = key81->readString("TUXDIR").value_or(std::string());
    if (!namesFolder(held) && !writeRelease("8.1", kTuxedo81Key, moduleDir, message))
        return false;
    return true;
}

bool ConnectTuxedo(const std::string& moduleDir, std::string_view address,
                   const ClientEnvOptions& options, std::string& message, size_t& messageLimit)
{
    message.clear();
    messageLimit = kMessageMax;
    if (options.pathStep)
        addClientToPath(moduleDir);
    if (!repairClientRegistry(moduleDir, options.release81Step, message))
        return false;

    std::string listener(address);
    if (listener.rfind("//", 0) != 0)
        listener.insert(0, "//");
    std::string setting = "WSNADDR=" + listener;
    auto next = std::make_unique<char[]>(setting.size() + 1);
    std::memcpy(next.get(), setting.c_str(), setting.size() + 1);
    if (tuxputenv(next.get()) < 0) {
        message = std::string(text::kWsnaddrError) + listener;
        messageLimit = kListenerMessageMax;
        return false;
    }
    currentListenerSetting() = std::move(next);

    if (tpinit(nullptr) < 0) {
        if (options.termAfterFailedJoin)
            tpterm();
        message = text::kJoinFailed;
        return false;
    }
    return true;
}

}  // namespace quorin::svc
