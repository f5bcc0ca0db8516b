/*
 * Moves an existing manifest to a unique temporary name beside it with std::rename, and later
 * either renames it back (restore, which the destructor also runs) or deletes it (drop). An empty
 * aside_ means nothing is held, so after the first of these calls every later one, and the
 * destructor, does nothing.
 */
#include "ManifestAside.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace quorin::exporting::datafile {

ManifestAside::ManifestAside(const QString& manifestPath) : path_(manifestPath) {
    const QFileInfo old(path_);
    if (!old.isFile() && !old.isSymLink())
        return;
    // QTemporaryFile only reserves a unique name in the same folder; it is kept and closed so that
    // the rename can take that name.
    QTemporaryFile slot(path_ + QStringLiteral(".XXXXXX"));
    slot.setAutoRemove(false);
    if (!slot.open())
        throw std::runtime_error(cannotMove(slot.errorString()));
    aside_ = slot.fileName();
    slot.close();
    if (std::rename(QFile::encodeName(path_).constData(), QFile::encodeName(aside_).constData()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        // On failure the reserved empty file is removed and aside_ cleared, so the destructor does
        // not try to move anything back.
        QFile::remove(aside_);
        aside_.clear();
        throw std::runtime_error(cannotMove(why));
    }
}

ManifestAside::~ManifestAside() { restore(); }

bool ManifestAside::restore(QString* why) {
    if (aside_.isEmpty())
        return true;
    const bool ok = std::rename(QFile::encodeName(aside_).constData(), QFile::encodeName(path_).constData()) == 0;
    if (!ok && why)
        *why = QStringLiteral("原有的校验文件留在 %1：%2").arg(aside_, QString::fromLocal8Bit(std::strerror(errno)));
    aside_.clear();
    return ok;
}

void ManifestAside::drop() {
    if (!aside_.isEmpty())
        QFile::remove(aside_);
    aside_.clear();
}

std::string ManifestAside::cannotMove(const QString& why) const {
    return QStringLiteral("无法移开原有的校验文件 %1：%2").arg(path_, why).toStdString();
}

} // namespace quorin::exporting::datafile
