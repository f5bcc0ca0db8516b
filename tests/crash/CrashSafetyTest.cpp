// Kills an export run and an import run (replace policy) with SIGKILL at
// many points and checks what a kill may leave behind:
//   - the database is intact (SQLite rolls back the open transaction);
//   - every file under a final name (*.xml) is complete: a data file is
//     well-formed to its end, and where its manifest stands the manifest's
//     checksum matches it (the import's own check); only temporary names may
//     hold partial bytes;
//   - no receipt is marked exported unless a complete data file with a
//     matching manifest holds it;
//   - the replace policy never loses a row: every key present before is
//     present after;
//   - the next run completes and leaves everything consistent.
// Kill points: a deterministic spread over the length of an uninterrupted run
// (measured first), plus the exact moments between steps (a file renamed
// into place, a database journal created or removed), which the driver hits
// itself through its kill switch.
#include "CrcManifest.h"
#include "ImportStyle.h"
#include "MessageBox.h"
#include "SampleData.h"
#include "Xml.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <libxml/xmlreader.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Keys = std::set<std::string>;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Sample sizes for a run of about a second (less work under the sanitizers,
// which slow everything down several times).
constexpr std::int64_t kExportReceipts = kSanitized ? 12000 : 50000;
constexpr std::int64_t kImportDbReceipts = kSanitized ? 2500 : 8000;
constexpr std::int64_t kImportFileReceipts = kSanitized ? 4000 : 12000;
constexpr int kToday = 20240315;
// No single run may take longer than this (a hung driver fails the test).
constexpr auto kRunLimit = std::chrono::seconds(kSanitized ? 240 : 90);
// Kills spread over an uninterrupted run.
constexpr int kTimedExportKills = 6;
constexpr int kTimedImportKills = 8;

// ---------------------------------------------------------------------------
// Running a driver
// ---------------------------------------------------------------------------

struct RunEnd {
    bool killed = false; // ended by SIGKILL (ours or its own)
    int exitCode = -1;   // when it exited
    double seconds = 0;
};

// Runs argv; SIGKILL after killAfter when given. stdout/stderr go to log.
RunEnd runDriver(const std::vector<std::string>& argv, const std::string& log,
                 std::optional<std::chrono::microseconds> killAfter = std::nullopt) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    RunEnd end;
    int status = 0;
    bool sent = false;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        const auto elapsed = Clock::now() - start;
        if (!sent && ((killAfter && elapsed >= *killAfter) || elapsed >= kRunLimit)) {
            ::kill(pid, SIGKILL);
            sent = true;
            EXPECT_TRUE(killAfter || elapsed < kRunLimit) << "driver still running after the limit: " << argv[0];
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    end.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return end;
}

std::string readText(const std::string& path) {
    std::string s;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char b[4096];
        size_t n;
        while ((n = std::fread(b, 1, sizeof b, f)) > 0)
            s.append(b, n);
        std::fclose(f);
    }
    return s;
}

// ---------------------------------------------------------------------------
// The database after a kill
// ---------------------------------------------------------------------------

// Opens read-write, so that a transaction the kill left open is rolled back.
struct Db {
    explicit Db(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db);
        sqlite3_busy_timeout(db, 5000);
    }
    ~Db() { sqlite3_close(db); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // First column of every row, as text.
    std::vector<std::string> column(const std::string& sql) const {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
            return out;
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            out.emplace_back(t ? reinterpret_cast<const char*>(t) : "<null>");
        }
        if (rc != SQLITE_DONE)
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
        sqlite3_finalize(st);
        return out;
    }
    Keys keys(const std::string& sql) const {
        const auto v = column(sql);
        return Keys(v.begin(), v.end());
    }
    sqlite3* db = nullptr;
};

void expectIntact(const Db& db) {
    const auto result = db.column("PRAGMA integrity_check");
    EXPECT_EQ(result, std::vector<std::string>{"ok"});
}

