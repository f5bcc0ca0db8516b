// The mapping file: structure checks in their order, read errors, and what
// a successful read holds.
#include "EngineFixture.h"

#include <QTemporaryDir>

namespace {

using fixture::styleXml;
using fixture::writeText;

const QByteArray kKey = "<LocalKeyField><Field FieldName=\"K\" FieldType=\"0\">K</Field></LocalKeyField>";
const QByteArray kFields = "<Fields><Field LocalField=\"K\" ServerField=\"K\"/></Fields>";
QByteArray entry(const QByteArray& server, const QByteArray& body = kFields + kKey) {
    return "<Table LocalTable=\"t_" + server + "\" ServerTable=\"" + server + "\">" + body + "</Table>\n";
}

const char* kNodePrefix = "错误的导入格式定义文件：\r";
const char* kReadError = "读取导入格式定义文件遇到错误：\r";

struct StyleCase {
    const char* name;
    QByteArray document;  // whole file
    const char* missing;  // node reported by the structure check, or null
    bool readError;       // the read-error message
    bool rootError;       // the root message
};

QByteArray tablesDoc(const QByteArray& tables) { return styleXml(tables); }

class StyleCases : public ::testing::TestWithParam<StyleCase> {};

TEST_P(StyleCases, ReportsTheRightMessage) {
    const StyleCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = writeText(dir.filePath("ImportStyle.imp"), c.document);
    TImportStyle style;
    msg::RecordingSink sink;
    const bool ok = LoadImportStyle(path, style);
    const bool expectOk = !c.missing && !c.readError && !c.rootError;
    EXPECT_EQ(ok, expectOk);
    if (expectOk) {
        EXPECT_TRUE(sink.boxes.isEmpty());
        return;
    }
    ASSERT_EQ(sink.boxes.size(), 1);
    const auto& box = sink.boxes.first();
    EXPECT_EQ(box.title, QStringLiteral("系统提示："));
    EXPECT_EQ(box.icon, msg::Icon::Warning);
    if (c.rootError)
        EXPECT_EQ(box.text, QStringLiteral("错误的导入格式定义文件：\r找不到根节点KXTransfer"));
    else if (c.missing)
        EXPECT_EQ(box.text, QString::fromUtf8(kNodePrefix) + path + QStringLiteral("\r找不到节点\"") +
                                QString::fromLatin1(c.missing) + QChar('"'));
    else {
        EXPECT_TRUE(box.text.startsWith(QString::fromUtf8(kReadError))) << box.text.toStdString();
        EXPECT_GT(box.text.size(), QString::fromUtf8(kReadError).size());
    }
}

const QByteArray kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

INSTANTIATE_TEST_SUITE_P(
    Mapping, StyleCases,
    ::testing::Values(
        StyleCase{"RootLowerCase", kDecl + "<kxtransfer><Tables>" + entry("A") + "</Tables></kxtransfer>", nullptr, false, false},
        StyleCase{"RootUpperCase", kDecl + "<KXTRANSFER><Tables>" + entry("A") + "</Tables></KXTRANSFER>", nullptr, false, false},
        StyleCase{"RootOther", kDecl + "<Transfer><Tables>" + entry("A") + "</Tables></Transfer>", nullptr, false, true},
        StyleCase{"TablesLowerCase", kDecl + "<KXTransfer><tables>" + entry("A") + "</tables></KXTransfer>", "Tables", false, false},
        StyleCase{"NoTable", tablesDoc(""), "Table", false, false},
        StyleCase{"FirstWithoutFields", tablesDoc(entry("A", kKey)), "Fields", false, false},
        StyleCase{"FirstFieldsEmpty", tablesDoc(entry("A", "<Fields/>" + kKey)), "Field", false, false},
        StyleCase{"FirstWithoutKeys", tablesDoc(entry("A", kFields)), "LocalKeyField", false, false},
        StyleCase{"FirstKeysEmpty", tablesDoc(entry("A", kFields + "<LocalKeyField></LocalKeyField>")), "Field", false, false},
        StyleCase{"LaterFieldsEmpty", tablesDoc(entry("A") + entry("B", "<Fields/>" + kKey)), nullptr, false, false},
        StyleCase{"LaterKeysEmpty", tablesDoc(entry("A") + entry("B", kFields + "<LocalKeyField/>")), nullptr, false, false},
        StyleCase{"LaterWithoutFields", tablesDoc(entry("A") + entry("B", kKey)), nullptr, true, false},
        StyleCase{"LaterWithoutKeys", tablesDoc(entry("A") + entry("B", kFields)), nullptr, true, false},
        StyleCase{"WithoutServerTable", tablesDoc(entry("A") + "<Table LocalTable=\"x\">" + kFields + kKey + "</Table>"), nullptr, true, false},
        StyleCase{"EmptyServerTable", tablesDoc(entry("A") + entry("")), nullptr, false, false},
        StyleCase{"CommentBetweenTables", tablesDoc(entry("A") + "<!-- note -->" + entry("B")), nullptr, true, false},
        StyleCase{"CommentInFields", tablesDoc(entry("A") + entry("B", "<Fields><!-- x --></Fields>" + kKey)), nullptr, true, false},
        StyleCase{"FieldWithoutServerField", tablesDoc(entry("A", "<Fields><Field LocalField=\"K\"/></Fields>" + kKey)), nullptr, true, false},
        StyleCase{"UnknownKeyCode", tablesDoc(entry("A", kFields + "<LocalKeyField><Field FieldName=\"K\" FieldType=\"3\">K</Field></LocalKeyField>")), nullptr, true, false},
        StyleCase{"KeyCodeWithBlank", tablesDoc(entry("A", kFields + "<LocalKeyField><Field FieldName=\"K\" FieldType=\" 1\">K</Field></LocalKeyField>")), nullptr, true, false},
        StyleCase{"KeyWithChildElement", tablesDoc(entry("A", kFields + "<LocalKeyField><Field FieldName=\"K\" FieldType=\"0\"><b>K</b></Field></LocalKeyField>")), nullptr, true, false},
        StyleCase{"NotWellFormed", kDecl + "<KXTransfer><Tables>" + entry("A") + "</KXTransfer>", nullptr, true, false},
        StyleCase{"OtherChildrenOfRootIgnored", kDecl + "<KXTransfer><!-- c --><Note/><Tables>" + entry("A") + "</Tables><Tables/></KXTransfer>", nullptr, false, false}),
    [](const ::testing::TestParamInfo<StyleCase>& i) { return std::string(i.param.name); });

TEST(ImportStyle, HoldsEveryEntryInOrderWithDuplicatesAndEmptyTexts) {
    QTemporaryDir dir;
    const QString path = writeText(
        dir.filePath("ImportStyle.imp"),
        styleXml(entry("A") + entry("a") +
                 "<Table LocalTable=\"\" ServerTable=\" B \"><Fields><Field LocalField=\" x\" ServerField=\"\"/>"
                 "<Field LocalField=\"y\" ServerField=\"Y\"/></Fields><LocalKeyField>"
                 "<Field FieldName=\"k1\" FieldType=\"1\">N1</Field><Field FieldName=\"k2\" FieldType=\"2\"></Field>"
                 "</LocalKeyField></Table>"));
    TImportStyle style;
    style.FileName = QStringLiteral("kept");
    msg::RecordingSink sink;
    ASSERT_TRUE(LoadImportStyle(path, style));
    ASSERT_TRUE(LoadImportStyle(path, style)); // a second read replaces, never appends
    EXPECT_EQ(style.FileName, QStringLiteral("kept"));
    EXPECT_EQ(style.ServerTables, (QStringList{"A", "a", " B "}));
    EXPECT_EQ(style.LocalTables, (QStringList{"t_A", "t_a", ""}));
    ASSERT_EQ(style.LocalFields.size(), 3u);
    EXPECT_EQ(style.LocalFields[2], (QStringList{" x", "y"}));
    EXPECT_EQ(style.ServerFields[2], (QStringList{"", "Y"}));
    EXPECT_EQ(style.KeyFieldNames[2], (QStringList{"k1", "k2"}));
    EXPECT_EQ(style.KeyFieldTypes[2], (QStringList{"1", "2"}));
    EXPECT_EQ(style.KeyFieldTexts[2], (QStringList{"N1", ""}));
    EXPECT_TRUE(sink.boxes.isEmpty());
}

TEST(ImportStyle, MissingFileAndEarlyFailureKeepThePreviousMapping) {
    QTemporaryDir dir;
    const QString path = writeText(dir.filePath("ImportStyle.imp"), styleXml(entry("A")));
    TImportStyle style;
    msg::RecordingSink sink;
    ASSERT_TRUE(LoadImportStyle(path, style));
    writeText(path, styleXml(""));
    EXPECT_FALSE(LoadImportStyle(path, style));
    EXPECT_EQ(style.ServerTables, QStringList{"A"});
    const QString gone = dir.filePath("nothing.imp");
    EXPECT_FALSE(LoadImportStyle(gone, style));
    EXPECT_EQ(sink.boxes.last().text, QStringLiteral("没有找到相应的导入格式定义文件：\r") + gone);
    EXPECT_EQ(style.ServerTables, QStringList{"A"});
}

TEST(ImportStyle, Gb2312DeclarationIsReadAsGbk) {
    QTemporaryDir dir;
    // "镕" exists in GBK only (0xE9 0x46).
    const QByteArray doc = "<?xml version=\"1.0\" encoding=\"GB2312\"?><KXTransfer><Tables>"
                           "<Table LocalTable=\"t\" ServerTable=\"\xE9\x46\">" +
                           kFields + kKey + "</Table></Tables></KXTransfer>";
    const QString path = writeText(dir.filePath("ImportStyle.imp"), doc);
    TImportStyle style;
    msg::RecordingSink sink;
    ASSERT_TRUE(LoadImportStyle(path, style));
    EXPECT_EQ(style.ServerTables, QStringList{QStringLiteral("镕")});
}

} // namespace
