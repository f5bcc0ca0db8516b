#pragma once
// The hand-over to the downloader: the texts of the version query, the
// upgrade file "UpGradeInfo.inf" and its time stamp, ending the host's
// processes and starting "Download.exe".
#include <QByteArray>
#include <QList>
#include <QString>
#include <sys/types.h>

namespace upgrade {

QList<QByteArray> SplitText(const QByteArray& text, const QByteArray& separator);
QByteArray HexText(const QByteArray& text);
QByteArray ScrambleText(const QByteArray& data, const QByteArray& key);

inline constexpr char kUpgradeInfoFile[] = "UpGradeInfo.inf";
inline constexpr char kDownloader[] = "Download.exe";

// Writes "UpGradeInfo.inf" in the current directory (see the header),
// checked to the folder's sync (AtomicFile.h). Throws std::runtime_error
// when the file cannot be replaced or written, with the cause in the
// operator's words ("磁盘空间不足，...").
void WriteUpgradeInfo(const QByteArray& text, const QByteArray& key);

// The upgrade time stamp, "yyyymmddhhmmss", set when the upgrade information
// arrived.
QByteArray& UpgradeStamp();

struct ProcessEntry {
    pid_t pid = 0;
    uid_t uid = 0;
    QByteArray exeFileName; // file name of the executable, no directory
};
// The running processes and the means to end one; replaceable by tests.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    virtual QList<ProcessEntry> snapshot() = 0;
    virtual void terminate(pid_t pid) = 0;
    virtual pid_t self() = 0;
    virtual uid_t user() = 0;
};
// The table of /proc.
ProcessTable& systemProcesses();
void setProcessTable(ProcessTable* table); // nullptr: /proc again
ProcessTable& processTable();

// Ends every process of the same user whose executable's file name equals
// `name` (ASCII letters folded); the calling process last.
void EndProcessesByName(const QByteArray& name);

// Starts `file` of the current directory directly (no shell) with the single
// argument and the current directory as working directory; the outcome is
// not looked at.
void RunProgram(const QString& file, const QByteArray& argument);

} // namespace upgrade
