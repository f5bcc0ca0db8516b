#pragma once
// The checks before an export run writes anything: a selection with rows and
// a folder to write to, created after asking when it does not exist.
#include "ExportParams.h"

namespace quorin::exporting {

// ValidateExport: the selection and the folder allow a run. Shows its own
// messages (to params.messages()); on false `result` holds the outcome
// NotValid, the text shown (empty when the folder's creation was declined)
// and the control to focus.
bool ValidateExport(const ExportParams& params, RunResult& result);

} // namespace quorin::exporting
