#pragma once
// Writes a file users keep: the bytes go to a temporary file in the target's
// folder, which replaces the target only once it is complete.
#include <QSaveFile>
#include <QString>

namespace atomicfile {

// Writes `bytes` to `path` atomically; false with `error` set on failure
// (the target is then unchanged).
bool write(const QString& path, const QByteArray& bytes, QString* error);

} // namespace atomicfile
