// quorin-verify: checks data files against their checksum manifests as the
// import does, from the command line, and names the export journal's entry
// that wrote each export file.
//
//   quorin-verify [--json] [--db FILE] DATAFILE...
//
// One line per file: the file, its manifest, the receipt count and DKSE
// total (export files; "-" for others), "OK" or the import's message, and
// the journal entry. Exit status 0 when every file passed, 1 when any
// failed, 2 for a wrong command line; the journal never changes it.
#include "FileCheck.h"
#include "JournalReport.h"

#include <QCoreApplication>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kUsage[] = "Usage: quorin-verify [--json] [--db FILE] DATAFILE...\n"
                          "Checks each data file against the checksum manifest its CRCFile attribute\n"
                          "names, as the import tool does before it reads a record, and prints one\n"
                          "line per file:\n"
                          "  FILE <tab> MANIFEST <tab> RECEIPTS <tab> DKSE <tab> STATUS <tab> JOURNAL\n"
                          "RECEIPTS and DKSE (the exact total of the tax amounts) are given for files\n"
                          "the export tool wrote, \"-\" for others. STATUS is OK or the import's\n"
                          "message. JOURNAL names the export journal's entry that wrote an export\n"
                          "file, found by the file's name and its manifest's CRC:\n"
                          "  entry ID, WHEN, operator CODE, workstation HOST, N receipts\n"
                          "or \"none\" when no export recorded it, \"no database\" when the database\n"
                          "cannot be opened (the reason goes to standard error), \"-\" for other files.\n"
                          "\n"
                          "Options:\n"
                          "  --json      print one JSON array of objects instead of lines\n"
                          "  --db FILE   read the journal from this SQLite database file; without it,\n"
                          "              the tools' database: ReceiptTools.ini (QUORIN_SETTINGS, or the\n"
                          "              tools' program folder " QUORIN_TOOLS_FOLDER "), by default\n"
                          "              invoices_B.mdb in the current directory\n"
                          "  --help      show this help and exit\n"
                          "  --version   show the version and exit\n"
                          "\n"
                          "Exit status: 0 every file passed, 1 some file failed, 2 wrong command line.\n"
                          "The journal does not change it.\n";

void print(std::FILE* to, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), to);
}

QString field(const QString& text) { return text.isEmpty() ? QStringLiteral("-") : text; }

// One field of a line: no tab, carriage return or line feed inside.
QString flat(QString text) {
    for (const QChar c : {QLatin1Char('\r'), QLatin1Char('\n'), QLatin1Char('\t')})
        text.replace(c, QLatin1Char(' '));
    return text;
}

QString line(const verify::FileReport& r, const verify::JournalReport& j) {
    const QString status = flat(r.ok ? QStringLiteral("OK") : r.message); // one line per file
    const QString receipts = r.exportFile ? QString::number(r.receipts) : QString();
    const QString dkse = r.exportFile ? r.dkse : QString();
    const QLatin1Char tab('\t');
    return r.file + tab + field(r.manifest) + tab + field(receipts) + tab + field(dkse) + tab + status + tab +
           flat(verify::journalField(j)) + QLatin1Char('\n');
}

QJsonValue json(const verify::JournalReport& j) {
    using State = verify::JournalReport::State;
    QJsonObject o;
    switch (j.state) {
    case State::NotLookedUp:
        return QJsonValue();
    case State::NoDatabase:
        o.insert(QStringLiteral("status"), QStringLiteral("no database"));
        o.insert(QStringLiteral("message"), j.message);
        return o;
    case State::None:
        o.insert(QStringLiteral("status"), QStringLiteral("none"));
        return o;
    case State::Found:
        break;
    }
    o.insert(QStringLiteral("status"), QStringLiteral("found"));
    o.insert(QStringLiteral("id"), qint64(j.entry.journalId));
    o.insert(QStringLiteral("when"), j.entry.finishedAt.isEmpty() ? j.entry.startedAt : j.entry.finishedAt);
    o.insert(QStringLiteral("operator"), j.entry.operatorCode);
    o.insert(QStringLiteral("workstation"), j.entry.workstation);
    o.insert(QStringLiteral("receipts"), qint64(j.entry.receiptCount));
    return o;
}

QJsonObject json(const verify::FileReport& r, const verify::JournalReport& j) {
    QJsonObject o;
    o.insert(QStringLiteral("file"), r.file);
    o.insert(QStringLiteral("manifest"), r.manifest.isEmpty() ? QJsonValue() : QJsonValue(r.manifest));
    o.insert(QStringLiteral("export"), r.exportFile);
    o.insert(QStringLiteral("receipts"), r.exportFile ? QJsonValue(qint64(r.receipts)) : QJsonValue());
    o.insert(QStringLiteral("dkse"), r.exportFile && !r.dkse.isEmpty() ? QJsonValue(r.dkse) : QJsonValue());
    o.insert(QStringLiteral("ok"), r.ok);
    o.insert(QStringLiteral("message"), r.message);
    o.insert(QStringLiteral("journal"), json(j));
    return o;
}

int usageError(const char* what) {
    std::fprintf(stderr, "quorin-verify: %s\n", what);
    std::fputs("Try 'quorin-verify --help' for more information.\n", stderr);
    return 2;
}

// The folder whose ReceiptTools.ini the tools read: this program's own when
// the settings lie beside it (a build tree), else the tools' program folder.
QString settingsFolder() {
    const QString own = QCoreApplication::applicationDirPath();
    if (QFileInfo::exists(QDir(own).filePath(QStringLiteral("ReceiptTools.ini"))))
        return own;
    return QStringLiteral(QUORIN_TOOLS_FOLDER);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool asJson = false;
    QString databaseFile;
    QStringList files;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options && std::strcmp(arg, "--") == 0) {
            options = false;
        } else if (options && std::strcmp(arg, "--json") == 0) {
            asJson = true;
        } else if (options && std::strcmp(arg, "--db") == 0) {
            if (i + 1 >= argc)
                return usageError("option --db needs a database file");
            databaseFile = QFile::decodeName(argv[++i]);
        } else if (options && std::strncmp(arg, "--db=", 5) == 0) {
            databaseFile = QFile::decodeName(arg + 5);
        } else if (options && std::strcmp(arg, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (options && std::strcmp(arg, "--version") == 0) {
            std::fputs("quorin-verify " QUORIN_VERSION "\n", stdout);
            return 0;
        } else if (options && arg[0] == '-' && arg[1] != '\0') {
            return usageError((std::string("unknown option ") + arg).c_str());
        } else {
            files.append(QFile::decodeName(arg));
        }
    }
    if (files.isEmpty())
        return usageError("no data file given");

    bool allOk = true;
    QJsonArray reports;
    verify::JournalReader journal(databaseFile, settingsFolder());
    bool toldNoDatabase = false;
    for (const QString& file : files) {
        const verify::FileReport r = verify::CheckFile(file);
        const verify::JournalReport j = journal.lookup(r);
        allOk = allOk && r.ok;
        if (j.state == verify::JournalReport::State::NoDatabase && !toldNoDatabase) {
            print(stderr, QStringLiteral("quorin-verify: no database for the export journal: ") + flat(j.message) +
                              QLatin1Char('\n'));
            toldNoDatabase = true;
        }
        if (asJson)
            reports.append(json(r, j));
        else
            print(stdout, line(r, j));
    }
    if (asJson)
        print(stdout, QString::fromUtf8(QJsonDocument(reports).toJson(QJsonDocument::Indented)));
    return allOk ? 0 : 1;
}
