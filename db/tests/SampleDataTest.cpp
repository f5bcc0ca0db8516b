// Schema, sample database and server data files.
#include "SampleData.h"
#include "ExportSql.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sqlite3.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace sampledata;

namespace {

// ----- helpers -------------------------------------------------------------

struct TempDir {
    fs::path path;
    // mkdtemp replaces the trailing six X characters in place with a unique name and creates the
    // directory; the destructor removes it and everything in it.
    TempDir() {
        std::string t = (fs::temp_directory_path() / "sampledata-XXXXXX").string();
        // t.data() gives mkdtemp a writable buffer, and the template must end in exactly six X
        // characters or the call fails.
        if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
        path = t;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps remove_all from throwing out of a destructor; a failed
        // cleanup is ignored.
        fs::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// Wraps one SQLite connection, by default a private in-memory database, and converts implicitly to
// sqlite3* so it can be handed straight to createSchema, generate and insertRow.
struct Db {
    sqlite3* db = nullptr;
    explicit Db(const std::string& path = ":memory:") {
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
    }
    ~Db() { sqlite3_close(db); }
    operator sqlite3*() const { return db; }

    /// Rows of a query, each value as text ("<null>" for NULL).
    std::vector<std::vector<std::string>> rows(const std::string& sql) const {
        // A prepare error throws with the SQL text and SQLite's message, so a misspelt column
        // names itself in the test output.
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db));
        std::vector<std::vector<std::string>> out;
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::vector<std::string> r;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                // sqlite3_column_text renders integers and reals as text, so 0.5 reads back as
                // "0.5" and a 64-bit code as its digits, which the expectations compare against.
                auto t = sqlite3_column_text(s, i);
                r.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
            }
            out.push_back(std::move(r));
        }
        sqlite3_finalize(s);
        return out;
    }
    // Every row of the six tables is joined in rowid order with "|" after each field, so two
    // databases dump equal only if they hold the same rows inserted in the same order.
    std::string dump() const {
        std::string all;
        for (const char* t :
             {"VTKD_KJBGB", "VTKD_DJ_SWDJZB", "VTKD_DJ_DZDW", "VTKD_BM_ZSPM", "VTKD_BM_JJXZ", "VTKD_BM_SWJG"})
            for (const auto& r : rows(std::string("SELECT * FROM ") + t + " ORDER BY rowid")) {
                for (const auto& v : r) all += v + "|";
                all += "\n";
            }
        return all;
    }
};

// A missing file gives an empty string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct DocDeleter {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocDeleter>;

// Returns an empty Doc when parsing fails, which callers check with ASSERT_TRUE; XML_PARSE_NONET
// keeps libxml2 from fetching anything over the network.
Doc parse(const std::string& path) { return Doc(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET)); }

// Only element children are kept, so whitespace text and comments between tags are skipped; a null
// parent gives an empty list.
std::vector<xmlNode*> elements(xmlNode* parent) {
    std::vector<xmlNode*> v;
    for (xmlNode* n = parent ? parent->children : nullptr; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE) v.push_back(n);
    return v;
}

// The value is copied before libxml's buffer is freed; a missing attribute reads as "", so use
// hasProp where absence matters.
std::string prop(xmlNode* n, const char* name) {
    xmlChar* v = xmlGetProp(n, BAD_CAST name);
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
}
bool hasProp(xmlNode* n, const char* name) { return xmlHasProp(n, BAD_CAST name) != nullptr; }
std::string name(xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

// The cast to unsigned char keeps toupper defined for bytes above 127, such as those of Chinese
// text.
std::string upper(std::string s) {
    for (auto& c : s) c = char(std::toupper((unsigned char)c));
    return s;
}

std::set<std::string> columnsOf(const Db& db, const std::string& table) {
    std::set<std::string> cols;
    for (const auto& r : db.rows("PRAGMA table_info(" + table + ")")) cols.insert(upper(r[1]));
    return cols;
}

// A fixed reference date keeps generated dates off the clock: with months 3 it puts receipts
// between 20231201 and 20240315.
constexpr int kToday = 20240315;

} // namespace