// A receipt line's key as the data file spells it (integers).
const char* kReceiptKey = "SBH || '|' || QYNM || '|' || XH || '|' || CZRQ";

// ---------------------------------------------------------------------------
// The files after a kill
// ---------------------------------------------------------------------------

// Reads an XML file to its end. Returns false (with the reason) when it is
// cut short or otherwise not well-formed; collects the receipt keys of
// Record elements.
bool readXml(const std::string& path, Keys* recordKeys, std::string* crcFile, std::string* why) {
    xml::initialise();
    xmlTextReaderPtr r = xmlReaderForFile(path.c_str(), nullptr, XML_PARSE_NONET);
    if (!r) {
        *why = "cannot open";
        return false;
    }
    int rc;
    auto attr = [&](const char* name) {
        xmlChar* v = xmlTextReaderGetAttribute(r, BAD_CAST name);
        std::string s = v ? reinterpret_cast<const char*>(v) : "<none>";
        xmlFree(v);
        return s;
    };
    while ((rc = xmlTextReaderRead(r)) == 1) {
        if (xmlTextReaderNodeType(r) != XML_READER_TYPE_ELEMENT)
            continue;
        const char* name = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(r));
        if (std::strcmp(name, "SCHEMA") == 0 && crcFile)
            *crcFile = attr("CRCFile");
        else if (std::strcmp(name, "Record") == 0 && recordKeys)
            recordKeys->insert(attr("SBH") + "|" + attr("QYNM") + "|" + attr("XH") + "|" + attr("CZRQ"));
    }
    xmlFreeTextReader(r);
    if (rc != 0)
        *why = "not well-formed to its end";
    return rc == 0;
}

bool isManifestName(const std::string& name) {
    return name.size() > 7 && name.compare(name.size() - 7, 7, "CRC.xml") == 0;
}

// Checks every final-name file of the export folder; returns the keys of
// receipts held by data files whose manifest matches.
Keys checkExportFolder(const std::string& folder) {
    Keys confirmed;
    if (!fs::exists(folder))
        return confirmed;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const std::string path = entry.path().string();
        // Temporary names (the writer's "<name>.XXXXXX") may hold anything.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0)
            continue;
        std::string why;
        if (isManifestName(name)) {
            EXPECT_TRUE(readXml(path, nullptr, nullptr, &why)) << "manifest " << name << ": " << why;
            continue;
        }
        Keys keys;
        std::string crcFile;
        if (!readXml(path, &keys, &crcFile, &why)) {
            ADD_FAILURE() << "data file " << name << " stands under its final name but is " << why;
            continue;
        }
        const QString manifestPath =
            QString::fromStdString(folder) + QLatin1Char('/') + manifest::manifestNameFor(QString::fromStdString(name));
        if (!QFileInfo::exists(manifestPath))
            continue; // complete data file, manifest not yet written: nothing may be marked for it
        try {
            const manifest::Verification v =
                manifest::verifyDataFile(QString::fromStdString(path), QString::fromStdString(crcFile));
            if (v.result == manifest::VerifyResult::Ok)
                confirmed.insert(keys.begin(), keys.end());
            else
                ADD_FAILURE() << "data file " << name << " and its manifest disagree: " << v.message.toStdString();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "manifest of " << name << ": " << e.what();
        }
    }
    return confirmed;
}

// ---------------------------------------------------------------------------
// Export
// ---------------------------------------------------------------------------

