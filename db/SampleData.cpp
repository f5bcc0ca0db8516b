// Deterministic sample data: the local database's rows and the server's data
// files. See SampleData.h.
#include "SampleData.h"

#include "SampleModel.h"

#include <libxml/encoding.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlwriter.h>
#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>

#ifndef SAMPLE_DATA_SOURCE_DIR
#error "SAMPLE_DATA_SOURCE_DIR must name the db/ source folder"
#endif

namespace sampledata {

namespace {

// ----- small RAII helpers ---------------------------------------------------

[[noreturn]] void sqliteFail(sqlite3* db, const std::string& what) {
    // The error text joins the caller's description with SQLite's message for this connection, or
    // with "no database" when no connection exists, as in a failed open.
    throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}

// Lets Stmt finalize its statement when it goes out of scope, including when an exception unwinds.
struct StmtDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// Passing the byte count saves SQLite a scan for the terminating NUL. If the SQL holds only blanks
// or comments, SQLite reports success with no statement, so the returned Stmt is empty.
Stmt prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    // On failure the statement pointer stays null, and the message quotes the whole SQL text.
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &s, nullptr) != SQLITE_OK)
        sqliteFail(db, "prepare \"" + sql + "\"");
    return Stmt(s);
}

// sqlite3_exec runs every statement in the text in order and stops at the first error.
void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        // SQLite allocates the error text, so it is copied into msg and then released with
        // sqlite3_free before the throw.
        std::string msg = std::string(sql) + ": " + (err ? err : "?");
        sqlite3_free(err);
        throw std::runtime_error(msg);
    }
}

// For statements that return no rows: a SQLITE_ROW result also counts as a failure.
void step(sqlite3* db, sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) sqliteFail(db, std::string("step \"") + sqlite3_sql(s) + "\"");
    // Resetting and clearing the bindings lets the caller bind and run the same prepared statement
    // again in a loop, as fillCodeTables does.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
}

/// Rolls back an open transaction unless committed.
class Transaction {
public:
    // If BEGIN throws, no object exists and the destructor does not run, so nothing is rolled
    // back.
    explicit Transaction(sqlite3* db) : db_(db) { exec(db_, "BEGIN"); }
    ~Transaction() {
        // Errors are ignored here because a destructor must not throw. Any exception between BEGIN
        // and commit() undoes every row written in between.
        if (db_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // If COMMIT throws, db_ stays set and the destructor still issues ROLLBACK.
    void commit() {
        exec(db_, "COMMIT");
        db_ = nullptr;
    }
    // Copying is deleted so that two objects can never roll back or commit the same transaction.
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    sqlite3* db_;
};

void bindText(sqlite3_stmt* s, int i, const std::string& v) {
    // SQLITE_STATIC tells SQLite not to copy the text, so the string must stay alive and unchanged
    // until the statement has been stepped or rebound.
    sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_STATIC);
}
// An empty optional binds SQL NULL, never 0. The double overload below keeps the same rule.
void bindOpt(sqlite3_stmt* s, int i, const std::optional<std::int64_t>& v) {
    if (v) sqlite3_bind_int64(s, i, *v);
    else sqlite3_bind_null(s, i);
}
void bindOpt(sqlite3_stmt* s, int i, const std::optional<double>& v) {
    if (v) sqlite3_bind_double(s, i, *v);
    else sqlite3_bind_null(s, i);
}

// The sizes are compared first, so std::equal never reads past b. Only single-byte letters are
// folded, so non-ASCII names must match byte for byte.
bool iequals(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast to unsigned char matters because toupper must not get negative values,
               // such as bytes of UTF-8 text.
               return std::toupper((unsigned char)x) == std::toupper((unsigned char)y);
           });
}

// Wraps the name in double quotes and doubles each embedded quote: a"b becomes "a""b". Any table
// or column name is then read as an identifier, never as a keyword.
std::string quoteIdent(const std::string& name) {
    std::string q = "\"";
    for (char c : name) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + '"';
}

