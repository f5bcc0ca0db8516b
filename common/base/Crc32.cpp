/*
 * Computes file checksums with zlib's crc32 through a register kept uncomplemented between blocks,
 * and formats the result as eight hexadecimal digits.
 */
#include "Crc32.h"

#include <QFile>
#include <zlib.h>

namespace crc {

uint32_t UpdateCRC(uint32_t reg, const void* buffer, uint16_t count) {
    // zlib's crc32 takes and gives the complemented register.
    return ~static_cast<uint32_t>(crc32(~reg & 0xFFFFFFFFu, static_cast<const Bytef*>(buffer), count));
}

uint32_t CalcFileCRC(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw IoError(QStringLiteral("无法打开文件 %1: %2").arg(path, file.errorString()));
    static char block[0x8000];
    uint32_t reg = 0xFFFFFFFFu;
    for (;;) {
        const qint64 n = file.read(block, sizeof block);
        if (n < 0)
            throw IoError(QStringLiteral("读取文件 %1 出错: %2").arg(path, file.errorString()));
        if (n == 0)
            break;
        // n is at most 32768, so it fits the 16-bit count.
        reg = UpdateCRC(reg, block, static_cast<uint16_t>(n));
    }
    return ~reg;
}

// 0x1a2b gives "00001A2B".
QString crcText(uint32_t value) { return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper(); }

} // namespace crc