class ExportCrash : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        base_ = dir_->filePath(QStringLiteral("base.mdb")).toStdString();
        sampledata::Options o;
        o.receipts = kExportReceipts;
        o.today = kToday;
        sampledata::createDatabaseFile(base_, o);
        Db db(base_);
        exportable_ = db.keys(std::string("SELECT ") + kReceiptKey + " FROM VTKD_KJBGB WHERE isExport = 0");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    struct Point {
        std::string db, folder, log;
    };
    // A fresh copy of the sample database and an empty export folder.
    Point fresh(const std::string& name) const {
        Point p;
        const std::string d = dir_->filePath(QString::fromStdString(name)).toStdString();
        fs::remove_all(d);
        fs::create_directories(d + "/out");
        p.db = d + "/invoices_B.mdb";
        p.folder = d + "/out";
        p.log = d + "/driver.log";
        fs::copy_file(base_, p.db);
        return p;
    }
    std::vector<std::string> command(const Point& p, std::vector<std::string> extra = {}) const {
        std::vector<std::string> v{CRASH_EXPORT_DRIVER, p.db, p.folder};
        v.insert(v.end(), extra.begin(), extra.end());
        return v;
    }

    // Every receipt marked since the sample was made is held by a complete
    // data file whose manifest matches.
    void checkAfterKill(const Point& p) const {
        const Keys confirmed = checkExportFolder(p.folder);
        Db db(p.db);
        expectIntact(db);
        const Keys marked = db.keys(std::string("SELECT ") + kReceiptKey + " FROM VTKD_KJBGB WHERE isExport = 1");
        int shown = 0;
        for (const auto& k : marked)
            if (exportable_.count(k) && !confirmed.count(k) && shown++ < 3)
                ADD_FAILURE() << "receipt " << k << " is marked exported but no complete data file holds it";
    }

    // The next run completes; afterwards nothing is left to export.
    void checkRecovery(const Point& p) const {
        const RunEnd again = runDriver(command(p), p.log);
        EXPECT_TRUE(again.exitCode == 0 || again.exitCode == 3) << readText(p.log);
        checkAfterKill(p);
        const RunEnd last = runDriver(command(p), p.log);
        EXPECT_EQ(last.exitCode, 3) << "receipts left unexported after a completed run\n" << readText(p.log);
    }

    static QTemporaryDir* dir_;
    static std::string base_;
    static Keys exportable_;
};
QTemporaryDir* ExportCrash::dir_ = nullptr;
std::string ExportCrash::base_;
Keys ExportCrash::exportable_;

TEST_F(ExportCrash, KillsSpreadOverTheRun) {
    // One uninterrupted run: its length sets the schedule, and it shows the
    // checks hold for a run that completes.
    const Point calib = fresh("calibration");
    const RunEnd whole = runDriver(command(calib), calib.log);
    ASSERT_EQ(whole.exitCode, 0) << readText(calib.log);
    std::printf("uninterrupted export run: %.2f s\n", whole.seconds);
    const Keys written = checkExportFolder(calib.folder);
    ASSERT_FALSE(written.empty());
    checkAfterKill(calib);

    for (int i = 0; i < kTimedExportKills; ++i) {
        SCOPED_TRACE("kill " + std::to_string(i + 1) + " of " + std::to_string(kTimedExportKills));
        const Point p = fresh("timed" + std::to_string(i));
        const auto at = std::chrono::microseconds(std::int64_t(whole.seconds * 1e6 * (i + 0.5) / kTimedExportKills));
        runDriver(command(p), p.log, at);
        checkAfterKill(p);
        if (i % 2 == 1) {
            // A second run killed at the mirrored point writes over what the
            // first left behind; then a run to the end.
            const auto mirrored = std::chrono::microseconds(
                std::int64_t(whole.seconds * 1e6 * (kTimedExportKills - i - 0.5) / kTimedExportKills));
            runDriver(command(p), p.log, mirrored);
            checkAfterKill(p);
            checkRecovery(p);
        }
    }
}

