#pragma once
// The export run behind the export button: checks, questions, the data file,
// its manifest and the marking of the exported receipts. Every message goes
// through the msg facade; the window is reached only through ExportRunView.
#include "DataFileWriter.h"
#include "ExportSelection.h"

#include <QString>
#include <cstdint>

namespace exportdb {
class Transaction;
}

// What the run needs from the export window.
class ExportRunView {
public:
    virtual ~ExportRunView() = default;
    virtual QString savePathText() const = 0; // edtSavePath's text, untrimmed
    virtual void focusSelectButton() = 0;     // focus to btnSelectData
    virtual void focusSavePath() = 0;         // focus to edtSavePath
    virtual void setExportEnabled(bool enabled) = 0; // btnExportAction
    // gaugeExportProgress: minimum 0, maximum, position 0; then positions
    // (throttled). The window may repaint / process events here.
    virtual void progressStart(int64_t maximum) = 0;
    virtual void progressPosition(int64_t position) = 0;
};

// A run without a window (scripted runs): the folder is given, nothing is
// shown and nothing has focus.
struct HeadlessRunView : ExportRunView {
    QString folder;
    QString savePathText() const override { return folder; }
    void focusSelectButton() override {}
    void focusSavePath() override {}
    void setExportEnabled(bool) override {}
    void progressStart(int64_t) override {}
    void progressPosition(int64_t) override {}
};

// How a run ended.
enum class RunOutcome {
    NotValid,          // ValidateExport said no (its message shown)
    DeclinedNoCriteria,// the no-criteria question answered No
    NothingLeft,       // every selected receipt was exported/changed meanwhile
    BadQyId,           // QY_ID unusable in a file name (message shown)
    DeclinedOverwrite, // the overwrite question answered No
    WriteFailed,       // "导出数据失败：" shown; selection closed, button enabled
    ManifestFailed,    // manifest message shown, data file deleted; selection closed
    Done               // files written, receipts marked, success box shown
};

struct RunResult {
    RunOutcome outcome = RunOutcome::NotValid;
    QString dataPath, manifestPath;
    int64_t written = 0; // records in the file
    int64_t marked = 0;  // receipts this run set to isExport = 1 (the receipts written)
    // Selected receipts this run did not write: another workstation exported
    // them first (or they stopped qualifying) between the selection and the
    // run's claim.
    int64_t claimed = 0;
};

// The folder text as the run uses it: trimmed.
QString SaveFolderText(const ExportRunView& view);

// ValidateExport: the selection and the folder allow a run (creates the
// folder after asking). Shows its own messages and moves the focus.
bool ValidateExport(ExportSelection& selection, ExportRunView& view);

// The row count and the earliest and latest receipt date of the rows the
// run will write (`source` as ExportSelection::PinnedSource), in one
// statement on queryCommon. ReadEarliestDate / ReadLatestDate are its two
// dates. A failing statement is reported as ExecQuery does ("执行查询出错:",
// shown after the transaction `within` is rolled back), then reading the
// closed query's fields throws DbError (field not found). Other failures
// throw DbError.
ExportSummary ReadExportSummary(ExportDataModule& dm, const QString& source,
                                exportdb::Transaction* within = nullptr);
QString ReadEarliestDate(ExportDataModule& dm, const QString& source);
QString ReadLatestDate(ExportDataModule& dm, const QString& source);

// MakeDataFileName: "VTKD_" + ReadQyId + "_" + earliest + "_" + latest +
// ".xml". Throws DbError (missing VTKD_DJ_DZDW...).
QString MakeDataFileName(ExportDataModule& dm, const ExportSummary& summary, QString* qyId = nullptr);

// "VTKD_" + QY_ID + "_" + earliest + "_" + latest + ".xml".
QString DataFileName(const QString& qyId, const QString& earliest, const QString& latest);
// A QY_ID that may become part of a file name (no "/", "\\", "..", NUL).
bool IsSafeQyId(const QString& qyId);

// MarkExported: isExport = 1 on exactly the written receipts, in one
// transaction, only where isExport is not already 1. When the written ids
// are exactly the ones a selection pinned, pass its pin table's base name
// (ExportSelection::PinTable): one statement then marks them. Returns the
// receipts marked; `claimed` gets those another program had marked. Throws
// DbError (nothing marked then).
int64_t MarkExported(ExportDataModule& dm, const datafile::IdList& ids, int64_t* claimed,
                     const QString& samePinTable = QString());

// btnExportActionClick. The run claims the receipts it writes (marks them in
// its write transaction, committed once both files are written), so runs on
// several workstations at the same time never write one receipt twice; it
// reports the selected receipts another run took first. No box is shown
// while the run holds a transaction: every question is asked before the
// write transaction begins; when the claim gives the file another name whose
// file exists, the transaction is rolled back, the operator asked, and the
// claim taken again. DbError from
// reading the issuing unit or the dates, or from the marking, propagates
// (the application's error box), after the selection was closed where the
// run had reached the writing; a failed commit removes both files.
RunResult RunExport(ExportSelection& selection, ExportRunView& view);
