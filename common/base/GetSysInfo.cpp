/*
 * Fills the About box's figures from four texts: /proc/meminfo, uname's system name and release,
 * and os-release. TGetSysInfo's constructor takes those texts from the installed reader, or from
 * the system when none is installed. It then hands them to the sysinfo functions, which parse only
 * the strings given to them. The reader is process-wide state: every object made after setReader
 * uses it.
 */
#include "GetSysInfo.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <sys/utsname.h>

namespace {

TGetSysInfo::Reader& currentReader() {
    // One reader for the process, empty until setReader installs one.
    static TGetSysInfo::Reader reader;
    return reader;
}

QString readTextFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// Removes the shell-style quoting of an os-release value.
QString unquote(QString value) {
    value = value.trimmed();
    // Only a value that starts and ends with the same quote is unquoted. Inside double quotes a
    // backslash keeps the next character ("a\"b" gives a"b); single-quoted text is taken
    // literally.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
        const QChar quote = value.front();
        value = value.mid(1, value.size() - 2);
        if (quote == u'"') {
            QString out;
            out.reserve(value.size());
            for (qsizetype i = 0; i < value.size(); ++i) {
                if (value[i] == u'\\' && i + 1 < value.size())
                    ++i;
                out += value[i];
            }
            value = out;
        }
    }
    return value;
}

} // namespace

namespace sysinfo {

quint64 memInfoBytes(const QString& memInfo, const QString& field) {
    const QStringList lines = memInfo.split(u'\n');
    for (const QString& line : lines) {
        const qsizetype colon = line.indexOf(u':');
        // A line without a colon, or with nothing before it, is skipped; the trimmed name must
        // match exactly.
        if (colon <= 0 || line.left(colon).trimmed() != field)
            continue;
        const QStringList parts = line.mid(colon + 1).simplified().split(u' ');
        bool ok = false;
        const quint64 value = parts.value(0).toULongLong(&ok);
        if (!ok)
            return 0;
        // Unit letter case is ignored: "MemTotal: 16318464 kB" gives 16710107136 bytes. Any other
        // unit, or none, is taken as bytes.
        const QString unit = parts.value(1).toLower();
        if (unit == QLatin1String("kb"))
            return value * 1024;
        if (unit == QLatin1String("mb"))
            return value * 1024 * 1024;
        return value;
    }
    return 0;
}

// 16710107136 >> 20 gives 15936.
qint32 megabytes(quint64 bytes) { return static_cast<qint32>(bytes >> 20); }

QString kernelVersion(const QString& release) {
    // Anchored at the start, so a release that does not begin with a digit gives 0.0.0.
    static const QRegularExpression re(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch m = re.match(release.trimmed());
    QStringList parts;
    for (int i = 1; i <= 3; ++i) {
        const QString part = m.hasMatch() ? m.captured(i) : QString();
        // Numbers as unsigned decimals, without leading zeros.
        parts << QString::number(part.isEmpty() ? 0u : part.toUInt());
    }
    return parts.join(u'.');
}

QString distributionName(const QString& osRelease) {
    QString name;
    for (const QString& line : osRelease.split(u'\n')) {
        const QString t = line.trimmed();
        // PRETTY_NAME returns at once; otherwise the last NAME line wins.
        if (t.startsWith(QLatin1String("PRETTY_NAME=")))
            return unquote(t.mid(12));
        if (t.startsWith(QLatin1String("NAME=")))
            name = unquote(t.mid(5));
    }
    return name;
}

QString localSysInfoText(const SysInfoSources& s) {
    return s.sysName + QStringLiteral("\r\n") + kernelVersion(s.release) + QStringLiteral("\r\n") +
           distributionName(s.osRelease);
}

} // namespace sysinfo

TGetSysInfo::TGetSysInfo() { GetInfo(); }

void TGetSysInfo::setReader(Reader reader) { currentReader() = std::move(reader); }

SysInfoSources TGetSysInfo::readSystem() {
    SysInfoSources s;
    s.memInfo = readTextFile(QStringLiteral("/proc/meminfo"));
    struct utsname u {};
    // If uname fails, the name stays empty and the kernel version reads 0.0.0.
    if (uname(&u) == 0) {
        s.sysName = QString::fromLocal8Bit(u.sysname);
        s.release = QString::fromLocal8Bit(u.release);
    }
    s.osRelease = readTextFile(QStringLiteral("/etc/os-release"));
    // The /usr/lib file is read only when the /etc one is missing or empty.
    if (s.osRelease.isEmpty())
        s.osRelease = readTextFile(QStringLiteral("/usr/lib/os-release"));
    return s;
}

void TGetSysInfo::GetInfo() {
    // The reader is asked each time an object is made.
    const SysInfoSources s = currentReader() ? currentReader()() : readSystem();
    TotalMemory = sysinfo::megabytes(sysinfo::memInfoBytes(s.memInfo, QStringLiteral("MemTotal")));
    AvailMemory = sysinfo::megabytes(sysinfo::memInfoBytes(s.memInfo, QStringLiteral("MemAvailable")));
    LocalSysInfo = sysinfo::localSysInfoText(s);
}
