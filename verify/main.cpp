// quorin-verify: checks data files against their checksum manifests as the
// import does, from the command line.
//
//   quorin-verify [--json] DATAFILE...
//
// One line per file: the file, its manifest, the receipt count and DKSE
// total (export files; "-" for others), and "OK" or the import's message.
// Exit status 0 when every file passed, 1 when any failed, 2 for a wrong
// command line.
#include "FileCheck.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Printed as is for --help; its field list matches what line writes.
constexpr char kUsage[] = "Usage: quorin-verify [--json] DATAFILE...\n"
                          "Checks each data file against the checksum manifest its CRCFile attribute\n"
                          "names, as the import tool does before it reads a record, and prints one\n"
                          "line per file:\n"
                          "  FILE <tab> MANIFEST <tab> RECEIPTS <tab> DKSE <tab> OK or the import's message\n"
                          "RECEIPTS and DKSE (the exact total of the tax amounts) are given for files\n"
                          "the export tool wrote, \"-\" for others.\n"
                          "\n"
                          "Options:\n"
                          "  --json      print one JSON array of objects instead of lines\n"
                          "  --help      show this help and exit\n"
                          "  --version   show the version and exit\n"
                          "\n"
                          "Exit status: 0 every file passed, 1 some file failed, 2 wrong command line.\n";

// Writes the UTF-8 bytes as they are, adding no newline.
void print(std::FILE* to, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), to);
}

// Empty text shows as "-", so every line keeps five tab-separated fields.
QString field(const QString& text) { return text.isEmpty() ? QStringLiteral("-") : text; }

QString line(const verify::FileReport& r) {
    QString status = r.ok ? QStringLiteral("OK") : r.message;
    status.replace(QLatin1Char('\r'), QLatin1Char(' ')); // one line per file
    // Non-export files print "-" for receipts and DKSE; an export file with an unavailable sum
    // prints "-" for DKSE too.
    const QString receipts = r.exportFile ? QString::number(r.receipts) : QString();
    const QString dkse = r.exportFile ? r.dkse : QString();
    const QLatin1Char tab('\t');
    return r.file + tab + field(r.manifest) + tab + field(receipts) + tab + field(dkse) + tab + status +
           QLatin1Char('\n');
}

QJsonObject json(const verify::FileReport& r) {
    QJsonObject o;
    o.insert(QStringLiteral("file"), r.file);
    // Absent values become JSON null rather than "-", and the message keeps its carriage returns.
    o.insert(QStringLiteral("manifest"), r.manifest.isEmpty() ? QJsonValue() : QJsonValue(r.manifest));
    o.insert(QStringLiteral("export"), r.exportFile);
    o.insert(QStringLiteral("receipts"), r.exportFile ? QJsonValue(qint64(r.receipts)) : QJsonValue());
    o.insert(QStringLiteral("dkse"), r.exportFile && !r.dkse.isEmpty() ? QJsonValue(r.dkse) : QJsonValue());
    o.insert(QStringLiteral("ok"), r.ok);
    o.insert(QStringLiteral("message"), r.message);
    return o;
}

// Reports on stderr and returns 2, the wrong-command-line status.
int usageError(const char* what) {
    std::fprintf(stderr, "quorin-verify: %s\n", what);
    std::fputs("Try 'quorin-verify --help' for more information.\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool asJson = false;
    QStringList files;
    // Cleared by "--", after which every argument, even one starting with "-", is taken as a file
    // name.
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options && std::strcmp(arg, "--") == 0) {
            options = false;
        } else if (options && std::strcmp(arg, "--json") == 0) {
            asJson = true;
        } else if (options && std::strcmp(arg, "--help") == 0) {
            // Help and version end the run at once, even after file names, without checking any
            // file.
            std::fputs(kUsage, stdout);
            return 0;
        } else if (options && std::strcmp(arg, "--version") == 0) {
            std::fputs("quorin-verify " QUORIN_VERSION "\n", stdout);
            return 0;
        } else if (options && arg[0] == '-' && arg[1] != '\0') {
            // An unknown option stops the run before any file is checked.
            return usageError((std::string("unknown option ") + arg).c_str());
        } else {
            // Converts the argument from the local 8-bit encoding of file names.
            files.append(QFile::decodeName(arg));
        }
    }
    if (files.isEmpty())
        return usageError("no data file given");

    bool allOk = true;
    QJsonArray reports;
    // Every file is checked even after a failure, and the exit status reflects them all.
    for (const QString& file : files) {
        const verify::FileReport r = verify::CheckFile(file);
        allOk = allOk && r.ok;
        if (asJson)
            reports.append(json(r));
        else
            print(stdout, line(r));
    }
    // JSON output is one array printed after all checks, so nothing is written until the last file
    // is done.
    if (asJson)
        print(stdout, QString::fromUtf8(QJsonDocument(reports).toJson(QJsonDocument::Indented)));
    return allOk ? 0 : 1;
}
