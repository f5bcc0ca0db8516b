#pragma once
// The operating-system description and memory figures of the About box, read
// from Linux each time an object is made.
#include <QString>
#include <QtGlobal>
#include <functional>

// What the figures are read from: the text of /proc/meminfo, uname's system
// name and release, and the text of os-release. Tests install their own.
struct SysInfoSources {
    QString memInfo;
    QString sysName;
    QString release;
    QString osRelease;
};

class TGetSysInfo {
public:
    // Reads everything at once; a new object is the only way to refresh.
    TGetSysInfo();

    qint32 TotalMemory = 0; // whole megabytes, rounded down
    qint32 AvailMemory = 0; // whole megabytes, rounded down
    // System name, CR LF, kernel version major.minor.patch, CR LF,
    // distribution name (possibly empty; the CR LF before it stays).
    QString LocalSysInfo;

    // The reader in force; an empty function restores the real system.
    using Reader = std::function<SysInfoSources()>;
    static void setReader(Reader reader);
    static SysInfoSources readSystem();

private:
    void GetInfo();
};

namespace sysinfo {

// A field of /proc/meminfo ("MemTotal", "MemAvailable") in bytes; 0 when
// the field is missing or unreadable.
quint64 memInfoBytes(const QString& memInfo, const QString& field);
// Bytes as whole megabytes (shifted right by 20).
qint32 megabytes(quint64 bytes);
// "6.1.0-18-amd64" -> "6.1.0"; missing parts read 0 ("6.8" -> "6.8.0").
QString kernelVersion(const QString& release);
// PRETTY_NAME of an os-release text with its quoting removed; NAME when there
// is no PRETTY_NAME; empty when neither exists.
QString distributionName(const QString& osRelease);
// The three lines joined by CR LF.
QString localSysInfoText(const SysInfoSources& sources);

} // namespace sysinfo
