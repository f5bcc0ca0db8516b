#pragma once
// Releasing exported receipts (cancellation tab): isExport back to 0.
#include "ExportSelection.h"
#include "MessageBox.h"

#include <cstdint>
#include <optional>

namespace quorin::exporting {

// btnCancelExportClick's work on a cancellation selection: asks first when
// the selection was made without criteria (-1 when not answered Yes); then,
// in one transaction, counts and releases the receipts the selection found
// that the remembered condition still matches, and shows "数据导出被取消,共N条！"
// with the number released. Returns that number. The window then disables
// btnCancelExport and focuses btnSelectData_c. Throws DbError (nothing
// released then); a failing count is first reported as ExecQuery does
// ("执行查询出错:"). No box is shown while the transaction is open; every box
// goes to `sink`.
//
// The release is recorded in the export journal (ExportJournal.h) in the
// same transaction: a 'release' entry with the RecordIds released. For a
// release by date its DataFile, ManifestCrc and SourceJournalId are null;
// a release of one file's receipts records the file's data, taken from a
// selection made by file (ExportSelection::exportFile) unless `file` gives it.
struct ReleasedFile {
    QString dataFile;                       // the data file's name (no folder)
    QString manifestCrc;                    // its CRC as its manifest writes it
    std::optional<int64_t> sourceJournalId; // the export entry that wrote it
};
int64_t releaseExported(ExportSelection& cancelSelection, msg::MessageSink& sink = msg::sink(),
                        const std::optional<ReleasedFile>& file = std::nullopt);

} // namespace quorin::exporting