// ===========================================================================
// Schema
// ===========================================================================

TEST(Schema, HasEveryTableAndColumnTheToolsUse) {
    // The columns each table must have, checked both in the in-memory SQLite schema and in the
    // text of the PostgreSQL schema.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"VTKD_KJBGB",
         {"RecordId", "PZBM",  "PZMC",    "ZGBM",     "ZGMC",     "SBH",  "QYNM",   "XH",       "CZRQ",   "SPH",
          "NSRSBH",   "NSRMC", "ZSPMBM",  "SZBM",     "SZMC",     "SMMC", "SXBM",   "SKSRLXBM", "KSSL",   "JSJE",
          "SL",       "YNSE",  "WXSPJMS", "SPJMS",    "DJS",      "YJS",  "KPRID",  "YSJCBM",   "SSQSRQ", "SSZZRQ",
          "KPRQ",     "DKSE",  "ZT",      "isUpLoad", "isExport", "ADDR", "JJXZBM", "JJXZ",     "ZSJGBM", "ZSJGMC"}},
        {"VTKD_DJ_SWDJZB", {"NSRSBH", "DEQY", "QYMC", "ADDR"}},
        {"VTKD_DJ_DZDW", {"QY_ID"}},
        {"VTKD_BM_ZSPM", {"ZSPMBM", "ZSPM"}},
        {"VTKD_BM_JJXZ", {"JJXZBM", "JJXZ"}},
        {"VTKD_BM_SWJG", {"BM", "MC"}},
    };
    Db db;
    ASSERT_NO_THROW(createSchema(db));
    // The PostgreSQL text is upper-cased so it can be searched with upper-cased names.
    const std::string pg = upper(readFile(schemaPgPath()));
    for (const auto& [table, cols] : expected) {
        auto have = columnsOf(db, table);
        EXPECT_NE(pg.find("CREATE TABLE " + table + " ("), std::string::npos) << table;
        for (const auto& c : cols) {
            EXPECT_TRUE(have.count(upper(c))) << table << "." << c;
            // The search relies on the PostgreSQL file's layout: each column on its own line,
            // indented four spaces, with a space after the name.
            EXPECT_NE(pg.find("\n    " + upper(c) + " "), std::string::npos) << "PostgreSQL: " << table << "." << c;
        }
    }
    // The catalogue keeps the spelling the tools use.
    auto spelled = db.rows(
        "SELECT name FROM pragma_table_info('VTKD_KJBGB') WHERE name IN "
        "('RecordId','isExport','isUpLoad')");
    // IN compares the names exactly, so all three rows come back only when the schema keeps this
    // mixed-case spelling.
    EXPECT_EQ(spelled.size(), 3u);
}

// The schema compiled into the program must equal the schema file byte for byte.
TEST(Schema, EmbeddedCopyIsTheSourceFile) { EXPECT_EQ(schemaSqlite(), readFile(schemaSqlitePath())); }

