#include "CancelRun.h"

#include "ExportDb.h"
#include "ExportJournal.h"
#include "ExportSql.h"
#include "JournalSql.h"
#include "Prompts.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace quorin::exporting {

int64_t releaseExported(ExportSelection& cancelSelection, msg::MessageSink& sink,
                        const std::optional<ReleasedFile>& givenFile) {
    // A selection made from an export file names that file itself.
    std::optional<ReleasedFile> file = givenFile;
    if (!file && cancelSelection.exportFile()) {
        const ExportFileRef& ref = *cancelSelection.exportFile();
        file = ReleasedFile{ref.dataFile, ref.manifestCrc, ref.journalId};
    }
    if (cancelSelection.withoutCriteria() &&
        !ask(sink, QStringLiteral("您没有选择要取消导出的条件，所有已导出的数据都将被取消，是否继续？")))
        return -1;
    ExportDataModule& dm = cancelSelection.dataModule();
    const sql::Dialect d = dm.dialect();
    const QString condition = cancelSelection.condition();
    const QString pick = cancelSelection.pinTable();
    int64_t released = 0;
    journal::ensureJournalTables(dm);
    {
        // Counted and released in one write transaction: nobody changes the
        // rows in between. Only the receipts the selection found are
        // released: a receipt another workstation exported since is in a
        // file the operator has not seen, and releasing it would let it be
        // exported a second time.
        exportdb::Transaction txn(dm, sql::beginWrite(d));
        QString error;
        if (!dm.tryExecQuery(dm.queryA, sql::cancelPinnedCount(d, pick, condition), &error)) {
            // The box waits for the operator: the transaction ends first.
            // Reading the count from the closed query then stops the release
            // with the application's error box.
            txn.rollback();
            DataModule::showQueryError(error, sink);
        }
        // The count comes first, as in every release: when its statement
        // failed, reading the field from the closed query stops the release
        // (the application's error box) before anything changes. Its value
        // is not what the box reports: that is the receipts the update
        // released, the same number unless another workstation released
        // some in between (PostgreSQL lets that commit between the two
        // statements; SQLite's write transaction keeps it out).
        (void)dm.queryA.field(QStringLiteral("myCount"));
        dm.queryA.close();
        // The release's journal entry, with exactly the RecordIds released.
        journal::NewEntry entry;
        entry.state = sql::kJournalDone;
        entry.mode = sql::kJournalRelease;
        entry.startedAt = journal::now();
        entry.finishedAt = entry.startedAt;
        entry.operatorCode = dm.operatorCode.isNull() ? QStringLiteral("") : dm.operatorCode;
        entry.workstation = journal::workstation();
        if (file) {
            entry.dataFile = file->dataFile;
            entry.manifestCrc = file->manifestCrc;
            entry.sourceJournalId = file->sourceJournalId;
        }
        const int64_t journalId = journal::insertEntry(dm, entry);
        // PostgreSQL releases and notes in one statement; SQLite notes the
        // receipts about to be released, then releases them.
        const bool oneStatement = d == sql::Dialect::Postgres;
        QSqlQuery noted = exportdb::exec(dm,
                                         oneStatement ? sql::releaseAndNotePinned(pick, condition)
                                                      : sql::journalNoteReleased(d, pick, condition),
                                         {qlonglong(journalId)});
        if (oneStatement) {
            released = noted.numRowsAffected();
        } else {
            noted.finish();
            dm.queryA.setSql(sql::cancelPinnedUpdate(d, pick, condition));
            released = dm.queryA.exec();
            dm.queryA.close();
        }
        journal::setTotalsFromReceipts(dm, journalId);
        txn.commit();
    }
    sink.show(msg::kNotice, QStringLiteral("数据导出被取消,共") + QString::number(released) + QStringLiteral("条！"),
              msg::Icon::Information, msg::Buttons::Ok);
    return released;
}

} // namespace quorin::exporting
