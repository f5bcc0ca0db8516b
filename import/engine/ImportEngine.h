#pragma once
// The import run: takes the chosen server data file, checks it against its
// checksum manifest and writes its records into the local tables as the
// mapping (TImportStyle) prescribes.
//
// The engine shows its boxes through the message facade (msg::show/ask) and
// drives the two gauges, the Import button and event processing through
// ImportProgress, so it runs without a screen in tests.
#include "App.h"
#include "ImportDataModule.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>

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
    void setTableGauge(std::int64_t maximum, std::int64_t position) override { tableMax = maximum, tablePos = position; }
    void processEvents() override {}
    bool importEnabled = true;
    std::int64_t fileMax = 0, filePos = 0, tableMax = 0, tablePos = 0;
};

// How a run ended (the boxes have been shown already).
struct ImportOutcome {
    enum Kind {
        Completed, // closing message "数据导入完毕，共N条！" shown
        Stopped,   // a check failed or the operator said No; no closing message
        Failed     // "数据导入遇到错误：..." shown; rows before the failing record stay,
                   // but a table that an entry without key fields was replacing
                   // keeps its old rows
    };
    Kind kind = Stopped;
    std::int64_t written = 0; // records inserted or replaced (committed)
};

// A key value bound into the key condition, or a conversion error.
class ImportConversionError : public std::runtime_error {
public:
    explicit ImportConversionError(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

// The key condition: text with one "?" per key and the values to bind.
struct KeyCondition {
    QString text; // " <name>=?" per key joined with " And ", empty for no keys
    QVariantList values;
};

class ImportEngine {
public:
    // `style` defaults to App.ImportStyle, the data file to App.DataXMLFile.
    ImportEngine(ImportDataModule& dm, ImportProgress& progress);

    // One run (the Import button). Sets App.CRCFileName.
    ImportOutcome ImportData(bool ImportAfterDelete);

    // Overrides for tests and tools.
    void setStyle(const TImportStyle* style) { style_ = style; }
    void setDataFile(const QString& path) { dataFile_ = path, dataFileSet_ = true; }
    // Use the QtSql statements even on SQLite (the PostgreSQL path).
    void setForceQtSql(bool on) { forceQtSql_ = on; }

    // ---- the run's helpers, public for the page and for tests ----

    // First entry whose ServerTables element equals `serverTable` after
    // upper-casing a-z; -1 when there is none.
    static int FindMapping(const TImportStyle& style, const QString& serverTable);
    // The bound value of a key: "0" text (without the blanks and control
    // characters at its ends, as the column value is written), "1" number
    // (blanks around it are allowed), "2" Boolean ("True"/"False" in any case, or a number: 0 is
    // false). Throws ImportConversionError for a value the code refuses and
    // for any other code.
    static QVariant KeyLiteral(const QString& code, const QString& value);
    // Key names (already in the catalogue's spelling), codes and values.
    static KeyCondition BuildKeyCondition(const QStringList& names, const QStringList& codes,
                                          const QStringList& values);
    // "name:value\r" per key of the entry; value from `recordAttributes`
    // (name -> value; empty when missing).
    static QString RecordKeyText(const TImportStyle& style, int entry,
                                 const QList<QPair<QString, QString>>& recordAttributes);
    // Sum over the root's children of their numbers of child nodes (blank
    // text does not count). Throws ImportConversionError when the file is
    // not well-formed.
    static std::int64_t TotalRecordCount(const QString& dataFile);

private:
    ImportDataModule& dm_;
    ImportProgress& progress_;
    const TImportStyle* style_ = nullptr;
    QString dataFile_;
    bool dataFileSet_ = false;
    bool forceQtSql_ = false;
};