TEST(Schema, FlagsDefaultToZeroAndImportKeyLookUpUsesAnIndex) {
    Db db;
    createSchema(db);
    Row r = sampleReceipt();
    // With the three flags erased, their column defaults apply; the lower-case key still reaches
    // ZSJGBM, as the expected row shows, and 13301060001 needs more than 32 bits.
    r.erase("ZT").erase("isUpLoad").erase("isExport").set("zsjgbm", 13301060001LL).set("JSJE", 0.5).setNull("KSSL");
    std::int64_t id = insertRow(db, "VTKD_KJBGB", r);
    auto got = db.rows("SELECT ZT, isUpLoad, isExport, ZSJGBM, JSJE, KSSL FROM VTKD_KJBGB WHERE RecordId=" +
                       std::to_string(id));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (std::vector<std::string>{"0", "0", "0", "13301060001", "0.5", "<null>"}));

    // Each case pairs a query shape the tools run with the index SQLite must choose for it.
    struct Case {
        const char* query;
        const char* index;
    } cases[] = {
        {"SELECT * FROM VTKD_KJBGB WHERE SBH=1 AND QYNM=2 AND XH=3 AND CZRQ=20240101", "IX_KJBGB_KEY"},
        {"SELECT * FROM vtkd_kjbgb a, VTKD_DJ_SWDJZB b WHERE a.NSRSBH = b.NSRSBH AND b.NSRSBH='x'", "IX_KJBGB_NSRSBH"},
        {"SELECT * FROM VTKD_DJ_SWDJZB WHERE NSRSBH='330106MA2B3C4D5E6F'", "IX_SWDJZB_NSRSBH"},
        {"SELECT * FROM VTKD_BM_ZSPM WHERE ZSPMBM=101000001", "IX_BM_ZSPM"},
    };
    for (const auto& c : cases) {
        std::string plan;
        // The last column of EXPLAIN QUERY PLAN is the detail text, such as "SEARCH ... USING
        // INDEX ..."; the lines are joined so the index name can be found in any of them.
        for (const auto& row : db.rows(std::string("EXPLAIN QUERY PLAN ") + c.query)) plan += row.back() + "\n";
        EXPECT_NE(plan.find(c.index), std::string::npos) << c.query << "\n" << plan;
    }
}

// ===========================================================================
// Generated database
// ===========================================================================

TEST(Generator, SameSeedSameRowsOtherSeedOtherRows) {
    // Each run gets its own in-memory database and the same date and row count, so only the seed
    // differs between dumps.
    auto make = [](std::uint64_t seed) {
        Db db;
        createSchema(db);
        Options o;
        o.seed = seed;
        o.receipts = 1500;
        o.today = kToday;
        generate(db, o);
        return db.dump();
    };
    std::string a = make(7);
    EXPECT_EQ(a, make(7));
    EXPECT_NE(a, make(8));
}

TEST(Generator, DatabaseFileReplacesOldFileAndLeavesNoTemporaries) {
    TempDir dir;
    std::string path = dir.file("invoices_B.mdb");
    { std::ofstream(path) << "not a database"; }
    Options o;
    o.receipts = 300;
    o.today = kToday;
    o.qyId = "33010099";
    createDatabaseFile(path, o);
    Db db(path);
    EXPECT_EQ(db.rows("SELECT QY_ID FROM VTKD_DJ_DZDW"), (std::vector<std::vector<std::string>>{{"33010099"}}));
    EXPECT_EQ(db.rows("PRAGMA integrity_check")[0][0], "ok");
    // Only the target file may be left in the directory, so any temporary used while writing must
    // be gone.
    for (const auto& e : fs::directory_iterator(dir.path)) EXPECT_EQ(e.path().filename(), "invoices_B.mdb");
}

namespace {

// The export selection with the criteria text appended, in SQLite's words,
// as the export window builds it.
std::string exportSelection(const std::string& criteria) {
    // An empty criteria adds nothing; otherwise " And " and the criteria follow the statement's
    // own condition, as the export window appends them.
    const QString suffix = criteria.empty() ? QString() : QStringLiteral(" And ") + QString::fromStdString(criteria);
    return sql::exportSelectStatement(sql::Dialect::Sqlite, suffix).toStdString();
}

// One receipt line as read back, flags as integers, so the selection rule can be recomputed in
// C++.
struct Receipt {
    std::int64_t id, sph, zt, up, ex, czrq, kprq, ssq, ssz, zspmbm, szbm;
    std::string nsrsbh;
};

// The SQL text the window would append, paired with a C++ predicate that should pick the same
// receipts; it receives the taxpayer's DEQY because the date rule depends on it.
struct Criteria {
    const char* label;
    std::string sql; // as the window builds it
    std::function<bool(const Receipt&, int deqy)> match;
};

} // namespace

