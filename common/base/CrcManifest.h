#pragma once
// The checksum manifest that accompanies every data file:
//   <?xml version="1.0" encoding="GBK"?><CRC><FILE NAME="a.xml" CRCVALUE="1A2B3C4D"/></CRC>
#include <QString>
#include <cstdint>

namespace manifest {

// The manifest's file name for a data file name: the name without its
// extension (the part before its last ".", the whole name when it has none)
// followed by "CRC.xml". Cutting at the last "." keeps the names of two data
// files apart whose unit code holds a "." ("VTKD_33.01_..."); for every
// other name it is the part before the first ".".
QString manifestNameFor(const QString& dataFileName);

// The manifest document for a data file name and checksum text (GBK bytes;
// characters outside strict GBK as character references).
QByteArray buildManifest(const QString& dataFileName, const QString& crcText);

// Writes the manifest of the finished data file at `manifestPath`, replacing
// any file there (through a temporary file, synced, renamed; the folder
// synced after). Computing the checksum may throw crc::IoError. On a write
// failure returns false with the cause in `error`; the caller shows it and
// removes the manifest path (a failure after the rename leaves the new
// manifest there).
bool WriteCRCFile(const QString& dataPath, const QString& manifestPath, QString* error);
// The same with the data file's checksum already at hand (taken over the
// bytes as they were written, so the file need not be read again).
bool WriteCRCFile(const QString& dataPath, uint32_t crc, const QString& manifestPath, QString* error);

// The message shown when WriteCRCFile fails.
QString writeFailedText(const QString& error);

// Outcome of reading a manifest for a data file.
enum class ReadResult { Ok, NoRoot, NoFileElement, NameMismatch };

// Reads `manifestPath`. On Ok `crcText` holds CRCVALUE as written. Otherwise
// `message` holds the warning to show. Throws xml::XmlError when the manifest
// is not well-formed, and std::runtime_error when NAME or CRCVALUE is missing.
ReadResult ReadCRCFile(const QString& manifestPath, const QString& dataPath, QString* crcText, QString* message);

// Steps the import performs before it reads a data file.
enum class VerifyResult { Ok, ManifestMissing, ManifestRejected, Modified, BadManifestName };
struct Verification {
    VerifyResult result = VerifyResult::Ok;
    QString manifestPath; // the manifest path as resolved
    QString message;      // warning to show (empty on Ok)
    QString recordedCrc;  // CRCVALUE as the manifest records it (Ok and Modified)
};

// The manifest's path for a data file whose CRCFile attribute is
// `crcFileAttr`: the data file's folder as its path gives it ("/" added,
// nothing for a path without a folder) followed by the attribute.
QString manifestPathFor(const QString& dataPath, const QString& crcFileAttr);

// The manifest must be a bare file name in the data file's folder
// (manifestPathFor); the messages show the paths as given. The import runs
// exactly these steps before it reads a record. Throws like ReadCRCFile and
// crc::CalcFileCRC.
Verification verifyDataFile(const QString& dataPath, const QString& crcFileAttr);

} // namespace manifest
