/*
 * Tests the CRC manifest that goes with an exported data file. It checks how the manifest's name
 * is derived from the data file's name, how WriteCRCFile writes it as GBK XML holding the data
 * file's name and CRC-32, and how ReadCRCFile and verifyDataFile read it back and compare it. Each
 * test builds its files in a fresh temporary folder through Folder, and manifestXml puts the GBK
 * declaration on hand-written manifests. Write failures are injected through the durable file
 * layer's fault hook, which is cleared after each write so later writes run normally.
 */
#include "CrcManifest.h"
#include "Crc32.h"
#include "Xml.h"
#include "durable/DurableFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>

using namespace manifest;

namespace {

// Owns a temporary folder that is removed along with the object. Names given to write and read are
// taken relative to that folder, and a failed open is recorded as a test failure without stopping
// the test.
struct Folder {
    QTemporaryDir dir;
    // Returns the full path, so a test can pass it straight to WriteCRCFile or verifyDataFile as
    // the data file.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QByteArray read(const QString& name) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
};

// Puts the same XML declaration that WriteCRCFile emits in front of a hand-written body, so that
// body reads like a real manifest.
QByteArray manifestXml(const QByteArray& body) { return "<?xml version=\"1.0\" encoding=\"GBK\"?>\n" + body; }

// Strict GBK: a lead byte 0x81-0xFE with a trail byte 0x40-0xFE (not 0x7F),
// or a byte below 0x80; a lone 0x80 ("€" in Windows' GBK) is refused.
bool strictGbk(const QByteArray& bytes) {
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = uchar(bytes[i]);
        if (b < 0x80)
            continue;
        // A byte at or above 0x80 needs a trail byte. 0x80 and 0xFF cannot lead, and a lead in the
        // last position has no trail; for example, a lone CB fails.
        if (b == 0x80 || b == 0xFF || i + 1 == bytes.size())
            return false;
        // Consumes the trail byte. For example, CB B0 passes because B0 lies within 0x40-0xFE and
        // is not 0x7F.
        const auto t = uchar(bytes[++i]);
        if (t < 0x40 || t == 0x7F || t == 0xFF)
            return false;
    }
    return true;
}

} // namespace

TEST(CrcManifest, NamesFollowTheDataFile) {
    // The suffix CRC.xml replaces only the last extension: "noext" simply gets the suffix, "a.b.c"
    // loses only ".c", and ".xml" leaves an empty stem.
    EXPECT_EQ(manifestNameFor("VTKD_x_y_z.xml"), "VTKD_x_y_zCRC.xml");
    EXPECT_EQ(manifestNameFor("noext"), "noextCRC.xml");
    // Cut before the extension: a unit code with a "." keeps files apart.
    EXPECT_EQ(manifestNameFor("VTKD_33.01_20240210_20240215.xml"), "VTKD_33.01_20240210_20240215CRC.xml");
    EXPECT_EQ(manifestNameFor("VTKD_33.01_20240301_20240305.xml"), "VTKD_33.01_20240301_20240305CRC.xml");
    EXPECT_EQ(manifestNameFor("a.b.c"), "a.bCRC.xml");
    EXPECT_EQ(manifestNameFor(".xml"), "CRC.xml");
}