// The mix holds rows the export selection must pick and rows it must skip,
// for each reason alone, and every form of the date criteria finds rows.
TEST(Generator, ExportSelectionPicksExactlyTheEligibleRows) {
    Db db;
    createSchema(db);
    Options o;
    o.receipts = 4000;
    o.today = kToday;
    o.taxpayers = 120;
    generate(db, o);

    // A receipt whose NSRSBH has no entry here is unregistered.
    std::map<std::string, int> deqy; // registered taxpayers
    for (const auto& r : db.rows("SELECT NSRSBH, DEQY FROM VTKD_DJ_SWDJZB")) deqy[r[0]] = std::stoi(r[1]);
    std::vector<Receipt> all;
    for (const auto& r : db.rows("SELECT RecordId, SPH, ZT, isUpLoad, isExport, CZRQ, KPRQ, SSQSRQ, SSZZRQ, "
                                 "ZSPMBM, SZBM, NSRSBH FROM VTKD_KJBGB"))
        all.push_back({std::stoll(r[0]), std::stoll(r[1]), std::stoll(r[2]), std::stoll(r[3]), std::stoll(r[4]),
                       std::stoll(r[5]), std::stoll(r[6]), std::stoll(r[7]), std::stoll(r[8]), std::stoll(r[9]),
                       std::stoll(r[10]), r[11]});

    // Rows left out for exactly one reason, and picked rows of both DEQY kinds.
    std::map<std::string, bool> seen;
    for (const auto& r : all) {
        bool reg = deqy.count(r.nsrsbh) > 0;
        // Counts the independent reasons for leaving a row out: for example, a registered void
        // receipt that is also exported has 2 and counts as neither picked nor single-reason.
        int reasons = !reg + (r.sph == 0) + (r.zt == 1) + (r.up == 1) + (r.ex == 1);
        if (reasons == 0) seen[deqy[r.nsrsbh] == 1 ? "picked DEQY 1" : "picked DEQY 0"] = true;
        if (reasons != 1) continue;
        // When exactly one reason applies, the chain of conditions names it.
        seen[!reg ? "unregistered" : r.sph == 0 ? "SPH 0" : r.zt == 1 ? "void" : r.up ? "uploaded" : "exported"] = true;
        // SZBM is ZSPMBM rounded down to a multiple of 10000, so 101000001 gives 101000000.
        EXPECT_EQ(r.szbm, r.zspmbm - r.zspmbm % 10000);
    }
    for (const char* k : {"picked DEQY 1", "picked DEQY 0", "unregistered", "SPH 0", "void", "uploaded", "exported"})
        EXPECT_TRUE(seen[k]) << "no row: " << k;

    // DEQY 1 dates a receipt by KPRQ and any other DEQY by CZRQ, matching iif(b.deqy<>1,CZRQ,kprq)
    // in the criteria.
    auto dateOf = [](const Receipt& r, int d) { return d != 1 ? r.czrq : r.kprq; };
    const std::vector<Criteria> cases = {
        {"none", "", [](const Receipt&, int) { return true; }},
        {"issue date", "iif(b.deqy<>1,CZRQ,kprq) Between 20240201 And 20240229",
         [&](const Receipt& r, int d) { return dateOf(r, d) >= 20240201 && dateOf(r, d) <= 20240229; }},
        {"tax period alone", "SSQSRQ Between 20240101 And 20240131",
         [](const Receipt& r, int) { return r.ssq >= 20240101 && r.ssq <= 20240131; }},
        {"both", "iif(b.deqy<>1,CZRQ,kprq) Between 20240201 And 20240229 And  SSQSRQ>=20240101 And SSZZRQ<=20240131",
         [&](const Receipt& r, int d) {
             return dateOf(r, d) >= 20240201 && dateOf(r, d) <= 20240229 && r.ssq >= 20240101 && r.ssz <= 20240131;
         }},
    };
    for (const auto& c : cases) {
        std::set<std::int64_t> want, got;
        for (const auto& r : all) {
            auto it = deqy.find(r.nsrsbh);
            // The eligibility rule recomputed: registered, SPH nonzero, ZT 0, isUpLoad and
            // isExport not 1, and the case's criteria.
            if (it != deqy.end() && r.sph != 0 && r.zt == 0 && r.up != 1 && r.ex != 1 && c.match(r, it->second))
                want.insert(r.id);
        }
        // The selection's first column is taken as RecordId.
        for (const auto& row : db.rows(exportSelection(c.sql))) got.insert(std::stoll(row[0]));
        // Without this check, an empty result would pass whenever the recomputed set is empty too.
        EXPECT_FALSE(got.empty()) << c.label;
        EXPECT_EQ(got, want) << c.label;
    }

    // Which date counts matters: for each DEQY some rows have KPRQ and CZRQ
    // on either side of a bound of the range.
    bool straddle[2] = {false, false};
    // straddle is indexed by whether DEQY is 1; a row counts when exactly one of KPRQ and CZRQ
    // falls in February 2024, so using the wrong date column would change the result.
    for (const auto& r : all) {
        auto in = [](std::int64_t d) { return d >= 20240201 && d <= 20240229; };
        if (deqy.count(r.nsrsbh) && in(r.kprq) != in(r.czrq)) straddle[deqy[r.nsrsbh] == 1] = true;
    }
    EXPECT_TRUE(straddle[0]);
    EXPECT_TRUE(straddle[1]);
}