// Whether a statement of the schema creates an index (skipping blanks and
// "--" comments in front of it).
bool isCreateIndex(const char* sql) {
    const char* p = sql;
    for (;;) {
        while (*p && std::isspace((unsigned char)*p)) ++p;
        // A "--" comment is skipped up to its newline, and the loop then skips the blanks that
        // follow, so several comment lines in a row are passed over.
        if (p[0] == '-' && p[1] == '-') {
            while (*p && *p != '\n') ++p;
            continue;
        }
        break;
    }
    // word() moves p past the keyword and the blanks after it only on a match, which lets the
    // optional UNIQUE be tried without losing the position.
    auto word = [&p](const char* w) {
        size_t n = std::strlen(w);
        if (strncasecmp(p, w, n) != 0) return false;
        p += n;
        while (*p && std::isspace((unsigned char)*p)) ++p;
        return true;
    };
    // Example: "-- idx\n create unique index i on t(x);" gives true, while "CREATE TABLE t(x);"
    // stops at TABLE and gives false.
    if (!word("CREATE")) return false;
    word("UNIQUE");
    return word("INDEX");
}

enum class SchemaPart { All, Tables, Indexes };

// Tables runs everything but the index statements, Indexes runs only those, and All runs every
// statement in file order.
void runSchema(sqlite3* db, const std::string& sql, SchemaPart part) {
    // Split into whole statements first: a statement may only be prepared
    // once the tables it names exist.
    std::size_t start = 0;
    // start marks the beginning of the statement being collected. It moves only when a semicolon
    // completes a statement, so an incomplete piece grows up to the next semicolon.
    for (std::size_t semi = sql.find(';'); semi != std::string::npos; semi = sql.find(';', semi + 1)) {
        std::string stmt = sql.substr(start, semi + 1 - start);
        // Example: for "INSERT INTO t VALUES('a;b');" the first semicolon gives an incomplete
        // piece. The second gives the whole statement.
        if (!sqlite3_complete(stmt.c_str())) continue; // the ';' was inside a literal or comment
        start = semi + 1;
        bool index = isCreateIndex(stmt.c_str());
        if ((part == SchemaPart::Tables && index) || (part == SchemaPart::Indexes && !index)) continue;
        exec(db, stmt.c_str());
    }
    // Text after the last complete statement is run only when it holds something besides blanks,
    // and never in the Indexes pass.
    std::string rest = sql.substr(start);
    if (part != SchemaPart::Indexes && rest.find_first_not_of(" \t\r\n") != std::string::npos) exec(db, rest.c_str());
}

// ----- text rendering -------------------------------------------------------

