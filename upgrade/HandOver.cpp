/*
 * Prepares the hand-over to the downloader: it splits and encodes the version-query texts, writes
 * or removes the upgrade information file, ends the host's processes by executable name and starts
 * the downloader detached. Process access goes through a ProcessTable, which is the /proc
 * implementation unless a test installs another one with setProcessTable. UpgradeStamp is a single
 * process-wide array shared by whoever sets and reads it.
 */
#include "HandOver.h"

#include "AtomicFile.h"
#include "GbkText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace upgrade {

QList<QByteArray> SplitText(const QByteArray& text, const QByteArray& separator) {
    QList<QByteArray> list;
    if (separator.isEmpty())
        return list;
    QByteArray rest = text;
    // A separator is appended and one leading separator dropped, so "a|b" and "|a|b|" both give a
    // and b, "a||b" keeps an empty middle piece, and an empty text gives no piece.
    if (!rest.endsWith(separator))
        rest += separator;
    if (rest.startsWith(separator))
        rest.remove(0, separator.size());
    qsizetype from = 0;
    for (qsizetype at; (at = rest.indexOf(separator, from)) >= 0; from = at + separator.size())
        list.append(rest.mid(from, at - from));
    return list;
}

QByteArray HexText(const QByteArray& text) { return text.toHex().toUpper(); }

QByteArray ScrambleText(const QByteArray& data, const QByteArray& key) {
    // The key bytes are folded into one byte by XOR, each data byte is XORed with that byte, and
    // the result is twice the data length in uppercase hex.
    unsigned char x = 0;
    for (char k : key)
        x ^= static_cast<unsigned char>(k);
    QByteArray out = data;
    for (char& c : out)
        c = char(static_cast<unsigned char>(c) ^ x);
    return HexText(out);
}

void WriteUpgradeInfo(const QByteArray& text, const QByteArray& key) {
    const QString path = QDir::current().absoluteFilePath(QString::fromLatin1(kUpgradeInfoFile));
    QFileInfo old(path);
    // A dangling symlink is removed too, and an empty text stops after the removal, so it leaves
    // no file behind.
    if (old.exists() || old.isSymLink()) {
        if (!QFile::remove(path))
            throw std::runtime_error("Cannot delete file \"" + QFile::encodeName(path).toStdString() + "\"");
    }
    if (text.isEmpty())
        return;
    const QByteArray content = key.isEmpty() ? text : ScrambleText(text, key);
    QString error;
    if (!atomicfile::write(path, content, &error))
        throw std::runtime_error(error.toStdString());
}

QByteArray& UpgradeStamp() {
    static QByteArray stamp;
    return stamp;
}

namespace {

class ProcProcesses : public ProcessTable {
public:
    QList<ProcessEntry> snapshot() override {
        QList<ProcessEntry> list;
        DIR* d = opendir("/proc");
        if (!d)
            return list;
        struct Closer {
            DIR* d;
            ~Closer() { closedir(d); }
        } closer{d};
        while (dirent* e = readdir(d)) {
            char* end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            // Only directories with all-digit names are processes; "self" and the other entries
            // fail the strtol check.
            if (pid <= 0 || !end || *end)
                continue;
            const std::string base = std::string("/proc/") + e->d_name;
            struct stat st {};
            if (stat(base.c_str(), &st) != 0)
                continue;
            char target[4096];
            const ssize_t n = readlink((base + "/exe").c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            QByteArray exe(target, n);
            // The kernel marks a replaced executable with " (deleted)"; the suffix is cut so that
            // the file name still matches.
            if (exe.endsWith(" (deleted)"))
                exe.chop(10);
            const qsizetype slash = exe.lastIndexOf('/');
            list.append({pid_t(pid), st.st_uid, slash >= 0 ? exe.mid(slash + 1) : exe});
        }
        return list;
    }
    void terminate(pid_t pid) override { ::kill(pid, SIGKILL); }
    pid_t self() override { return getpid(); }
    uid_t user() override { return geteuid(); }
};

ProcessTable* g_processTable = nullptr;

QByteArray asciiUpper(const QByteArray& s) {
    QByteArray u = s;
    for (char& c : u) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return u;
}

} // namespace

ProcessTable& systemProcesses() {
    static ProcProcesses table;
    return table;
}

void setProcessTable(ProcessTable* table) { g_processTable = table; }

ProcessTable& processTable() { return g_processTable ? *g_processTable : systemProcesses(); }

void EndProcessesByName(const QByteArray& name) {
    if (name.isEmpty())
        return;
    ProcessTable& table = processTable();
    const QByteArray wanted = asciiUpper(name);
    const pid_t me = table.self();
    const uid_t user = table.user();
    bool endSelf = false;
    for (const ProcessEntry& p : table.snapshot()) {
        if (p.uid != user || asciiUpper(p.exeFileName) != wanted)
            continue;
        if (p.pid == me)
            endSelf = true;
        else
            table.terminate(p.pid);
    }
    // The calling process is killed only after all the others have been signalled, because killing
    // it first would end the loop.
    if (endSelf)
        table.terminate(me);
}

void RunProgram(const QString& file, const QByteArray& argument) {
    const QString dir = QDir::currentPath();
    // The GBK argument is decoded for QProcess, which passes it as one argv entry without shell
    // quoting.
    QProcess::startDetached(QDir(dir).absoluteFilePath(file), {fromGbk(argument)}, dir);
}

} // namespace upgrade