TEST(Generator, ReferenceRowsExistForEveryCodeAndDatesStayInRange) {
    Db db;
    createSchema(db);
    Options o;
    o.receipts = 2000;
    o.today = kToday;
    o.months = 3;
    // Three months before March 2024 starts the range at 20231201, the lower bound checked below.
    generate(db, o);
    // What the import's name fill-in joins on is there for every receipt.
    auto orphans = db.rows(
        "SELECT RecordId FROM VTKD_KJBGB a WHERE"
        " NOT EXISTS (SELECT 1 FROM VTKD_BM_ZSPM sz WHERE sz.ZSPMBM = a.SZBM)"
        " OR NOT EXISTS (SELECT 1 FROM VTKD_BM_ZSPM pm WHERE pm.ZSPMBM = a.ZSPMBM)"
        " OR NOT EXISTS (SELECT 1 FROM VTKD_BM_JJXZ j WHERE j.JJXZBM = a.JJXZBM)"
        " OR NOT EXISTS (SELECT 1 FROM VTKD_BM_SWJG s WHERE s.BM = a.ZSJGBM)"
        " OR a.SZBM <> a.ZSPMBM - a.ZSPMBM % 10000"
        " OR a.CZRQ < 20231201 OR a.CZRQ > 20240315 OR a.KPRQ > a.CZRQ OR a.SSQSRQ > a.SSZZRQ"
        " OR length(a.NSRSBH) NOT BETWEEN 15 AND 20");
    // The message is built only when the expectation fails, so orphans then has a first row.
    EXPECT_TRUE(orphans.empty()) << orphans.size() << " rows, first RecordId " << orphans[0][0];
    // Key columns identify one row each.
    EXPECT_TRUE(db.rows("SELECT 1 FROM VTKD_KJBGB GROUP BY SBH, QYNM, XH, CZRQ HAVING count(*) > 1").empty());
    EXPECT_TRUE(db.rows("SELECT 1 FROM VTKD_DJ_SWDJZB GROUP BY NSRSBH HAVING count(*) > 1").empty());
    // Texts that need escaping in XML are among the names.
    EXPECT_FALSE(db.rows("SELECT 1 FROM VTKD_KJBGB WHERE NSRMC GLOB '*[&<>\"]*' OR ADDR GLOB '*[&<>\"]*'").empty());
}

