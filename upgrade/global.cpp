/*
 * Holds the library's shared helpers: GBK and byte-text handling, the configuration and Context,
 * message boxes and the wait cursor, the registry entries of the communication environment, and
 * the calls into svc_gate. It also holds the ICMP probe behind isnetworkok and the hand-over to
 * the downloader, which is the scrambled upgrade file, the process stamp and the detached start.
 * Most functions read their paths and titles from context(), so loadContext must have run before
 * them. Registry and file failures are thrown as exceptions for the caller, while gateway failures
 * are shown in boxes and returned as false.
 */
#include "global.h"

#include "AtomicFile.h"
#include "MessageBox.h"
#include "registry/Registry.h"
#include "UpGrade.h"
#include "svc_gate.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iconv.h>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace upgrade {

namespace reg = quorin::registry;

// ---- texts -------------------------------------------------------------

namespace {

// Owns an iconv conversion descriptor and closes it unless opening failed, which iconv marks with
// the value -1.
class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (cd_ != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

} // namespace

QString fromGbk(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return {};
    Iconv cd("UTF-8", "GBK");
    if (!cd.ok())
        return QString::fromLatin1(bytes);
    QByteArray out;
    // Three output bytes per input byte cover every case: a two-byte GBK character becomes at most
    // 3 UTF-8 bytes, and a skipped byte becomes the 3-byte replacement. For 4 input bytes the
    // buffer is 16 bytes.
    out.resize(bytes.size() * 3 + 4);
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char* o = out.data();
    size_t outLeft = size_t(out.size());
    while (inLeft > 0) {
        // A result other than -1 means all input was converted, so the loop ends.
        if (iconv(cd.get(), &in, &inLeft, &o, &outLeft) != size_t(-1))
            break;
        if (errno == E2BIG)
            break; // cannot happen: three output bytes per input byte suffice
        // An invalid or cut-off sequence: show one replacement and go on.
        ++in;
        --inLeft;
        if (outLeft < 3)
            break;
        std::memcpy(o, "\xEF\xBF\xBD", 3);
        o += 3;
        outLeft -= 3;
    }
    // Trims the buffer to the bytes actually written before the UTF-8 decode.
    out.resize(out.size() - qsizetype(outLeft));
    return QString::fromUtf8(out);
}

QByteArray trimText(const QByteArray& text) {
    qsizetype b = 0, e = text.size();
    // Bytes up to 0x20, meaning space and control characters, are dropped at both ends. Bytes of
    // 0x80 and above stay, so GBK characters are never cut: " \tab\r\n" gives "ab".
    while (b < e && static_cast<unsigned char>(text[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20)
        --e;
    return text.mid(b, e - b);
}

// Compares byte by byte as unsigned values, and a prefix counts as the smaller text. "1.10"
// against "1.9" gives -1 because '1' is below '9' at index 2, and "1.1" against "1.10" also gives
// -1.
int compareBytes(const QByteArray& a, const QByteArray& b) {
    const auto* pa = reinterpret_cast<const unsigned char*>(a.constData());
    const auto* pb = reinterpret_cast<const unsigned char*>(b.constData());
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (pa[i] != pb[i])
            return pa[i] < pb[i] ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

// ---- configuration -----------------------------------------------------

Settings readSettings(const QString& configFile) {
    Settings s;
    QFile f(configFile);
    if (!f.open(QIODevice::ReadOnly))
        return s;
    bool inSection = false;
    while (!f.atEnd()) {
        QByteArray line = trimText(f.readLine(64 * 1024));
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            // Any section other than [upgrade], in any case, switches key reading off until the
            // next header.
            inSection = line.endsWith(']') &&
                        trimText(line.mid(1, line.size() - 2)).toLower() == "upgrade";
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        // eq of 0 is a line with no key, such as "=x"; lines without '=' are skipped as well. A
        // key given twice keeps its last non-empty value.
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
    // If the executable link cannot be read, the current directory stands in. The result always
    // ends in '/' so file names can be appended directly.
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
    // Lower-cases everything after the first character, which is kept as is: "/opt/MYAPP.bin"
    // gives "Myapp".
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString applicationTitle() {
    return titleFromExecutable(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
}

Context& context() {
    static Context c;
    return c;
}

// The other fields are built from hostDir, so it is set first. The settings file is read from the
// same folder.
void loadContext() {
    Context& c = context();
    c.hostDir = hostDirectory();
    c.addressFile = c.hostDir + QString::fromLatin1(kAddressFileName);
    c.title = applicationTitle();
    c.settings = readSettings(c.hostDir + QString::fromLatin1(kConfigFileName));
}

// ---- message boxes -----------------------------------------------------

void InfoBox(const QString& text) { msg::show(context().title, text, msg::Icon::Information); }
// The caption is the application title from context(), which stays empty until loadContext has
// run.
void WarningBox(const QString& text) { msg::show(context().title, text, msg::Icon::Warning); }
void ErrorBox(const QString& text) { msg::show(context().title, text, msg::Icon::Error); }
bool QuestionBox(const QString& text) { return msg::ask(context().title, text); }
bool CaptionQuestionBox(const QString& caption, const QString& text) { return msg::ask(caption, text); }

namespace {
// Set only while this code has pushed an override cursor, so show and restore stay balanced at one
// level and the host's own override cursors are never popped.
bool g_waitCursor = false;
}

void ShowWaitCursor() {
    if (g_waitCursor || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    g_waitCursor = true;
}

void RestoreDefaultCursor() {
    if (!g_waitCursor)
        return;
    g_waitCursor = false;
    // The flag is cleared even without a QApplication, so a later ShowWaitCursor can push again.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::restoreOverrideCursor();
}

// ---- registry ----------------------------------------------------------

namespace {

const char* rootName(reg::Root root) {
    // Any root other than LocalMachine is named HKEY_CURRENT_USER in messages.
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
    if (!key)
        throw RegistryError(std::string("无法创建注册表项 ") + rootName(root) + path +
                            (error.empty() ? std::string() : "：" + error));
    // Failure throws RegistryError with the root and path, followed by the layer's error text when
    // it gives one.
    return *key;
}

void writeValue(const reg::Key& key, const char* name, const QByteArray& value) {
    std::string error;
    if (!key.writeString(name, std::string_view(value.constData(), size_t(value.size())), &error))
        throw RegistryError(std::string("无法写入注册表值 ") + rootName(key.root()) + "\\" + key.path() +
                            "\\" + name + (error.empty() ? std::string() : "：" + error));
}

QByteArray readValue(const reg::Key& key, const char* name) {
    std::optional<std::string> v = key.readString(name);
    // A missing or unreadable value reads as an empty text.
    return v ? QByteArray(v->data(), qsizetype(v->size())) : QByteArray();
}

} // namespace

void PrepareEnvironment() {
    // The host folder in local file-name encoding, used for the path values written below.
    const QByteArray hostDir = QFile::encodeName(context().hostDir);
    // Each machine key is created with its values only when it does not open. An existing key is
    // left unchanged, even if its values are missing.
    if (!openKey(reg::Root::LocalMachine, kTuxedoKey)) {
        reg::Key key = createKey(reg::Root::LocalMachine, kTuxedoKey);
        writeValue(key, "VERSION", "7.1");
    }
    if (!openKey(reg::Root::LocalMachine, kTuxedo71EnvKey)) {
        reg::Key key = createKey(reg::Root::LocalMachine, kTuxedo71EnvKey);
        writeValue(key, "NLSPATH", hostDir + "tuxedo/locale");
        writeValue(key, "TUXDIR", hostDir + "tuxedo");
    }
    // An existing client key ends the setup without its values being checked; ReadCarrier deals
    // with them. Errors from createKey or writeValue go to the caller as RegistryError.
    if (openKey(reg::Root::CurrentUser, kClientKey))
        return;
    reg::Key key = createKey(reg::Root::CurrentUser, kClientKey);
    // The values are written only if the key has none. A freshly created key gets carrier "TC" and
    // the configured TC address.
    if (trimText(readValue(key, "WSNADSN")).isEmpty())
        writeValue(key, "WSNADSN", "TC");
    if (trimText(readValue(key, "WSNADDR")).isEmpty())
        writeValue(key, "WSNADDR", context().settings.tcAddress);
}

bool ReadCarrier(QByteArray& carrier) {
    carrier.clear();
    // No client key leaves the carrier empty, which ends in the configuration warning below.
    if (std::optional<reg::Key> key = openKey(reg::Root::CurrentUser, kClientKey)) {
        carrier = readValue(*key, "WSNADSN");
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
                    RestoreDefaultCursor();
                    WarningBox(QString::fromUtf8("通讯环境设置失败：") + QString::fromUtf8(e.what()));
                    carrier.clear();
                    // A failed write shows its own warning and returns without the configuration
                    // warning below.
                    return false;
                }
                carrier = found;
            } else {
                carrier = addr;
            }
        }
    }
    // The cursor is restored before any box, so the warning is not shown under the hourglass.
    RestoreDefaultCursor();
    carrier = trimText(carrier);
    if (carrier.isEmpty()) {
        WarningBox(QString::fromUtf8(
            "WSNADSN环境变量配置错误,请到菜单[系统管理]-[通讯设置]中进行WSNADSN环境变量配置！"));
        return false;
    }
    return true;
}

// ---- svc_gate ----------------------------------------------------------

namespace {
GatewayCalls& gatewayStorage() {
    static GatewayCalls calls;
    return calls;
}
} // namespace

GatewayCalls& gateway() {
    GatewayCalls& calls = gatewayStorage();
    // If either call is empty, for instance after a test replaced only one, both are set back to
    // the svc_gate functions.
    if (!calls.connectTest || !calls.sendDeptMsg)
        resetGateway();
    return calls;
}

void resetGateway() {
    GatewayCalls& calls = gatewayStorage();
    // Overwrites both calls, which also undoes any replacement installed by tests.
    calls.connectTest = [](const char* addressFile, const char* carrier, char** message) {
        return ConnectTest(addressFile, carrier, message);
    };
    calls.sendDeptMsg = [](const char* transCode, const char* regionCode, const char* callerName,
                           const char* body, const char* addressFile, const char* carrier,
                           int32_t* status, char** message, char* reply, int32_t replyCapacity,
                           int32_t* replyLength) {
        return SendDeptMsg(transCode, regionCode, callerName, body, addressFile, carrier, status,
                           message, reply, replyCapacity, replyLength);
    };
}

namespace {

constexpr int kMessageSize = 256;
constexpr int kReplyUnits = 512;
// The reply buffer holds 1024 bytes; the gateway is told a capacity of kReplyUnits - 1, which is
// 511.
constexpr int kReplySize = kReplyUnits * 2;

// The zero-terminated text of a message buffer, never past its end.
QByteArray bufferText(const std::vector<char>& buffer) {
    // strnlen stops at the buffer end, so an unterminated buffer yields all of its bytes and
    // nothing beyond.
    return QByteArray(buffer.data(), qsizetype(strnlen(buffer.data(), buffer.size())));
}

} // namespace

QString connectionFailureText(const QString& gatewayText, const QString& webAddress) {
    // Lines are separated by a lone carriage return; the gateway text leads and the web address
    // sits inside the first cause.
    const QString cr(QChar(0x0D));
    return QString::fromUtf8("连接失败：") + gatewayText + cr + cr +
           QString::fromUtf8("可能有以下几个原因：") + cr + cr +
           QString::fromUtf8("1、网络不通或上网线路不稳定，请确认在浏览器中") + cr +
           QString::fromUtf8("      能正常登录网税系统(") + webAddress + QString::fromUtf8(")；") + cr + cr +
           QString::fromUtf8("2、您的计算机可能感染病毒，造成网络不通；") + cr + cr +
           QString::fromUtf8("3、您的计算机安装了防火墙软件，并阻止了申报软件向外通讯；") + cr + cr +
           QString::fromUtf8("4、如果您的申报软件安装路径含有中文字符，特定情况下也有影响，") + cr +
           QString::fromUtf8("      建议更改安装路径，并使其不含中文；") + cr + cr +
           QString::fromUtf8("5、其它异常造成连接失败。") + cr + cr +
           QString::fromUtf8("如有疑问，请及时联系当地税务机关。");
}

bool TestConnection(const QByteArray& carrier) {
    ShowWaitCursor();
    bool ok = false;
    try {
        std::vector<char> message(kMessageSize, '\0');
        char* messagePtr = message.data();
        const QByteArray addressFile = QFile::encodeName(context().addressFile);
        // The message buffer's address is passed by pointer, and the gateway may leave a text of
        // up to 256 bytes there.
        const int32_t result =
            gateway().connectTest(addressFile.constData(), carrier.constData(), &messagePtr);
        // Forces a terminator at the last byte, whatever the gateway wrote.
        message.back() = '\0';
        RestoreDefaultCursor();
        // Only the low byte of the result counts: any non-zero value is success.
        if (static_cast<uint8_t>(result) != 0) {
            ok = true;
        } else {
            WarningBox(connectionFailureText(fromGbk(trimText(bufferText(message))),
                                             context().settings.webAddress));
        }
    } catch (const std::exception& e) {
        RestoreDefaultCursor();
        // An exception from the call is shown as a failure and turns into false; the cursor is
        // restored first.
        WarningBox(QString::fromUtf8("连接失败：") + QString::fromLocal8Bit(e.what()));
        ok = false;
    }
    // A second restore does nothing once the flag is cleared, but it covers any path that skipped
    // the earlier restore.
    RestoreDefaultCursor();
    return ok;
}

bool QueryBackOffice(const QByteArray& transCode, const QByteArray& regionCode,
                     const QByteArray& callerName, const QByteArray& body, const QByteArray& carrier,
                     QByteArray& answer) {
    std::vector<char> message(kMessageSize, '\0');
    std::vector<char> reply(kReplySize, '\0');
    char* messagePtr = message.data();
    int32_t status = 0;
    int32_t replyLength = 0;
    const QByteArray addressFile = QFile::encodeName(context().addressFile);
    const int32_t result = gateway().sendDeptMsg(
        transCode.constData(), regionCode.constData(), callerName.constData(), body.constData(),
        addressFile.constData(), carrier.constData(), &status, &messagePtr, reply.data(),
        kReplyUnits - 1, &replyLength);
    message.back() = '\0';
    if (static_cast<uint8_t>(result) != 0) {
        // The reported length is clamped to the 1024-byte buffer, so a negative value gives an
        // empty answer and a larger one is cut to the buffer.
        const int32_t n = std::clamp<int32_t>(replyLength, 0, kReplySize);
        answer = QByteArray(reply.data(), n);
        return true;
    }
    // On failure the answer holds the gateway's message instead of a reply, and it is also shown
    // in an error box.
    answer = bufferText(message);
    ErrorBox(fromGbk(answer));
    return false;
}

// ---- reachability ------------------------------------------------------

namespace {

// Owns one descriptor and closes it when destroyed; copying is deleted so two owners can never
// close the same number.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

struct AddrInfoList {
    addrinfo* list = nullptr;
    ~AddrInfoList() {
        if (list)
            freeaddrinfo(list);
    }
};

// Ones'-complement sum of big-endian 16-bit words, where an odd last byte is the high half of a
// zero-padded word. Carries fold back until the sum fits 16 bits (0x1FFFE becomes 0xFFFF), and the
// complement is returned. The checksum field must be zero while summing.
uint16_t icmpChecksum(const unsigned char* data, size_t len) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2)
        sum += uint32_t(data[i]) << 8 | data[i + 1];
    if (len & 1)
        sum += uint32_t(data[len - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

enum class Verdict { Ignore, Answered, Refused };

// Judges a packet of a raw ICMP socket (with its IP header).
Verdict judgeRaw(const unsigned char* p, ssize_t n, uint16_t id, uint16_t seq) {
    if (n < 20)
        return Verdict::Ignore;
    // The header length counts 32-bit words: 5 means 20 bytes.
    const ssize_t ihl = (p[0] & 0x0F) * 4;
    if (ihl < 20 || n < ihl + 8)
        return Verdict::Ignore;
    const unsigned char* icmp = p + ihl;
    const uint8_t type = icmp[0];
    auto idSeqAt = [](const unsigned char* h, uint16_t& i, uint16_t& s) {
        i = uint16_t(h[4] << 8 | h[5]);
        s = uint16_t(h[6] << 8 | h[7]);
    };
    uint16_t i = 0, s = 0;
    if (type == ICMP_ECHOREPLY) {
        idSeqAt(icmp, i, s);
        return i == id && s == seq ? Verdict::Answered : Verdict::Ignore;
    }
    if (type == ICMP_ECHO)
        return Verdict::Ignore; // our own request seen on the way out
    // Error messages carry the offending IP header and 8 bytes of our ICMP.
    const unsigned char* inner = icmp + 8;
    // The quoted datagram: its IP header plus at least the first 8 bytes of the ICMP header that
    // was sent.
    const ssize_t innerLen = n - ihl - 8;
    if (innerLen < 20)
        return Verdict::Ignore;
    const ssize_t innerIhl = (inner[0] & 0x0F) * 4;
    // Only a quoted ICMP datagram can be the request, so errors about other traffic are ignored.
    if (innerIhl < 20 || innerLen < innerIhl + 8 || inner[9] != IPPROTO_ICMP)
        return Verdict::Ignore;
    const unsigned char* orig = inner + innerIhl;
    if (orig[0] != ICMP_ECHO)
        return Verdict::Ignore;
    idSeqAt(orig, i, s);
    if (i != id || s != seq)
        return Verdict::Ignore;
    // Unreachable and time-exceeded show that something on the way answered; other error types
    // quoting this request end the wait as refused.
    return type == ICMP_DEST_UNREACH || type == ICMP_TIME_EXCEEDED ? Verdict::Answered : Verdict::Refused;
}

// Reads the error queue of an ICMP datagram socket.
Verdict judgeErrorQueue(int fd) {
    unsigned char data[512];
    char control[512];
    iovec iov{data, sizeof data};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    // An empty error queue counts as refused.
    if (recvmsg(fd, &m, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
        return Verdict::Refused;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) {
            sock_extended_err err;
            // Copied out, not read in place, so the structure is never read at an unaligned
            // address.
            std::memcpy(&err, CMSG_DATA(c), sizeof err);
            if (err.ee_origin == SO_EE_ORIGIN_ICMP &&
                (err.ee_type == ICMP_DEST_UNREACH || err.ee_type == ICMP_TIME_EXCEEDED))
                return Verdict::Answered;
        }
    }
    return Verdict::Refused;
}

} // namespace

bool PingHost(const char* host, int timeoutMs) {
    if (!host || !*host)
        return false;
    if (timeoutMs < 0)
        timeoutMs = 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    AddrInfoList found;
    if (getaddrinfo(host, nullptr, &hints, &found.list) != 0 || !found.list)
        return false;
    sockaddr_in target{};
    std::memcpy(&target, found.list->ai_addr, sizeof target);

    bool datagram = true;
    // The unprivileged datagram socket is tried first and the raw socket is the fallback;
    // SOCK_CLOEXEC keeps either one out of programs started later.
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (sock < 0) {
        datagram = false;
        sock = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    }
    Fd fd(sock);
    const int s = fd.get();
    if (s < 0)
        return false;
    if (datagram) {
        int on = 1;
        // With this option, ICMP errors for the socket go to its error queue and poll reports them
        // as POLLERR.
        setsockopt(s, SOL_IP, IP_RECVERR, &on, sizeof on);
    }

    static uint16_t sequence = 0;
    const uint16_t id = uint16_t(getpid() & 0xFFFF);
    // Each call takes the next sequence number, so a late reply to an earlier call does not match;
    // after 65535 the counter wraps to 0.
    const uint16_t seq = ++sequence;
    unsigned char packet[8 + 32];
    std::memset(packet, 0, sizeof packet);
    packet[0] = ICMP_ECHO;
    packet[4] = uint8_t(id >> 8);
    packet[5] = uint8_t(id);
    packet[6] = uint8_t(seq >> 8);
    packet[7] = uint8_t(seq);
    for (size_t i = 8; i < sizeof packet; ++i)
        packet[i] = uint8_t('a' + (i - 8) % 23);
    const uint16_t sum = icmpChecksum(packet, sizeof packet);
    packet[2] = uint8_t(sum >> 8);
    packet[3] = uint8_t(sum);
    if (sendto(s, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&target), sizeof target) < 0)
        return false;

    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so each new poll waits only for the time that is left.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{s, POLLIN, 0};
        // A negative remaining time is clamped to 0, so poll returns at once and a result of 0
        // ends as a time-out.
        const int r = poll(&p, 1, int(std::max<long long>(0, left)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        if (p.revents & POLLERR)
            return datagram && judgeErrorQueue(s) == Verdict::Answered;
        unsigned char buf[1500];
        const ssize_t n = recv(s, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return false;
        }
        if (datagram) {
            // The kernel hands this socket only the echo replies to it.
            return n >= 8 && buf[0] == ICMP_ECHOREPLY;
        }
        switch (judgeRaw(buf, n, id, seq)) {
        case Verdict::Answered: return true;
        case Verdict::Refused: return false;
        case Verdict::Ignore: break;
        }
    }
}

// ---- hand-over to the downloader ----------------------------------------

QList<QByteArray> SplitText(const QByteArray& text, const QByteArray& separator) {
    QList<QByteArray> list;
    // An empty separator gives an empty list.
    if (separator.isEmpty())
        return list;
    QByteArray rest = text;
    // A separator is appended if missing and a leading one is dropped, so "a~@~b" gives ["a",
    // "b"], "~@~a~@~" gives ["a"] and an empty text gives no entries. Empty middle fields stay:
    // "a~@~~@~b" gives ["a", "", "b"].
    if (!rest.endsWith(separator))
        rest += separator;
    if (rest.startsWith(separator))
        rest.remove(0, separator.size());
    qsizetype from = 0;
    for (qsizetype at; (at = rest.indexOf(separator, from)) >= 0; from = at + separator.size())
        list.append(rest.mid(from, at - from));
    return list;
}

// Two upper-case hexadecimal digits per byte.
QByteArray HexText(const QByteArray& text) { return text.toHex().toUpper(); }

QByteArray ScrambleText(const QByteArray& data, const QByteArray& key) {
    // All key bytes are XOR-ed into one byte, which is then XOR-ed into every data byte. Key "ab"
    // gives 0x61 ^ 0x62 = 0x03, so data "A" (0x41) becomes 0x42 and the result is "42".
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
    // isSymLink also catches a dangling link, for which exists() is false, so no stale entry
    // remains before writing.
    if (old.exists() || old.isSymLink()) {
        if (!QFile::remove(path))
            throw std::runtime_error("Cannot delete file \"" + QFile::encodeName(path).toStdString() + "\"");
    }
    // Empty text leaves no file at all; an empty key writes the text unscrambled.
    if (text.isEmpty())
        return;
    const QByteArray content = key.isEmpty() ? text : ScrambleText(text, key);
    QString error;
    // A failed write is thrown with the message from atomicfile::write.
    if (!atomicfile::write(path, content, &error))
        throw std::runtime_error(error.toStdString());
}

// A process-wide stamp, set when step 2 stores the upgrade file and read when step 3 builds the
// downloader's argument.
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
            // Only entries whose name is a positive whole number are processes; "self" and other
            // entries are skipped.
            if (pid <= 0 || !end || *end)
                continue;
            const std::string base = std::string("/proc/") + e->d_name;
            struct stat st{};
            // The owner of the /proc entry is taken as the process's user.
            if (stat(base.c_str(), &st) != 0)
                continue;
            char target[4096];
            // One byte is kept spare; the link text is not terminated, so its length n is used.
            // Processes whose link cannot be read are skipped.
            const ssize_t n = readlink((base + "/exe").c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            QByteArray exe(target, n);
            // A replaced executable shows " (deleted)" (10 bytes), which is cut so the process
            // still matches by name.
            if (exe.endsWith(" (deleted)"))
                exe.chop(10);
            const qsizetype slash = exe.lastIndexOf('/');
            list.append({pid_t(pid), st.st_uid, slash >= 0 ? exe.mid(slash + 1) : exe});
        }
        return list;
    }
    // SIGKILL, which cannot be caught, so the process ends without running its own cleanup.
    void terminate(pid_t pid) override { ::kill(pid, SIGKILL); }
    pid_t self() override { return getpid(); }
    uid_t user() override { return geteuid(); }
};

// A table installed by setProcessTable replaces the system one; null means /proc.
ProcessTable* g_processTable = nullptr;

QByteArray asciiUpper(const QByteArray& s) {
    QByteArray u = s;
    // Only a to z change, so GBK bytes are left as they are.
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
        // Only processes of the same user whose executable file name matches exactly, ASCII case
        // ignored, are ended.
        if (p.uid != user || asciiUpper(p.exeFileName) != wanted)
            continue;
        if (p.pid == me)
            endSelf = true;
        else
            table.terminate(p.pid);
    }
    // The calling process is ended last, so every other match has been signalled first.
    if (endSelf)
        table.terminate(me);
}

void RunProgram(const QString& file, const QByteArray& argument) {
    const QString dir = QDir::currentPath();
    // Started detached with its absolute path in the current directory, the single argument
    // converted from GBK, and the same directory as its working directory.
    QProcess::startDetached(QDir(dir).absoluteFilePath(file), {fromGbk(argument)}, dir);
}

} // namespace upgrade

extern "C" UPGRADE_API unsigned char isnetworkok(const char* host, int32_t timeout) {
    // Any exception ends as 0, so nothing is thrown across the C interface.
    try {
        return upgrade::PingHost(host, timeout) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