TEST_F(ExportCrash, KillsBetweenTheSteps) {
    // {event, file name pattern, occurrence}: the driver kills itself at it.
    struct Step {
        const char* what;
        const char* event;
        const char* pattern;
        int nth;
    };
    const Step steps[] = {
        {"data file just in place", "create", R"(^VTKD_.*(?<!CRC)\.xml$)", 1},
        {"manifest just in place", "create", R"(CRC\.xml$)", 1},
        {"marking transaction begun", "create", R"(^invoices_B\.mdb-journal$)", 1},
        {"marking transaction committed", "delete", R"(^invoices_B\.mdb-journal$)", 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const Point p = fresh(std::string("step-") + s.event + std::to_string(&s - steps));
        const fs::path dbFolder = fs::path(p.db).parent_path();
        const auto argv = command(p, {"--kill-on", s.event, s.pattern, std::to_string(s.nth), "--watch", p.folder,
                                      "--watch", dbFolder.string()});
        const RunEnd first = runDriver(argv, p.log);
        EXPECT_TRUE(first.killed) << "the run never reached the step\n" << readText(p.log);
        checkAfterKill(p);
        // The same step again, now over the files the first run left.
        runDriver(argv, p.log);
        checkAfterKill(p);
        checkRecovery(p);
    }
}

// The export run sets the old manifest aside (under a temporary name) before
// its new data file replaces the old one, and removes it only once the new
// file has the name: a kill between the two renames never leaves the new
// data file beside the previous run's manifest, and a kill just before the
// data file's rename leaves the previous data file, whose receipts are not
// marked, merely without its manifest.
TEST_F(ExportCrash, KillJustAfterReplacingAnUnmarkedExport) {
    // A run killed as its marking began leaves a complete pair of files and
    // no receipt marked. The next run writes the same receipts again (a new
    // Date in the file, so new bytes) over that pair and is killed the moment
    // the old manifest leaves its name, or the moment its data file is in
    // place: a manifest still standing must not be the previous one.
    const struct {
        const char* what;
        const char* event;
        const char* pattern;
    } kills[] = {
        {"old manifest just set aside", "delete", R"(CRC\.xml$)"},
        {"new data file just in place", "create", R"(^VTKD_.*(?<!CRC)\.xml$)"},
    };
    for (const auto& k : kills) {
        SCOPED_TRACE(k.what);
        const Point p = fresh(std::string("replace-pair-") + k.event);
        const std::string dbFolder = fs::path(p.db).parent_path().string();
        const RunEnd first = runDriver(
            command(p, {"--kill-on", "create", R"(^invoices_B\.mdb-journal$)", "1", "--watch", dbFolder}), p.log);
        ASSERT_TRUE(first.killed) << readText(p.log);
        checkAfterKill(p);
        // The file's Date has a resolution of a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const RunEnd second = runDriver(command(p, {"--kill-on", k.event, k.pattern, "1", "--watch", p.folder}), p.log);
        EXPECT_TRUE(second.killed) << readText(p.log);
        checkAfterKill(p);
        checkRecovery(p);
    }
}

// ---------------------------------------------------------------------------
// Import, replace policy
// ---------------------------------------------------------------------------

class ImportCrash : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        base_ = dir_->filePath(QStringLiteral("base.mdb")).toStdString();
        sampledata::Options o;
        o.receipts = kImportDbReceipts;
        o.today = kToday;
        sampledata::createDatabaseFile(base_, o);
        // The file's receipts: every line of the database (same seed and
        // dates) and new ones after them.
        sampledata::ImportFileOptions io;
        io.folder = dir_->filePath(QStringLiteral("server")).toStdString();
        fs::create_directories(io.folder);
        io.receipts = kImportFileReceipts;
        io.today = kToday;
        data_ = sampledata::writeImportFile(io).dataPath;
        style_ = sampledata::importStylePath();

        // The key of every mapped table, as "<table>:" + key columns.
        msg::RecordingSink boxes;
        quorin::import::TImportStyle style;
        ASSERT_TRUE(quorin::import::LoadImportStyle(QString::fromStdString(style_), style));
        for (qsizetype t = 0; t < style.LocalTables.size(); ++t) {
            std::string expr = "'" + style.LocalTables[t].toStdString() + ":'";
            for (const QString& k : style.KeyFieldNames[size_t(t)])
                expr += " || '|' || quote(" + k.toStdString() + ")";
            keyQueries_.push_back("SELECT " + expr + " FROM " + style.LocalTables[t].toStdString());
        }
        before_ = keysOf(base_);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static Keys keysOf(const std::string& dbPath) {
        Db db(dbPath);
        Keys all;
        for (const auto& q : keyQueries_) {
            const Keys k = db.keys(q);
            all.insert(k.begin(), k.end());
        }
        return all;
    }

    struct Point {
        std::string db, log;
    };
    Point fresh(const std::string& name) const {
        const std::string d = dir_->filePath(QString::fromStdString(name)).toStdString();
        fs::remove_all(d);
        fs::create_directories(d);
        Point p{d + "/invoices_B.mdb", d + "/driver.log"};
        fs::copy_file(base_, p.db);
        return p;
    }
    std::vector<std::string> command(const Point& p, std::vector<std::string> extra = {}) const {
        std::vector<std::string> v{CRASH_IMPORT_DRIVER, p.db, data_, style_};
        v.insert(v.end(), extra.begin(), extra.end());
        return v;
    }

    // Every key present before the import is still there.
    void checkNoRowLost(const Point& p) const {
        {
            Db db(p.db);
            expectIntact(db);
        }
        const Keys after = keysOf(p.db);
        int shown = 0;
        for (const auto& k : before_)
            if (!after.count(k) && shown++ < 3)
                ADD_FAILURE() << "row " << k << " was lost";
    }
    void checkRecovery(const Point& p) const {
        const RunEnd again = runDriver(command(p), p.log);
        EXPECT_EQ(again.exitCode, 0) << readText(p.log);
        checkNoRowLost(p);
    }

    static QTemporaryDir* dir_;
    static std::string base_, data_, style_;
    static std::vector<std::string> keyQueries_;
    static Keys before_;
};
QTemporaryDir* ImportCrash::dir_ = nullptr;
std::string ImportCrash::base_, ImportCrash::data_, ImportCrash::style_;
std::vector<std::string> ImportCrash::keyQueries_;
Keys ImportCrash::before_;

