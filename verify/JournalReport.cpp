/*
 * Looks up the export journal entry for a checked file. JournalReader opens its DataModule lazily,
 * on the first lookup that needs it, and keeps it for later ones. lookup fills a JournalReport,
 * whose state journalField turns into one field of text.
 */
#include "JournalReport.h"

#include "DataModule.h"
#include "DbSettings.h"

#include <QFileInfo>
#include <exception>

namespace verify {

JournalReader::JournalReader(QString databaseFile, QString settingsFolder)
    : databaseFile_(std::move(databaseFile)), settingsFolder_(std::move(settingsFolder)) {}

JournalReader::~JournalReader() = default;

bool JournalReader::open() {
    // Only one attempt is made: after a failed open, every later lookup reports NoDatabase with
    // the same error.
    if (tried_)
        return dm_ != nullptr;
    tried_ = true;
    DbSettings settings = DbSettings::load(settingsFolder_);
    // A given database file overrides the settings' driver and file name; user and password still
    // come from the settings.
    if (!databaseFile_.isEmpty()) {
        settings.driver = QStringLiteral("QSQLITE");
        settings.fileName = databaseFile_;
    }
    auto dm = std::make_unique<DataModule>(settings);
    if (!dm->OpenDatabase(openError_, settings.fileName, settings.user, settings.password))
        return false;
    dm_ = std::move(dm);
    return true;
}

JournalReport JournalReader::lookup(const FileReport& file) {
    JournalReport report;
    // Returns before opening, so files without an export or a recorded CRC never touch the
    // database.
    if (!file.exportFile || file.manifestCrc.isEmpty())
        return report;
    if (!open()) {
        report.state = JournalReport::State::NoDatabase;
        report.message = openError_;
        return report;
    }
    try {
        // Only the file name, without its folder, is matched together with the manifest's CRC.
        const auto entry = quorin::exporting::findExportEntry(*dm_, QFileInfo(file.file).fileName(), file.manifestCrc);
        report.state = entry ? JournalReport::State::Found : JournalReport::State::None;
        if (entry)
            report.entry = *entry;
    } catch (const std::exception& e) {
        report.state = JournalReport::State::NoDatabase;
        report.message = QString::fromUtf8(e.what());
    }
    return report;
}

QString journalField(const JournalReport& report) {
    switch (report.state) {
    case JournalReport::State::NotLookedUp:
        return QStringLiteral("-");
    case JournalReport::State::NoDatabase:
        return QStringLiteral("no database");
    case JournalReport::State::None:
        return QStringLiteral("none");
    case JournalReport::State::Found:
        break;
    }
    const auto& e = report.entry;
    // A finished entry shows its finishing time, otherwise its start time.
    return QStringLiteral("entry ") + QString::number(e.journalId) + QStringLiteral(", ") +
           (e.finishedAt.isEmpty() ? e.startedAt : e.finishedAt) + QStringLiteral(", operator ") + e.operatorCode +
           QStringLiteral(", workstation ") + e.workstation + QStringLiteral(", ") + QString::number(e.receiptCount) +
           QStringLiteral(" receipts");
}

} // namespace verify
