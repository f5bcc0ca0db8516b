// quorin-verify: the exact DKSE total, the check of one file against its
// manifest (each way it can fail, with the import's text), and the command's
// lines, JSON and exit status.
#include "CrcManifest.h"
#include "Decimal.h"
#include "FileCheck.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

using verify::CheckFile;
using verify::DecimalSum;
using verify::FileReport;

namespace {

// Each case starts a fresh sum and feeds its values in order; a nullptr total expects the sum to
// be unavailable and its text empty.
TEST(DecimalSum, AddsAmountsExactly) {
    struct Case {
        std::vector<const char*> values;
        const char* total; // nullptr: unavailable
    } cases[] = {
        {{}, "0"},
        {{"0.1", "0.2"}, "0.3"},
        {{"12", "-0.5", "", "1.25"}, "12.75"},
        {{"100.10", "-100.1"}, "0"},
        {{"-3.5", "1"}, "-2.5"},
        {{"1.5e-05", "2E3", "1e+2"}, "2100.000015"},
        {{"999999999999999", "0.0001"}, "999999999999999.0001"},
        {{".5", "5."}, "5.5"},
        {{"1", "abc"}, nullptr},
        {{"1,5"}, nullptr},
        {{"1e"}, nullptr},
        {{"-"}, nullptr},
        {{"1e400"}, nullptr},
        {{"1e-30"}, nullptr},
    };
    // Worked through: "1.5e-05" + "2E3" + "1e+2" is 0.000015 + 2000 + 100. "100.10" and "-100.1"
    // cancel to 0, printed without sign or point. "1e-30" needs scale 30, above the 20 kept.
    for (const Case& c : cases) {
        DecimalSum sum;
        // Return values are ignored; validity is checked once, after all values.
        for (const char* v : c.values)
            sum.add(v);
        // Names each case by its last value, or "(none)" for the empty one.
        SCOPED_TRACE(c.values.empty() ? "(none)" : c.values.back());
        if (c.total) {
            EXPECT_TRUE(sum.valid());
            EXPECT_EQ(sum.text().toStdString(), c.total);
        } else {
            EXPECT_FALSE(sum.valid());
            EXPECT_TRUE(sum.text().isEmpty());
        }
    }
}

// A folder of data files with their manifests.
class Files {
public:
    // Every file lives in a temporary folder that is removed with the Files object.
    QString path(const QString& name) const { return dir_.filePath(name); }

