#pragma once
// Texts that come from the host, the registry or the back office stay GBK
// bytes (QByteArray); QString is used only for what is shown.
#include <QByteArray>
#include <QString>

namespace upgrade {

QString fromGbk(const QByteArray& bytes);
// Trims spaces and control characters (bytes up to 0x20) at both ends.
QByteArray trimText(const QByteArray& text);
// Byte-wise comparison as unsigned values; a prefix is smaller. <0, 0, >0.
int compareBytes(const QByteArray& a, const QByteArray& b);

} // namespace upgrade
