// The receipt data file: format, values, escaping, GBK, and both row readers.
#include "CopyRows.h"
#include "DataFileWriter.h"
#include "ExportFileName.h"
#include "ExportSelection.h"
#include "FixtureDb.h"
#include "Public.h"
#include "RowPipeline.h"
#include "Xml.h"
#include "durable/DurableFile.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace quorin::exporting;

namespace {

// Each expected text is checked twice, against the literal and against snprintf's "%.15g", so
// formatNumber must match C printf exactly: 2/3 keeps 15 significant digits as 0.666666666666667,
// 100.0 drops its trailing zeros to "100", and 1e-7 switches to exponent form "1e-07".
TEST(DataFileText, NumbersAsPrintfFifteenDigits) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{1234.5, "1234.5"},
                 {0.1, "0.1"},
                 {100.0, "100"},
                 {37.09, "37.09"},
                 {1e6, "1000000"},
                 {-0.5, "-0.5"},
                 {1e-7, "1e-07"},
                 {123456789012345678.0, "1.23456789012346e+17"},
                 {2.0 / 3, "0.666666666666667"}};
    for (const Case& c : cases) {
        char printed[64];
        std::snprintf(printed, sizeof printed, "%.15g", c.value);
        EXPECT_EQ(datafile::formatNumber(c.value), c.text);
        EXPECT_EQ(datafile::formatNumber(c.value), printed);
    }
}

// Amounts take a shortcut around the general formatter: it must agree with
// printf everywhere, above all at the edges of the shortcut.
TEST(DataFileText, NumbersAgreeWithPrintfAcrossRanges) {
    // The fixed values sit on the edges: 1e15-1 is the largest integer with 15 digits while 1e15
    // needs exponent form, 1.005 and 2.675 have no exact binary value, -0.0 keeps its sign in
    // printf, and denorm_min and max are the extremes of the type.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1e15,
                                  1e15 - 1,
                                  -(1e15 - 1),
                                  999999999999999.9,
                                  1e13,
                                  1e13 - 0.01,
                                  99999999999.9999,
                                  0.0001,
                                  0.00001,
                                  0.00015,
                                  5e-5,
                                  0.01,
                                  0.015,
                                  1.005,
                                  2.675,
                                  1e-300,
                                  1e300,
                                  4.35,
                                  0.3,
                                  -37.09,
                                  1e14 + 0.5,
                                  123456789.1234,
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::max()};
    // A fixed seed makes any failure reproducible; each of the 50000 rounds adds an integer-valued
    // double up to about ±1e15, hundredths and ten-thousandths of it and of a smaller range, a
    // third of the small value, and one random bit pattern.
    std::mt19937_64 random(20240315);
    for (int i = 0; i < 50000; ++i) {
        const int64_t m = int64_t(random() % 2000000000000000ULL) - 1000000000000000LL;
        const int64_t small = int64_t(random() % 20000000) - 10000000;
        values.push_back(double(m));
        values.push_back(double(small) / 100);
        values.push_back(double(small) / 10000);
        values.push_back(double(m) / 100);
        values.push_back(double(m) / 10000);
        values.push_back(double(small) / 3);
        uint64_t bits = random();
        double any;
        // The 64 random bits are reinterpreted as a double; NaN and the infinities are skipped
        // because isfinite rejects them.
        std::memcpy(&any, &bits, sizeof any);
        if (std::isfinite(any))
            values.push_back(any);
    }
    for (const double v : values) {
        char printed[64];
        std::snprintf(printed, sizeof printed, "%.15g", v);
        // ASSERT stops at the first mismatch, and hexfloat prints the failing value's exact bits,
        // so the case can be rebuilt.
        ASSERT_EQ(datafile::formatNumber(v), printed) << std::hexfloat << v;
    }
}

