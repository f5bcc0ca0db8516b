#pragma once
// The export tool's application context: filled by the start sequence, read
// by the windows. The engine never reads it; a run gets what it needs in its
// parameters (ExportParams).
#include "AppContext.h"

namespace quorin::exporting {

struct TApp : TAppBase {
    quint8 Mode = 0; // 0 export, 1 cancel an export
};

extern TApp App;

// Application title (taskbar text), the same in both modes.
inline const QString kExportAppTitle = QStringLiteral("Quorin税票代开系统－税票数据导出工具");

// ToolName for a run mode ("" for any mode but 0 and 1).
QString exportToolName(quint8 mode);

} // namespace quorin::exporting
