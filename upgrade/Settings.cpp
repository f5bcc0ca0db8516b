/*
 * Builds the process-wide Context: the executable's folder, the address-file path beside it, the
 * window title and the [UpGrade] settings. loadContext derives the other paths from hostDirectory,
 * so that comes first. readSettings starts from the built-in values and only overrides keys that
 * appear with a non-empty value.
 */
#include "Settings.h"

#include "GbkText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace upgrade {

Settings readSettings(const QString& configFile) {
    Settings s;
    QFile f(configFile);
    if (!f.open(QIODevice::ReadOnly))
        return s;
    bool inSection = false;
    while (!f.atEnd()) {
        // A line longer than the limit is read in pieces, and the rest comes back from the next
        // read as a further line.
        QByteArray line = trimText(f.readLine(64 * 1024));
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            // Any other section header switches reading off, so keys are only taken while inside
            // [upgrade], whatever its case.
            inSection = line.endsWith(']') && trimText(line.mid(1, line.size() - 2)).toLower() == "upgrade";
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        // eq of 0 means a line such as "=x" with no key; lines without '=' are skipped as well.
        if (!inSection || eq <= 0)
            continue;
        const QByteArray key = trimText(line.left(eq)).toLower();
        const QByteArray value = trimText(line.mid(eq + 1));
        if (value.isEmpty())
            continue;
        if (key == "tcaddress")
            s.tcAddress = value;
        else if (key == "cncaddress")
            s.cncAddress = value;
        else if (key == "webaddress")
            s.webAddress = QString::fromUtf8(value);
    }
    return s;
}

QString hostDirectory() {
    QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    QString dir = exe.isEmpty() ? QDir::currentPath() : QFileInfo(exe).absolutePath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString titleFromExecutable(const QString& executablePath) {
    QString name = QFileInfo(executablePath).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString applicationTitle() { return titleFromExecutable(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()); }

Context& context() {
    static Context c;
    return c;
}

void loadContext() {
    Context& c = context();
    c.hostDir = hostDirectory();
    c.addressFile = c.hostDir + QString::fromLatin1(kAddressFileName);
    c.title = applicationTitle();
    c.settings = readSettings(c.hostDir + QString::fromLatin1(kConfigFileName));
}

} // namespace upgrade