    QString write(const QString& name, const QByteArray& bytes) {
        QFile f(path(name));
        // Truncates, so rewriting a name replaces the whole file, which change and the failure
        // cases rely on.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(f.write(bytes), bytes.size());
        return path(name);
    }
    // Replaces bytes of a file (its manifest stays as it was).
    QString change(const QString& name, const QByteArray& from, const QByteArray& to) {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        // Fails the test if the bytes to replace are absent, since the file would then still match
        // its manifest.
        EXPECT_TRUE(bytes.contains(from));
        f.close();
        return write(name, bytes.replace(from, to));
    }
    // Writes the manifest that vouches for the file as it is now.
    void vouch(const QString& name, const QString& manifestName) {
        QString error;
        EXPECT_TRUE(manifest::WriteCRCFile(path(name), path(manifestName), &error)) << error.toStdString();
    }
    // An export file of three receipts with its manifest; DKSE 12.5 + 0.1 + null.
    QString exportFile(const QString& name) {
        // The manifest name comes from manifestNameFor; the tests expect "a.xml" to map to
        // "aCRC.xml".
        const QString manifestName = manifest::manifestNameFor(name);
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<SCHEMA Name=\"QuorinLocalExporter\" "
                         "Date=\"2024-03-15 10:00:00\" CRCFile=\"" +
                         manifestName.toUtf8() + "\"><Records RecordCount=\"3\">";
        // The empty DKSE counts as 0, so the sum is 12.6 and receipts is 3, as the tests expect.
        for (const char* dkse : {"12.5", "0.1", ""})
            xml += QByteArray("<Record SPH=\"\xCB\xB0\xC6\xB1\" DKSE=\"") + dkse + "\"/>"; // SPH "税票" in GBK
        xml += "</Records></SCHEMA>";
        const QString p = write(name, xml);
        vouch(name, manifestName);
        return p;
    }
    // A server data file of one table with its manifest.
    QString importFile(const QString& name) {
        const QString manifestName = manifest::manifestNameFor(name);
        // Puts a TABLE under the root, not Records, so this file reports no export totals.
        write(name, "<?xml version=\"1.0\" encoding=\"GBK\"?><SCHEMA CRCFile=\"" + manifestName.toUtf8() +
                        "\"><TABLE TableName=\"T\"><R A=\"1\"/><R A=\"2\"/></TABLE></SCHEMA>");
        vouch(name, manifestName);
        return path(name);
    }

private:
    QTemporaryDir dir_;
};

// Both kinds of file pass when their manifests were written for them as they are now.
TEST(CheckFile, AcceptsFilesTheirManifestsVouchFor) {
    Files f;
    const FileReport exported = CheckFile(f.exportFile("VTKD_1_20240101_20240131.xml"));
    EXPECT_TRUE(exported.ok) << exported.message.toStdString();
    EXPECT_TRUE(exported.message.isEmpty());
    // The manifest path is resolved in the data file's folder.
    EXPECT_EQ(exported.manifest, f.path("VTKD_1_20240101_20240131CRC.xml"));
    EXPECT_TRUE(exported.exportFile);
    EXPECT_EQ(exported.receipts, 3);
    EXPECT_EQ(exported.dkse, "12.6");

    const FileReport server = CheckFile(f.importFile("ServerData.xml"));
    EXPECT_TRUE(server.ok) << server.message.toStdString();
    // The root's child is TABLE, so there are no receipts or DKSE.
    EXPECT_FALSE(server.exportFile);
    EXPECT_EQ(server.manifest, f.path("ServerDataCRC.xml"));
}

// Each way a file fails, with the text the import shows for it.
TEST(CheckFile, RefusesAsTheImportDoes) {
    Files f;
    const QString data = f.exportFile("a.xml");
    const QString crc = f.path("aCRC.xml");
    struct Case {
        const char* name;
        std::function<QString()> prepare; // returns the file to check
        QString message;
        // Expected exportFile: true wherever the file is well-formed with a SCHEMA root and only
        // Records under it, since totals are read before the CRCFile and manifest checks.
        bool exportTotals;
    };
    const Case cases[] = {
        {"one byte changed", [&] { return f.change("a.xml", "12.5", "92.5"); },
         QStringLiteral("对导入数据的数据校验失败：\r数据导入文件") + data + QStringLiteral("\r可能已被修改！"), true},
        {"manifest missing",
         [&] {
             QFile::remove(crc);
             return data;
         },
         QStringLiteral("找不到校验文件：\r") + crc, true},
        {"manifest names another file",
         [&] {
             // The manifest names b.xml, and the expected message is the name mismatch.
             f.write("aCRC.xml", manifest::buildManifest("b.xml", "00000000"));
             return data;
         },
         QStringLiteral("被校验的文件") + data + QStringLiteral("和定义名称b.xml不一致！"), true},
        {"manifest without FILE",
         [&] {
             // A well-formed manifest whose root has no FILE node.
             f.write("aCRC.xml", "<?xml version=\"1.0\" encoding=\"GBK\"?><CRC/>");
             return data;
         },
         QStringLiteral("错误的校验文件：\r") + crc + QStringLiteral("\r找不到节点\"FILE\""), true},
        {"CRCFile with a folder",
         [&] { return f.write("c.xml", "<SCHEMA CRCFile=\"../aCRC.xml\"><Records/></SCHEMA>"); },
         QStringLiteral("找不到校验文件：\r") + f.path("../aCRC.xml"), true},
        {"no CRCFile", [&] { return f.write("c.xml", "<SCHEMA><Records/></SCHEMA>"); },
         QStringLiteral("数据导入遇到错误：\r数据文件的根节点缺少属性\"CRCFile\""), true},
        {"root not SCHEMA", [&] { return f.write("c.xml", "<DATA CRCFile=\"cCRC.xml\"/>"); },
         QStringLiteral("错误数据导入文件：\r") + f.path("c.xml") + QStringLiteral("\r找不到节点\"SCHEMA\""), false},
        {"not well-formed", [&] { return f.write("c.xml", "<SCHEMA CRCFile=\"cCRC.xml\"><Records>"); },
         QStringLiteral("读取文件出错，可能导入的不是正确的数据文件！"), false},
        {"no such file", [&] { return f.path("none.xml"); },
         QStringLiteral("读取文件出错，可能导入的不是正确的数据文件！"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewrites a.xml and its manifest before each case, undoing what the previous case changed
        // or removed.
        f.exportFile("a.xml");
        const QString file = c.prepare();
        const FileReport r = CheckFile(file);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message.toStdString(), c.message.toStdString());
        EXPECT_EQ(r.exportFile, c.exportTotals);
    }
}

// The command as an operator runs it.
struct CommandRun {
    int status = -1;
    QString out, err;
};

// Runs the built tool from QUORIN_VERIFY, optionally in another working folder. A timeout after 30
// seconds or a crash leaves status -1, which fails any status expectation.
CommandRun verifyCommand(const QStringList& args, const QString& cwd = QString()) {
    QProcess p;
    if (!cwd.isEmpty())
        p.setWorkingDirectory(cwd);
    p.start(QStringLiteral(QUORIN_VERIFY), args);
    CommandRun r;
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.status = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

TEST(Command, RefusesAWrongCommandLine) {
    // No arguments, --json without files, and an unknown option each give status 2, nothing on
    // stdout, and the help hint on stderr.
    for (const QStringList& args : {QStringList{}, QStringList{"--json"}, QStringList{"--bogus", "a.xml"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const CommandRun r = verifyCommand(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.contains("quorin-verify --help")) << r.err.toStdString();
    }
    const CommandRun help = verifyCommand({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: quorin-verify [--json] DATAFILE..."));
}

TEST(Command, PrintsOneLinePerFileAndFailsWhenAnyFails) {
    Files f;
    const QString good = f.exportFile("VTKD_1_20240101_20240131.xml");
    const QString server = f.importFile("ServerData.xml");
    // The expected line for the export file: tab-separated file, manifest, receipts 3, DKSE 12.6
    // and OK.
    const QString goodLine = good + '\t' + f.path("VTKD_1_20240101_20240131CRC.xml") + "\t3\t12.6\tOK\n";

    CommandRun r = verifyCommand({good, server});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, goodLine + server + '\t' + f.path("ServerDataCRC.xml") + "\t-\t-\tOK\n");

    // b.xml gets one changed amount after its manifest was written, so its checksum fails while
    // its totals show 92.6. Removing ServerDataCRC.xml makes the server file fail too.
    f.exportFile("b.xml");
    const QString changed = f.change("b.xml", "12.5", "92.5");
    QFile::remove(f.path("ServerDataCRC.xml"));
    r = verifyCommand({good, changed, server});
    EXPECT_EQ(r.status, 1);
    const QStringList lines = r.out.split('\n');
    // Three lines, plus the empty text after the final newline.
    ASSERT_EQ(lines.size(), 4) << r.out.toStdString();
    EXPECT_EQ(lines[0] + '\n', goodLine);
    // The message's carriage returns appear as spaces.
    EXPECT_EQ(lines[1], changed + '\t' + f.path("bCRC.xml") + "\t3\t92.6\t" +
                            QStringLiteral("对导入数据的数据校验失败： 数据导入文件") + changed +
                            QStringLiteral(" 可能已被修改！"));
    EXPECT_EQ(lines[2], server + '\t' + f.path("ServerDataCRC.xml") + "\t-\t-\t" + QStringLiteral("找不到校验文件： ") +
                            f.path("ServerDataCRC.xml"));

    // A bare file name is looked for in the current folder, manifest too.
    r = verifyCommand({"VTKD_1_20240101_20240131.xml"}, f.path(""));
    EXPECT_EQ(r.status, 0);
    // Both paths print as given, resolved relative to the working folder, without a folder prefix.
    EXPECT_EQ(r.out, "VTKD_1_20240101_20240131.xml\tVTKD_1_20240101_20240131CRC.xml\t3\t12.6\tOK\n");
}

TEST(Command, JsonForScripts) {
    Files f;
    const QString good = f.exportFile("a.xml");
    // A TABLE file whose manifest was never written: it fails and is not an export file.
    const QString missing = f.write("c.xml", "<SCHEMA CRCFile=\"cCRC.xml\"><TABLE TableName=\"T\"/></SCHEMA>");
    const CommandRun r = verifyCommand({"--json", good, missing});
    EXPECT_EQ(r.status, 1);
    QJsonParseError error{};
    // Parses stdout as one JSON document, failing the test on any parse error.
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
    const QJsonArray files = doc.array();
    ASSERT_EQ(files.size(), 2);
    const QJsonObject a = files[0].toObject(), c = files[1].toObject();
    EXPECT_EQ(a["file"].toString(), good);
    EXPECT_EQ(a["manifest"].toString(), f.path("aCRC.xml"));
    EXPECT_TRUE(a["export"].toBool());
    EXPECT_EQ(a["receipts"].toInteger(), 3);
    EXPECT_EQ(a["dkse"].toString(), "12.6");
    EXPECT_TRUE(a["ok"].toBool());
    EXPECT_EQ(a["message"].toString(), "");
    EXPECT_FALSE(c["ok"].toBool());
    EXPECT_FALSE(c["export"].toBool());
    // Non-export files get null receipts and DKSE in JSON, not "-".
    EXPECT_TRUE(c["receipts"].isNull());
    EXPECT_TRUE(c["dkse"].isNull());
    // JSON keeps the carriage return that the line output turns into a space.
    EXPECT_EQ(c["message"].toString(), QStringLiteral("找不到校验文件：\r") + f.path("cCRC.xml"));
}

} // namespace
