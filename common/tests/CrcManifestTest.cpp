#include "Crc32.h"
#include "CrcManifest.h"
#include "Xml.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace manifest;

namespace {

struct Folder {
    QTemporaryDir dir;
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

QByteArray manifestXml(const QByteArray& body) {
    return "<?xml version=\"1.0\" encoding=\"GBK\"?>\n" + body;
}

} // namespace

TEST(CrcManifest, NamesFollowTheDataFile) {
    EXPECT_EQ(ManifestNameFor("VTKD_x_y_z.xml"), "VTKD_x_y_zCRC.xml");
    EXPECT_EQ(ManifestNameFor("noext"), "noextCRC.xml");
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
    f.write("aCRC.xml", QByteArray(5000, 'x'));
    QString error;
    ASSERT_TRUE(WriteCRCFile(data, f.dir.filePath("aCRC.xml"), &error));
    EXPECT_TRUE(f.read("aCRC.xml").contains("CRCVALUE=\"00000000\""));
}

TEST(CrcManifest, WriteIntoMissingFolderFails) {
    Folder f;
    const QString data = f.write("a.xml", "x");
    QString error;
    EXPECT_FALSE(WriteCRCFile(data, f.dir.filePath("gone/aCRC.xml"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(WriteFailedText(error).startsWith(QStringLiteral("导出数据时生成CRC校验文件失败:\r")));
}

TEST(CrcManifest, ReadOutcomes) {
    Folder f;
    const QString data = f.write("Data.xml", "123456789");
    const QString m = f.dir.filePath("m.xml");
    const struct {
        QByteArray body;
        ReadResult result;
        QString message;
        QString crc;
    } cases[] = {
        {"<CRC><FILE NAME=\"data.XML\" CRCVALUE=\"CBF43926\"/></CRC>", ReadResult::Ok, {}, "CBF43926"},
        {"<Other><FILE NAME=\"Data.xml\" CRCVALUE=\"cbf43926\"/></Other>", ReadResult::Ok, {}, "cbf43926"},
        {"<CRC><X/><FILE NAME=\"Data.xml\" CRCVALUE=\"1\"/><FILE NAME=\"zz\" CRCVALUE=\"2\"/></CRC>", ReadResult::Ok,
         {}, "1"},
        {"<CRC><file NAME=\"Data.xml\" CRCVALUE=\"1\"/></CRC>", ReadResult::NoFileElement,
         QStringLiteral("错误的校验文件：\r") + m + QStringLiteral("\r找不到节点\"FILE\""), {}},
        {"<CRC><FILE NAME=\"Other.xml\" CRCVALUE=\"1\"/></CRC>", ReadResult::NameMismatch,
         QStringLiteral("被校验的文件") + data + QStringLiteral("和定义名称Other.xml不一致！"), {}},
    };
    for (const auto& c : cases) {
        f.write("m.xml", manifestXml(c.body));
        QString crcText, message;
        EXPECT_EQ(ReadCRCFile(m, data, &crcText, &message), c.result) << c.body.constData();
        EXPECT_EQ(message, c.message) << c.body.constData();
        EXPECT_EQ(crcText, c.crc);
    }
}

TEST(CrcManifest, BrokenManifestsRaise) {
    Folder f;
    const QString data = f.write("d.xml", "1");
    const QString m = f.dir.filePath("m.xml");
    f.write("m.xml", manifestXml("<CRC><FILE NAME=\"d.xml\"/></CRC>"));
    QString crcText, message;
    EXPECT_THROW(ReadCRCFile(m, data, &crcText, &message), std::runtime_error);
    f.write("m.xml", manifestXml("<CRC><FILE"));
    EXPECT_THROW(ReadCRCFile(m, data, &crcText, &message), xml::XmlError);
    // Entities are never expanded: a billion-laughs document is refused.
    f.write("m.xml", manifestXml("<!DOCTYPE CRC [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
                                 "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                                 "<CRC><FILE NAME=\"&c;\" CRCVALUE=\"1\"/></CRC>"));
    EXPECT_EQ(ReadCRCFile(m, data, &crcText, &message), ReadResult::NameMismatch);
    EXPECT_TRUE(message.contains("&c;") || message.size() < 2000);
}

TEST(CrcManifest, VerifyDataFile) {
    Folder f;
    const QString data = f.write("d.xml", "123456789");
    f.write("dCRC.xml", manifestXml("<CRC><FILE NAME=\"d.xml\" CRCVALUE=\"CBF43926\"/></CRC>"));
    EXPECT_EQ(VerifyDataFile(data, "dCRC.xml").result, VerifyResult::Ok);

    const Verification missing = VerifyDataFile(data, "none.xml");
    EXPECT_EQ(missing.result, VerifyResult::ManifestMissing);
    EXPECT_EQ(missing.message, QStringLiteral("找不到校验文件：\r") + f.dir.filePath("none.xml"));

    for (const char* bad : {"../x", "..", ".", "sub/dCRC.xml", ""}) {
        const Verification v = VerifyDataFile(data, bad);
        EXPECT_EQ(v.result, VerifyResult::BadManifestName) << bad;
        EXPECT_TRUE(v.message.startsWith(QStringLiteral("找不到校验文件：\r"))) << bad;
    }

    f.write("d.xml", "123456780"); // one byte changed
    const Verification modified = VerifyDataFile(data, "dCRC.xml");
    EXPECT_EQ(modified.result, VerifyResult::Modified);
    EXPECT_EQ(modified.message, QStringLiteral("对导入数据的数据校验失败：\r数据导入文件") + data +
                                    QStringLiteral("\r可能已被修改！"));

    f.write("d.xml", "123456789");
    f.write("dCRC.xml", manifestXml("<CRC><FILE NAME=\"d.xml\" CRCVALUE=\"cbf43926\"/></CRC>"));
    EXPECT_EQ(VerifyDataFile(data, "dCRC.xml").result, VerifyResult::Modified);

    // A data file named without a folder finds its manifest by the bare
    // name, and the messages show the paths as given.
    f.write("dCRC.xml", manifestXml("<CRC><FILE NAME=\"d.xml\" CRCVALUE=\"CBF43926\"/></CRC>"));
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(f.dir.path()));
    const Verification bare = VerifyDataFile("d.xml", "dCRC.xml");
    const Verification bareMissing = VerifyDataFile("d.xml", "none.xml");
    QDir::setCurrent(cwd);
    EXPECT_EQ(bare.result, VerifyResult::Ok);
    EXPECT_EQ(bare.manifestPath, "dCRC.xml");
    EXPECT_EQ(bareMissing.message, QStringLiteral("找不到校验文件：\rnone.xml"));
}
