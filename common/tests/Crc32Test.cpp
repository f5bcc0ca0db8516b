/*
 * Tests the CRC-32 helpers against the standard check value, against zlib's one-pass crc32, across
 * chained UpdateCRC calls, as eight-digit upper-case hex, and on read-only and missing files.
 */
#include "Crc32.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zlib.h>

using namespace crc;

namespace {
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}
} // namespace

TEST(Crc32, CheckValues) {
    QTemporaryDir dir;
    // CBF43926 is the standard CRC-32 of these nine digits, and an empty file gives zero.
    EXPECT_EQ(crcText(CalcFileCRC(writeFile(dir, "check", "123456789"))), "CBF43926");
    EXPECT_EQ(crcText(CalcFileCRC(writeFile(dir, "empty", ""))), "00000000");
}

TEST(Crc32, BlockBoundariesMatchOnePass) {
    QTemporaryDir dir;
    // Sizes sit just below, at and above 32768 and 65536 with position-dependent bytes, so data
    // lost or repeated at a read seam changes the sum.
    for (int size : {32767, 32768, 65536, 65537, 100000}) {
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
        const uint32_t expected = crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), size);
        EXPECT_EQ(CalcFileCRC(writeFile(dir, QString::number(size), bytes)), expected) << size;
    }
}

TEST(Crc32, UpdateChainsAcrossCalls) {
    // UpdateCRC works on the raw register: the caller starts it at all ones and inverts it at the
    // end.
    uint32_t reg = 0xFFFFFFFFu;
    reg = UpdateCRC(reg, "1234", 4);
    reg = UpdateCRC(reg, "56789", 5);
    EXPECT_EQ(~reg, 0xCBF43926u);
}

TEST(Crc32, Rendering) {
    EXPECT_EQ(crcText(0xFFFFFFFFu), "FFFFFFFF");
    EXPECT_EQ(crcText(0x0000ABCDu), "0000ABCD");
    EXPECT_EQ(crcText(0x80000000u), "80000000");
}

TEST(Crc32, ReadOnlyFileCanBeChecked) {
    QTemporaryDir dir;
    const QString path = writeFile(dir, "ro", "123456789");
    QFile::setPermissions(path, QFile::ReadOwner);
    EXPECT_EQ(CalcFileCRC(path), 0xCBF43926u);
}

TEST(Crc32, MissingFileRaises) { EXPECT_THROW(CalcFileCRC("/nonexistent/file.xml"), IoError); }