// What the export writes, the import reads back byte for byte: a leading
// U+FEFF (which a UTF-8 decoder may take for a byte-order mark), "€" and
// other characters outside strict GBK, markup characters.
TEST(CrcManifest, NamesRoundTripAsWritten) {
    Folder f;
    const QString names[] = {
        QStringLiteral("\uFEFFa.xml"), QStringLiteral("\uFEFF\uFEFF票.xml"),
        QStringLiteral("a\uFEFF.xml"), QStringLiteral("€税.xml"),
        QStringLiteral("a&<>\"'.xml"), QStringLiteral("VTKD_33.01_20240210_20240215.xml"),
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // Every name gets the same nine ASCII digits, so every manifest must carry their standard
        // CRC-32 check value, CBF43926.
        const QString data = f.write(name, "123456789");
        const QString manifestName = manifestNameFor(name);
        QString error;
        ASSERT_TRUE(WriteCRCFile(data, f.dir.filePath(manifestName), &error)) << error.toStdString();
        // Names holding €, U+FEFF or markup must still produce strict GBK bytes, so such
        // characters leave as character references.
        EXPECT_TRUE(strictGbk(f.read(manifestName)));
        QString crcText, message;
        EXPECT_EQ(ReadCRCFile(f.dir.filePath(manifestName), data, &crcText, &message), ReadResult::Ok)
            << message.toStdString();
        EXPECT_EQ(crcText, "CBF43926");
        // verifyDataFile is given only the manifest's bare name and finds the manifest in the data
        // file's folder.
        EXPECT_EQ(verifyDataFile(data, manifestName).result, VerifyResult::Ok);
    }
    // € has no strict GBK code, so it is written as the decimal reference &#8364;, not as the byte
    // 0x80.
    EXPECT_TRUE(buildManifest(QStringLiteral("€.xml"), "1").contains("NAME=\"&#8364;.xml\""));
    // Read as written: the leading U+FEFF of NAME is part of the name.
    const QString plain = f.write("a.xml", "1");
    // &#65279; is U+FEFF, so the recorded name differs from a.xml, and the read must report a
    // mismatch instead of dropping the character.
    f.write("m.xml", manifestXml("<CRC><FILE NAME=\"&#65279;a.xml\" CRCVALUE=\"1\"/></CRC>"));
    QString crcText, message;
    EXPECT_EQ(ReadCRCFile(f.dir.filePath("m.xml"), plain, &crcText, &message), ReadResult::NameMismatch);
    EXPECT_TRUE(message.contains(QStringLiteral("和定义名称\uFEFFa.xml不一致！")));
}

// Every failing step of the write (a full disk, a quota, a failing device)
// fails the manifest with the cause named for the operator; before the
// rename an existing manifest is untouched; no temporary file stays.
TEST(CrcManifest, WriteFailuresNameTheCause) {
    using quorin::durable::Step;
    Folder f;
    const QString data = f.write("a.xml", "123456789");
    // Every durable step is crossed with every errno: 6 steps × 3 codes gives 18 failing writes,
    // each over a manifest that already holds "old".
    for (const Step step : {Step::Create, Step::Write, Step::Sync, Step::Close, Step::Rename, Step::SyncFolder}) {
        for (const int code : {ENOSPC, EDQUOT, EIO}) {
            SCOPED_TRACE(std::string(quorin::durable::stepName(step)) + " " + std::to_string(code));
            f.write("aCRC.xml", "old");
            // The hook returns the chosen errno only at the chosen step and 0 elsewhere, so the
            // earlier steps succeed and the failure lands exactly there.
            quorin::durable::setFaultHook([=](Step s, const std::string&) { return s == step ? code : 0; });
            QString error;
            const bool ok = WriteCRCFile(data, f.dir.filePath("aCRC.xml"), &error);
            // Cleared straight after the write, so no later write in this loop or in other tests
            // sees the injected fault.
            quorin::durable::setFaultHook({});
            EXPECT_FALSE(ok);
            // ENOSPC and EDQUOT open the message with the disk-full sentence and EIO does not. For
            // every code, the system's own text and the quoted manifest path are still expected.
            EXPECT_EQ(error.startsWith(QStringLiteral("磁盘空间不足，")), code != EIO) << error.toStdString();
            EXPECT_TRUE(error.contains(QString::fromLocal8Bit(quorin::durable::systemText(code))))
                << error.toStdString();
            EXPECT_FALSE(error.contains(QStringLiteral("Unknown error")));
            EXPECT_TRUE(error.contains(QStringLiteral("文件“") + f.dir.filePath("aCRC.xml") + QStringLiteral("”")))
                << error.toStdString();
            // A SyncFolder failure comes after the rename, so the new manifest may already be in
            // place. Each earlier step must leave "old" intact.
            if (step != Step::SyncFolder) {
                EXPECT_EQ(f.read("aCRC.xml"), "old");
            }
            // Only the data file and the manifest remain, so no temporary file of the failed write
            // is left in the folder.
            EXPECT_EQ(QDir(f.dir.path()).entryList(QDir::Files), (QStringList{"a.xml", "aCRC.xml"}));
        }
    }
}

