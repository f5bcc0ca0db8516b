/*
 * Fills the shared application context at start-up: the program folder with a trailing slash, a
 * cleared database setting and the version text, plus the caption.
 */
#include "AppContext.h"
#include "Public.h"

#include <QFileInfo>

void TAppBase::initialise(const QString& programFile, const QString& build) {
    AppPath = pub::AppendIfMissing(QFileInfo(programFile).absolutePath(), QLatin1Char('/'));
    DB = TDB{};
    Version.Major = QStringLiteral("1");
    Version.Minor = QStringLiteral("0");
    Version.Release = QStringLiteral("0");
    Version.Build = build;
    Version.Full = Version.Major + u'.' + Version.Minor + u'.' + Version.Release + u'.' + Version.Build;
}

void TAppBase::buildCaption() { Caption = ProductName + kCaptionDash + ToolName; }
