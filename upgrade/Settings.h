#pragma once
// The library's configuration and what the current call works with: the host
// directory, the application title and the settings file.
#include <QByteArray>
#include <QString>

namespace upgrade {

inline constexpr char kConfigFileName[] = "UpGrade.ini";
inline constexpr char kAddressFileName[] = "UpGradeAddr.ini";
inline constexpr char kBuiltInAddress[] = "//127.0.0.1:2048";
inline constexpr char kBuiltInWebAddress[] = "http://127.0.0.1/";

struct Settings {
    QByteArray tcAddress = kBuiltInAddress;
    QByteArray cncAddress = kBuiltInAddress;
    QString webAddress = QString::fromLatin1(kBuiltInWebAddress);
};

// Reads section [UpGrade] of the configuration file (keys TCAddress,
// CNCAddress, WebAddress); a missing file or key keeps the built-in value.
Settings readSettings(const QString& configFile);

// The folder of the host program's executable, ending in "/".
QString hostDirectory();
// The host program's file name without directory, cut before its first ".",
// every character after the first in lower case.
QString applicationTitle();
QString titleFromExecutable(const QString& executablePath);

// What the current call works with; set up by beginupgrade, replaceable by
// tests.
struct Context {
    QString hostDir;     // ends in "/"
    QString addressFile; // path handed to svc_gate
    QString title;       // caption of the library's boxes
    Settings settings;
};
Context& context();
// Fills context() from the host directory and its configuration file.
void loadContext();

} // namespace upgrade
