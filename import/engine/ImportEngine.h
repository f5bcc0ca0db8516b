#pragma once
// The import run: takes a server data file, checks it against its checksum
// manifest and writes its records into the local tables as the mapping
// (TImportStyle) prescribes.
//
// A run takes everything it needs in ImportParams and reports how it ended
// in ImportOutcome; it shows its boxes through the message sink it is given
// and drives the page's gauges, its Import button and event processing
// through ImportProgress, so it runs without a screen in tests and tools.
#include "ImportStyle.h"
#include "ImportValues.h"
#include "MessageBox.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <optional>

class DataModule;

namespace quorin::import {

// What the import page gives the engine.
class ImportProgress {
public:
    virtual ~ImportProgress() = default;
    // btnImportAtion: disabled when a run starts, enabled in its final step.
    virtual void setImportEnabled(bool enabled) = 0;
    // GaugeImportProgress (whole file) and GaugeImportCurProgress (current
    // table): minimum 0, the given maximum and position. Positions are
    // pushed a few times per second and at every table boundary, skip, stop
    // and end, so the last values are exact.
    virtual void setFileGauge(std::int64_t maximum, std::int64_t position) = 0;
    virtual void setTableGauge(std::int64_t maximum, std::int64_t position) = 0;
    // Let the window process pending messages. Called a few times per
    // second at most, never with a database transaction open but while the
    // records of an entry without key fields replace its table as a whole
    // (one transaction for the table).
    virtual void processEvents() = 0;
};

// An ImportProgress that does nothing (and remembers the last gauges).
class NullImportProgress : public ImportProgress {
public:
    void setImportEnabled(bool enabled) override { importEnabled = enabled; }
    void setFileGauge(std::int64_t maximum, std::int64_t position) override { fileMax = maximum, filePos = position; }
    void setTableGauge(std::int64_t maximum, std::int64_t position) override {
        tableMax = maximum, tablePos = position;
    }
    void processEvents() override {}
    bool importEnabled = true;
    std::int64_t fileMax = 0, filePos = 0, tableMax = 0, tablePos = 0;
};

// What one run takes.
struct ImportParams {
    QString dataFile;                    // the chosen data file (App.DataXMLFile.FullName)
    const TImportStyle* style = nullptr; // the mapping (App.ImportStyle); required
    bool afterDelete = false;            // the existing-data policy (ImportAfterDelete)
    bool forceQtSql = false;             // the QtSql statements even on SQLite (the PostgreSQL path)
    // PostgreSQL: every record through its own statements, never through
    // staged batches (which give the same rows, quicker).
    bool perRecord = false;
};

// How a run ended. Its boxes have been shown already.
struct ImportOutcome {
    enum Kind {
        Completed, // closing message "数据导入完毕，共N条！" shown
        Stopped,   // a check failed or the operator said No; no closing message
        Failed     // "数据导入遇到错误：..." shown; rows before the failing record stay,
                   // but a table that an entry without key fields was replacing
                   // keeps its old rows
    };
    // What the window gives the focus to once the run is over.
    enum class Focus {
        ImportButton // btnImportAtion, which lost it when the run disabled it
    };
    Kind kind = Stopped;
    std::int64_t written = 0; // records inserted or replaced (committed)
    // Records taken up through staged batches that were applied
    // (PostgreSQL); the rest went through their own statements.
    std::int64_t staged = 0;
    // The checksum manifest's path as the run composed it (App.CRCFileName);
    // none when the run stopped before it got there.
    std::optional<QString> crcFileName;
    // The text of the box that stopped or failed the run; empty when it
    // completed or the operator answered No.
    QString failureText;
    Focus focus = Focus::ImportButton;
};

// One run on `dm`'s connection. Never throws for what a data file, the
// mapping or the database can do; the final step (Import button enabled,
// gauges pushed) runs on every way out.
ImportOutcome runImport(DataModule& dm, const ImportParams& params, ImportProgress& progress, msg::MessageSink& sink);

// ---- the run's helpers, by the names the run's description gives them ----

// First entry whose ServerTables element equals `serverTable` after
// upper-casing a-z; -1 when there is none.
int FindMapping(const TImportStyle& style, const QString& serverTable);

// The bound value of a key as QtSql binds it (keyValue): "0" text (trimmed),
// "1" number, "2" Boolean. Throws ImportConversionError for a value the code
// refuses and for any other code.
QVariant KeyLiteral(const QString& code, const QString& value);

// The key condition: text with one "?" per key and the values to bind.
struct KeyCondition {
    QString text; // " <name>=?" per key joined with " And ", empty for no keys
    QVariantList values;
};
// Key names (already in the catalogue's spelling), codes and values.
KeyCondition BuildKeyCondition(const QStringList& names, const QStringList& codes, const QStringList& values);

// "name:value\r" per key of the entry; value from `recordAttributes`
// (name -> value; empty when missing).
QString RecordKeyText(const TImportStyle& style, int entry, const QList<QPair<QString, QString>>& recordAttributes);

// Sum over the root's children of their numbers of child nodes (blank text
// does not count). Throws ImportConversionError when the file is not
// well-formed.
std::int64_t TotalRecordCount(const QString& dataFile);

} // namespace quorin::import
