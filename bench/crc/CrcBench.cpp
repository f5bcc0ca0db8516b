// crc_bench <file>: prints the file's CRC-32 as crc::CalcFileCRC computes it
// for the manifests (eight upper-case hexadecimal digits).
#include "Crc32.h"

#include <QString>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: crc_bench <file>\n");
        return 2;
    }
    try {
        const uint32_t value = crc::CalcFileCRC(QString::fromLocal8Bit(argv[1]));
        std::printf("%s\n", crc::crcText(value).toLatin1().constData());
    } catch (const crc::IoError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
