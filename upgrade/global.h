#pragma once
// The library-wide part of the upgrade library: configuration, message boxes,
// the communication environment in the registry, the calls into svc_gate, the
// reachability probe and the helpers of the hand-over to the downloader.
// Texts that come from the host, the registry or the back office stay GBK
// bytes (QByteArray); QString is used only for what is shown.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <sys/types.h>

namespace upgrade {

// ---- texts -------------------------------------------------------------

QString fromGbk(const QByteArray& bytes);
// Trims spaces and control characters (bytes up to 0x20) at both ends.
QByteArray trimText(const QByteArray& text);
// Byte-wise comparison as unsigned values; a prefix is smaller. <0, 0, >0.
int compareBytes(const QByteArray& a, const QByteArray& b);

// ---- configuration -----------------------------------------------------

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
    QString hostDir;      // ends in "/"
    QString addressFile;  // path handed to svc_gate
    QString title;        // caption of the library's boxes
    Settings settings;
};
Context& context();
// Fills context() from the host directory and its configuration file.
void loadContext();

// ---- message boxes -----------------------------------------------------

void InfoBox(const QString& text);
void WarningBox(const QString& text);
void ErrorBox(const QString& text);
bool QuestionBox(const QString& text);
bool CaptionQuestionBox(const QString& caption, const QString& text);

// The hourglass cursor of the library (balanced; the host's own override
// cursors are left alone).
void ShowWaitCursor();
void RestoreDefaultCursor();

// ---- registry ----------------------------------------------------------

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
// ConnectTest through svc_gate; false after a warning.
bool TestConnection(const QByteArray& carrier);
// SendDeptMsg through svc_gate. True with the reply; false with the
// gateway's message, already shown in an error box.
bool QueryBackOffice(const QByteArray& transCode, const QByteArray& regionCode,
                     const QByteArray& callerName, const QByteArray& body, const QByteArray& carrier,
                     QByteArray& answer);

// The two svc_gate calls, replaceable by tests.
struct GatewayCalls {
    std::function<int32_t(const char* addressFile, const char* carrier, char** message)> connectTest;
    std::function<int32_t(const char* transCode, const char* regionCode, const char* callerName,
                          const char* body, const char* addressFile, const char* carrier,
                          int32_t* status, char** message, char* reply, int32_t replyCapacity,
                          int32_t* replyLength)>
        sendDeptMsg;
};
GatewayCalls& gateway();
void resetGateway();

// The connection-failure text for the gateway's (already trimmed) message.
QString connectionFailureText(const QString& gatewayText, const QString& webAddress);

// ---- reachability ------------------------------------------------------

bool PingHost(const char* host, int timeoutMs);

// ---- hand-over to the downloader ----------------------------------------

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
    QByteArray exeFileName;  // file name of the executable, no directory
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
void setProcessTable(ProcessTable* table);  // nullptr: /proc again
ProcessTable& processTable();

// Ends every process of the same user whose executable's file name equals
// `name` (ASCII letters folded); the calling process last.
void EndProcessesByName(const QByteArray& name);

// Starts `file` of the current directory directly (no shell) with the single
// argument and the current directory as working directory; the outcome is
// not looked at.
void RunProgram(const QString& file, const QByteArray& argument);

}  // namespace upgrade
