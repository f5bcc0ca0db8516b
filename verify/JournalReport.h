#pragma once
// The export journal's entry that wrote a checked export file: looked up in
// the tools' database by the file's name and the CRC its manifest records.
#include "FileCheck.h"
#include "JournalLookup.h"

#include <QString>
#include <memory>

class DataModule;

namespace verify {

struct JournalReport {
    enum class State {
        NotLookedUp, // no export file, or its manifest gave no CRC
        NoDatabase,  // the database could not be opened (message says why)
        None,        // no finished export entry wrote the file
        Found
    };
    State state = State::NotLookedUp;
    QString message;
    quorin::exporting::ExportJournalEntry entry;
};

// Opens the database once, at the first look-up, and keeps it: the SQLite
// file `databaseFile` when one is given, else the database of the tools'
// settings (DbSettings::load of `settingsFolder`, as the tools load it from
// their program folder; the SQLite file invoices_B.mdb of the current
// directory by default). Only reads: nothing is created or changed.
class JournalReader {
public:
    JournalReader(QString databaseFile, QString settingsFolder);
    ~JournalReader();
    JournalReader(const JournalReader&) = delete;
    JournalReader& operator=(const JournalReader&) = delete;

    JournalReport lookup(const FileReport& file);

private:
    bool open();
    QString databaseFile_, settingsFolder_;
    std::unique_ptr<DataModule> dm_;
    bool tried_ = false;
    QString openError_;
};

// One field of the command's line: "-", "no database", "none", or
// "entry <id>, <when>, operator <code>, workstation <name>, <n> receipts".
QString journalField(const JournalReport& report);

} // namespace verify