// ===========================================================================
// Server data files
// ===========================================================================

TEST(ImportFile, ManifestCarriesZlibCrcOfTheDataFile) {
    TempDir dir;
    ImportFileOptions o;
    o.folder = dir.path.string();
    o.fileName = "SB_20240315.data.xml";
    o.receipts = 300;
    o.today = kToday;
    ServerFileResult r = writeImportFile(o);
    EXPECT_EQ(r.dataPath, dir.file("SB_20240315.data.xml"));
    // The manifest name is the data name up to its first dot followed by "CRC.xml":
    // SB_20240315.data.xml gives SB_20240315CRC.xml.
    EXPECT_EQ(r.manifestPath, dir.file("SB_20240315CRC.xml"));

    Doc data = parse(r.dataPath);
    ASSERT_TRUE(data);
    EXPECT_EQ(upper(reinterpret_cast<const char*>(data->encoding)), "GBK");
    xmlNode* root = xmlDocGetRootElement(data.get());
    EXPECT_EQ(name(root), "SCHEMA");
    EXPECT_EQ(prop(root, "CRCFile"), "SB_20240315CRC.xml");

    std::string bytes = readFile(r.dataPath);
    char want[9];
    // The expected value is zlib's CRC-32 of the whole data file, crc32(0, nullptr, 0) being the
    // starting value, printed as eight upper-case hex digits.
    std::snprintf(
        want, sizeof want, "%08X",
        unsigned(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()))));
    // These bytes appear only if the text was written in GBK, not in UTF-8.
    EXPECT_NE(bytes.find("\xD3\xD0\xCF\xDE\xB9\xAB\xCB\xBE"), std::string::npos) << "有限公司 in GBK";

    std::string manifest = readFile(r.manifestPath);
    // rfind at position 0 is a starts-with test: the declaration must open the file in exactly
    // this form.
    EXPECT_EQ(manifest.rfind("<?xml version=\"1.0\" encoding=\"GBK\"?>", 0), 0u) << manifest;
    Doc m = parse(r.manifestPath);
    ASSERT_TRUE(m);
    xmlNode* crc = xmlDocGetRootElement(m.get());
    EXPECT_EQ(name(crc), "CRC");
    // The CRC root has no attributes and one FILE child carrying NAME then CRCVALUE, in that
    // order, with no content.
    EXPECT_EQ(crc->properties, nullptr);
    auto files = elements(crc);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(name(files[0]), "FILE");
    ASSERT_TRUE(files[0]->properties && files[0]->properties->next);
    EXPECT_EQ(name(reinterpret_cast<xmlNode*>(files[0]->properties)), "NAME");
    EXPECT_EQ(name(reinterpret_cast<xmlNode*>(files[0]->properties->next)), "CRCVALUE");
    EXPECT_EQ(prop(files[0], "NAME"), "SB_20240315.data.xml");
    EXPECT_EQ(prop(files[0], "CRCVALUE"), want);
    EXPECT_EQ(files[0]->children, nullptr);

    // Deterministic: the same options write the same bytes.
    writeImportFile(o);
    // Writing again with the same options overwrites the file with identical bytes.
    EXPECT_EQ(readFile(r.dataPath), bytes);
}

