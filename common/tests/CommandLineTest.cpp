/*
 * Checks how exporter and importer command lines are accepted: the exact, case-sensitive program
 * name, the argument count, the operator parts from arguments one and two, and the export mode,
 * which must be a plain integer.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

using namespace cmdline;

TEST(CommandLine, ExportTable) {
    // The rows with 256 and 257 expect 0 and 1 because the mode lands in a quint8 and wraps modulo
    // 256. A mode of -1 marks rows that must fail.
    const struct {
        QStringList args;
        bool ok;
        int mode;
    } cases[] = {
        {{"QuorinExporter", "001", "张三", "0"}, true, 0},
        {{"QuorinExporter", "001", "张三", "1"}, true, 1},
        {{"QuorinExporter", "001", "张三", "2"}, true, 2},
        {{"QuorinExporter", "001", "张三", "256"}, true, 0},
        {{"QuorinExporter", "001", "张三", "257"}, true, 1},
        {{"quorinexporter", "001", "张三", "0"}, false, -1},
        {{"QuorinExporter", "001", "0"}, false, -1},
        {{"QuorinExporter", "001", "张三", "0", "x"}, false, -1},
        {{}, false, -1},
        {{"QuorinExporter", "a b", "c", "1"}, true, 1},
    };
    for (const auto& c : cases) {
        TOperator op;
        // The mode starts at 99, so an accepted call that leaves it unset fails the comparison.
        quint8 mode = 99;
        EXPECT_EQ(checkExportCommandLine(c.args, op, mode), c.ok) << c.args.join('|').toStdString();
        if (c.ok) {
            EXPECT_EQ(mode, c.mode);
            EXPECT_EQ(op.Part1, c.args[1]);
            EXPECT_EQ(op.Part2, c.args[2]);
        }
    }
}

TEST(CommandLine, ExportModeThatIsNoIntegerRaises) {
    TOperator op;
    quint8 mode = 0;
    // A leading space, a fraction, an empty string or an oversized number raises ConversionError
    // rather than returning false.
    for (const char* bad : {"x", "", " 1", "1.5", "99999999999"})
        EXPECT_THROW(checkExportCommandLine({"QuorinExporter", "a", "b", bad}, op, mode), ConversionError) << bad;
}

TEST(CommandLine, ImportTakesExactlyThree) {
    TOperator op;
    EXPECT_TRUE(checkImportCommandLine({"QuorinImporter", "001", "李四"}, kImporterArg, op));
    EXPECT_EQ(op.Part1, "001");
    EXPECT_EQ(op.Part2, "李四");
    EXPECT_FALSE(checkImportCommandLine({"QuorinImporter", "001", "李四", "0"}, kImporterArg, op));
    EXPECT_FALSE(checkImportCommandLine({"QuorinImporter", "001"}, kImporterArg, op));
    EXPECT_FALSE(checkImportCommandLine({"QUORINIMPORTER", "001", "李四"}, kImporterArg, op));
}
