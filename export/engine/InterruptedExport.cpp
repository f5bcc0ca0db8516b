/*
 * For each pending journal entry of this workstation, examine classifies what stands under the
 * entry's two final names. findInterruptedExports clears entries whose files are missing or belong
 * to another run. settleInterruptedExports then deletes corrupt pairs, asks about verified ones,
 * and either marks their receipts through markInterruptedExport or discards them. The reading
 * helpers turn exceptions into empty CRC text, so a file that cannot be read is judged by the
 * other checks rather than aborting the scan. Each database change runs in its own short write
 * transaction, and no question is shown while one is open.
 */
#include "InterruptedExport.h"

#include "Crc32.h"
#include "CrcManifest.h"
#include "ExportDb.h"
#include "ExportFileName.h"
#include "ExportSql.h"
#include "Prompts.h"

#include <QFile>
#include <QFileInfo>
#include <exception>

namespace quorin::exporting {

namespace {

// CRC texts are compared without regard to case, so "A1B2" and "a1b2" count as the same CRC.
bool sameCrc(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The CRC text a manifest gives, empty when it cannot be read.
QString manifestCrc(const journal::PendingEntry& e) {
    try {
        QString crcText, message;
        // Any outcome but Ok, and any exception, give empty text, so a manifest that cannot be
        // read never matches the entry's CRC here.
        if (manifest::ReadCRCFile(e.manifestPath(), e.dataPath(), &crcText, &message) == manifest::ReadResult::Ok)
            return crcText;
    } catch (const std::exception&) {
    }
    return QString();
}

// The data file's own CRC text, empty when it cannot be read.
QString dataCrc(const journal::PendingEntry& e) {
    try {
        // The data file's own checksum is turned into text so it can be compared with the CRC the
        // entry recorded for its manifest.
        return crc::crcText(crc::CalcFileCRC(e.dataPath()));
    } catch (const std::exception&) {
        return QString();
    }
}

void removeStaged(const journal::PendingEntry& e) {
    // Both staging names come from the final names through stagingPathFor; removing a name that
    // does not exist only returns false.
    QFile::remove(stagingPathFor(e.dataPath()));
    QFile::remove(stagingPathFor(e.manifestPath()));
}

// What the entry's two names hold.
InterruptedFiles examine(const journal::PendingEntry& e) {
    const bool data = QFileInfo(e.dataPath()).isFile();
    const bool crcFile = QFileInfo(e.manifestPath()).isFile();
    if (data && crcFile) {
        bool ok = false;
        try {
            // Only an Ok verification counts; an exception leaves ok false, so the pair is then
            // judged by its CRCs alone.
            ok = manifest::verifyDataFile(e.dataPath(), e.manifestFile).result == manifest::VerifyResult::Ok;
        } catch (const std::exception&) {
        }
        const QString written = manifestCrc(e);
        // A pair that verifies belongs to this run only when its manifest records the entry's CRC;
        // a valid pair carrying another CRC is another run's and is left alone.
        if (ok)
            return sameCrc(written, e.manifestCrc) ? InterruptedFiles::Verified : InterruptedFiles::Foreign;
        // Either file being the run's makes the pair the run's.
        return sameCrc(written, e.manifestCrc) || sameCrc(dataCrc(e), e.manifestCrc) ? InterruptedFiles::Corrupt
                                                                                     : InterruptedFiles::Foreign;
    }
    // One file of the pair (or none): the run's lone file goes with the entry.
    if (data && sameCrc(dataCrc(e), e.manifestCrc))
        QFile::remove(e.dataPath());
    if (crcFile && sameCrc(manifestCrc(e), e.manifestCrc))
        QFile::remove(e.manifestPath());
    return InterruptedFiles::Missing;
}

void clearEntry(DataModule& dm, int64_t journalId) {
    // The entry is removed in its own committed transaction, so an entry cleared here stays
    // cleared even if a later entry's handling throws.
    exportdb::Transaction txn(dm, sql::beginWrite(dm.dialect()));
    journal::remove(dm, journalId);
    txn.commit();
}

} // namespace

QList<InterruptedExport> findInterruptedExports(DataModule& dm) {
    QList<InterruptedExport> found;
    // Without the journal's tables there is nothing to settle; the scan returns an empty list at
    // once.
    if (!journal::journalTablesExist(dm))
        return found;
    const QString here = journal::workstation();
    for (const journal::PendingEntry& e : journal::pendingEntries(dm)) {
        // Another workstation's run may be giving its files their names
        // right now: its own next start settles it.
        if (e.workstation != here)
            continue;
        InterruptedExport x;
        x.entry = e;
        x.files = examine(e);
        // Missing and Foreign entries are cleared without asking; their staged copies are removed
        // before the entry goes.
        if (x.files == InterruptedFiles::Missing || x.files == InterruptedFiles::Foreign) {
            removeStaged(e);
            clearEntry(dm, e.journalId);
        } else if (x.files == InterruptedFiles::Verified) {
            // The receipt counts are read only for Verified entries; settleInterruptedExports uses
            // them to choose between asking and discarding.
            x.receipts = journal::receiptState(dm, e.journalId);
        }
        // Every examined entry of this workstation is returned, including those already cleared
        // above.
        found << x;
    }
    return found;
}

bool markInterruptedExport(DataModule& dm, const journal::PendingEntry& entry) {
    exportdb::Transaction txn(dm, sql::beginWrite(dm.dialect()));
    const journal::ReceiptState state = journal::receiptState(dm, entry.journalId);
    // All or nothing: with no receipts, or with any receipt already marked by another file, it
    // returns before writing and before the commit.
    if (state.total == 0 || state.unmarked != state.total)
        return false;
    // The number marked must equal the total read inside the same transaction; any shortfall
    // returns before the commit.
    if (journal::markReceipts(dm, entry.journalId) != state.total)
        return false;
    journal::finish(dm, entry.journalId);
    txn.commit();
    // Staged copies are removed only after the commit, once the receipts and the entry are
    // settled.
    removeStaged(entry);
    return true;
}

void discardInterruptedExport(DataModule& dm, const journal::PendingEntry& entry) {
    // The files go before the entry is cleared, so if the database step throws, the entry is still
    // found at the next start.
    QFile::remove(entry.dataPath());
    QFile::remove(entry.manifestPath());
    removeStaged(entry);
    clearEntry(dm, entry.journalId);
}

QList<InterruptedExport> settleInterruptedExports(DataModule& dm, msg::MessageSink& sink) {
    const QList<InterruptedExport> found = findInterruptedExports(dm);
    for (const InterruptedExport& x : found) {
        const journal::PendingEntry& e = x.entry;
        // The folder named in the messages is the one that holds the data file.
        const QString folder = QFileInfo(e.dataPath()).path();
        // A corrupt pair is deleted without a question, and the operator is only told which file
        // it was.
        if (x.files == InterruptedFiles::Corrupt) {
            discardInterruptedExport(dm, e);
            sink.show(msg::kNotice,
                      QStringLiteral("上次导出被中断：文件夹“%1”中的数据文件“%2”与它的校验文件不符，这两个文件已删除。")
                          .arg(folder, e.dataFile),
                      msg::Icon::Information, msg::Buttons::Ok);
            continue;
        }
        // Missing and Foreign entries were already settled inside findInterruptedExports.
        if (x.files != InterruptedFiles::Verified)
            continue;
        const QString partly =
            QStringLiteral("上次导出被中断：文件夹“%1”中的数据文件“%2”里有票证已由其他文件导出，不能再标记为已导出；"
                           "这个数据文件和它的校验文件已删除。")
                .arg(folder, e.dataFile);
        // When no receipt is left, or some were exported by another file meanwhile, the files
        // cannot be kept, so they are deleted and the operator told.
        if (x.receipts.total == 0 || x.receipts.unmarked != x.receipts.total) {
            discardInterruptedExport(dm, e);
            sink.show(msg::kNotice, partly, msg::Icon::Information, msg::Buttons::Ok);
            continue;
        }
        const bool mark =
            ask(sink, QStringLiteral(
                          "上次导出被中断：文件夹“%1”中的数据文件“%2”（%3 张票证）已生成，但票证尚未标记为已导出。\r"
                          "是否将这些票证标记为已导出（保留文件）？选择“否”将删除这个数据文件和它的校验文件。")
                          .arg(folder, e.dataFile, QString::number(e.receiptCount)));
        // Answering No deletes both files and clears the entry, with no further notice.
        if (!mark) {
            discardInterruptedExport(dm, e);
            continue;
        }
        // The counts are checked again inside the marking transaction, because the question was
        // shown while no transaction was open.
        if (!markInterruptedExport(dm, e)) {
            // Some went to another file while the operator read the question.
            discardInterruptedExport(dm, e);
            sink.show(msg::kNotice, partly, msg::Icon::Information, msg::Buttons::Ok);
        }
    }
    // The list describes what was found before settling; its files values do not report what was
    // done to each entry.
    return found;
}

} // namespace quorin::exporting
