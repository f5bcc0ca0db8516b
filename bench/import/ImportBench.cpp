// import_bench [--repeat N] [records...]   (default: 3 rounds; 50000 200000)
// import_bench --csv DATAFILE OUT.csv      the receipt records as CSV for
//                                          psql's \copy (bench/import/run-pg.sh)
// import_bench --run-import DB DATAFILE 0|1   one run (0 give up, 1 replace)
//                                          on the database QUORIN_DB_* name
//                                          (QUORIN_IMPORT_PER_RECORD=1: every
//                                          record through its own statements)
//
// For each size: writes a server data file (the sample tables, `records`
// receipt lines) and, from the same file, a CSV of its receipt records; then,
// each in a child process with its time, CPU time (user + system) and peak
// memory:
//   reference  sqlite3 shell: .import --csv into a table of the mapped
//              receipt columns with the same types and key indexes
//   insert     the engine, give-up policy, into a database without receipts
//   give-up    the same file again: every record is found and given up
//   replace    delete-then-import: every receipt replaced and its names filled
// in rounds (fresh databases each round), and prints the medians as ratios
// to the reference. Needs `sqlite3` on PATH.
//
// QUORIN_TEST_DB=postgres runs the engine against a PostgreSQL server
// instead (QUORIN_PG_HOST, QUORIN_PG_PORT, QUORIN_PG_USER, QUORIN_PG_NAME, as
// scripts/pg-server.sh prints them): the sample database is copied into a
// fresh schema there; the reference stays the sqlite3 shell's .import.
#include "DataFileReader.h"
#include "DataModule.h"
#include "ImportEngine.h"
#include "ImportStyle.h"
#include "MessageBox.h"
#include "SampleData.h"
#include "TestDb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace quorin::import;

const char* kReceiptServerTable = "SB_KJBGB";

TImportStyle sampleStyle() {
    TImportStyle style;
    msg::RecordingSink sink;
    if (!LoadImportStyle(QString::fromStdString(sampledata::importStylePath()), style)) {
        std::fprintf(stderr, "cannot read the sample mapping\n");
        std::exit(2);
    }
    return style;
}

// The child: one import run; prints the outcome.
int runImport(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString db = QString::fromLocal8Bit(argv[2]);
    const QString data = QString::fromLocal8Bit(argv[3]);
    const bool afterDelete = std::strcmp(argv[4], "1") == 0;
    TImportStyle style = sampleStyle();
    // SQLite by default; the parent hands a server's settings down through
    // QUORIN_DB_* (read by DbSettings::load).
    const DbSettings settings = DbSettings::load(QDir::currentPath());
    DataModule dm{settings};
    QString error;
    if (!dm.OpenDatabase(error, db, settings.user, settings.password)) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return 2;
    }
    msg::RecordingSink sink;
    NullImportProgress progress;
    const bool perRecord = qEnvironmentVariableIntValue("QUORIN_IMPORT_PER_RECORD") == 1;
    const ImportOutcome o = runImport(dm, {data, &style, afterDelete, false, perRecord}, progress, sink);
    std::printf("%lld\n", static_cast<long long>(o.written));
    if (o.kind != ImportOutcome::Completed) {
        std::fprintf(stderr, "%s\n", sink.boxes.isEmpty() ? "?" : sink.boxes.last().text.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}

struct Measure {
    double seconds = 0;
    double cpu = 0; // user + system seconds of the child
    long peakKb = 0;
    bool ok = false;
};

// Median time and CPU time of several measures, the highest peak, and ok
// only when all were.
Measure median(std::vector<Measure> all) {
    Measure m;
    m.ok = true;
    for (const Measure& x : all) {
        m.peakKb = std::max(m.peakKb, x.peakKb);
        m.ok = m.ok && x.ok;
    }
    const size_t mid = all.size() / 2;
    std::nth_element(all.begin(), all.begin() + long(mid), all.end(),
                     [](const Measure& a, const Measure& b) { return a.seconds < b.seconds; });
    m.seconds = all[mid].seconds;
    std::nth_element(all.begin(), all.begin() + long(mid), all.end(),
                     [](const Measure& a, const Measure& b) { return a.cpu < b.cpu; });
    m.cpu = all[mid].cpu;
    return m;
}

Measure measure(const std::vector<std::string>& args) {
    Measure m;
    const auto t0 = std::chrono::steady_clock::now();
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (!freopen("/dev/null", "w", stdout))
            _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.peakKb = ru.ru_maxrss;
    m.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

void check(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql.c_str(), err ? err : "?");
        std::exit(2);
    }
}

