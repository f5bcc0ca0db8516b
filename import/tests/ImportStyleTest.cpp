// The mapping file: structure checks in their order, read errors, and what
// a successful read holds.
#include "EngineFixture.h"

#include <QTemporaryDir>

namespace {

using namespace quorin::import;
using fixture::styleXml;
using fixture::writeText;

// kKey is a key block naming field K with type code "0", a code the load accepts. With kFields it
// is the default body of entry(), so an entry built without a body passes every structure check.
const QByteArray kKey = "<LocalKeyField><Field FieldName=\"K\" FieldType=\"0\">K</Field></LocalKeyField>";
const QByteArray kFields = "<Fields><Field LocalField=\"K\" ServerField=\"K\"/></Fields>";
// Builds one Table element whose LocalTable is "t_" plus the server name, so entry("A") maps
// server table A to local t_A. Passing a body replaces both the Fields and the LocalKeyField
// blocks, which is how the cases drop or empty one of them.
QByteArray entry(const QByteArray& server, const QByteArray& body = kFields + kKey) {
    return "<Table LocalTable=\"t_" + server + "\" ServerTable=\"" + server + "\">" + body + "</Table>\n";
}

// The box for a missing node starts with this prefix. The expected text is the prefix, the file's
// path, and then the node's name in quotes.
const char* kNodePrefix = "错误的导入格式定义文件：\r";
// The box for a read error starts with this prefix. The parameterized cases check only that the
// box starts with it and has more text after it.
const char* kReadError = "读取导入格式定义文件遇到错误：\r";

// At most one of missing, readError and rootError is set in a case. When none is set, the load
// must succeed and raise no box.
struct StyleCase {
    const char* name;
    QByteArray document; // whole file
    const char* missing; // node reported by the structure check, or null
    bool readError;      // the read-error message
    bool rootError;      // the root message
};

// Wraps the given Table elements through the fixture's styleXml. Cases that vary only what sits
// inside Tables use it.
QByteArray tablesDoc(const QByteArray& tables) { return styleXml(tables); }

class StyleCases : public ::testing::TestWithParam<StyleCase> {};

// The message text decides the expected outcome. The root message comes first, then the missing
// node, then the read error. The sink is not passed to LoadImportStyle; the boxes are read from it
// after the load.
TEST_P(StyleCases, ReportsTheRightMessage) {
    const StyleCase& c = GetParam();
    QTemporaryDir dir;
    // Each case writes to a fresh temporary directory, so the path differs on each run and the
    // expected node message is built from path.
    const QString path = writeText(dir.filePath("ImportStyle.imp"), c.document);
    TImportStyle style;
    msg::RecordingSink sink;
    const bool ok = LoadImportStyle(path, style);
    // A case expects success only when it names no missing node, no read error and no root error.
    const bool expectOk = !c.missing && !c.readError && !c.rootError;
    EXPECT_EQ(ok, expectOk);
    if (expectOk) {
        EXPECT_TRUE(sink.boxes.isEmpty());
        return;
    }
    // A failing load must raise exactly one box, never a second message on top of the first.
    ASSERT_EQ(sink.boxes.size(), 1);
    const auto& box = sink.boxes.first();
    EXPECT_EQ(box.title, QStringLiteral("系统提示："));
    EXPECT_EQ(box.icon, msg::Icon::Warning);
    // The root message carries no path. The node message puts the path between the prefix and the
    // quoted node name.
    if (c.rootError)
        EXPECT_EQ(box.text, QStringLiteral("错误的导入格式定义文件：\r找不到根节点KXTransfer"));
    else if (c.missing)
        EXPECT_EQ(box.text, QString::fromUtf8(kNodePrefix) + path + QStringLiteral("\r找不到节点\"") +
                                QString::fromLatin1(c.missing) + QChar('"'));
    else {
        // Only the prefix and a non-empty rest are pinned here. The malformed-file test below pins
        // the whole text.
        EXPECT_TRUE(box.text.startsWith(QString::fromUtf8(kReadError))) << box.text.toStdString();
        EXPECT_GT(box.text.size(), QString::fromUtf8(kReadError).size());
    }
}

const QByteArray kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The root name matches in any case (kxtransfer and KXTRANSFER load, Transfer fails), but Tables
// must match exactly. Missing or empty Fields and LocalKeyField blocks are reported as nodes only
// in the first Table. A later Table with empty blocks still loads. A later Table missing a block
// or ServerTable, a comment among tables or fields, a Field without ServerField, or a key code of
// "3" or " 1" are all read errors. So are a key with a child element and a document that is not
// well formed. Each test is named after the case's name field.
INSTANTIATE_TEST_SUITE_P(
    Mapping, StyleCases,
    ::testing::Values(
        StyleCase{"RootLowerCase", kDecl + "<kxtransfer><Tables>" + entry("A") + "</Tables></kxtransfer>", nullptr,
                  false, false},
        StyleCase{"RootUpperCase", kDecl + "<KXTRANSFER><Tables>" + entry("A") + "</Tables></KXTRANSFER>", nullptr,
                  false, false},
        StyleCase{"RootOther", kDecl + "<Transfer><Tables>" + entry("A") + "</Tables></Transfer>", nullptr, false,
                  true},
        StyleCase{"TablesLowerCase", kDecl + "<KXTransfer><tables>" + entry("A") + "</tables></KXTransfer>", "Tables",
                  false, false},
        StyleCase{"NoTable", tablesDoc(""), "Table", false, false},
        StyleCase{"FirstWithoutFields", tablesDoc(entry("A", kKey)), "Fields", false, false},
        StyleCase{"FirstFieldsEmpty", tablesDoc(entry("A", "<Fields/>" + kKey)), "Field", false, false},
        StyleCase{"FirstWithoutKeys", tablesDoc(entry("A", kFields)), "LocalKeyField", false, false},
        StyleCase{"FirstKeysEmpty", tablesDoc(entry("A", kFields + "<LocalKeyField></LocalKeyField>")), "Field", false,
                  false},
        StyleCase{"LaterFieldsEmpty", tablesDoc(entry("A") + entry("B", "<Fields/>" + kKey)), nullptr, false, false},
        StyleCase{"LaterKeysEmpty", tablesDoc(entry("A") + entry("B", kFields + "<LocalKeyField/>")), nullptr, false,
                  false},
        StyleCase{"LaterWithoutFields", tablesDoc(entry("A") + entry("B", kKey)), nullptr, true, false},
        StyleCase{"LaterWithoutKeys", tablesDoc(entry("A") + entry("B", kFields)), nullptr, true, false},
        StyleCase{"WithoutServerTable",
                  tablesDoc(entry("A") + "<Table LocalTable=\"x\">" + kFields + kKey + "</Table>"), nullptr, true,
                  false},
        StyleCase{"EmptyServerTable", tablesDoc(entry("A") + entry("")), nullptr, false, false},
        StyleCase{"CommentBetweenTables", tablesDoc(entry("A") + "<!-- note -->" + entry("B")), nullptr, true, false},
        StyleCase{"CommentInFields", tablesDoc(entry("A") + entry("B", "<Fields><!-- x --></Fields>" + kKey)), nullptr,
                  true, false},
        StyleCase{"FieldWithoutServerField", tablesDoc(entry("A", "<Fields><Field LocalField=\"K\"/></Fields>" + kKey)),
                  nullptr, true, false},
        StyleCase{
            "UnknownKeyCode",
            tablesDoc(entry(
                "A", kFields + "<LocalKeyField><Field FieldName=\"K\" FieldType=\"3\">K</Field></LocalKeyField>")),
            nullptr, true, false},
        StyleCase{
            "KeyCodeWithBlank",
            tablesDoc(entry(
                "A", kFields + "<LocalKeyField><Field FieldName=\"K\" FieldType=\" 1\">K</Field></LocalKeyField>")),
            nullptr, true, false},
        StyleCase{
            "KeyWithChildElement",
            tablesDoc(entry(
                "A",
                kFields + "<LocalKeyField><Field FieldName=\"K\" FieldType=\"0\"><b>K</b></Field></LocalKeyField>")),
            nullptr, true, false},
        StyleCase{"NotWellFormed", kDecl + "<KXTransfer><Tables>" + entry("A") + "</KXTransfer>", nullptr, true, false},
        StyleCase{"OtherChildrenOfRootIgnored",
                  kDecl + "<KXTransfer><!-- c --><Note/><Tables>" + entry("A") + "</Tables><Tables/></KXTransfer>",
                  nullptr, false, false}),
    [](const ::testing::TestParamInfo<StyleCase>& i) { return std::string(i.param.name); });

// A mapping file as an operator edits it, one element a line; line n of it
// replaced (1-based), or the file cut after line n.
const QList<QByteArray> kMappingLines{
    "<?xml version=\"1.0\" encoding=\"GBK\"?>",
    "<KXTransfer>",
    "  <Tables>",
    "    <Table LocalTable=\"VTKD_BM_ZSPM\" ServerTable=\"DM_ZSPM\">",
    "      <Fields><Field LocalField=\"ZSPMBM\" ServerField=\"DM\"/></Fields>",
    "      <LocalKeyField><Field FieldName=\"ZSPMBM\" FieldType=\"1\">DM</Field></LocalKeyField>",
    "    </Table>",
    "  </Tables>",
    "</KXTransfer>",
};
// n counts from 1, so n must lie within the nine lines. The result always ends with a newline. For
// example, mappingWithLine(7, "") blanks the closing Table tag, so the parser meets the closing
// Tables tag first, one line later.
QByteArray mappingWithLine(int n, const QByteArray& text) {
    QList<QByteArray> lines = kMappingLines;
    lines[n - 1] = text;
    return lines.join('\n') + '\n';
}
// Keeps the first n lines. mappingCutAfter(9) is the whole file, used as the untouched reference.
// mappingCutAfter(5) leaves Table open, so the end of data is reached on the following line.
QByteArray mappingCutAfter(int n) { return kMappingLines.mid(0, n).join('\n') + '\n'; }

// A file that is no well-formed XML: the box names the kind of error and its
// line in Chinese, with the parser's text in brackets.
TEST(ImportStyle, MalformedFileNamesTheKindOfErrorAndItsLine) {
    struct Case {
        const char* name;
        QByteArray document;
        QString description; // what follows the read-error line
    };
    // Each expected description gives the line where the error is reported, a kind of error, and
    // the parser's own message, whole, inside full-width brackets.
    const Case cases[] = {
        {"FieldsClosedAsField",
         mappingWithLine(5, "      <Fields><Field LocalField=\"ZSPMBM\" ServerField=\"DM\"/></Field>"),
         QStringLiteral("第 5 行：标签不匹配（Opening and ending tag mismatch: Fields line 5 and Field）")},
        // The cause, not what follows from it: the missing end tag is
        // reported where the parent closes.
        {"TableNeverClosed", mappingWithLine(7, ""),
         QStringLiteral("第 8 行：标签不匹配（Opening and ending tag mismatch: Table line 4 and Tables）")},
        {"CutOff", mappingCutAfter(5),
         QStringLiteral("第 6 行：文件意外结束（Premature end of data in tag Table line 4）")},
        {"Empty", QByteArray(), QStringLiteral("第 1 行：文件为空或不是XML文档（Document is empty）")},
        {"ControlCharacter",
         mappingWithLine(
             6, "      <LocalKeyField><Field FieldName=\"ZSPMBM\" FieldType=\"1\">D\x01M</Field></LocalKeyField>"),
         QStringLiteral("第 6 行：非法字符（PCDATA invalid Char value 1）")},
        {"BareAmpersand", mappingWithLine(4, "    <Table LocalTable=\"A & B\" ServerTable=\"DM_ZSPM\">"),
         QStringLiteral("第 4 行：非法字符（xmlParseEntityRef: no name）")},
        {"UndeclaredEntity", mappingWithLine(4, "    <Table LocalTable=\"A&nbsp;B\" ServerTable=\"DM_ZSPM\">"),
         QStringLiteral("第 4 行：实体引用错误（Entity 'nbsp' not defined）")},
        // GBK bytes ("中文") in a file that declares UTF-8.
        {"GbkDeclaredUtf8",
         mappingWithLine(4, "    <Table LocalTable=\"\xD6\xD0\xCE\xC4\" ServerTable=\"DM_ZSPM\">")
             .replace("encoding=\"GBK\"", "encoding=\"UTF-8\""),
         QStringLiteral("第 4 行：编码错误（Input is not proper UTF-8, indicate encoding ! "
                        "Bytes: 0xD6 0xD0 0xCE 0xC4）")},
        {"NoGbkCharacter", mappingWithLine(4, "    <Table LocalTable=\"\x81\x20\" ServerTable=\"DM_ZSPM\">"),
         QStringLiteral("第 4 行：编码错误（input conversion failed due to input error, bytes 0x81 0x20 0x22 0x20）")},
        {"UnknownEncoding", mappingWithLine(1, "<?xml version=\"1.0\" encoding=\"GB-1999\"?>"),
         QStringLiteral("第 1 行：编码错误（Unsupported encoding GB-1999）")},
        {"AttributeTwice", mappingWithLine(4, "    <Table LocalTable=\"A\" LocalTable=\"B\" ServerTable=\"DM_ZSPM\">"),
         QStringLiteral("第 4 行：属性错误（Attribute LocalTable redefined）")},
        {"AttributeUnquoted", mappingWithLine(4, "    <Table LocalTable=VTKD_BM_ZSPM ServerTable=\"DM_ZSPM\">"),
         QStringLiteral("第 4 行：属性错误（AttValue: \" or ' expected）")},
        {"StartTagUnfinished", mappingWithLine(7, "    </Table"),
         QStringLiteral("第 8 行：标签不完整（expected '>'）")},
        {"SecondRoot", mappingCutAfter(9) + "<KXTransfer/>\n",
         QStringLiteral("第 10 行：根元素之后有多余内容（Extra content at the end of the document）")},
        {"DeclarationNotFirst", "\n" + mappingCutAfter(9),
         QStringLiteral("第 2 行：XML声明错误（XML declaration allowed only at the start of the document）")},
        {"DoubleHyphenInComment", mappingWithLine(3, "  <Tables><!-- old -- mapping -->"),
         QStringLiteral("第 3 行：其他格式错误（Double hyphen within comment: <!-- old）")},
    };
    // This matches kReadError. Here the whole box text is pinned: head followed exactly by the
    // case's description.
    const QString head = QStringLiteral("读取导入格式定义文件遇到错误：\r");
    for (const Case& c : cases) {
        // All cases run inside one test, so the trace names the case that fails.
        SCOPED_TRACE(c.name);
        // Each case gets its own directory and its own style and sink, so no box or partial read
        // carries over to the next case.
        QTemporaryDir dir;
        const QString path = writeText(dir.filePath("ImportStyle.imp"), c.document);
        TImportStyle style;
        msg::RecordingSink sink;
        EXPECT_FALSE(LoadImportStyle(path, style));
        ASSERT_EQ(sink.boxes.size(), 1);
        EXPECT_EQ(sink.boxes[0].title, QStringLiteral("系统提示："));
        EXPECT_EQ(sink.boxes[0].icon, msg::Icon::Warning);
        EXPECT_EQ(sink.boxes[0].text, head + c.description) << sink.boxes[0].text.toStdString();
    }
    // The untouched file reads.
    QTemporaryDir dir;
    // The unmodified nine lines load with no box. So each failure above comes from its single
    // edited line.
    TImportStyle style;
    msg::RecordingSink sink;
    EXPECT_TRUE(LoadImportStyle(writeText(dir.filePath("ImportStyle.imp"), mappingCutAfter(9)), style));
    EXPECT_TRUE(sink.boxes.isEmpty());
}

TEST(ImportStyle, HoldsEveryEntryInOrderWithDuplicatesAndEmptyTexts) {
    QTemporaryDir dir;
    // The document holds two server tables differing only in case (A and a), a Table with an empty
    // LocalTable and a padded ServerTable, a padded LocalField, an empty ServerField and a key
    // with no text. None of these is trimmed, merged or dropped.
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
    // After two loads there are still three tables, so the lists are cleared before they are
    // filled.
    ASSERT_TRUE(LoadImportStyle(path, style)); // a second read replaces, never appends
    EXPECT_EQ(style.FileName, QStringLiteral("kept"));
    // Entries keep file order; "A" and "a" stay two entries; " B " keeps its blanks.
    EXPECT_EQ(style.ServerTables, (QStringList{"A", "a", " B "}));
    EXPECT_EQ(style.LocalTables, (QStringList{"t_A", "t_a", ""}));
    // The per-table lists run parallel to ServerTables. Index 2 is the third Table, the
    // hand-written one.
    ASSERT_EQ(style.LocalFields.size(), 3u);
    EXPECT_EQ(style.LocalFields[2], (QStringList{" x", "y"}));
    EXPECT_EQ(style.ServerFields[2], (QStringList{"", "Y"}));
    EXPECT_EQ(style.KeyFieldNames[2], (QStringList{"k1", "k2"}));
    EXPECT_EQ(style.KeyFieldTypes[2], (QStringList{"1", "2"}));
    // The key k2 has an empty element, which gives an empty text in its place rather than a
    // shorter list.
    EXPECT_EQ(style.KeyFieldTexts[2], (QStringList{"N1", ""}));
    EXPECT_TRUE(sink.boxes.isEmpty());
}

TEST(ImportStyle, MissingFileAndEarlyFailureKeepThePreviousMapping) {
    QTemporaryDir dir;
    const QString path = writeText(dir.filePath("ImportStyle.imp"), styleXml(entry("A")));
    TImportStyle style;
    msg::RecordingSink sink;
    ASSERT_TRUE(LoadImportStyle(path, style));
    // The rewritten file has no Table, so the structure check fails. ServerTables still holds A
    // afterwards, so this failed load leaves the earlier mapping in place.
    writeText(path, styleXml(""));
    EXPECT_FALSE(LoadImportStyle(path, style));
    EXPECT_EQ(style.ServerTables, QStringList{"A"});
    const QString gone = dir.filePath("nothing.imp");
    EXPECT_FALSE(LoadImportStyle(gone, style));
    // Only the last box is checked, because the failed load before it raised one too. A missing
    // file gets its own message, followed by the path that was asked for.
    EXPECT_EQ(sink.boxes.last().text, QStringLiteral("没有找到相应的导入格式定义文件：\r") + gone);
    EXPECT_EQ(style.ServerTables, QStringList{"A"});
}

TEST(ImportStyle, Gb2312DeclarationIsReadAsGbk) {
    QTemporaryDir dir;
    // "镕" exists in GBK only (0xE9 0x46).
    const QByteArray doc = "<?xml version=\"1.0\" encoding=\"GB2312\"?><KXTransfer><Tables>"
                           "<Table LocalTable=\"t\" ServerTable=\"\xE9\x46\">" +
                           kFields + kKey + "</Table></Tables></KXTransfer>";
    // The file declares GB2312 but holds a character found only in GBK. It still loads, and the
    // character comes back as written.
    const QString path = writeText(dir.filePath("ImportStyle.imp"), doc);
    TImportStyle style;
    msg::RecordingSink sink;
    ASSERT_TRUE(LoadImportStyle(path, style));
    EXPECT_EQ(style.ServerTables, QStringList{QStringLiteral("镕")});
}

} // namespace
