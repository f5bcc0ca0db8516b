/*
 * Wraps the gateway's ConnectTest and SendDeptMsg behind a replaceable GatewayCalls table and owns
 * the fixed message and reply buffers of each call. gateway() refills the table with the real
 * calls whenever an entry is empty before handing it out, so a test can swap the functions and
 * resetGateway restores both. TestConnection shows the hourglass during the call and turns a
 * failure into the long connection-failure warning. QueryBackOffice returns the raw GBK reply, or
 * shows the gateway's message in an error box.
 */
#include "GatewayCalls.h"

#include "Boxes.h"
#include "GbkText.h"
#include "Settings.h"
#include "svc_gate.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

namespace upgrade {

namespace {
GatewayCalls& gatewayStorage() {
    static GatewayCalls calls;
    return calls;
}
} // namespace

GatewayCalls& gateway() {
    GatewayCalls& calls = gatewayStorage();
    // If either entry is empty, both are reset, so a test that replaced only the other one loses
    // its replacement too.
    if (!calls.connectTest || !calls.sendDeptMsg)
        resetGateway();
    return calls;
}

void resetGateway() {
    GatewayCalls& calls = gatewayStorage();
    calls.connectTest = [](const char* addressFile, const char* carrier, char** message) {
        return ConnectTest(addressFile, carrier, message);
    };
    calls.sendDeptMsg = [](const char* transCode, const char* regionCode, const char* callerName, const char* body,
                           const char* addressFile, const char* carrier, int32_t* status, char** message, char* reply,
                           int32_t replyCapacity, int32_t* replyLength) {
        return SendDeptMsg(transCode, regionCode, callerName, body, addressFile, carrier, status, message, reply,
                           replyCapacity, replyLength);
    };
}

namespace {

constexpr int kMessageSize = 256;
constexpr int kReplyUnits = 512;
// The reply buffer is 512 two-byte units, 1024 bytes; the call is told one unit less as its
// capacity.
constexpr int kReplySize = kReplyUnits * 2;

// The zero-terminated text of a message buffer, never past its end.
QByteArray bufferText(const std::vector<char>& buffer) {
    // strnlen stops at the buffer size, so a message without a terminator yields at most the whole
    // buffer.
    return QByteArray(buffer.data(), qsizetype(strnlen(buffer.data(), buffer.size())));
}

} // namespace

QString connectionFailureText(const QString& gatewayText, const QString& webAddress) {
    // Lines are separated by a bare carriage return.
    const QString cr(QChar(0x0D));
    return QString::fromUtf8("连接失败：") + gatewayText + cr + cr + QString::fromUtf8("可能有以下几个原因：") + cr +
           cr + QString::fromUtf8("1、网络不通或上网线路不稳定，请确认在浏览器中") + cr +
           QString::fromUtf8("      能正常登录网税系统(") + webAddress + QString::fromUtf8(")；") + cr + cr +
           QString::fromUtf8("2、您的计算机可能感染病毒，造成网络不通；") + cr + cr +
           QString::fromUtf8("3、您的计算机安装了防火墙软件，并阻止了申报软件向外通讯；") + cr + cr +
           QString::fromUtf8("4、如果您的申报软件安装路径含有中文字符，特定情况下也有影响，") + cr +
           QString::fromUtf8("      建议更改安装路径，并使其不含中文；") + cr + cr +
           QString::fromUtf8("5、其它异常造成连接失败。") + cr + cr +
           QString::fromUtf8("如有疑问，请及时联系当地税务机关。");
}

bool TestConnection(const QByteArray& carrier) {
    showWaitCursor();
    bool ok = false;
    try {
        std::vector<char> message(kMessageSize, '\0');
        char* messagePtr = message.data();
        const QByteArray addressFile = QFile::encodeName(context().addressFile);
        const int32_t result = gateway().connectTest(addressFile.constData(), carrier.constData(), &messagePtr);
        // The last byte is zeroed after the call so that the message stays terminated even if the
        // gateway filled the whole buffer.
        message.back() = '\0';
        restoreDefaultCursor();
        // Only the low byte of the result counts: 0x100 reads as failure and 1 as success.
        if (static_cast<uint8_t>(result) != 0) {
            ok = true;
        } else {
            WarningBox(connectionFailureText(fromGbk(trimText(bufferText(message))), context().settings.webAddress));
        }
    } catch (const std::exception& e) {
        restoreDefaultCursor();
        WarningBox(QString::fromUtf8("连接失败：") + QString::fromLocal8Bit(e.what()));
        ok = false;
    }
    restoreDefaultCursor();
    return ok;
}

bool QueryBackOffice(const QByteArray& transCode, const QByteArray& regionCode, const QByteArray& callerName,
                     const QByteArray& body, const QByteArray& carrier, QByteArray& answer) {
    std::vector<char> message(kMessageSize, '\0');
    std::vector<char> reply(kReplySize, '\0');
    char* messagePtr = message.data();
    int32_t status = 0;
    int32_t replyLength = 0;
    const QByteArray addressFile = QFile::encodeName(context().addressFile);
    const int32_t result = gateway().sendDeptMsg(transCode.constData(), regionCode.constData(), callerName.constData(),
                                                 body.constData(), addressFile.constData(), carrier.constData(),
                                                 &status, &messagePtr, reply.data(), kReplyUnits - 1, &replyLength);
    message.back() = '\0';
    if (static_cast<uint8_t>(result) != 0) {
        // Example: a replyLength of 2000 is cut to 1024 and a negative one to 0, so the copy never
        // reads past the reply buffer.
        const int32_t n = std::clamp<int32_t>(replyLength, 0, kReplySize);
        answer = QByteArray(reply.data(), n);
        return true;
    }
    answer = bufferText(message);
    ErrorBox(fromGbk(answer));
    return false;
}

} // namespace upgrade
