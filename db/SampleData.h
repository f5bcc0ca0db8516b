#pragma once
// Sample local databases and server data files for tests, the demo and the
// benchmarks.
//
// Everything here is deterministic: the same options (seed, reference date,
// counts) give the same rows and the same file bytes on every machine.
// Texts handed in and out are UTF-8; the XML files are written in GBK (or the
// encoding asked for), the SQLite database stores UTF-8.
//
// Errors are reported by throwing std::runtime_error with a readable text
// (for SQLite failures it ends with sqlite3_errmsg).
//
// A database fixture in a few lines:
//
//     sqlite3* db = nullptr;
//     sqlite3_open(path.c_str(), &db);            // caller owns and closes db
//     sampledata::createSchema(db);
//     sampledata::insertRow(db, "VTKD_DJ_SWDJZB", sampledata::sampleTaxpayer());
//     sampledata::insertRow(db, "VTKD_KJBGB",
//                           sampledata::sampleReceipt().set("ZT", 1));   // a void row
//
// or a whole realistic database file:
//
//     sampledata::Options o;  o.receipts = 2000;  o.today = 20240315;
//     sampledata::createDatabaseFile(dir + "/invoices_B.mdb", o);
//
// and a server data file with its checksum manifest:
//
//     sampledata::ImportFileOptions io;  io.folder = dir;  io.receipts = 50;
//     auto f = sampledata::writeImportFile(io);    // f.dataPath, f.manifestPath

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;

namespace sampledata {

// ---------------------------------------------------------------------------
// Files in the source tree
// ---------------------------------------------------------------------------

/// The SQLite schema (db/schema_sqlite.sql), embedded at build time.
const std::string& schemaSqlite();
/// Absolute paths of the files in the source tree: the SQLite and PostgreSQL
/// schema and the sample mapping file "ImportStyle.imp" (GBK), which maps
/// the server tables that writeImportFile() writes.
std::string schemaSqlitePath();
std::string schemaPgPath();
std::string importStylePath();

// ---------------------------------------------------------------------------
// Schema and single rows
// ---------------------------------------------------------------------------

/// Runs the embedded schema on an open database (all tables and indexes).
/// The tables must not exist yet.
void createSchema(sqlite3* db);
/// Runs the given schema text instead (for example a file's content).
void createSchema(sqlite3* db, const std::string& schemaSql);

/// A column value: NULL, integer, real or text (UTF-8).
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

/// One row as column name -> value, in insertion order. Columns not named
/// take the table's defaults (isExport, isUpLoad, ZT and DEQY default to 0).
struct Row {
    std::vector<std::pair<std::string, Value>> columns;

