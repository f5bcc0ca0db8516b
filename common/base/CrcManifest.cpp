/*
 * Writes and checks the checksum manifest that sits beside each data file. On export,
 * buildManifest forms the GBK document, and WriteCRCFile fills it with the data file's bare name
 * and checksum text and writes it through atomicfile. On import, verifyDataFile resolves the
 * manifest path from the data file's CRCFile attribute. It then reads the manifest with
 * ReadCRCFile, which checks the recorded name against the data file's own name. Finally it
 * compares the recorded text with a freshly computed checksum.
 */
#include "CrcManifest.h"

#include "AtomicFile.h"
#include "Crc32.h"
#include "GbkXml.h"
#include "Public.h"
#include "Xml.h"

#include <QDir>
#include <QFileInfo>

namespace manifest {

QString manifestNameFor(const QString& dataFileName) {
    const qsizetype dot = dataFileName.lastIndexOf(QLatin1Char('.'));
    // "VTKD_33.01_a.xml" gives "VTKD_33.01_aCRC.xml", and "data" gives "dataCRC.xml".
    return (dot < 0 ? dataFileName : dataFileName.left(dot)) + QStringLiteral("CRC.xml");
}

QByteArray buildManifest(const QString& dataFileName, const QString& crcText) {
    std::string out = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<CRC><FILE NAME=\"";
    // The values go in through gbkxml::appendAttribute from their UTF-8 form; the fixed markup
    // around them is plain ASCII.
    gbkxml::appendAttribute(out, dataFileName.toStdString());
    out += "\" CRCVALUE=\"";
    gbkxml::appendAttribute(out, crcText.toStdString());
    out += "\"/></CRC>\n";
    return QByteArray(out.data(), qsizetype(out.size()));
}

bool WriteCRCFile(const QString& dataPath, const QString& manifestPath, QString* error) {
    return WriteCRCFile(dataPath, crc::CalcFileCRC(dataPath), manifestPath, error);
}

bool WriteCRCFile(const QString& dataPath, uint32_t crc, const QString& manifestPath, QString* error) {
    // Only the data file's name, without its folder, goes into NAME; ReadCRCFile compares against
    // the name alone as well.
    const QByteArray bytes = buildManifest(QFileInfo(dataPath).fileName(), crc::crcText(crc));
    return atomicfile::write(manifestPath, bytes, error);
}

QString writeFailedText(const QString& error) {
    return QStringLiteral("导出数据时生成CRC校验文件失败:") + QLatin1Char('\r') + error;
}

namespace {

QString nodeMissing(const QString& manifestPath, const char* node) {
    return QStringLiteral("错误的校验文件：") + QLatin1Char('\r') + manifestPath + QLatin1Char('\r') +
           QStringLiteral("找不到节点") + QLatin1Char('"') + QString::fromLatin1(node) + QLatin1Char('"');
}

// Folds only the ASCII letters a-z, as the original comparison did.
QByteArray asciiUpper(const QByteArray& s) {
    QByteArray out = s;
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

} // namespace

ReadResult ReadCRCFile(const QString& manifestPath, const QString& dataPath, QString* crcText, QString* message) {
    xml::DocPtr doc = xml::parseFile(manifestPath);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) {
        *message = nodeMissing(manifestPath, "CRC");
        return ReadResult::NoRoot;
    }
    xmlNode* file = nullptr;
    // Only the first FILE child of the root counts, and the root's own element name is never
    // checked.
    for (xmlNode* n = root->children; n; n = n->next)
        if (xml::isElement(n, "FILE")) {
            file = n;
            break;
        }
    if (!file) {
        *message = nodeMissing(manifestPath, "FILE");
        return ReadResult::NoFileElement;
    }
    bool hasName = false;
    const QString name = xml::attribute(file, "NAME", &hasName);
    if (!hasName)
        throw std::runtime_error("Could not convert variant of type (Null) into type (String): NAME");
    // The names are compared as UTF-8 bytes with only a-z folded. So "A.XML" matches "a.xml", but
    // non-ASCII letters must match exactly.
    if (asciiUpper(QFileInfo(dataPath).fileName().toUtf8()) != asciiUpper(name.toUtf8())) {
        *message = QStringLiteral("被校验的文件") + dataPath + QStringLiteral("和定义名称") + name +
                   QStringLiteral("不一致！");
        return ReadResult::NameMismatch;
    }
    bool hasValue = false;
    const QString value = xml::attribute(file, "CRCVALUE", &hasValue);
    if (!hasValue)
        throw std::runtime_error("Could not convert variant of type (Null) into type (String): CRCVALUE");
    *crcText = value;
    return ReadResult::Ok;
}

QString manifestPathFor(const QString& dataPath, const QString& crcFileAttr) {
    const qsizetype slash = dataPath.lastIndexOf(QLatin1Char('/'));
    // Only "/" counts as a separator: "in/a.xml" with the attribute "aCRC.xml" gives
    // "in/aCRC.xml".
    const QString folder = slash < 0 ? QString() : dataPath.left(slash + 1);
    return pub::AppendIfMissing(folder, QLatin1Char('/')) + crcFileAttr;
}

Verification verifyDataFile(const QString& dataPath, const QString& crcFileAttr) {
    Verification v;
    // A name that is no bare file name is not looked for.
    v.manifestPath = manifestPathFor(dataPath, crcFileAttr);
    // A slash, a backslash, "." or ".." would point outside the data file's folder. Such a name is
    // refused as BadManifestName without looking at the disk.
    const bool bareName = !crcFileAttr.isEmpty() && crcFileAttr != QStringLiteral(".") &&
                          crcFileAttr != QStringLiteral("..") && !crcFileAttr.contains(QLatin1Char('/')) &&
                          !crcFileAttr.contains(QLatin1Char('\\'));
    if (!bareName || !QFileInfo(v.manifestPath).isFile()) {
        v.result = bareName ? VerifyResult::ManifestMissing : VerifyResult::BadManifestName;
        v.message = QStringLiteral("找不到校验文件：") + QLatin1Char('\r') + v.manifestPath;
        return v;
    }
    QString recorded;
    // The message that ReadCRCFile set stays as the warning.
    if (ReadCRCFile(v.manifestPath, dataPath, &recorded, &v.message) != ReadResult::Ok) {
        v.result = VerifyResult::ManifestRejected;
        return v;
    }
    v.recordedCrc = recorded;
    // The texts are compared exactly. A recorded "1a2b3c4d" counts as Modified even for the right
    // checksum, since crcText gives upper case.
    if (crc::crcText(crc::CalcFileCRC(dataPath)) != recorded) {
        v.result = VerifyResult::Modified;
        v.message = QStringLiteral("对导入数据的数据校验失败：") + QLatin1Char('\r') + QStringLiteral("数据导入文件") +
                    dataPath + QLatin1Char('\r') + QStringLiteral("可能已被修改！");
    }
    return v;
}

} // namespace manifest
