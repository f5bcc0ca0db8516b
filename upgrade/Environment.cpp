/*
 * Prepares and reads the client's communication settings in the registry. PrepareEnvironment
 * creates each of its three keys only when it does not open, seeds the new key's values, and
 * throws RegistryError on a failed create or write. ReadCarrier takes the carrier from the client
 * key's WSNADSN value, falls back to matching WSNADDR against the configured addresses, and
 * reports a failure through a warning box instead of throwing.
 */
#include "Environment.h"

#include "Boxes.h"
#include "GbkText.h"
#include "Settings.h"
#include "registry/Registry.h"

#include <QFile>

#include <optional>
#include <string>

namespace upgrade {

namespace reg = quorin::registry;

namespace {

const char* rootName(reg::Root root) {
    return root == reg::Root::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// Every key is opened with full access; a key that does not open for any
// reason counts as missing.
std::optional<reg::Key> openKey(reg::Root root, const char* path) {
    return reg::Key::open(root, path, reg::Access::AllAccess);
}

reg::Key createKey(reg::Root root, const char* path) {
    std::string error;
    std::optional<reg::Key> key = reg::Key::create(root, path, &error);
    // The provider's text is appended after a full-width colon only when there is one; otherwise
    // the message ends with the key path.
    if (!key)
        throw RegistryError(std::string("无法创建注册表项 ") + rootName(root) + path +
                            (error.empty() ? std::string() : "：" + error));
    return *key;
}

void writeValue(const reg::Key& key, const char* name, const QByteArray& value) {
    std::string error;
    if (!key.writeString(name, std::string_view(value.constData(), size_t(value.size())), &error))
        throw RegistryError(std::string("无法写入注册表值 ") + rootName(key.root()) + "\\" + key.path() + "\\" + name +
                            (error.empty() ? std::string() : "：" + error));
}

QByteArray readValue(const reg::Key& key, const char* name) {
    std::optional<std::string> v = key.readString(name);
    return v ? QByteArray(v->data(), qsizetype(v->size())) : QByteArray();
}

} // namespace

void PrepareEnvironment() {
    const QByteArray hostDir = QFile::encodeName(context().hostDir);
    // The version value is written only into a key that was just created; an existing key is left
    // untouched, whatever it holds.
    if (!openKey(reg::Root::LocalMachine, kTuxedoKey)) {
        reg::Key key = createKey(reg::Root::LocalMachine, kTuxedoKey);
        writeValue(key, "VERSION", "7.1");
    }
    if (!openKey(reg::Root::LocalMachine, kTuxedo71EnvKey)) {
        reg::Key key = createKey(reg::Root::LocalMachine, kTuxedo71EnvKey);
        // Paths are joined without adding a separator: a hostDir of "/opt/app/" gives
        // "/opt/app/tuxedo/locale".
        writeValue(key, "NLSPATH", hostDir + "tuxedo/locale");
        writeValue(key, "TUXDIR", hostDir + "tuxedo");
    }
    // An existing client key ends the preparation; its WSNADSN and WSNADDR values are not checked
    // or filled in here.
    if (openKey(reg::Root::CurrentUser, kClientKey))
        return;
    reg::Key key = createKey(reg::Root::CurrentUser, kClientKey);
    if (trimText(readValue(key, "WSNADSN")).isEmpty())
        writeValue(key, "WSNADSN", "TC");
    if (trimText(readValue(key, "WSNADDR")).isEmpty())
        writeValue(key, "WSNADDR", context().settings.tcAddress);
}

bool ReadCarrier(QByteArray& carrier) {
    carrier.clear();
    if (std::optional<reg::Key> key = openKey(reg::Root::CurrentUser, kClientKey)) {
        carrier = readValue(*key, "WSNADSN");
        // Example: a blank WSNADSN and a WSNADDR equal to the configured CNC address after
        // trimming give "CNC", which is also written back. A WSNADDR that matches neither address
        // is used as the carrier itself.
        if (trimText(carrier).isEmpty()) {
            const QByteArray addr = trimText(readValue(*key, "WSNADDR"));
            const Settings& s = context().settings;
            QByteArray found;
            if (!addr.isEmpty() && addr == trimText(s.tcAddress))
                found = "TC";
            else if (!addr.isEmpty() && addr == trimText(s.cncAddress))
                found = "CNC";
            if (!found.isEmpty()) {
                // Only a carrier recognised from its address is stored; any
                // other listener text is used for this call alone (svc_gate
                // serves an unknown carrier with the TC address).
                try {
                    writeValue(*key, "WSNADSN", found);
                } catch (const RegistryError& e) {
                    restoreDefaultCursor();
                    WarningBox(QString::fromUtf8("通讯环境设置失败：") + QString::fromUtf8(e.what()));
                    carrier.clear();
                    return false;
                }
                carrier = found;
            } else {
                carrier = addr;
            }
        }
    }
    // Reached on every path except the failed write-back, which restores the cursor itself before
    // showing its box.
    restoreDefaultCursor();
    carrier = trimText(carrier);
    if (carrier.isEmpty()) {
        WarningBox(
            QString::fromUtf8("WSNADSN环境变量配置错误,请到菜单[系统管理]-[通讯设置]中进行WSNADSN环境变量配置！"));
        return false;
    }
    return true;
}

} // namespace upgrade
