/*
 * Checks a named data file against its manifest and finds its journal entry by name and recorded
 * CRC, then hands that entry to the cancellation selection. Each refusal warns through the sink
 * and returns an empty SelectionResult. The selection is closed first, so a refusal never leaves
 * an earlier selection in place.
 */
#include "ReleaseByFile.h"

#include "CrcManifest.h"
#include "JournalLookup.h"
#include "Prompts.h"

#include <QFileInfo>
#include <exception>

namespace quorin::exporting {

namespace {

QString quoted(const QString& path) { return QStringLiteral("“") + path + QStringLiteral("”"); }

QString mismatch(const QString& path, const QString& why) {
    return QStringLiteral("数据文件") + quoted(path) + QStringLiteral("与其校验文件不符，不能按此文件取消导出。") +
           QLatin1Char('\r') + why;
}

} // namespace

SelectionResult selectByExportFile(ExportSelection& cancelSelection, const QString& dataPath, msg::MessageSink& sink) {
    cancelSelection.close();
    const QString path = dataPath.trimmed();
    if (path.isEmpty()) {
        warn(sink, QStringLiteral("请选择要取消导出的数据文件！"));
        return {};
    }
    const QFileInfo info(path);
    if (!info.isFile()) {
        warn(sink, QStringLiteral("找不到数据文件") + quoted(path) + QStringLiteral("，不能按此文件取消导出。"));
        return {};
    }

    // The manifest is the one the export wrote beside the file.
    const QString dataFile = info.fileName();
    manifest::Verification v;
    try {
        // verifyDataFile may throw; its message then becomes the second line of the mismatch
        // warning, just as a failing result's message does.
        v = manifest::verifyDataFile(path, manifest::manifestNameFor(dataFile));
    } catch (const std::exception& e) {
        warn(sink, mismatch(path, QString::fromUtf8(e.what())));
        return {};
    }
    if (v.result != manifest::VerifyResult::Ok) {
        warn(sink, mismatch(path, v.message));
        return {};
    }

    // The lookup uses the name without its folder and the CRC the manifest records, so the file is
    // found wherever it now lies.
    const std::optional<ExportJournalEntry> entry =
        findExportEntry(cancelSelection.dataModule(), dataFile, v.recordedCrc);
    if (!entry) {
        warn(sink,
             QStringLiteral("导出记录中没有数据文件") + quoted(path) + QStringLiteral("，不能按此文件取消导出。"));
        return {};
    }
    return cancelSelection.selectExportFile(ExportFileRef{entry->journalId, dataFile, v.recordedCrc}, sink);
}

} // namespace quorin::exporting
