#pragma once
// What an export run is given and what it hands back: the window fills the
// parameters from its controls, and afterwards sets its controls from the
// result. The run itself never reaches into the window.
#include "MessageBox.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace quorin::exporting {

class ExportSelection;

struct ExportParams {
    // The export tab's selection: what the run writes. The run closes it once
    // it has reached the writing.
    ExportSelection* selection = nullptr;
    // The target folder as typed (edtSavePath's text); the run trims it.
    QString folder;
    // Where the run's boxes go; null: the process's sink (msg::sink()).
    msg::MessageSink* sink = nullptr;
    // gaugeExportProgress: minimum 0, the maximum and position 0 first, then
    // positions (throttled to a few hundred calls). The window may repaint
    // or process events here.
    std::function<void(int64_t maximum)> progressStart;
    std::function<void(int64_t position)> progress;

    msg::MessageSink& messages() const { return sink ? *sink : msg::sink(); }
};

// How a run ended.
enum class RunOutcome {
    NotValid,           // ValidateExport said no (its message shown)
    DeclinedNoCriteria, // the no-criteria question answered No
    NothingLeft,        // every selected receipt was exported/changed meanwhile
    BadQyId,            // QY_ID unusable in a file name (message shown)
    DeclinedOverwrite,  // the overwrite question answered No
    WriteFailed,        // "导出数据失败：" shown; selection closed
    ManifestFailed,     // manifest message shown, data file deleted; selection closed
    Done                // files written, receipts marked, success box shown
};

// The control the window gives the focus to after the run.
enum class RunFocus { None, SelectButton, SavePath };

struct RunResult {
    RunOutcome outcome = RunOutcome::NotValid;
    // The text of the box that ended the run when it stopped on a failure or
    // a check (empty when it succeeded or ended on the operator's answer).
    QString failure;
    RunFocus focus = RunFocus::None; // btnSelectData or edtSavePath
    // What btnExportAction becomes; unset: it stays as it was.
    std::optional<bool> exportEnabled;
    QString dataPath, manifestPath;
    int64_t written = 0; // records in the file
    int64_t marked = 0;  // receipts this run set to isExport = 1 (the receipts written)
    // Selected receipts this run did not write: another workstation exported
    // them first (or they stopped qualifying) between the selection and the
    // run's claim.
    int64_t claimed = 0;
};

} // namespace quorin::exporting
