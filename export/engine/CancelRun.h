#pragma once
// Releasing exported receipts (cancellation tab): isExport back to 0.
#include "ExportSelection.h"
#include "MessageBox.h"

#include <cstdint>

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
int64_t releaseExported(ExportSelection& cancelSelection, msg::MessageSink& sink = msg::sink());

} // namespace quorin::exporting
