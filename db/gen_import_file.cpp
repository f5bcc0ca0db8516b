// gen_import_file: writes a server data file for the import tool, with its
// checksum manifest beside it (see SampleData.h for the tables).
#include "SampleData.h"
#include "ToolArgs.h"

#include <chrono>
#include <cstdio>
#include <iostream>

namespace {
// Printed for -h, and after any argument error.
const char* kUsage =
    "usage: gen_import_file [options]\n"
    "  -d, --folder DIR     output folder (default .)\n"
    "  -f, --name FILE      data file name (default ServerData.xml)\n"
    "      --manifest NAME  manifest name written into CRCFile (default: name before the\n"
    "                       first '.' + CRC.xml)\n"
    "  -n, --receipts N     receipt records (default 1000)\n"
    "      --first N        index of the first receipt line (default 0: the keys of a sample\n"
    "                       database made with the same seed/today/months/taxpayers)\n"
    "      --taxpayers N    taxpayers (default 400)\n"
    "      --codes N        tax-code records (default: the fixed list)\n"
    "      --seed N         random seed (default 1)\n"
    "      --today YYYYMMDD reference date (default: today)\n"
    "      --months N       months of receipts before the reference month (default 6)\n"
    "      --encoding ENC   GBK (default), GB2312, GB18030 or UTF-8\n";
}

// Exits with 0 on success or help, 2 on bad arguments, and 1 when writing fails.
int main(int argc, char** argv) {
    using namespace sampledata;
    ImportFileOptions o;
    try {
        tool::Args a(argc, argv);
        while (a.more()) {
            std::string arg = a.take();
            // Returns at once, so any options after the help flag are ignored.
            if (arg == "-h" || arg == "--help") {
                std::cout << kUsage;
                return 0;
            } else if (arg == "-d" || arg == "--folder") o.folder = a.value(arg);
            else if (arg == "-f" || arg == "--name") o.fileName = a.value(arg);
            else if (arg == "--manifest") o.manifestName = a.value(arg);
            else if (arg == "-n" || arg == "--receipts") o.receipts = a.number(arg, 0);
            else if (arg == "--first") o.firstReceipt = a.number(arg, 0);
            else if (arg == "--taxpayers") o.taxpayers = int(a.number(arg, 1));
            else if (arg == "--codes") o.codes = int(a.number(arg, 0));
            else if (arg == "--seed") o.seed = std::uint64_t(a.number(arg, 0));
            else if (arg == "--today") o.today = int(a.number(arg, 10000101));
            else if (arg == "--months") o.months = int(a.number(arg, 0));
            else if (arg == "--encoding") o.encoding = a.value(arg);
            else throw std::invalid_argument("unknown option " + arg);
        }
    } catch (const std::exception& e) {
        std::cerr << "gen_import_file: " << e.what() << "\n" << kUsage;
        return 2;
    }
    try {
        // Times only the writing, not the argument parsing.
        auto t0 = std::chrono::steady_clock::now();
        ServerFileResult r = writeImportFile(o);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Reports the requested receipt count from the options, next to both output paths and the
        // checksum.
        std::printf("%s (%lld receipt records, CRC %s) and %s in %.2f s\n", r.dataPath.c_str(), (long long)o.receipts,
                    crcText(r.crc).c_str(), r.manifestPath.c_str(), s);
    } catch (const std::exception& e) {
        std::cerr << "gen_import_file: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