// The reference table: the mapped receipt columns with their types, and the
// receipt table's indexes on them.
void createReferenceDb(const std::string& path, const QStringList& columns) {
    sqlite3* schema = nullptr;
    sqlite3_open(":memory:", &schema);
    sampledata::createSchema(schema);
    std::string create = "CREATE TABLE VTKD_KJBGB (";
    for (qsizetype i = 0; i < columns.size(); ++i) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(schema, "select type from pragma_table_info('VTKD_KJBGB') where lower(name)=lower(?)", -1,
                           &st, nullptr);
        const std::string c = columns[i].toStdString();
        sqlite3_bind_text(st, 1, c.c_str(), -1, SQLITE_TRANSIENT);
        std::string type =
            sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "";
        sqlite3_finalize(st);
        create += (i ? ", " : "") + c + " " + type;
    }
    sqlite3_close(schema);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    check(db, create + ");");
    check(db, "CREATE INDEX IX_KJBGB_NSRSBH ON VTKD_KJBGB (NSRSBH);"
              "CREATE INDEX IX_KJBGB_KEY ON VTKD_KJBGB (SBH, QYNM, XH, CZRQ);");
    sqlite3_close(db);
}

// The receipt records of the data file as CSV, columns in mapping order,
// values trimmed as the engine trims them; `emptyAsNull`: an empty value is
// left unquoted (NULL to PostgreSQL's COPY, as the engine writes an empty
// number).
std::int64_t writeCsv(const QString& dataFile, const QStringList& serverFields, const std::string& csvPath,
                      bool emptyAsNull = false) {
    FILE* out = std::fopen(csvPath.c_str(), "wb");
    datafile::ReaderPtr r = datafile::open(dataFile);
    bool inReceipts = false;
    std::int64_t n = 0;
    std::vector<std::string> names;
    for (const QString& f : serverFields)
        names.push_back(f.toStdString());
    std::string line;
    while (xmlTextReaderRead(r.get()) == 1) {
        const int depth = xmlTextReaderDepth(r.get());
        if (xmlTextReaderNodeType(r.get()) != XML_READER_TYPE_ELEMENT)
            continue;
        if (depth == 1) {
            xmlChar* t = xmlTextReaderGetAttribute(r.get(), BAD_CAST "TableName");
            inReceipts = t && std::strcmp(reinterpret_cast<char*>(t), kReceiptServerTable) == 0;
            xmlFree(t);
        } else if (depth == 2 && inReceipts) {
            line.clear();
            for (size_t i = 0; i < names.size(); ++i) {
                xmlChar* v = xmlTextReaderGetAttribute(r.get(), BAD_CAST names[i].c_str());
                std::string s = v ? reinterpret_cast<char*>(v) : "";
                xmlFree(v);
                while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
                    s.pop_back();
                size_t b = 0;
                while (b < s.size() && static_cast<unsigned char>(s[b]) <= ' ')
                    ++b;
                s.erase(0, b);
                if (i)
                    line += ',';
                if (emptyAsNull && s.empty())
                    continue;
                line += '"';
                for (char c : s)
                    line += c == '"' ? std::string("\"\"") : std::string(1, c);
                line += '"';
            }
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), out);
            ++n;
        }
    }
    std::fclose(out);
    return n;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--run-import") == 0)
        return runImport(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--csv") == 0) {
        QCoreApplication app(argc, argv);
        const TImportStyle style = sampleStyle();
        const int entry = FindMapping(style, QString::fromLatin1(kReceiptServerTable));
        std::printf("%s\n", style.LocalFields[entry].join(QChar(',')).toLatin1().constData());
        return writeCsv(QString::fromLocal8Bit(argv[2]), style.ServerFields[entry], argv[3], true) > 0 ? 0 : 1;
    }
    QCoreApplication app(argc, argv); // for the PostgreSQL connection of the set-up

    std::vector<long long> sizes;
    int repeat = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else
            sizes.push_back(std::atoll(argv[i]));
    }
    if (sizes.empty())
        sizes = {50000, 200000};

    const TImportStyle style = sampleStyle();
    const int entry = FindMapping(style, QString::fromLatin1(kReceiptServerTable));
    const QStringList columns = style.LocalFields[entry];
    const QStringList serverFields = style.ServerFields[entry];
    const std::string self = QFile::decodeName(argv[0]).toStdString();
    const std::string selfPath = QFileInfo(QString::fromStdString(self)).absoluteFilePath().toStdString();

    std::printf("engine: %s\n", testdb::engineName(testdb::engine()));
    std::printf("%-9s %-10s %10s %10s %10s %8s %8s\n", "records", "run", "seconds", "cpu s", "peak MiB", "ratio",
                "cpu");
    for (long long n : sizes) {
        QTemporaryDir dir;
        sampledata::ImportFileOptions io;
        io.folder = dir.path().toStdString();
        io.receipts = n;
        io.today = 20240315;
        const auto file = sampledata::writeImportFile(io);
        const std::string csv = dir.filePath("receipts.csv").toStdString();
        writeCsv(QString::fromStdString(file.dataPath), serverFields, csv);

        // Each round: the reference into a fresh table, then the three runs
        // into a fresh database; rounds alternate so that both see the same
        // machine. The medians are printed.
        struct Run {
            const char* name;
            const char* policy;
        };
        const Run runs[] = {{"insert", "0"}, {"give-up", "0"}, {"replace", "1"}};
        std::vector<Measure> refs;
        std::vector<std::vector<Measure>> ours(std::size(runs));
        const int rounds = testdb::engine() == testdb::Engine::Postgres ? 1 : repeat;
        for (int round = 0; round < rounds; ++round) {
            const std::string ref = dir.filePath(QStringLiteral("reference%1.db").arg(round)).toStdString();
            createReferenceDb(ref, columns);
            std::string db = dir.filePath(QStringLiteral("round%1/invoices_B.mdb").arg(round)).toStdString();
            QDir(dir.path()).mkpath(QStringLiteral("round%1").arg(round));
            sampledata::Options o;
            o.receipts = 0;
            o.today = 20240315;
            sampledata::createDatabaseFile(db, o);
            std::unique_ptr<testdb::Database> server;
            if (testdb::engine() == testdb::Engine::Postgres) {
                QTemporaryDir scratch;
                server = std::make_unique<testdb::Database>(scratch.path(), testdb::Engine::Postgres);
                if (!server->ok()) {
                    std::fprintf(stderr, "PostgreSQL: %s\n",
                                 (server->skipReason() + server->error()).toLocal8Bit().constData());
                    return 2;
                }
                server->copyFrom(QString::fromStdString(db));
                const DbSettings s = server->settings();
                qputenv("QUORIN_DB_DRIVER", s.driver.toUtf8());
                qputenv("QUORIN_DB_HOST", s.host.toUtf8());
                qputenv("QUORIN_DB_PORT", QByteArray::number(s.port));
                qputenv("QUORIN_DB_NAME", s.databaseName.toUtf8());
                qputenv("QUORIN_DB_USER", s.user.toUtf8());
                qputenv("QUORIN_DB_PASSWORD", s.password.toUtf8());
                qputenv("QUORIN_DB_SCHEMA", s.schema.toUtf8());
                db = server->openName().toStdString();
            }
            refs.push_back(measure({"sqlite3", ref, ".import --csv " + csv + " VTKD_KJBGB"}));
            for (size_t i = 0; i < std::size(runs); ++i)
                ours[i].push_back(measure({selfPath, "--run-import", db, file.dataPath, runs[i].policy}));
        }
        const Measure reference = median(refs);
        std::printf("%-9lld %-10s %10.2f %10.2f %10.1f %8s %8s%s\n", n, "reference", reference.seconds, reference.cpu,
                    reference.peakKb / 1024.0, "1.00", "1.00", reference.ok ? "" : "  FAILED");
        for (size_t i = 0; i < std::size(runs); ++i) {
            const Measure m = median(ours[i]);
            std::printf("%-9lld %-10s %10.2f %10.2f %10.1f %8.2f %8.2f%s\n", n, runs[i].name, m.seconds, m.cpu,
                        m.peakKb / 1024.0, m.seconds / reference.seconds, m.cpu / reference.cpu,
                        m.ok ? "" : "  FAILED");
        }
        std::fflush(stdout);
    }
    return 0;
}
