#pragma once
// The two calls into svc_gate (ConnectTest, SendDeptMsg) with the buffers
// this library owns around each call, and the texts of their failures.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

namespace upgrade {

// ConnectTest through svc_gate; false after a warning.
bool TestConnection(const QByteArray& carrier);
// SendDeptMsg through svc_gate. True with the reply; false with the
// gateway's message, already shown in an error box.
bool QueryBackOffice(const QByteArray& transCode, const QByteArray& regionCode, const QByteArray& callerName,
                     const QByteArray& body, const QByteArray& carrier, QByteArray& answer);

// The two svc_gate calls, replaceable by tests.
struct GatewayCalls {
    std::function<int32_t(const char* addressFile, const char* carrier, char** message)> connectTest;
    std::function<int32_t(const char* transCode, const char* regionCode, const char* callerName, const char* body,
                          const char* addressFile, const char* carrier, int32_t* status, char** message, char* reply,
                          int32_t replyCapacity, int32_t* replyLength)>
        sendDeptMsg;
};
GatewayCalls& gateway();
void resetGateway();

// The connection-failure text for the gateway's (already trimmed) message.
QString connectionFailureText(const QString& gatewayText, const QString& webAddress);

} // namespace upgrade