TEST_F(ImportCrash, KillsSpreadOverTheRun) {
    const Point calib = fresh("calibration");
    const RunEnd whole = runDriver(command(calib), calib.log);
    ASSERT_EQ(whole.exitCode, 0) << readText(calib.log);
    std::printf("uninterrupted import run: %.2f s\n", whole.seconds);
    checkNoRowLost(calib);

    for (int i = 0; i < kTimedImportKills; ++i) {
        SCOPED_TRACE("kill " + std::to_string(i + 1) + " of " + std::to_string(kTimedImportKills));
        const Point p = fresh("timed" + std::to_string(i));
        runDriver(command(p), p.log,
                  std::chrono::microseconds(std::int64_t(whole.seconds * 1e6 * (i + 0.5) / kTimedImportKills)));
        checkNoRowLost(p);
        if (i % 2 == 0)
            checkRecovery(p);
    }
}

TEST_F(ImportCrash, KillsAtTransactionBoundaries) {
    // The n-th journal created: a write transaction has just begun (its
    // deletions are about to land); the n-th journal removed: one has just
    // committed.
    const struct {
        const char* event;
        int nth;
    } points[] = {{"create", 1}, {"create", 2}, {"create", 4}, {"delete", 1}, {"delete", 3}};
    for (const auto& k : points) {
        SCOPED_TRACE(std::string(k.event) + " #" + std::to_string(k.nth));
        const Point p = fresh(std::string("step-") + k.event + std::to_string(k.nth));
        runDriver(command(p, {"--kill-on", k.event, R"(^invoices_B\.mdb-journal$)", std::to_string(k.nth), "--watch",
                              fs::path(p.db).parent_path().string()}),
                  p.log);
        checkNoRowLost(p);
        checkRecovery(p);
    }
}

} // namespace
