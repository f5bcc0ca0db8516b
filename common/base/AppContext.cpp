#include "AppContext.h"
#include "Public.h"

#include <QFileInfo>

void TAppBase::initialise(const QString& programFile, const QString& build) {
    AppPath = pub::AppendIfMissing(QFileInfo(programFile).absolutePath(), QChar('/'));
    DB = TDB{};
    Version.Major = QStringLiteral("1");
    Version.Minor = QStringLiteral("0");
    Version.Release = QStringLiteral("0");
    Version.Build = build;
    Version.Full = Version.Major + '.' + Version.Minor + '.' + Version.Release + '.' + Version.Build;
}

void TAppBase::buildCaption() { Caption = ProductName + kCaptionDash + ToolName; }
