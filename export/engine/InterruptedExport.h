#pragma once
// Export runs that were cut off between their pending journal entry and the
// marking (a kill, a power cut): their files may stand complete under their
// final names while their receipts are not marked, and a further run would
// write those receipts again. At start the tool looks for such entries of
// this workstation and lets the operator settle each one.
#include "ExportJournal.h"
#include "MessageBox.h"

#include <QList>

namespace quorin::exporting {

enum class InterruptedFiles {
    Verified, // both files stand and the data file matches its manifest and the entry's CRC
    Corrupt,  // the run's files stand but the data file does not match its manifest
    Missing,  // a file of the pair is gone: the entry was cleared (with a lone file of the run)
    Foreign,  // the names hold another run's files: the entry was cleared, the files left alone
};

struct InterruptedExport {
    journal::PendingEntry entry;
    InterruptedFiles files = InterruptedFiles::Missing;
    journal::ReceiptState receipts; // for Verified entries
};

// The pending export entries this workstation left, each with what its files
// show. Entries whose files are missing (or are another run's) are cleared
// here, without asking. Holds no transaction; nothing when the journal's
// tables do not exist yet. Throws DbError.
QList<InterruptedExport> findInterruptedExports(DataModule& dm);

// Marks the receipts of a Verified entry (those still unmarked) and turns it
// 'done', in one short write transaction, when every one of its receipts is
// still unmarked; false (nothing changed) otherwise. Throws DbError.
bool markInterruptedExport(DataModule& dm, const journal::PendingEntry& entry);

// Deletes the entry's two files (and what stands under their staging names)
// and clears the entry. Throws DbError.
void discardInterruptedExport(DataModule& dm, const journal::PendingEntry& entry);

// The start-up check with the operator: for every entry whose files verify,
// the question whether to mark its receipts exported (files kept) or to
// delete both files; where some of its receipts were exported meanwhile, or
// the files do not verify, the files are deleted and the operator told. No
// box is open while a transaction is. Returns what was found. Throws DbError.
QList<InterruptedExport> settleInterruptedExports(DataModule& dm, msg::MessageSink& sink = msg::sink());

} // namespace quorin::exporting
