/*
 * Runs one data file through the import's checks in their order, turning each failure into the
 * import's message. First a scan checks well-formedness, the root's name and the CRCFile
 * attribute; then the manifest is verified. Export totals are read right after the root check, so
 * a report carries them even when the CRCFile or manifest check fails.
 */
#include "FileCheck.h"

#include "CrcManifest.h"
#include "DataFileReader.h"
#include "ExportTotals.h"

#include <exception>

namespace datafile = quorin::import::datafile;

namespace verify {
namespace {

// Compares with ASCII case folding, so "schema" and "Schema" pass as well.
bool isSchema(const std::string& name) {
    static const char kSchema[] = "SCHEMA";
    if (name.size() != sizeof kSchema - 1)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != kSchema[i])
            return false;
    }
    return true;
}

// The import's general error message for an error without a record taken.
QString importError(const QString& text) { return QStringLiteral("数据导入遇到错误：") + QLatin1Char('\r') + text; }

} // namespace

FileReport CheckFile(const QString& path) {
    FileReport report;
    report.file = path;
    const datafile::Scan scan = datafile::scan(path);
    if (!scan.wellFormed) {
        report.message = QStringLiteral("读取文件出错，可能导入的不是正确的数据文件！");
        return report;
    }
    if (!isSchema(scan.rootName)) {
        report.message = QStringLiteral("错误数据导入文件：") + QLatin1Char('\r') + path + QLatin1Char('\r') +
                         QStringLiteral("找不到节点\"SCHEMA\"");
        return report;
    }

    // A second pass over the file; a file with any non-Records child of the root reports no
    // totals.
    ExportTotals totals = ReadExportTotals(path);
    report.exportFile = totals.exportFile;
    if (totals.exportFile) {
        report.receipts = totals.receipts;
        report.dkse = totals.dkse.text();
    }

    if (!scan.hasCrcFile) {
        report.message = importError(QStringLiteral("数据文件的根节点缺少属性\"CRCFile\""));
        return report;
    }
    report.manifest = manifest::manifestPathFor(path, scan.crcFile);
    try {
        const manifest::Verification v = manifest::verifyDataFile(path, scan.crcFile);
        report.ok = v.result == manifest::VerifyResult::Ok;
        report.message = v.message;
        report.manifestCrc = v.recordedCrc;
    } catch (const std::exception& e) {
        // A failure thrown during verification is reported under the import's general prefix,
        // leaving ok false.
        report.message = importError(QString::fromUtf8(e.what()));
    }
    return report;
}

} // namespace verify