TEST(CrcManifest, WrittenInGbkWithChineseName) {
    Folder f;
    const QString data = f.write(QStringLiteral("税票.xml"), "123456789");
    QString error;
    ASSERT_TRUE(WriteCRCFile(data, f.dir.filePath("m.xml"), &error)) << error.toStdString();
    const QByteArray bytes = f.read("m.xml");
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"GBK\"?>")) << bytes.constData();
    // 税 = CB B0, 票 = C6 B1 in GBK.
    EXPECT_TRUE(bytes.contains("<CRC><FILE NAME=\"\xCB\xB0\xC6\xB1.xml\" CRCVALUE=\"CBF43926\"/></CRC>"))
        << bytes.constData();

    QString crcText, message;
    EXPECT_EQ(ReadCRCFile(f.dir.filePath("m.xml"), data, &crcText, &message), ReadResult::Ok);
    EXPECT_EQ(crcText, "CBF43926");
}

TEST(CrcManifest, WritingReplacesAnExistingManifest) {
    Folder f;
    const QString data = f.write("a.xml", "");
    // The old manifest is far longer than the new one, so any of its bytes left behind would show
    // in the read-back.
    f.write("aCRC.xml", QByteArray(5000, 'x'));
    QString error;
    ASSERT_TRUE(WriteCRCFile(data, f.dir.filePath("aCRC.xml"), &error));
    // An empty data file has CRC 0, which is written as eight hex digits with leading zeros.
    EXPECT_TRUE(f.read("aCRC.xml").contains("CRCVALUE=\"00000000\""));
}

TEST(CrcManifest, WriteIntoMissingFolderFails) {
    Folder f;
    const QString data = f.write("a.xml", "x");
    QString error;
    // The folder "gone" does not exist and is not created, so the write fails with a non-empty
    // error.
    EXPECT_FALSE(WriteCRCFile(data, f.dir.filePath("gone/aCRC.xml"), &error));
    EXPECT_FALSE(error.isEmpty());
    // writeFailedText puts the fixed export-failure heading and \r before the cause.
    EXPECT_TRUE(writeFailedText(error).startsWith(QStringLiteral("导出数据时生成CRC校验文件失败:\r")));
}

TEST(CrcManifest, ReadOutcomes) {
    Folder f;
    const QString data = f.write("Data.xml", "123456789");
    const QString m = f.dir.filePath("m.xml");
    // Each body replaces m.xml in turn. The root's name is not checked, NAME is compared without
    // letter case, the first FILE element wins over a later one and over other elements, and
    // CRCVALUE comes back exactly as written. The element name itself is case-sensitive, so "file"
    // is not found.
    const struct {
        QByteArray body;
        ReadResult result;
        QString message;
        QString crc;
    } cases[] = {
        {"<CRC><FILE NAME=\"data.XML\" CRCVALUE=\"CBF43926\"/></CRC>", ReadResult::Ok, {}, "CBF43926"},
        {"<Other><FILE NAME=\"Data.xml\" CRCVALUE=\"cbf43926\"/></Other>", ReadResult::Ok, {}, "cbf43926"},
        {"<CRC><X/><FILE NAME=\"Data.xml\" CRCVALUE=\"1\"/><FILE NAME=\"zz\" CRCVALUE=\"2\"/></CRC>",
         ReadResult::Ok,
         {},
         "1"},
        {"<CRC><file NAME=\"Data.xml\" CRCVALUE=\"1\"/></CRC>",
         ReadResult::NoFileElement,
         QStringLiteral("错误的校验文件：\r") + m + QStringLiteral("\r找不到节点\"FILE\""),
         {}},
        {"<CRC><FILE NAME=\"Other.xml\" CRCVALUE=\"1\"/></CRC>",
         ReadResult::NameMismatch,
         QStringLiteral("被校验的文件") + data + QStringLiteral("和定义名称Other.xml不一致！"),
         {}},
    };
    for (const auto& c : cases) {
        f.write("m.xml", manifestXml(c.body));
        QString crcText, message;
        EXPECT_EQ(ReadCRCFile(m, data, &crcText, &message), c.result) << c.body.constData();
        EXPECT_EQ(message, c.message) << c.body.constData();
        // crcText stays empty whenever the read does not succeed.
        EXPECT_EQ(crcText, c.crc);
    }
}

