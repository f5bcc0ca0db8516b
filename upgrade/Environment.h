#pragma once
// The client's communication environment in the registry: the Tuxedo keys,
// the client communication key and the carrier it names.
#include <QByteArray>
#include <stdexcept>

namespace upgrade {

// A registry key that cannot be created or a value that cannot be written.
class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr char kTuxedoKey[] = "\\Software\\BEA systems\\Tuxedo";
inline constexpr char kTuxedo71EnvKey[] = "\\Software\\BEA systems\\Tuxedo\\7.1\\Environment";
inline constexpr char kClientKey[] = "\\Software\\Tessvane\\Environment";

// Creates what is missing of the Tuxedo keys and the client communication
// key. Throws RegistryError.
void PrepareEnvironment();
// The carrier of the client communication key; false after a warning.
bool ReadCarrier(QByteArray& carrier);

} // namespace upgrade
