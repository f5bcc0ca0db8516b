// Fuzzes the checksum-manifest reader and the data-file check of the import.
//
// Input: the CRCFile attribute (first line), then the manifest's bytes. The
// manifest is stored as "aCRC.xml" beside a fixed data file "a.xml"; the
// seeds name it in their first line. A second pass writes a manifest for a
// name taken from the input and reads it back.
#include "Crc32.h"
#include "CrcManifest.h"
#include "FuzzSupport.h"
#include "Xml.h"

#include <QDir>
#include <QFileInfo>
#include <stdexcept>

namespace {

const QString& dataPath()
{
    static const QString path = QString::fromStdString(
        fuzz::writeScratch("a.xml", "<?xml version=\"1.0\" encoding=\"GBK\"?><SCHEMA CRCFile=\"aCRC.xml\"/>\n"));
    return path;
}

// Characters a data file's name may hold (the round trip below needs text
// that XML can carry and a name without a folder part).
QString usableName(std::string_view bytes)
{
    QString name;
    // Decoded as it stands: a leading U+FEFF is a character of the name.
    for (QChar c : xml::fromUtf8Exact(bytes.data(), static_cast<qsizetype>(bytes.size())))
        if (c.unicode() >= 0x20 && c != QChar('/') && !c.isSurrogate() && c.unicode() < 0xFFFE)
            name += c;
    return name;
}

void checkVerify(const QString& crcFileAttr)
{
    const QString folder = QFileInfo(dataPath()).absolutePath();
    manifest::Verification v;
    try {
        v = manifest::verifyDataFile(dataPath(), crcFileAttr);
    } catch (const xml::XmlError&) {
        return;
    } catch (const crc::IoError&) {
        return;
    } catch (const std::runtime_error&) {
        return;  // NAME or CRCVALUE missing: documented
    }
    if (v.result == manifest::VerifyResult::Ok) {
        FUZZ_CHECK(v.message.isEmpty());
        // Only a file in the data file's own folder may be read.
        FUZZ_CHECK(QFileInfo(v.manifestPath).absolutePath() == folder);
        QString recorded, message;
        FUZZ_CHECK(manifest::ReadCRCFile(v.manifestPath, dataPath(), &recorded, &message) == manifest::ReadResult::Ok);
        FUZZ_CHECK(recorded == crc::crcText(crc::CalcFileCRC(dataPath())));
    } else {
        FUZZ_CHECK(!v.message.isEmpty());
        if (v.result == manifest::VerifyResult::ManifestRejected || v.result == manifest::VerifyResult::Modified)
            FUZZ_CHECK(QFileInfo(v.manifestPath).absolutePath() == folder);
    }
}

void checkRead(const QString& manifestPath)
{
    QString crcText, message;
    manifest::ReadResult r;
    try {
        r = manifest::ReadCRCFile(manifestPath, dataPath(), &crcText, &message);
    } catch (const xml::XmlError&) {
        return;
    } catch (const std::runtime_error&) {
        return;
    }
    if (r == manifest::ReadResult::Ok)
        FUZZ_CHECK(message.isEmpty());
    else
        FUZZ_CHECK(!message.isEmpty() && crcText.isEmpty());
}

// What the export writes, the import reads back unchanged.
void checkRoundTrip(std::string_view nameBytes, uint32_t value)
{
    const QString name = usableName(nameBytes);
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral(".."))
        return;
    const QByteArray doc = manifest::buildManifest(name, crc::crcText(value));
    const std::string manifestPath = fuzz::writeScratch("roundCRC.xml", std::string_view(doc.constData(), doc.size()));
    QString crcText, message;
    const manifest::ReadResult r =
        manifest::ReadCRCFile(QString::fromStdString(manifestPath),
                              QFileInfo(dataPath()).absolutePath() + QChar('/') + name, &crcText, &message);
    FUZZ_CHECK(r == manifest::ReadResult::Ok);
    FUZZ_CHECK(crcText == crc::crcText(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const std::string_view attrBytes = in.field('\n');
    const std::string_view manifestBytes = in.rest();

    const std::string manifestPath = fuzz::writeScratch("aCRC.xml", manifestBytes);
    checkRead(QString::fromStdString(manifestPath));
    checkVerify(QString::fromUtf8(attrBytes.data(), static_cast<qsizetype>(attrBytes.size())));

    const uint32_t value =
        size >= 4 ? (uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3]) : 0;
    checkRoundTrip(attrBytes.substr(0, 64), value);
    return 0;
}