// Every mapped table of ImportStyle.imp is in the file, its key attributes in
// every record, its columns in the schema; receipt keys find the generated
// database's rows.
TEST(ImportFile, MatchesTheSampleMappingAndTheSampleDatabase) {
    // The database has 600 receipt lines and the file 400 with the same date, so the file's lines
    // stay within the database's.
    TempDir dir;
    Options dbo;
    dbo.receipts = 600;
    dbo.today = kToday;
    Db db;
    createSchema(db);
    generate(db, dbo);

    ImportFileOptions o;
    o.folder = dir.path.string();
    o.receipts = 400;
    o.today = kToday;
    Doc data = parse(writeImportFile(o).dataPath);
    ASSERT_TRUE(data);
    std::map<std::string, xmlNode*> tables;
    // Server tables are keyed by their TableName attribute.
    for (xmlNode* t : elements(xmlDocGetRootElement(data.get()))) tables[prop(t, "TableName")] = t;

    // The mapping is KXTransfer, then Tables, then Table elements naming LocalTable and
    // ServerTable, each holding Fields and LocalKeyField.
    Doc style = parse(importStylePath());
    ASSERT_TRUE(style);
    EXPECT_EQ(upper(reinterpret_cast<const char*>(style->encoding)), "GBK");
    xmlNode* root = xmlDocGetRootElement(style.get());
    ASSERT_EQ(name(root), "KXTransfer");
    auto tablesEl = elements(root);
    ASSERT_EQ(name(tablesEl.at(0)), "Tables");
    std::set<std::string> mappedLocal;
    for (xmlNode* t : elements(tablesEl[0])) {
        ASSERT_EQ(name(t), "Table");
        std::string local = prop(t, "LocalTable"), server = prop(t, "ServerTable");
        mappedLocal.insert(local);
        ASSERT_TRUE(tables.count(server)) << server;
        auto parts = elements(t);
        ASSERT_EQ(parts.size(), 2u);
        ASSERT_EQ(name(parts[0]), "Fields");
        ASSERT_EQ(name(parts[1]), "LocalKeyField");
        auto cols = columnsOf(db, local);
        auto records = elements(tables[server]);
        ASSERT_FALSE(records.empty()) << server;
        for (xmlNode* f : elements(parts[0])) {
            EXPECT_TRUE(cols.count(upper(prop(f, "LocalField")))) << local << "." << prop(f, "LocalField");
            std::string sf = prop(f, "ServerField");
            bool somewhere = false;
            // A mapped server field only has to appear on some record, not on all of them.
            for (xmlNode* rec : records) somewhere = somewhere || hasProp(rec, sf.c_str());
            EXPECT_TRUE(somewhere) << server << " never carries " << sf;
        }
        auto keys = elements(parts[1]);
        ASSERT_FALSE(keys.empty());
        for (xmlNode* k : keys) {
            EXPECT_TRUE(cols.count(upper(prop(k, "FieldName")))) << local << "." << prop(k, "FieldName");
            std::string type = prop(k, "FieldType");
            // A key's FieldType may only be 0, 1 or 2.
            EXPECT_TRUE(type == "0" || type == "1" || type == "2") << type;
            // The key element's text names the server attribute, and every record must carry it.
            xmlChar* text = xmlNodeGetContent(k);
            std::string attr = reinterpret_cast<const char*>(text);
            xmlFree(text);
            for (xmlNode* rec : records)
                ASSERT_TRUE(hasProp(rec, attr.c_str())) << server << " record without " << attr;
        }
    }
    // Exactly these three local tables are mapped.
    EXPECT_EQ(mappedLocal, (std::set<std::string>{"VTKD_KJBGB", "VTKD_DJ_SWDJZB", "VTKD_BM_ZSPM"}));

    // Receipt lines below the database's count have its keys; the rest are new.
    auto keyFound = [&](xmlNode* rec) {
        // Key values go into the SQL unquoted, so this holds only while they are numeric; the
        // result is the number of matching rows.
        return db
            .rows("SELECT 1 FROM VTKD_KJBGB WHERE SBH=" + prop(rec, "SBH") + " AND QYNM=" + prop(rec, "QYNM") +
                  " AND XH=" + prop(rec, "XH") + " AND CZRQ=" + prop(rec, "CZRQ"))
            .size();
    };
    // With the default first receipt, all 400 lines are among the database's 600 and each matches
    // once.
    for (xmlNode* rec : elements(tables["SB_KJBGB"])) EXPECT_EQ(keyFound(rec), 1u);
    // Starting at 600 numbers the new lines past the database's, so none of them match.
    o.firstReceipt = dbo.receipts;
    o.receipts = 50;
    Doc later = parse(writeImportFile(o).dataPath);
    for (xmlNode* t : elements(xmlDocGetRootElement(later.get()))) {
        if (prop(t, "TableName") != "SB_KJBGB") continue;
        for (xmlNode* rec : elements(t)) EXPECT_EQ(keyFound(rec), 0u);
    }
}