    /// Sets (or replaces) a column's value; names compare without letter case.
    /// Any integer, floating-point or text argument converts:
    /// set("ZT", 1), set("ZSJGBM", 13301060000LL), set("JSJE", 12.5), set("NSRMC", "x").
    Row& set(const std::string& column, Value value);
    template <class T>
    requires std::is_integral_v<T> Row& set(const std::string& column, T value) {
        return set(column, Value(std::int64_t(value)));
    }
    Row& set(const std::string& column, double value) { return set(column, Value(value)); }
    Row& set(const std::string& column, const char* value) { return set(column, Value(std::string(value))); }
    /// Sets the column to NULL.
    Row& setNull(const std::string& column) { return set(column, Value()); }
    /// Removes the column, so the table default applies.
    Row& erase(const std::string& column);
    /// The column's value, or nullptr when the row does not name it.
    const Value* get(const std::string& column) const;
};

/// A complete, normal receipt line of the taxpayer sampleTaxpayer(): ZT 0,
/// isUpLoad 0, isExport 0, SPH 1000001, CZRQ = KPRQ = 20240215, tax period
/// 20240101..20240131, key SBH 240000001 / QYNM 100001 / XH 1, all name
/// columns filled. The export selection picks it as it stands.
Row sampleReceipt();
/// The taxpayer of sampleReceipt(): NSRSBH "330106MA2B3C4D5E6F" (18 chars),
/// QYMC "杭州明辉纺织有限公司", an address, DEQY 0.
Row sampleTaxpayer();

/// Inserts one row with a prepared statement; returns its rowid (RecordId for
/// VTKD_KJBGB). Table and column names are quoted, values bound.
std::int64_t insertRow(sqlite3* db, const std::string& table, const Row& row);

/// Fills the three code tables (tax types and items, economic natures, tax
/// offices) and sets the issuing unit's QY_ID (one VTKD_DJ_DZDW row). Part of
/// generate(); for fixtures that build their receipts by hand.
void fillCodeTables(sqlite3* db);
void setIssuingUnit(sqlite3* db, const std::string& qyId);

// ---------------------------------------------------------------------------
// Generated database
// ---------------------------------------------------------------------------

struct Options {
    std::uint64_t seed = 1;
    /// Receipt lines (rows of VTKD_KJBGB).
    std::int64_t receipts = 5000;
    /// Taxpayers referenced by the receipts; 0: 400.
    /// About 3% of them are left out of VTKD_DJ_SWDJZB, so the export's join
    /// drops their receipts.
    int taxpayers = 0;
    /// Reference date yyyymmdd; 0 = the real local date. Receipt dates run
    /// from the first day of the month `months` months before it up to it,
    /// so the previous month (the export window's default range) has rows.
    int today = 0;
    int months = 6;
    /// QY_ID of the one VTKD_DJ_DZDW row.
    std::string qyId = "33010001";
};

/// Writes the code tables, the issuing unit, the taxpayers and the receipts
/// into a database that has the schema, in one transaction (rows are added to
/// what is there; the code tables and the unit must be empty). The mix:
/// receipts of 1 to 4 lines; about 5% void (ZT 1), 10% uploaded, 10%
/// exported, 2% SPH 0 (each drawn per receipt, independently); taxpayers with
/// DEQY 1 (about 30%) and 0; KPRQ a few days before CZRQ on about 30% of the
/// receipts; tax periods of a month, a quarter or a single day; a few NULLs in
/// KSSL, WXSPJMS, SKSRLXBM, KPRID and YSJCBM; some names and addresses with
/// & " < > characters; individuals (18-character ID numbers) and companies
/// (15-, 18- and 20-character numbers).
void generate(sqlite3* db, const Options& options);

/// Creates (or replaces) the database file at path with the schema (the
/// embedded one, or schemaSql when it is not empty) and generate()'s data,
/// with journal and syncing off while it writes. Written under a temporary
/// name in the same folder and renamed into place.
void createDatabaseFile(const std::string& path, const Options& options, const std::string& schemaSql = {});

// ---------------------------------------------------------------------------
// Server data files (what the import tool reads) and checksum manifests
// ---------------------------------------------------------------------------

/// The eight upper-case hexadecimal digits of a CRC-32 ("CBF43926").
std::string crcText(std::uint32_t crc);
/// zlib's crc32 of a file's bytes; throws when the file cannot be read.
std::uint32_t fileCrc(const std::string& path);

/// Writes the manifest of dataPath at manifestPath: declaration version 1.0
/// encoding GBK, root CRC, one empty FILE with NAME (nameInManifest, or the
/// data file's name without folder when empty) and CRCVALUE (crcText of the
/// data file; crcOverride instead when given, for tampering tests).
void writeManifest(const std::string& dataPath, const std::string& manifestPath, const std::string& nameInManifest = {},
                   std::optional<std::string> crcOverride = std::nullopt);

/// The manifest name the export tool gives a data file: the name before its
/// first "." followed by "CRC.xml" ("a.b.xml" -> "aCRC.xml").
std::string manifestNameFor(const std::string& dataFileName);

/// One server table of a hand-made data file. A missing tableName leaves the
/// TableName attribute out; attributes are written in the order given.
struct ServerRecord {
    std::vector<std::pair<std::string, std::string>> attributes;
};
struct ServerTable {
    std::optional<std::string> tableName;
    std::vector<ServerRecord> records;
    std::string elementName = "Table"; ///< records are named "Record"
};

struct ServerFileResult {
    std::string dataPath;     ///< full path of the data file
    std::string manifestPath; ///< full path of its manifest
    std::uint32_t crc = 0;    ///< CRC-32 of the data file as written
};

/// Writes a data file: root "SCHEMA" with CRCFile (crcFile, or
/// manifestNameFor(data file name) when empty), one element per table with
/// its TableName, one "Record" per record. Then the manifest, in the data
/// file's folder under the CRCFile name, unless writeManifestFile is false.
/// encoding: "GBK" (default), "GB2312", "GB18030" or "UTF-8", written into
/// the declaration and used for the bytes.
ServerFileResult writeServerFile(const std::string& dataPath, const std::vector<ServerTable>& tables,
                                 const std::string& crcFile = {}, const std::string& encoding = "GBK",
                                 bool writeManifestFile = true);

struct ImportFileOptions {
    std::string folder = ".";
    std::string fileName = "ServerData.xml";
    /// Manifest name written into CRCFile; empty: manifestNameFor(fileName).
    std::string manifestName;
    std::uint64_t seed = 1;
    int today = 0;                ///< as Options::today
    int months = 6;               ///< as Options::months
    int taxpayers = 0;            ///< as Options::taxpayers (400 when 0)
    std::int64_t receipts = 1000; ///< records of the receipt table
    /// Records of the code table: the fixed tax types and items first, then
    /// synthetic items; -1 = the fixed list exactly.
    int codes = -1;
    /// Receipt records are the generated receipt lines from this index on.
    /// With the same seed, today, months and taxpayers as a generated database,
    /// lines below its `receipts` have the keys of its rows (so the import
    /// finds them); lines from its `receipts` on are new.
    std::int64_t firstReceipt = 0;
    std::string encoding = "GBK";
};

/// Writes the server data file and its manifest: the tables "DM_ZSPM" (tax
/// types and items), "DJ_NSRXX" (all taxpayers, including those the
/// generated database lacks) and "SB_KJBGB" (receipt lines, uploaded), in
/// that order, as ImportStyle.imp maps them onto VTKD_BM_ZSPM,
/// VTKD_DJ_SWDJZB and VTKD_KJBGB. A NULL value leaves its attribute out.
ServerFileResult writeImportFile(const ImportFileOptions& options);

// ---------------------------------------------------------------------------
// Dates
// ---------------------------------------------------------------------------

/// Today's local date as yyyymmdd.
int localToday();
/// yyyymmdd plus a number of days (negative goes back).
int addDays(int yyyymmdd, int days);

} // namespace sampledata
