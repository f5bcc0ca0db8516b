#pragma once
// The receipt data file:
//   <?xml version="1.0" encoding="GBK"?>
//   <SCHEMA Name="QuorinLocalExporter" Date="yyyy-MM-dd hh:mm:ss" CRCFile="<manifest name>">
//     <Records RecordCount="n"><Record CZRQ=".." ... KPRQ=".."/>...</Records></SCHEMA>
// without indentation, each Record with the 24 receipt attributes in order
// (RecordFormat.h). Text is strict GBK, other characters as references
// (GbkXml.h). The file is streamed into a temporary file in the target
// folder and renamed over the target only when complete and synced
// (AtomicFile.h); memory does not grow with the rows.
#include "IdList.h"
#include "RecordFormat.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace quorin::exporting {

class ExportDataModule;

namespace datafile {

struct WriteRequest {
    QString dataPath;     // full path of the data file
    QString manifestPath; // full path of the manifest (only its name is written)
    // Where the finished file is put instead of dataPath (the run gives it
    // its final name later, with the manifest); empty: dataPath. An earlier
    // manifest at manifestPath is then left alone.
    QString stagingPath;
    QString source; // "<from> Where <condition>" of the rows (ExportSelection::pinnedSource)
    // The whole row statement instead of one built over `source` (same
    // columns: RecordId, then the 24 attributes; RecordId order).
    QString rowsStatement;
    // Called with the gauge's maximum, then with positions (throttled: a few
    // hundred calls per run at most). May process window events.
    std::function<void(int64_t maximum)> progressStart;
    std::function<void(int64_t position)> progress;
    // Read the rows through QtSql row by row even where the native SQLite
    // handle or a PostgreSQL COPY stream is available (tests and the
    // benchmark compare the paths; QUORIN_EXPORT_QTSQL_ROWS=1 sets it for a
    // whole run).
    bool forceQtSql = false;
};

struct WriteResult {
    bool ok = false;
    QString error;       // the reason on failure
    int64_t written = 0; // Record elements written (= RecordCount)
    uint32_t crc = 0;    // CRC-32 of the file's bytes
    IdList ids;          // their RecordIds
};

// WriteDataFile: writes the data file from the rows of `request.source` (in
// RecordId order) with RecordCount `expectedCount`. The caller reads the
// count and the rows in one transaction; a different number of rows fails
// the write. Never throws for file or statement errors: ok = false with the
// reason (a file error in the operator's words, AtomicFile.h). A failed write
// leaves any existing file of that name and its manifest unchanged, except
// where it failed only after the rename (the folder could not be synced):
// then no file of that name is left, nor the old manifest. After a
// successful write the old manifest is gone (the caller writes the new one).
WriteResult WriteDataFile(ExportDataModule& dm, const WriteRequest& request, int64_t expectedCount);

} // namespace datafile
} // namespace quorin::exporting
