#pragma once
// Writes a file users keep: the bytes go to a temporary file in the target's
// folder, which replaces the target only once it is complete and synced; the
// folder is synced after the rename (durable/DurableFile.h). A failure is
// told in words an operator can act on.
#include "durable/DurableFile.h"

#include <QByteArray>
#include <QString>

namespace atomicfile {

// Writes `bytes` to `path`; false with `error` set on failure. A failure
// before the rename leaves the target unchanged; when only the folder sync
// after it failed, the new file stands, not yet safe from a power cut (the
// caller removes it where it must not stay).
bool write(const QString& path, const QByteArray& bytes, QString* error);

// The operator's text for a failed write of `path`: the cause first where
// it is a common one ("磁盘空间不足" for a full disk or quota, ...), then
// the step and the file, then the system's text in brackets.
QString failureText(const quorin::durable::Failure& failure, const QString& path);

} // namespace atomicfile
