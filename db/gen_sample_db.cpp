// gen_sample_db: writes a local database with realistic, deterministic
// sample data (see SampleData.h for the mix).
#include "SampleData.h"
#include "ToolArgs.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {
// Printed to stdout for -h or --help, and to stderr after any argument error.
const char* kUsage =
    "usage: gen_sample_db [options] [output]\n"
    "  -o, --output PATH    database file to write (default invoices_B.mdb); replaced if present\n"
    "  -n, --rows N         receipt lines (default 5000)\n"
    "      --seed N         random seed (default 1)\n"
    "      --today YYYYMMDD reference date (default: today); receipts run from the first day\n"
    "                       of the month --months before it up to it\n"
    "      --months N       months of receipts before the reference month (default 6)\n"
    "      --taxpayers N    taxpayers (default 400)\n"
    "      --qy-id TEXT     QY_ID of the issuing unit (default 33010001)\n"
    "      --schema FILE    schema to run instead of the built-in one\n";
}

int main(int argc, char** argv) {
    using namespace sampledata;
    // Options keeps its own defaults, and only the flags given override fields; output defaults to
    // invoices_B.mdb and schema stays empty unless --schema is given.
    Options o;
    std::string output = "invoices_B.mdb", schema;
    try {
        tool::Args a(argc, argv);
        // Arguments are taken in order, so a later flag or a later bare argument replaces an
        // earlier one; a bare argument not starting with '-' is the output path.
        while (a.more()) {
            std::string arg = a.take();
            if (arg == "-h" || arg == "--help") {
                std::cout << kUsage;
                return 0;
            } else if (arg == "-o" || arg == "--output") output = a.value(arg);
            else if (arg == "-n" || arg == "--rows") o.receipts = a.number(arg, 0);
            else if (arg == "--seed") o.seed = std::uint64_t(a.number(arg, 0));
            else if (arg == "--today") o.today = int(a.number(arg, 10000101));
            else if (arg == "--months") o.months = int(a.number(arg, 0));
            else if (arg == "--taxpayers") o.taxpayers = int(a.number(arg, 1));
            else if (arg == "--qy-id") o.qyId = a.value(arg);
            else if (arg == "--schema") {
                // The schema file is read whole in binary mode, so its bytes pass to
                // createDatabaseFile unchanged.
                std::ifstream in(a.value(arg), std::ios::binary);
                if (!in) throw std::invalid_argument("cannot read the schema file");
                std::ostringstream ss;
                ss << in.rdbuf();
                schema = ss.str();
            } else if (!arg.empty() && arg[0] != '-') output = arg;
            else throw std::invalid_argument("unknown option " + arg);
        }
    } catch (const std::exception& e) {
        // Argument errors exit with 2 and repeat the usage; failures while writing the database
        // exit with 1 and omit it.
        std::cerr << "gen_sample_db: " << e.what() << "\n" << kUsage;
        return 2;
    }
    try {
        // Only createDatabaseFile is timed; argument parsing and schema reading are not.
        auto t0 = std::chrono::steady_clock::now();
        createDatabaseFile(output, o, schema);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // When o.today is zero, the line reports localToday() as the date.
        std::printf("%s: %lld receipt lines (seed %llu, today %d) in %.2f s\n", output.c_str(), (long long)o.receipts,
                    (unsigned long long)o.seed, o.today ? o.today : localToday(), s);
    } catch (const std::exception& e) {
        std::cerr << "gen_sample_db: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