std::string num(std::int64_t v) {
    // 32 bytes is more than enough for the 20 characters of the longest signed 64-bit value.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}
std::string num(double v) {
    char buf[64];
    // Examples: 0.03 gives "0.03", 12345.67 gives "12345.67" and 1.0 gives "1", with no trailing
    // ".0".
    auto r = std::to_chars(buf, buf + sizeof buf, v); // shortest form that reads back
    return std::string(buf, r.ptr);
}

// ----- files ----------------------------------------------------------------

std::string dirOf(const std::string& path) {
    // Examples: "a/b.xml" gives "a", "/b.xml" gives "/", and "b.xml" with no slash gives ".".
    auto p = path.find_last_of('/');
    return p == std::string::npos ? std::string(".") : (p == 0 ? std::string("/") : path.substr(0, p));
}
// Examples: "a/b.xml" gives "b.xml"; a name with no slash is returned unchanged.
std::string nameOf(const std::string& path) {
    auto p = path.find_last_of('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

/// A temporary file beside the target; removed unless commit() renames it.
class TempFile {
public:
    // Because the file is in the target's folder, commit() renames within one file system, and the
    // rename replaces the target in one step.
    explicit TempFile(const std::string& target) : target_(target) {
        // A fresh name beside the target, created with the usual permissions.
        static unsigned counter = 0;
        // The process id and the counter make a name such as ".x.db.4711.3.tmp". Only a name that
        // already exists (EEXIST) leads to another try, up to 100 times.
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string p = dirOf(target) + "/." + nameOf(target) + "." + std::to_string(::getpid()) + "." +
                            std::to_string(++counter) + ".tmp";
            // O_EXCL makes the create fail when the name exists, so an existing file is never
            // reused or truncated.
            int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::close(fd);
                path_ = p;
                return;
            }
            if (errno != EEXIST) break;
        }
        throw std::runtime_error("cannot create a temporary file beside " + target);
    }
    ~TempFile() {
        // An empty path_ means commit() succeeded, or nothing was created, so nothing is removed.
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }
    void commit() {
        if (std::rename(path_.c_str(), target_.c_str()) != 0) throw std::runtime_error("cannot rename to " + target_);
        // After a successful rename the file belongs to the target, and clearing the path stops
        // the destructor from unlinking it.
        path_.clear();
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

private:
    std::string target_, path_;
};

// The null check lets an empty FilePtr be destroyed without calling fclose.
struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct WriterDeleter {
    void operator()(xmlTextWriterPtr w) const { xmlFreeTextWriter(w); }
};

/// An XML writer on a FILE*, without indentation, in the given encoding.
/// Texts passed in are UTF-8; libxml2 converts them (iconv) on output.
class XmlOut {
public:
    // The order of steps matters: open the file, create the libxml2 output buffer on it, hand that
    // buffer to the writer, then write the XML declaration.
    XmlOut(const std::string& path, const std::string& encoding) : file_(std::fopen(path.c_str(), "wb")) {
        if (!file_) throw std::runtime_error("cannot write " + path);
        // setvbuf must come before any other operation on the stream, so it is called right after
        // fopen. The stream then uses a 64 KiB buffer.
        std::setvbuf(file_.get(), nullptr, _IOFBF, 1 << 16);
        // No encoder is given here. The declaration written below sets up the conversion from the
        // UTF-8 input.
        xmlOutputBufferPtr out = xmlOutputBufferCreateFile(file_.get(), nullptr);
        if (!out) throw std::runtime_error("cannot write " + path);
        writer_.reset(xmlNewTextWriter(out)); // the writer owns out from here
        if (!writer_) throw std::runtime_error("cannot write " + path);
        // The declaration names the encoding, for example encoding="GBK", and the attribute texts
        // that follow are converted to it.
        check(xmlTextWriterStartDocument(writer_.get(), "1.0", encoding.c_str(), nullptr));
    }
    void start(const char* name) { check(xmlTextWriterStartElement(writer_.get(), BAD_CAST name)); }
    void attr(const char* name, const std::string& v) {
        check(xmlTextWriterWriteAttribute(writer_.get(), BAD_CAST name, BAD_CAST v.c_str()));
    }
    void end() { check(xmlTextWriterEndElement(writer_.get())); }
    /// Ends the document, flushes and closes the file; throws on any failure.
    void finish() {
        // Closes any open elements and ends the document. Each start() should already have been
        // matched by end().
        check(xmlTextWriterEndDocument(writer_.get()));
        // Freeing the writer flushes its buffered output into the FILE. This must happen before
        // ferror and fclose, or the last bytes would be missing.
        writer_.reset();
        FILE* f = file_.release();
        // ferror catches write errors from earlier calls, and fclose catches errors of the final
        // flush; either one makes finish() throw.
        bool bad = std::ferror(f) != 0;
        if (std::fclose(f) != 0 || bad) throw std::runtime_error("writing the XML file failed");
    }

private:
    // The libxml2 text writer functions return a negative number on error; zero or more is the
    // count of bytes written.
    static void check(int rc) {
        if (rc < 0) throw std::runtime_error("writing the XML file failed");
    }
    FilePtr file_; // declared first: destroyed after the writer
    std::unique_ptr<xmlTextWriter, WriterDeleter> writer_;
};

} // namespace

// ===========================================================================
// Files in the source tree
// ===========================================================================

std::string schemaSqlitePath() { return SAMPLE_DATA_SOURCE_DIR "/schema_sqlite.sql"; }
// The macro is a string literal, so the compiler joins it with the file name and no runtime work
// is needed.
std::string schemaPgPath() { return SAMPLE_DATA_SOURCE_DIR "/schema_pg.sql"; }
std::string importStylePath() { return SAMPLE_DATA_SOURCE_DIR "/ImportStyle.imp"; }

// ===========================================================================
// Schema and rows
// ===========================================================================

void createSchema(sqlite3* db) { createSchema(db, schemaSqlite()); }
// Runs tables and indexes in file order, each index right where the file declares it.
void createSchema(sqlite3* db, const std::string& schemaSql) { runSchema(db, schemaSql, SchemaPart::All); }

// Linear search, case-insensitive. A match keeps its position and gets the new value; otherwise
// the column is appended. Example: set("zt", 1) after set("ZT", 0) leaves one column "ZT" with
// value 1.
Row& Row::set(const std::string& column, Value value) {
    for (auto& [name, v] : columns)
        if (iequals(name, column)) {
            v = std::move(value);
            return *this;
        }
    columns.emplace_back(column, std::move(value));
    return *this;
}

// Removes every column whose name matches without regard to letter case, not only the first.
Row& Row::erase(const std::string& column) {
    columns.erase(
        std::remove_if(columns.begin(), columns.end(), [&](const auto& c) { return iequals(c.first, column); }),
        columns.end());
    return *this;
}

// The pointer points into columns, so it is valid only until the row is changed.
const Value* Row::get(const std::string& column) const {
    for (const auto& [name, v] : columns)
        if (iequals(name, column)) return &v;
    return nullptr;
}

// Builds the SQL from the row's columns in their stored order and binds the values to placeholders
// numbered in that same order.
std::int64_t insertRow(sqlite3* db, const std::string& table, const Row& row) {
    std::string sql = "INSERT INTO " + quoteIdent(table);
    // An empty row still inserts one row, filled entirely with the table's defaults.
    if (row.columns.empty()) {
        sql += " DEFAULT VALUES";
    } else {
        std::string names, marks;
        for (const auto& c : row.columns) {
            names += (names.empty() ? "" : ",") + quoteIdent(c.first);
            marks += marks.empty() ? "?" : ",?";
        }
        sql += " (" + names + ") VALUES (" + marks + ")";
    }
    Stmt s = prepare(db, sql);
    // SQLite numbers parameters from 1. Example: columns ZT and NSRMC give ("ZT","NSRMC") VALUES
    // (?,?), with ZT bound at 1 and NSRMC at 2.
    int i = 1;
    for (const auto& c : row.columns) {
        const Value& v = c.second;
        if (auto p = std::get_if<std::int64_t>(&v)) sqlite3_bind_int64(s.get(), i, *p);
        else if (auto d = std::get_if<double>(&v)) sqlite3_bind_double(s.get(), i, *d);
        else if (auto t = std::get_if<std::string>(&v)) bindText(s.get(), i, *t);
        else sqlite3_bind_null(s.get(), i);
        ++i;
    }
    // Any result but SQLITE_DONE, such as a constraint error, throws. The statement is finalized
    // when s goes out of scope.
    if (sqlite3_step(s.get()) != SQLITE_DONE) sqliteFail(db, "insert into " + table);
    // The rowid of the row just inserted on this connection.
    return sqlite3_last_insert_rowid(db);
}

Row sampleTaxpayer() {
    Row r;
    r.set("NSRSBH", "330106MA2B3C4D5E6F")
        .set("QYMC", "杭州明辉纺织有限公司")
        .set("ADDR", "浙江省杭州市西湖区文三路118号")
        .set("DEQY", 0);
    return r;
}

// Its NSRSBH, NSRMC and ADDR values equal sampleTaxpayer's NSRSBH, QYMC and ADDR, so the two rows
// belong together.
Row sampleReceipt() {
    Row r;
    r.set("PZBM", 101)
        .set("PZMC", "中华人民共和国税收通用完税证")
        .set("ZGBM", 2401)
        .set("ZGMC", "(241)浙地完电")
        .set("SBH", 240000001)
        .set("QYNM", 100001)
        .set("XH", 1)
        .set("CZRQ", 20240215)
        .set("SPH", 1000001)
        .set("NSRSBH", "330106MA2B3C4D5E6F")
        .set("NSRMC", "杭州明辉纺织有限公司")
        .set("ZSPMBM", 101000001)
        .set("SZBM", 101000000)
        .set("SZMC", "增值税")
        .set("SMMC", "商品销售（3%征收率）")
        .set("SXBM", 1)
        .set("SKSRLXBM", 1)
        .set("KSSL", Value(1.0))
        .set("JSJE", Value(12345.67))
        .set("SL", Value(0.03))
        .set("YNSE", Value(370.37))
        .set("WXSPJMS", Value(0.0))
        .set("SPJMS", Value(0.0))
        .set("DJS", Value(0.0))
        .set("YJS", Value(0.0))
        .set("KPRID", 1001)
        .set("YSJCBM", 2)
        .set("SSQSRQ", 20240101)
        .set("SSZZRQ", 20240131)
        .set("KPRQ", 20240215)
        .set("DKSE", Value(370.37))
        .set("ZT", 0)
        .set("isUpLoad", 0)
        .set("isExport", 0)
        .set("ADDR", "浙江省杭州市西湖区文三路118号")
        .set("JJXZBM", 170)
        .set("JJXZ", "私营企业")
        .set("ZSJGBM", Value(std::int64_t(13301060000)))
        .set("ZSJGMC", "杭州市西湖区地方税务局");
    return r;
}

// Each table uses one prepared statement for all its rows. step() resets and clears it after every
// row, so the next row binds fresh values.
void fillCodeTables(sqlite3* db) {
    Stmt zspm = prepare(db, "INSERT INTO VTKD_BM_ZSPM (ZSPMBM, ZSPM) VALUES (?,?)");
    for (const auto& c : model::taxCodes(-1)) {
        sqlite3_bind_int64(zspm.get(), 1, c.code);
        bindText(zspm.get(), 2, c.name);
        step(db, zspm.get());
    }
    Stmt jjxz = prepare(db, "INSERT INTO VTKD_BM_JJXZ (JJXZBM, JJXZ) VALUES (?,?)");
    for (const auto& c : model::economicNatures()) {
        sqlite3_bind_int64(jjxz.get(), 1, c.code);
        bindText(jjxz.get(), 2, c.name);
        step(db, jjxz.get());
    }
    Stmt swjg = prepare(db, "INSERT INTO VTKD_BM_SWJG (BM, MC) VALUES (?,?)");
    for (const auto& c : model::taxOffices()) {
        sqlite3_bind_int64(swjg.get(), 1, c.code);
        bindText(swjg.get(), 2, c.name);
        step(db, swjg.get());
    }
}

// Inserts one row; calling it twice adds a second row.
void setIssuingUnit(sqlite3* db, const std::string& qyId) {
    Stmt s = prepare(db, "INSERT INTO VTKD_DJ_DZDW (QY_ID) VALUES (?)");
    bindText(s.get(), 1, qyId);
    step(db, s.get());
}

// ===========================================================================
// Generated database
// ===========================================================================

namespace {

// Normalizes the options: a today of 0 means the local clock's date, negative months become 0, and
// a taxpayer count of 0 or less becomes model::kDefaultTaxpayers. Example: (seed 1, today 0,
// months -3, taxpayers 0) gives today's date, months 0 and the default count.
model::Settings settingsOf(std::uint64_t seed, int today, int months, int taxpayers) {
    model::Settings s;
    s.seed = seed;
    s.today = today ? today : localToday();
    s.months = std::max(0, months);
    s.taxpayers = taxpayers > 0 ? taxpayers : model::kDefaultTaxpayers;
    return s;
}

// The column order here is the bind order in generate(): PZBM is parameter 1 and ZSJGMC is
// parameter 39. Adding or moving a column means renumbering every bind after it.
constexpr const char* kReceiptInsert =
    "INSERT INTO VTKD_KJBGB (PZBM, PZMC, ZGBM, ZGMC, SBH, QYNM, XH, CZRQ, SPH, NSRSBH, NSRMC, ZSPMBM, SZBM, "
    "SZMC, SMMC, SXBM, SKSRLXBM, KSSL, JSJE, SL, YNSE, WXSPJMS, SPJMS, DJS, YJS, KPRID, YSJCBM, SSQSRQ, "
    "SSZZRQ, KPRQ, DKSE, ZT, isUpLoad, isExport, ADDR, JJXZBM, JJXZ, ZSJGBM, ZSJGMC) VALUES "
    "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

} // namespace

void generate(sqlite3* db, const Options& options) {
    // A negative count is rejected before any transaction starts, so the database is left
    // untouched.
    if (options.receipts < 0) throw std::invalid_argument("negative receipt count");
    model::World world(settingsOf(options.seed, options.today, options.months, options.taxpayers));

    // Everything below is written in one transaction; a throw anywhere before commit() removes all
    // of it.
    Transaction tx(db);
    fillCodeTables(db);
    setIssuingUnit(db, options.qyId);

    Stmt tp = prepare(db, "INSERT INTO VTKD_DJ_SWDJZB (NSRSBH, QYMC, ADDR, DEQY) VALUES (?,?,?,?)");
    for (const auto& t : world.taxpayers()) {
        // Unregistered taxpayers get no VTKD_DJ_SWDJZB row, but the receipt stream still produces
        // their lines, so their receipts have no matching taxpayer row.
        if (t.unregistered) continue;
        bindText(tp.get(), 1, t.nsrsbh);
        bindText(tp.get(), 2, t.name);
        bindText(tp.get(), 3, t.addr);
        sqlite3_bind_int64(tp.get(), 4, t.deqy);
        step(db, tp.get());
    }

    // One statement serves every receipt. All 39 parameters are rebound on each pass, and optional
    // values bind NULL explicitly, so no value carries over from the row before.
    Stmt ins = prepare(db, kReceiptInsert);
    sqlite3_stmt* s = ins.get();
    model::ReceiptStream stream(world);
    model::Line l;
    // l is reused; each next() overwrites it with the following line of the deterministic stream,
    // so the same world yields the same rows in the same order.
    for (std::int64_t n = 0; n < options.receipts; ++n) {
        stream.next(l);
        const model::Taxpayer& t = *l.taxpayer;
        sqlite3_bind_int64(s, 1, l.pzbm);
        bindText(s, 2, *l.pzmc);
        sqlite3_bind_int64(s, 3, l.zgbm);
        bindText(s, 4, *l.zgmc);
        sqlite3_bind_int64(s, 5, l.sbh);
        sqlite3_bind_int64(s, 6, t.qynm);
        sqlite3_bind_int64(s, 7, l.xh);
        sqlite3_bind_int64(s, 8, l.czrq);
        sqlite3_bind_int64(s, 9, l.sph);
        bindText(s, 10, t.nsrsbh);
        bindText(s, 11, t.name);
        sqlite3_bind_int64(s, 12, l.item->code);
        sqlite3_bind_int64(s, 13, l.item->typeCode);
        bindText(s, 14, *l.item->typeName);
        bindText(s, 15, l.item->name);
        bindOpt(s, 16, l.sxbm);
        bindOpt(s, 17, l.sksrlxbm);
        bindOpt(s, 18, l.kssl);
        sqlite3_bind_double(s, 19, l.jsje);
        sqlite3_bind_double(s, 20, l.item->rate);
        sqlite3_bind_double(s, 21, l.ynse);
        bindOpt(s, 22, l.wxspjms);
        sqlite3_bind_double(s, 23, l.spjms);
        sqlite3_bind_double(s, 24, l.djs);
        sqlite3_bind_double(s, 25, l.yjs);
        bindOpt(s, 26, l.kprid);
        bindOpt(s, 27, l.ysjcbm);
        sqlite3_bind_int64(s, 28, l.ssqsrq);
        sqlite3_bind_int64(s, 29, l.sszzrq);
        sqlite3_bind_int64(s, 30, l.kprq);
        sqlite3_bind_double(s, 31, l.dkse);
        sqlite3_bind_int64(s, 32, l.zt);
        sqlite3_bind_int64(s, 33, l.uploaded);
        sqlite3_bind_int64(s, 34, l.exported);
        bindText(s, 35, t.addr);
        sqlite3_bind_int64(s, 36, t.nature->code);
        bindText(s, 37, t.nature->name);
        sqlite3_bind_int64(s, 38, t.office->code);
        bindText(s, 39, t.office->name);
        if (sqlite3_step(s) != SQLITE_DONE) sqliteFail(db, "insert into VTKD_KJBGB");
        // Reset alone is enough here because every parameter is bound again before the next step.
        sqlite3_reset(s);
    }
    tx.commit();
}

// The steps run in order: create an empty temporary file, build the database in it, close it with
// its result checked, then rename it over path. A failure at any step leaves path as it was.
void createDatabaseFile(const std::string& path, const Options& options, const std::string& schemaSql) {
    TempFile tmp(path);
    {
        sqlite3* raw = nullptr;
        // Without SQLITE_OPEN_CREATE: TempFile has already created the file, and SQLite treats an
        // empty file as an empty database.
        int rc = sqlite3_open_v2(tmp.path().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
        // A failed open can still return a handle. db is already holding it, so the error text can
        // be read from raw and the handle is closed afterwards.
        if (rc != SQLITE_OK) sqliteFail(raw, "open " + tmp.path());
        exec(db.get(), "PRAGMA journal_mode=OFF");
        exec(db.get(), "PRAGMA synchronous=OFF");
        exec(db.get(), "PRAGMA locking_mode=EXCLUSIVE");
        exec(db.get(), "PRAGMA cache_size=-65536"); // 64 MB while the indexes are built
        const std::string& sql = schemaSql.empty() ? schemaSqlite() : schemaSql;
        // Indexes are built once after the rows are in: much faster than
        // keeping them up to date row by row.
        runSchema(db.get(), sql, SchemaPart::Tables);
        // The file is new, so the code tables and the issuing unit are empty, as generate()
        // requires.
        generate(db.get(), options);
        runSchema(db.get(), sql, SchemaPart::Indexes);
        // Switches back to the default rollback journal before the file is handed over.
        exec(db.get(), "PRAGMA journal_mode=DELETE");
        // Releasing first keeps the unique_ptr from closing the handle a second time. A failed
        // close throws, and TempFile then deletes the file.
        if (sqlite3_close(db.release()) != SQLITE_OK) throw std::runtime_error("closing " + tmp.path() + " failed");
    }
    // The rename happens only after the block has closed the database, so the target never names a
    // half-written file.
    tmp.commit();
}

// ===========================================================================
// Server data files and manifests
// ===========================================================================

std::string crcText(std::uint32_t crc) {
    // Eight hex digits plus the terminating NUL. Example: 0x1A gives "0000001A".
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", crc);
    return buf;
}

// Reads the file in 64 KiB chunks and folds each chunk into the running CRC. An empty file gives
// 0.
std::uint32_t fileCrc(const std::string& path) {
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) throw std::runtime_error("cannot read " + path);
    std::vector<unsigned char> buf(1 << 16);
    uLong crc = crc32(0L, Z_NULL, 0);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0) crc = crc32(crc, buf.data(), uInt(n));
    // fread returns 0 both at end of file and on error, and ferror tells the two apart.
    if (std::ferror(f.get())) throw std::runtime_error("cannot read " + path);
    return std::uint32_t(crc);
}

