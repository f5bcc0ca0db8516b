#pragma once
// The selections of the export tool: the receipts to export (export tab) and
// the exported receipts to release (cancellation tab), with what the preview
// needs to show them.
//
// An export selection pins the receipts it found: their RecordIds go into a
// temporary table of the connection in the selection's own transaction. The
// export run writes exactly the pinned receipts that still qualify when it
// writes, and marks exactly the receipts it wrote; a receipt added after the
// selection is neither written nor marked.
//
// No database statement stays open between calls: "open" below means that a
// selection exists (the pinned set and its counts), not that a cursor is held.
#include "ExportDataModule.h"
#include "MessageBox.h"

#include <QString>
#include <QVariant>
#include <QVector>
#include <optional>

namespace quorin::exporting {

enum class SelectionKind { Export, Cancel };

// Row count and the earliest and latest receipt date of a set of rows.
struct ExportSummary {
    qint64 count = 0;
    QString earliest, latest; // eight digits, empty when there are no rows
};

// The export file a cancellation selection was made from (release by file):
// the journal's export entry that wrote it.
struct ExportFileRef {
    qint64 journalId = 0; // the export entry
    QString dataFile;     // the data file's name, no folder
    QString manifestCrc;  // the CRC its manifest records
};

// Outcome of a selection.
struct SelectionResult {
    qint64 rowCount = 0; // rows of the selection (the footer's count)
    double dkseSum = 0;  // sum of DKSE over them (the footer's sum)
};

class ExportSelection {
public:
    ExportSelection(ExportDataModule& dm, SelectionKind kind);
    ~ExportSelection();
    ExportSelection(const ExportSelection&) = delete;
    ExportSelection& operator=(const ExportSelection&) = delete;

    // Makes a new selection with the criteria text (BuildDateCriteria; it is
    // trimmed here), replacing any earlier one:
    //  - condition() := the remembered WHERE condition (set first, also when
    //    the selection fails or finds nothing);
    //  - counts the rows and sums DKSE in one aggregate statement;
    //  - no rows: closes the selection and shows the warning
    //    "没有可供导出的数据！" (export) / "没有可供取消导出的数据！" (cancel);
    //  - rows: the selection stays open; withoutCriteria() := the criteria
    //    were empty.
    // A statement error closes the selection and throws DbError (the
    // application's error box shows it). The warning goes to `sink`.
    SelectionResult select(const QString& criteria, msg::MessageSink& sink = msg::sink());

    // Cancellation selections: makes a new selection of the receipts the
    // export entry `file.journalId` wrote that are still marked exported
    // (and not void, as every release), replacing any earlier one, as
    // select() does (same warning when none is left). Its condition keeps
    // to that entry's receipts; it is never "without criteria".
    // exportFile() := `file` while it is open.
    SelectionResult selectExportFile(const ExportFileRef& file, msg::MessageSink& sink = msg::sink());
    // The export file of the open selection; empty for a selection by dates.
    const std::optional<ExportFileRef>& exportFile() const { return exportFile_; }

    bool isOpen() const { return open_; }
    qint64 rowCount() const { return open_ ? result_.rowCount : 0; }
    double dkseSum() const { return open_ ? result_.dkseSum : 0; }
    // ExportCondition / CancelCondition (without the word Where).
    const QString& condition() const { return condition_; }
    // ExportWithoutCriteria / CancelWithoutCriteria: the last selection that
    // found rows was made without criteria. False until then.
    bool withoutCriteria() const { return withoutCriteria_; }
    // Closes the selection (the pinned set is kept until the next Select but
    // no longer offered).
    void close();

    ExportDataModule& dataModule() { return dm_; }

    // --- preview -----------------------------------------------------------
    // Columns of a preview row, in this order: RecordId, PZMC, ZGMC, SPH, XH,
    // SZMC, SMMC, NSRSBH, NSRMC, CZRQ, DKSE, ZT.
    static const QStringList& previewColumns();
    // Up to `limit` rows with RecordId > afterRecordId in RecordId order
    // (-1 for the first page: RecordIds are positive). Empty when the
    // selection is closed. Throws DbError.
    QVector<QVariantList> fetchPreviewPage(qint64 afterRecordId, int limit);
    // Up to `limit` rows from position `offset` (0-based) on, in RecordId
    // order, for a jump in the grid. Positions count the pinned receipts, so
    // rows that stopped qualifying since the selection are skipped.
    QVector<QVariantList> fetchPreviewPageAt(qint64 offset, int limit);

    // --- for the export run ------------------------------------------------
    // FROM ... WHERE text over the pinned receipts that still qualify (export
    // selections only): "<from> Where <condition>".
    QString pinnedSource() const;
    // The count and dates the selection found, when the database cannot have
    // changed since (SQLite: no other connection committed and this one
    // changed no row). Call inside the run's read transaction, after its
    // first read. False: read them again.
    bool unchangedSummary(ExportSummary* summary);
    // The count and dates of the pinned rows as the selection found them
    // (whatever changed since).
    ExportSummary pinnedSummary() const { return open_ ? summary_ : ExportSummary{}; }
    // Receipts pinned by the selection, and the pin table's base name.
    qint64 pinnedCount() const { return open_ ? pinned_ : 0; }
    QString pinTable() const;
    // The data file's rows (datafile::WriteRequest::rowsStatement) read
    // straight from the pin table, when that gives the same rows as
    // pinnedSource(): the database is unchanged since the selection (as for
    // unchangedSummary; call it inside the run's write transaction, after its
    // first read) and each receipt gave one row. Empty otherwise.
    QString unchangedRowsStatement();

private:
    struct Stamp {
        bool valid = false;
        qint64 dataVersion = 0;
        qint64 totalChanges = 0;
    };
    Stamp stamp();
    // Pins what `statement` selects and remembers `condition`.
    SelectionResult pin(const QString& statement, const QString& condition, bool withoutCriteria,
                        msg::MessageSink& sink);
    ExportDataModule& dm_;
    SelectionKind kind_;
    QString condition_;
    bool withoutCriteria_ = false;
    bool open_ = false;
    SelectionResult result_;
    ExportSummary summary_;
    qint64 pinned_ = 0;
    bool oneRowEach_ = false;
    Stamp stamp_;
    std::optional<ExportFileRef> exportFile_;
};

} // namespace quorin::exporting