// Blocks reach the formatting thread in order; its failure (a full disk)
// comes back to the reading thread, whichever call it is in, without a hang.
TEST(RowPipeline, KeepsOrderAndHandsBackTheConsumersFailure) {
    // The pipeline lives in its own block so that it is destroyed, its consumer done, before the
    // collected values are checked.
    std::vector<int64_t> seen;
    {
        datafile::RowPipeline pipeline([&seen](const datafile::RowBlock& b) {
            for (const auto& c : b.cells)
                seen.push_back(c.integer);
        });
        // Each round acquires a block, puts one integer cell in it and submits it; the consumer
        // must see 0 to 999 in that order.
        for (int64_t i = 0; i < 1000; ++i) {
            datafile::RowBlock& b = pipeline.acquire();
            b.addInteger(i);
            b.rows = 1;
            pipeline.submit();
        }
        pipeline.finish();
    }
    ASSERT_EQ(seen.size(), 1000u);
    for (int64_t i = 0; i < 1000; ++i)
        ASSERT_EQ(seen[size_t(i)], i);

    // The consumer throws on its first, third or fifty-first block; the exception must surface on
    // the reading side from acquire, submit or finish, whichever is running, and its message must
    // survive.
    for (const int failAt : {0, 2, 50}) {
        SCOPED_TRACE(failAt);
        int consumed = 0;
        datafile::RowPipeline pipeline([&consumed, failAt](const datafile::RowBlock&) {
            if (consumed++ == failAt)
                throw std::runtime_error("disk full");
        });
        try {
            for (int i = 0; i < 100; ++i) {
                pipeline.acquire().rows = 1;
                pipeline.submit();
            }
            pipeline.finish();
            FAIL() << "no failure came back";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "disk full");
        }
        // consumed equal to failAt + 1 shows that no block reached the consumer after the one that
        // threw.
        EXPECT_EQ(consumed, failAt + 1);
    }
    // Abandoned half way (the reading side failed): the destructor ends it.
    datafile::RowPipeline abandoned([](const datafile::RowBlock&) {});
    abandoned.acquire();
    abandoned.submit();
    abandoned.acquire();
}

TEST(DataFileText, IdListKeepsIdsInOrder) {
    // The ids include a repeat (7, 7), values out of order, and both int64 extremes; forEach must
    // give back exactly the appended sequence, duplicates included.
    const std::vector<int64_t> ids{5, 6, 7, 7, 3, 1000000000000LL, 1, INT64_MAX, INT64_MIN, 0};
    datafile::IdList list;
    for (int64_t id : ids)
        list.append(id);
    std::vector<int64_t> back;
    list.forEach([&](int64_t id) { back.push_back(id); });
    EXPECT_EQ(back, ids);
}