std::string manifestNameFor(const std::string& dataFileName) {
    // With no "." at all, find returns npos and the whole name is kept: "data" gives
    // "dataCRC.xml". ".x.xml" gives "CRC.xml".
    return dataFileName.substr(0, dataFileName.find('.')) + "CRC.xml";
}

void writeManifest(const std::string& dataPath, const std::string& manifestPath, const std::string& nameInManifest,
                   std::optional<std::string> crcOverride) {
    // The CRC is taken from the data file as it is on disk now, before the manifest is written. An
    // override is written verbatim, without any check.
    std::string crc = crcOverride ? *crcOverride : crcText(fileCrc(dataPath));
    // The manifest is built under a temporary name, so an existing manifest is replaced only by a
    // complete one.
    TempFile tmp(manifestPath);
    XmlOut x(tmp.path(), "GBK");
    x.start("CRC");
    x.start("FILE");
    x.attr("NAME", nameInManifest.empty() ? nameOf(dataPath) : nameInManifest);
    x.attr("CRCVALUE", crc);
    x.end();
    x.end();
    x.finish();
    tmp.commit();
}

namespace {

/// Writes the data file (under a temporary name, renamed when complete) and
/// its manifest; `body` writes the table elements into the open root.
template <class Body>
ServerFileResult writeDataFile(const std::string& dataPath, const std::string& crcFile, const std::string& encoding,
                               bool withManifest, Body body) {
    ServerFileResult r;
    r.dataPath = dataPath;
    // The CRCFile attribute holds just the manifest's file name, while the manifest itself goes in
    // the data file's folder.
    std::string manifest = crcFile.empty() ? manifestNameFor(nameOf(dataPath)) : crcFile;
    r.manifestPath = dirOf(dataPath) + "/" + manifest;
    {
        // The block makes XmlOut finish and TempFile rename before fileCrc below reads the final
        // file.
        TempFile tmp(dataPath);
        XmlOut x(tmp.path(), encoding);
        x.start("SCHEMA");
        x.attr("CRCFile", manifest);
        // body writes its elements inside the open SCHEMA root; if it throws, the temporary file
        // is deleted and any old data file stays.
        body(x);
        x.end();
        x.finish();
        tmp.commit();
    }
    r.crc = fileCrc(dataPath);
    // The CRC just computed is passed as the override, so writeManifest records that value without
    // reading the file a second time.
    if (withManifest) writeManifest(dataPath, r.manifestPath, {}, crcText(r.crc));
    return r;
}

} // namespace

