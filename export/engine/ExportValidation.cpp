/*
 * Runs the checks done before an export: an open selection with rows, then a non-empty trimmed
 * folder, which is created after a question when it is missing. Each refusal warns through the
 * parameters' sink and fills the RunResult with NotValid, the text and the control to focus.
 * Declining the question sets only NotValid and shows nothing more.
 */
#include "ExportValidation.h"

#include "ExportSelection.h"
#include "Prompts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>

namespace quorin::exporting {

namespace {

const QString kQuote = QStringLiteral("\"");

enum class MakeFolder { Ok, Failed, Invalid };

// Creates a folder with its missing parents. Invalid: the path itself is
// unusable (too long, a part of it is a file, ...).
MakeFolder makeFolder(const QString& folder) {
    // An embedded NUL cannot reach mkdir, so the path is unusable.
    if (folder.contains(QChar(0)))
        return MakeFolder::Invalid;
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    // Walks down from the root: "/a/b" tries "/a", then "/a/b". Existing folders are passed over.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        path += QLatin1Char('/') + parts[i];
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0777) == 0)
            continue;
        int error = errno;
        struct stat st {};
        if (error == EEXIST && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        // An existing file as the last part keeps EEXIST and so counts as Failed, not Invalid.
        if (error == EEXIST && i + 1 < parts.size())
            error = ENOTDIR; // a file where a parent folder should be
        switch (error) {
        case ENAMETOOLONG:
        case ENOTDIR:
        case EINVAL:
        case ELOOP:
            return MakeFolder::Invalid;
        default:
            return MakeFolder::Failed;
        }
    }
    // A final check in case the loop ran over no parts.
    return QFileInfo(absolute).isDir() ? MakeFolder::Ok : MakeFolder::Failed;
}

// Returns false so a check can return its call directly.
bool refuse(msg::MessageSink& sink, RunResult& result, const QString& text, RunFocus focus) {
    warn(sink, text);
    result.outcome = RunOutcome::NotValid;
    result.failure = text;
    result.focus = focus;
    return false;
}

} // namespace

bool ValidateExport(const ExportParams& params, RunResult& result) {
    msg::MessageSink& sink = params.messages();
    const ExportSelection& selection = *params.selection;
    if (!selection.isOpen())
        return refuse(sink, result, QStringLiteral("请选择要导出的数据！"), RunFocus::SelectButton);
    if (selection.rowCount() <= 0)
        return refuse(sink, result, QStringLiteral("没有可供导出的数据！"), RunFocus::None);
    const QString folder = params.folder.trimmed();
    if (folder.isEmpty())
        return refuse(sink, result, QStringLiteral("请选择或输入导出数据的存放路径！"), RunFocus::SavePath);
    if (QFileInfo(folder).isDir())
        return true;
    if (!ask(sink,
             QStringLiteral("当前存放路径\r") + kQuote + folder + kQuote + QStringLiteral("\r不存在，要创建吗？"))) {
        // Failure text and focus are left as they were.
        result.outcome = RunOutcome::NotValid;
        return false;
    }
    switch (makeFolder(folder)) {
    case MakeFolder::Ok:
        return true;
    case MakeFolder::Failed:
        return refuse(sink, result,
                      QStringLiteral("创建路径\r") + kQuote + folder + kQuote + QStringLiteral("\r失败！"),
                      RunFocus::SavePath);
    case MakeFolder::Invalid:
        break;
    }
    return refuse(sink, result,
                  QStringLiteral("创建路径\r") + kQuote + folder + kQuote +
                      QStringLiteral("\r失败，请检查路径是否合法！"),
                  RunFocus::SavePath);
}

} // namespace quorin::exporting