TEST(ImportFile, HandMadeFileRoundTripsTextInEachEncoding) {
    // Holds every character XML attributes escape, an apostrophe, and Chinese text that each of
    // the four encodings can represent.
    const std::string tricky = "杭州A&B\"明辉\"<纺织>有限公司 'x'";
    for (const char* enc : {"GBK", "GB2312", "GB18030", "UTF-8"}) {
        SCOPED_TRACE(enc);
        TempDir dir;
        ServerTable t;
        t.tableName = "DJ_NSRXX";
        t.records.push_back({{{"NSRSBH", "330106MA2B3C4D5E6F"}, {"NSRMC", tricky}}});
        // A table given only an element name is written without a TableName attribute.
        ServerTable unnamed; // no TableName attribute at all
        unnamed.elementName = "Records";
        unnamed.records.push_back({{{"SBH", "1"}}});
        ServerFileResult r = writeServerFile(dir.file("数据.xml"), {t, unnamed}, "", enc);
        // The manifest name is derived from a non-ASCII data name too: 数据.xml gives 数据CRC.xml.
        EXPECT_EQ(r.manifestPath, dir.file("数据CRC.xml"));
        EXPECT_EQ(readFile(r.dataPath).rfind(std::string("<?xml version=\"1.0\" encoding=\"") + enc + "\"?>", 0), 0u);

        Doc d = parse(r.dataPath);
        ASSERT_TRUE(d);
        auto tables = elements(xmlDocGetRootElement(d.get()));
        ASSERT_EQ(tables.size(), 2u);
        EXPECT_EQ(prop(elements(tables[0]).at(0), "NSRMC"), tricky);
        EXPECT_FALSE(hasProp(tables[1], "TableName"));
        EXPECT_EQ(name(tables[1]), "Records");

        Doc m = parse(r.manifestPath);
        ASSERT_TRUE(m);
        xmlNode* file = elements(xmlDocGetRootElement(m.get())).at(0);
        EXPECT_EQ(prop(file, "NAME"), "数据.xml");
        // The manifest's value is fileCrc of the data file as formatted by crcText.
        EXPECT_EQ(prop(file, "CRCVALUE"), crcText(fileCrc(r.dataPath)));
    }
}

TEST(ImportFile, CrcTextAndManifestNames) {
    struct {
        std::uint32_t crc;
        const char* text;
    } crcs[] = {{0, "00000000"}, {0xCBF43926u, "CBF43926"}, {0xFFFFFFFFu, "FFFFFFFF"}, {0x0000ABCDu, "0000ABCD"}};
    for (const auto& c : crcs) EXPECT_EQ(crcText(c.crc), c.text);
    struct {
        const char* data;
        const char* manifest;
    } names[] = {{"VTKD_x_y_z.xml", "VTKD_x_y_zCRC.xml"}, {"a.b.xml", "aCRC.xml"}, {"noext", "noextCRC.xml"}};
    for (const auto& n : names) EXPECT_EQ(manifestNameFor(n.data), n.manifest);

    TempDir dir;
    std::string f = dir.file("nine.txt");
    { std::ofstream(f, std::ios::binary) << "123456789"; }
    // CBF43926 is the well-known CRC-32 check value for "123456789".
    EXPECT_EQ(crcText(fileCrc(f)), "CBF43926");
}