class DataFileTest : public ExportDbTest {
protected:
    void SetUp() override {
        ExportDbTest::SetUp();
        // When the base fixture skipped (no database) or failed, the rest of the setup is skipped
        // with it.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Text in a code column, as a Jet database may hold it (SQLite's
        // columns take any value; PostgreSQL's need the type).
        if (db.isPostgres())
            db.exec("Alter Table VTKD_KJBGB Alter Column SXBM Type text");
        // The clock is fixed so the root's Date attribute is predictable: it is checked below as
        // "2024-03-15 09:05:07".
        pub::setClock([] { return QDateTime(QDate(2024, 3, 15), QTime(9, 5, 7)); });
    }
    void TearDown() override {
        pub::setClock({});
        ExportDbTest::TearDown();
    }
    // Selects everything and writes the file; returns the result.
    datafile::WriteResult write(const QString& path, bool qt = false) {
        // An empty filter selects every receipt the export selection accepts. The manifest sits in
        // a "sub" folder, and only its file name reaches the CRCFile attribute. The expected count
        // comes from the pinned source's own summary, so the write's count check passes.
        ExportSelection sel(*dm, SelectionKind::Export);
        sel.select(QString());
        datafile::WriteRequest r;
        r.dataPath = path;
        r.manifestPath = dir.filePath(QStringLiteral("sub/VTKD_xCRC.xml"));
        r.source = sel.pinnedSource();
        r.forceQtSql = qt;
        return datafile::WriteDataFile(*dm, r, readExportSummary(*dm, r.source).count);
    }
    static QByteArray bytes(const QString& path) {
        QFile f(path);
        // A file that cannot be opened reads as an empty byte array.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(DataFileTest, DocumentReadsBackWithAllAttributesInOrder) {
    // The value mixes the five XML special characters, a tab, a newline, Chinese text and an emoji
    // that GBK cannot encode.
    const std::string odd = "税&\"<>'\t行\n😀";
    const int64_t first = add(receipt()
                                  .set("SXBM", odd)
                                  .set("KSSL", sampledata::Value(1234.5))
                                  .set("JSJE", sampledata::Value(0.1))
                                  .set("SL", sampledata::Value(100.0))
                                  .set("YNSE", sampledata::Value(37.09))
                                  .set("WXSPJMS", sampledata::Value(1000000.0))
                                  .setNull("SPJMS")
                                  .setNull("YSJCBM"));
    add(receipt().set("NSRSBH", kDeqyTaxpayer).set("XH", 2));
    // This receipt is already exported, so the selection leaves it out and only two records are
    // written.
    add(receipt().set("XH", 3).set("isExport", 1)); // not selected
    const QString path = dir.filePath(QStringLiteral("VTKD_x.xml"));
    const datafile::WriteResult w = write(path);
    ASSERT_TRUE(w.ok) << w.error.toStdString();
    EXPECT_EQ(w.written, 2);

    const QByteArray onDisk = bytes(path);
    EXPECT_TRUE(onDisk.startsWith("<?xml version=\"1.0\" encoding=\"GBK\"?>"));
    EXPECT_TRUE(onDisk.contains("\xCB\xB0")) << "税 in GBK";
    EXPECT_TRUE(onDisk.contains("&#128512;")) << "a character GBK lacks becomes a reference";
    // The only question marks allowed are the two in "<?xml ... ?>", so no character was replaced
    // by "?" during encoding.
    EXPECT_EQ(onDisk.count('?'), 2) << "only the declaration's";

    xml::DocPtr doc = xml::parseFile(path);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    ASSERT_TRUE(xml::isElement(root, "SCHEMA"));
    EXPECT_EQ(xml::attribute(root, "Name"), "QuorinLocalExporter");
    EXPECT_EQ(xml::attribute(root, "Date"), "2024-03-15 09:05:07");
    EXPECT_EQ(xml::attribute(root, "CRCFile"), "VTKD_xCRC.xml");
    // The root holds exactly one child, Records, which holds every Record.
    xmlNode* records = root->children;
    ASSERT_TRUE(xml::isElement(records, "Records"));
    EXPECT_EQ(records->next, nullptr);
    EXPECT_EQ(xml::attribute(records, "RecordCount"), "2");

    std::vector<QStringList> names;
    std::vector<std::map<QString, QString>> values;
    for (xmlNode* r = records->children; r; r = r->next) {
        ASSERT_TRUE(xml::isElement(r, "Record"));
        QStringList n;
        std::map<QString, QString> v;
        // Attribute names are collected in document order and compared with recordAttributes(), so
        // both the set and the order of attributes are checked.
        for (xmlAttr* a = r->properties; a; a = a->next) {
            n << QString::fromUtf8(reinterpret_cast<const char*>(a->name));
            v[n.last()] = xml::attribute(r, reinterpret_cast<const char*>(a->name));
        }
        names.push_back(n);
        values.push_back(v);
    }
    ASSERT_EQ(names.size(), 2u);
    for (const QStringList& n : names)
        EXPECT_EQ(n, datafile::recordAttributes());
    const auto& v = values[0];
    EXPECT_EQ(v.at("SXBM"), QString::fromStdString(odd));
    EXPECT_EQ(v.at("KSSL"), "1234.5");
    EXPECT_EQ(v.at("JSJE"), "0.1");
    EXPECT_EQ(v.at("SL"), "100");
    EXPECT_EQ(v.at("YNSE"), "37.09");
    EXPECT_EQ(v.at("WXSPJMS"), "1000000");
    // Null columns come out as empty attribute values, not omitted attributes.
    EXPECT_EQ(v.at("SPJMS"), "");
    EXPECT_EQ(v.at("YSJCBM"), "");
    EXPECT_EQ(v.at("CZRQ"), "20240215");
    EXPECT_EQ(v.at("SPH"), "1000001");
    // Neither receipt sets DEQY; it is 1 only for the one whose NSRSBH is kDeqyTaxpayer.
    EXPECT_EQ(v.at("DEQY"), "0");
    EXPECT_EQ(values[1].at("DEQY"), "1");
    EXPECT_EQ(values[1].at("XH"), "2");

    // The ids come back in the order the records were written.
    std::vector<int64_t> ids;
    w.ids.forEach([&](int64_t id) { ids.push_back(id); });
    EXPECT_EQ(ids, (std::vector<int64_t>{first, first + 1}));
}

TEST_F(DataFileTest, QtSqlReaderWritesTheSameBytes) {
    add(receipt().set("SXBM", "税&<x>").set("KSSL", sampledata::Value(37.09)).setNull("SPJMS"));
    add(receipt().set("XH", 2).set("DKSE", sampledata::Value(1e6)));
    const QString a = dir.filePath(QStringLiteral("a.xml")), b = dir.filePath(QStringLiteral("b.xml"));
    ASSERT_TRUE(write(a).ok);
    // forceQtSql makes the same selection go through the QtSql reader, and the file must match
    // byte for byte.
    ASSERT_TRUE(write(b, true).ok);
    EXPECT_EQ(bytes(a), bytes(b));
}

// The row paths (native SQLite, or PostgreSQL's COPY stream) against the
// QtSql rows on values that stress the parsing and the number text.
TEST_F(DataFileTest, NastyValuesWriteTheSameBytesOnTheFastAndTheQtSqlPath) {
    // The texts imitate COPY escapes (backslashes, "\N", octal and hex forms) and characters
    // outside GBK. 9007199254740993 has no exact double, so it must stay an integer.
    // -9223372036854775807 is one above INT64_MIN, and the empty string must stay distinct from
    // null.
    const struct {
        const char* text; // SXBM (a text column here)
        double real;      // KSSL
        int64_t integer;  // XH
    } cases[] = {
        {"税务 GBK 文字", 0.1, 1},
        {"😀 € ẞ outside GBK", -37.09, -5},
        {"tab\\there\tand\rCR\nLF", 1e300, 9007199254740993},
        {"back\\\\slash\\N \\x41 \\101 \\", 1e-300, -9223372036854775807},
        {"", 123456789012.345, 0},
        {"&<>\"'", -0.000123456789012345, 2},
        {"\\N", 4.35, 3},
    };
    for (const auto& c : cases)
        add(receipt().set("SXBM", c.text).set("KSSL", sampledata::Value(c.real)).set("XH", c.integer));
    // The all-null row checks that nulls read the same way on both paths.
    add(receipt().setNull("SXBM").setNull("KSSL").setNull("XH").setNull("DKSE").setNull("YSJCBM"));
    // Both values need exponent form in "%.15g": -1e15 has 16 digits, and 2.5e-7 is below 1e-4.
    add(receipt().set("XH", 4).set("JSJE", sampledata::Value(-1e15)).set("SL", sampledata::Value(2.5e-7)));
    const QString a = dir.filePath(QStringLiteral("a.xml")), b = dir.filePath(QStringLiteral("b.xml"));
    const datafile::WriteResult fast = write(a), qt = write(b, true);
    ASSERT_TRUE(fast.ok) << fast.error.toStdString();
    ASSERT_TRUE(qt.ok) << qt.error.toStdString();
    // Nine written means the seven cases plus the all-null and the exponent rows.
    EXPECT_EQ(fast.written, 9);
    EXPECT_EQ(bytes(a), bytes(b));
    std::vector<int64_t> fastIds, qtIds;
    fast.ids.forEach([&](int64_t id) { fastIds.push_back(id); });
    qt.ids.forEach([&](int64_t id) { qtIds.push_back(id); });
    EXPECT_EQ(fastIds, qtIds);
}

// In COPY text format an unescaped "\N" is null, while an escaped backslash followed by N ("\\N")
// is the two characters "\N". "\101" is octal for A and "\x42" is hex for B. Booleans t and f
// become integers 1 and 0. A 17-digit real is reformatted to 15 significant digits.
TEST(CopyFieldTest, EscapesNullsAndNumbersReadAsTheServerMeantThem) {
    using datafile::CopyKind;
    const struct {
        CopyKind kind;
        std::string field;
        datafile::RowBlock::Kind expected;
        std::string text; // Text: the value; Integer/Real: its number as formatted
    } cases[] = {
        {CopyKind::Text, "\\N", datafile::RowBlock::Null, ""},
        {CopyKind::Integer, "\\N", datafile::RowBlock::Null, ""},
        {CopyKind::Text, "a\\tb\\nc\\rd", datafile::RowBlock::Text, "a\tb\nc\rd"},
        {CopyKind::Text, "x\\\\y", datafile::RowBlock::Text, "x\\y"},
        {CopyKind::Text, "\\101\\x42\\b\\f\\v", datafile::RowBlock::Text, "AB\b\f\v"},
        {CopyKind::Text, "\\\\N", datafile::RowBlock::Text, "\\N"},
        {CopyKind::Text, "", datafile::RowBlock::Text, ""},
        {CopyKind::Integer, "-9223372036854775808", datafile::RowBlock::Integer, "-9223372036854775808"},
        {CopyKind::Boolean, "t", datafile::RowBlock::Integer, "1"},
        {CopyKind::Boolean, "f", datafile::RowBlock::Integer, "0"},
        {CopyKind::Real, "37.09", datafile::RowBlock::Real, "37.09"},
        {CopyKind::Real, "-1e-300", datafile::RowBlock::Real, "-1e-300"},
        {CopyKind::Real, "1.2345678901234567e+20", datafile::RowBlock::Real, "1.23456789012346e+20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        datafile::RowBlock block;
        // The scratch string is a buffer addCopyField may use while unescaping a field.
        std::string scratch;
        datafile::addCopyField(block, c.kind, c.field, scratch);
        ASSERT_EQ(block.cells.size(), 1u);
        const auto& cell = block.cells[0];
        ASSERT_EQ(cell.kind, c.expected);
        if (cell.kind == datafile::RowBlock::Text) {
            EXPECT_EQ(block.textOf(cell), c.text);
        } else if (cell.kind == datafile::RowBlock::Integer) {
            EXPECT_EQ(std::to_string(cell.integer), c.text);
        } else if (cell.kind == datafile::RowBlock::Real) {
            EXPECT_EQ(datafile::formatNumber(cell.real), c.text);
        }
    }
    datafile::RowBlock block;
    std::string scratch;
    // A malformed integer or an empty real field throws runtime_error rather than becoming a zero.
    EXPECT_THROW(datafile::addCopyField(block, CopyKind::Integer, "12x", scratch), std::runtime_error);
    EXPECT_THROW(datafile::addCopyField(block, CopyKind::Real, "", scratch), std::runtime_error);
}

TEST_F(DataFileTest, EmptySelectionStillMakesAWellFormedDocument) {
    const QString path = dir.filePath(QStringLiteral("empty.xml"));
    // With no receipts, Records still appears, with RecordCount 0 and no children.
    ASSERT_TRUE(write(path).ok);
    xml::DocPtr doc = xml::parseFile(path);
    xmlNode* records = xmlDocGetRootElement(doc.get())->children;
    EXPECT_EQ(xml::attribute(records, "RecordCount"), "0");
    EXPECT_EQ(records->children, nullptr);
}

TEST_F(DataFileTest, FailedWriteLeavesTheOldFileAndNoTemporaryFiles) {
    add(receipt());
    const QString path = dir.filePath(QStringLiteral("old.xml"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    // A count that the rows cannot meet makes the write fail at its end.
    ExportSelection sel(*dm, SelectionKind::Export);
    sel.select(QString());
    datafile::WriteRequest r;
    r.dataPath = path;
    r.manifestPath = dir.filePath(QStringLiteral("oldCRC.xml"));
    r.source = sel.pinnedSource();
    const datafile::WriteResult w = datafile::WriteDataFile(*dm, r, 5);
    EXPECT_FALSE(w.ok);
    EXPECT_FALSE(w.error.isEmpty());
    EXPECT_EQ(bytes(path), "old");
    // Only the file itself has "old.xml" in its name, so no temporary sibling named after it was
    // left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).filter(QStringLiteral("old.xml")).size(), 1);
}

// Strict GBK: a lead byte 0x81-0xFE with a trail byte 0x40-0xFE (not 0x7F),
// or a byte below 0x80; a lone 0x80 ("€" in Windows' GBK) is refused.
bool strictGbk(const QByteArray& bytes) {
    // Each byte below 0x80 stands alone; any other byte must be a valid lead followed by a valid
    // trail.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = uchar(bytes[i]);
        if (b < 0x80)
            continue;
        // A lone 0x80, a 0xFF lead, or a lead byte with no byte after it makes the text invalid.
        if (b == 0x80 || b == 0xFF || i + 1 == bytes.size())
            return false;
        // The pre-increment consumes the trail byte, so the next round starts at the following
        // character.
        const auto t = uchar(bytes[++i]);
        if (t < 0x40 || t == 0x7F || t == 0xFF)
            return false;
    }
    return true;
}

// "€" and the other characters strict GBK lacks go out as references, in
// values and in the CRCFile attribute: a strict GBK reader takes the file,
// and an XML parser reads back the very text.
TEST_F(DataFileTest, CharactersOutsideStrictGbkAreReferencesAndReadBack) {
    // The expected text below writes each character strict GBK lacks as a decimal reference to its
    // code point, while 税 stays as GBK bytes.
    const std::string value = "1\xE2\x82\xAC \xE7\xA8\x8E\xF3\xA0\x80\x81x\xF0\x9F\x98\x80"; // 1€ 税<tag>x😀
    add(receipt().set("SXBM", value));
    ExportSelection sel(*dm, SelectionKind::Export);
    sel.select(QString());
    datafile::WriteRequest r;
    r.dataPath = dir.filePath(QStringLiteral("euro.xml"));
    // The manifest's name carries € as well, so the CRCFile attribute needs the same escaping as
    // the values.
    r.manifestPath = dir.filePath(QStringLiteral("€CRC.xml"));
    r.source = sel.pinnedSource();
    const datafile::WriteResult w = datafile::WriteDataFile(*dm, r, 1);
    ASSERT_TRUE(w.ok) << w.error.toStdString();

    const QByteArray onDisk = bytes(r.dataPath);
    EXPECT_TRUE(strictGbk(onDisk));
    // Not even a stray 0x80 byte may appear, since that is the byte Windows' GBK uses for €.
    EXPECT_FALSE(onDisk.contains('\x80'));
    EXPECT_TRUE(onDisk.contains("SXBM=\"1&#8364; \xCB\xB0&#917505;x&#128512;\""));
    EXPECT_TRUE(onDisk.contains("CRCFile=\"&#8364;CRC.xml\""));

    xml::DocPtr doc = xml::parseFile(r.dataPath);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    EXPECT_EQ(xml::attribute(root, "CRCFile"), QStringLiteral("€CRC.xml"));
    xmlNode* record = root->children->children;
    EXPECT_EQ(xml::attribute(record, "SXBM"), QString::fromStdString(value));
}

// A full disk or a failing device at any step of the data file's write:
// the write fails with the cause named; an earlier file of the name stays
// unless the failure came after the rename (then no file of the name
// stays); no temporary file is left.
TEST_F(DataFileTest, WriteFailingAtAnyStepNamesTheCause) {
    using quorin::durable::Step;
    add(receipt());
    const QString path = dir.filePath(QStringLiteral("old.xml"));
    // There are six steps and two errors, so twelve rounds; each restores the old file first,
    // because a failure after the rename removes it.
    for (const Step step : {Step::Create, Step::Write, Step::Sync, Step::Close, Step::Rename, Step::SyncFolder}) {
        for (const int error : {ENOSPC, EIO}) {
            SCOPED_TRACE(std::string(quorin::durable::stepName(step)) + " " + std::to_string(error));
            {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("old");
            }
            // The hook returns the chosen errno at the chosen step and 0 (no fault) elsewhere; it
            // is cleared right after the write so the checks and the next round run without
            // faults.
            quorin::durable::setFaultHook([=](Step s, const std::string&) { return s == step ? error : 0; });
            const datafile::WriteResult w = write(path);
            quorin::durable::setFaultHook({});
            EXPECT_FALSE(w.ok);
            // Only ENOSPC adds the "disk space insufficient" prefix; both errors must name the
            // system's text for the error.
            EXPECT_EQ(w.error.startsWith(QStringLiteral("磁盘空间不足，")), error == ENOSPC) << w.error.toStdString();
            EXPECT_TRUE(w.error.contains(QString::fromLocal8Bit(quorin::durable::systemText(error))))
                << w.error.toStdString();
            // A failed write returns no ids, so nothing can be marked as exported from it.
            EXPECT_EQ(w.ids.size(), 0u);
            // A failure at SyncFolder comes after the rename has replaced the old file, and then
            // no file of the name remains.
            if (step == Step::SyncFolder) {
                EXPECT_FALSE(QFile::exists(path));
            } else {
                EXPECT_EQ(bytes(path), "old");
            }
            // LE rather than EQ, because after a SyncFolder failure no file of the name exists.
            EXPECT_LE(QDir(dir.path()).entryList(QDir::Files).filter(QStringLiteral("old.xml")).size(), 1);
        }
    }
}

} // namespace
