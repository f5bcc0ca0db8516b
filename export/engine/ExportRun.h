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
//  - write files: the data file, then its manifest, under staging names
//    beside their final ones; either failing rolls the claim back and
//    leaves no file;
//  - record pending: the run's journal entry, 'pending', with the RecordIds
//    it wrote, committed with the write transaction (which changed no
//    receipt);
//  - final names: the data file, then the manifest take their names; a
//    failure removes both and the entry;
//  - commit marking: one write transaction marks the entry's receipts and
//    turns the entry 'done'; a failed marking removes both files and the
//    entry.
// A kill between the pending entry and the marking leaves the entry for the
// next start (InterruptedExport.h).
// No box is shown while the run holds a transaction. It reports the selected
// receipts another run took first. DbError from reading the issuing unit or
// the dates, or from the marking, propagates (the application's error box),
// after the selection was closed where the run had reached the writing.
RunResult RunExport(const ExportParams& params);

} // namespace quorin::exporting