ServerFileResult writeServerFile(const std::string& dataPath, const std::vector<ServerTable>& tables,
                                 const std::string& crcFile, const std::string& encoding, bool writeManifestFile) {
    // The lambda runs inside writeDataFile while tables is still alive. libxml2 escapes attribute
    // values, so & " < > in values come out as valid XML.
    return writeDataFile(dataPath, crcFile, encoding, writeManifestFile, [&](XmlOut& x) {
        for (const auto& t : tables) {
            x.start(t.elementName.c_str());
            if (t.tableName) x.attr("TableName", *t.tableName);
            for (const auto& rec : t.records) {
                x.start("Record");
                for (const auto& [name, value] : rec.attributes) x.attr(name.c_str(), value);
                x.end();
            }
            x.end();
        }
    });
}

// Builds the same world as generate() from the same options, so the keys of its lines match those
// of a generated database.
ServerFileResult writeImportFile(const ImportFileOptions& o) {
    if (o.receipts < 0 || o.firstReceipt < 0) throw std::invalid_argument("negative receipt count");
    model::World world(settingsOf(o.seed, o.today, o.months, o.taxpayers));
    // An empty folder means the current directory.
    std::string path = (o.folder.empty() ? std::string(".") : o.folder) + "/" + o.fileName;

    return writeDataFile(path, o.manifestName, o.encoding, true, [&](XmlOut& x) {
        x.start("Table");
        x.attr("TableName", "DM_ZSPM");
        // o.codes is passed through as is; -1 gives exactly the fixed list.
        for (const auto& c : model::taxCodes(o.codes)) {
            x.start("Record");
            x.attr("ZSPM_DM", num(c.code));
            x.attr("ZSPM_MC", c.name);
            x.end();
        }
        x.end();

        x.start("Table");
        x.attr("TableName", "DJ_NSRXX");
        // Unlike generate(), this loop does not skip unregistered taxpayers, so the file lists
        // every one of them.
        for (const auto& t : world.taxpayers()) {
            x.start("Record");
            x.attr("NSRSBH", t.nsrsbh);
            x.attr("NSRMC", t.name);
            x.attr("DZ", t.addr);
            x.attr("DEQYBZ", num(std::int64_t(t.deqy)));
            x.end();
        }
        x.end();

        x.start("Table");
        x.attr("TableName", "SB_KJBGB");
        model::ReceiptStream stream(world);
        model::Line l;
        // Drawing and discarding firstReceipt lines moves the stream to the same place a database
        // holding that many receipts would have reached.
        for (std::int64_t i = 0; i < o.firstReceipt; ++i) stream.next(l);
        // Takes any optional; an empty one writes no attribute at all, rather than an empty
        // string.
        auto opt = [&x](const char* name, const auto& v) {
            if (v) x.attr(name, num(*v));
        };
        for (std::int64_t i = 0; i < o.receipts; ++i) {
            stream.next(l);
            const model::Taxpayer& t = *l.taxpayer;
            x.start("Record");
            x.attr("PZBM", num(l.pzbm));
            x.attr("PZMC", *l.pzmc);
            x.attr("ZGBM", num(l.zgbm));
            x.attr("ZGMC", *l.zgmc);
            x.attr("SBH", num(l.sbh));
            x.attr("QYNM", num(t.qynm));
            x.attr("XH", num(l.xh));
            x.attr("CZRQ", num(l.czrq));
            x.attr("SPH", num(l.sph));
            x.attr("NSRSBH", t.nsrsbh);
            x.attr("NSRMC", t.name);
            x.attr("ZSPMBM", num(l.item->code));
            x.attr("SZBM", num(l.item->typeCode));
            opt("SXBM", l.sxbm);
            opt("SKSRLXBM", l.sksrlxbm);
            opt("KSSL", l.kssl);
            x.attr("JSJE", num(l.jsje));
            x.attr("SL", num(l.item->rate));
            x.attr("YNSE", num(l.ynse));
            opt("WXSPJMS", l.wxspjms);
            x.attr("SPJMS", num(l.spjms));
            x.attr("DJS", num(l.djs));
            x.attr("YJS", num(l.yjs));
            opt("KPRID", l.kprid);
            opt("YSJCBM", l.ysjcbm);
            x.attr("SSQSRQ", num(l.ssqsrq));
            x.attr("SSZZRQ", num(l.sszzrq));
            x.attr("KPRQ", num(l.kprq));
            x.attr("DKSE", num(l.dkse));
            // The ZT value is written under the name ZFBZ. Each record's SCBZ below is the
            // constant "1".
            x.attr("ZFBZ", num(std::int64_t(l.zt)));
            x.attr("SCBZ", "1");
            x.attr("JJXZBM", num(t.nature->code));
            x.attr("ZSJGBM", num(t.office->code));
            x.end();
        }
        x.end();
    });
}

// ===========================================================================
// Dates
// ===========================================================================

int localToday() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_year counts from 1900 and tm_mon from 0. Example: 15 March 2024 gives 2024*10000 + 3*100
    // + 15 = 20240315.
    return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

// Converts to the model's day number, adds the offset and converts back, so crossing a month or
// year end is left to the model's calendar.
int addDays(int yyyymmdd, int days) { return model::fromDayNumber(model::dayNumber(yyyymmdd) + days); }

} // namespace sampledata
