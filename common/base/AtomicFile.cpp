/*
 * Wraps the durable file replace for Qt paths and byte arrays, and turns a failed replace into
 * text an operator can act on. write encodes the path with the file system's encoding and passes
 * the bytes to replaceFile. Only when the replace fails and an error pointer is given does it
 * build the text. That text comes from the failure's error number and the step it stopped at.
 */
#include "AtomicFile.h"

#include <QFile>
#include <cerrno>

namespace atomicfile {

namespace {

using quorin::durable::Step;

// Maps the common error numbers to a short cause. Any other number gives an empty text, so
// failureText then starts with the step.
QString cause(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("磁盘空间不足");
    case EACCES:
    case EPERM:
        return QStringLiteral("没有写入权限");
    case EROFS:
        return QStringLiteral("磁盘是只读的");
    case ENOENT:
        return QStringLiteral("文件夹不存在");
    case EIO:
        return QStringLiteral("磁盘读写出错");
    default:
        return QString();
    }
}

QString stepText(Step step, const QString& path) {
    const QString file = QStringLiteral("文件“") + path + QStringLiteral("”");
    switch (step) {
    case Step::Create:
        return file + QStringLiteral("的临时文件无法创建");
    case Step::Write:
        return file + QStringLiteral("写入失败");
    case Step::Sync:
        return file + QStringLiteral("无法写入磁盘");
    case Step::Close:
        return file + QStringLiteral("关闭失败");
    case Step::Rename:
        return file + QStringLiteral("无法替换为新写的文件");
    case Step::SyncFolder:
        return file + QStringLiteral("所在的文件夹无法写入磁盘");
    }
    // Reached only when step holds a value that none of the cases names; the generic write-failure
    // text then stands.
    return file + QStringLiteral("写入失败");
}

} // namespace

QString failureText(const quorin::durable::Failure& failure, const QString& path) {
    const QString head = cause(failure.error);
    // ENOSPC at Step::Write on "a.xml" gives the cause, "，", "文件“a.xml”写入失败", then the system's
    // own text in full-width brackets.
    return (head.isEmpty() ? QString() : head + QStringLiteral("，")) + stepText(failure.step, path) +
           QStringLiteral("（") + QString::fromLocal8Bit(quorin::durable::systemText(failure.error)) +
           QStringLiteral("）");
}

bool write(const QString& path, const QByteArray& bytes, QString* error) {
    quorin::durable::Failure failure;
    const bool ok = quorin::durable::replaceFile(QFile::encodeName(path).toStdString(),
                                                 std::string_view(bytes.constData(), size_t(bytes.size())), &failure);
    if (!ok && error)
        *error = failureText(failure, path);
    return ok;
}

} // namespace atomicfile
