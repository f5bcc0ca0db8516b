#pragma once
// The export run behind the export button: checks, questions, the data file,
// its manifest and the marking of the exported receipts. It takes its inputs
// in ExportParams and hands back a RunResult; every message goes to the sink
// the parameters name.
#include "ExportParams.h"

namespace quorin::exporting {

// btnExportActionClick's work, in four steps after the checks and the
// no-criteria question:
//  - plan: the issuing unit, the count and the dates of what the selection
//    still holds (one read transaction), the file name, and the overwrite
//    question;
//  - claim: in the write transaction, the receipts to write are claimed (set
//    to isExport = 1), so runs on several workstations at the same time never
//    write one receipt twice; when the claim gives the file another name
//    whose file exists, the transaction is rolled back, the operator asked,
//    and the claim taken again;
//  - write files: the data file, then its manifest; either failing rolls the
//    claim back and leaves no file;
//  - commit marking: the write transaction is committed once both files are
//    written; a failed commit removes both files.
// No box is shown while the run holds a transaction. It reports the selected
// receipts another run took first. DbError from reading the issuing unit or
// the dates, or from the marking, propagates (the application's error box),
// after the selection was closed where the run had reached the writing.
RunResult RunExport(const ExportParams& params);

} // namespace quorin::exporting
