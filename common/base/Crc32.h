#pragma once
// CRC-32 (ISO-HDLC / IEEE 802.3, the one of zlib and PKZIP) of files, and
// its eight-digit text form.
#include <QString>
#include <cstdint>
#include <stdexcept>

namespace crc {

// Raised when a file cannot be opened or read.
class IoError : public std::runtime_error {
public:
    explicit IoError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

// Runs the per-byte update over `count` bytes; `reg` is the register, not
// complemented (start with 0xFFFFFFFF, complement at the end).
uint32_t UpdateCRC(uint32_t reg, const void* buffer, uint16_t count);

// Checksum of the whole file, read in blocks of 32768 bytes. The file is only
// opened for reading. Throws IoError.
uint32_t CalcFileCRC(const QString& path);

// Exactly eight upper-case hexadecimal digits.
QString crcText(uint32_t value);

} // namespace crc
