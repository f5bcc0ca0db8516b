#pragma once
// One data file checked against its manifest, exactly as the import checks
// it before it reads a record: the file must be well-formed XML with the
// root "SCHEMA" and a CRCFile attribute naming a manifest in its folder, the
// manifest must name the file, and the file's checksum must be the recorded
// one. A failure carries the text the import shows for it.
#include <QString>
#include <cstdint>

namespace verify {

struct FileReport {
    QString file;     // as given
    QString manifest; // the manifest's path as resolved; empty when the file names none
    bool exportFile = false;
    std::int64_t receipts = 0; // export files: Record elements
    QString dkse;              // export files: the exact DKSE total; empty when a value is no number
    bool ok = false;
    QString message; // the import's message (carriage returns included); empty when ok
};

FileReport CheckFile(const QString& path);

} // namespace verify