TEST(CrcManifest, BrokenManifestsRaise) {
    Folder f;
    const QString data = f.write("d.xml", "1");
    const QString m = f.dir.filePath("m.xml");
    // A FILE element without CRCVALUE throws std::runtime_error instead of returning a result, and
    // unterminated markup throws xml::XmlError.
    f.write("m.xml", manifestXml("<CRC><FILE NAME=\"d.xml\"/></CRC>"));
    QString crcText, message;
    EXPECT_THROW(ReadCRCFile(m, data, &crcText, &message), std::runtime_error);
    f.write("m.xml", manifestXml("<CRC><FILE"));
    EXPECT_THROW(ReadCRCFile(m, data, &crcText, &message), xml::XmlError);
    // Entities are never expanded: a billion-laughs document is refused.
    f.write("m.xml", manifestXml("<!DOCTYPE CRC [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
                                 "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                                 "<CRC><FILE NAME=\"&c;\" CRCVALUE=\"1\"/></CRC>"));
    // The entity reaches the name comparison unexpanded, so this is an ordinary mismatch. The
    // message either keeps &c; literally or stays short.
    EXPECT_EQ(ReadCRCFile(m, data, &crcText, &message), ReadResult::NameMismatch);
    EXPECT_TRUE(message.contains("&c;") || message.size() < 2000);
}

TEST(CrcManifest, VerifyDataFile) {
    Folder f;
    const QString data = f.write("d.xml", "123456789");
    f.write("dCRC.xml", manifestXml("<CRC><FILE NAME=\"d.xml\" CRCVALUE=\"CBF43926\"/></CRC>"));
    EXPECT_EQ(verifyDataFile(data, "dCRC.xml").result, VerifyResult::Ok);

    // The manifest name is resolved in the data file's folder, and the missing-file message shows
    // that resolved path.
    const Verification missing = verifyDataFile(data, "none.xml");
    EXPECT_EQ(missing.result, VerifyResult::ManifestMissing);
    EXPECT_EQ(missing.message, QStringLiteral("找不到校验文件：\r") + f.dir.filePath("none.xml"));

    // Names that climb out of the data file's folder, name a folder itself, point into a subfolder
    // or are empty are refused as BadManifestName. They share the opening text of the missing
    // case.
    for (const char* bad : {"../x", "..", ".", "sub/dCRC.xml", ""}) {
        const Verification v = verifyDataFile(data, bad);
        EXPECT_EQ(v.result, VerifyResult::BadManifestName) << bad;
        EXPECT_TRUE(v.message.startsWith(QStringLiteral("找不到校验文件：\r"))) << bad;
    }

    // Changing the last digit changes the CRC, so the stored CBF43926 no longer matches.
    f.write("d.xml", "123456780"); // one byte changed
    const Verification modified = verifyDataFile(data, "dCRC.xml");
    EXPECT_EQ(modified.result, VerifyResult::Modified);
    EXPECT_EQ(modified.message,
              QStringLiteral("对导入数据的数据校验失败：\r数据导入文件") + data + QStringLiteral("\r可能已被修改！"));

    f.write("d.xml", "123456789");
    f.write("dCRC.xml", manifestXml("<CRC><FILE NAME=\"d.xml\" CRCVALUE=\"cbf43926\"/></CRC>"));
    // The right CRC in lower case still counts as modified, so verification compares the hex text
    // exactly, while ReadCRCFile accepted lower case as Ok.
    EXPECT_EQ(verifyDataFile(data, "dCRC.xml").result, VerifyResult::Modified);

    // A data file named without a folder finds its manifest by the bare
    // name, and the messages show the paths as given.
    f.write("dCRC.xml", manifestXml("<CRC><FILE NAME=\"d.xml\" CRCVALUE=\"CBF43926\"/></CRC>"));
    const QString cwd = QDir::currentPath();
    // The working folder is switched so that the bare names resolve, and it is restored before the
    // checks run.
    ASSERT_TRUE(QDir::setCurrent(f.dir.path()));
    const Verification bare = verifyDataFile("d.xml", "dCRC.xml");
    const Verification bareMissing = verifyDataFile("d.xml", "none.xml");
    QDir::setCurrent(cwd);
    EXPECT_EQ(bare.result, VerifyResult::Ok);
    // With a bare data name, the manifest path stays bare, and so does the path in the
    // missing-file message.
    EXPECT_EQ(bare.manifestPath, "dCRC.xml");
    EXPECT_EQ(bareMissing.message, QStringLiteral("找不到校验文件：\rnone.xml"));
}
