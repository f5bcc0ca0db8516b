/*
 * Writes the receipt data file. WriteDataFile opens a durable writer on the staging or target
 * path, writes the header with the expected count, streams the rows, closes the document, checks
 * the row count and then commits the file. The rows come through the native SQLite handle, a
 * PostgreSQL COPY stream or QtSql, depending on what the data module offers. The first two readers
 * fill RowBlocks and hand full ones to a RowPipeline, whose other thread formats them into the
 * shared DocumentSink through formatBlock. The QtSql reader formats each row itself. Any exception
 * discards the file and clears the RecordIds.
 */
#include "DataFileWriter.h"

#include "AtomicFile.h"
#include "CopyRows.h"
#include "DocumentSink.h"
#include "ExportDataModule.h"
#include "ExportDb.h"
#include "ExportSql.h"
#include "ManifestAside.h"
#include "Public.h"
#include "RowPipeline.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QSqlRecord>
#include <charconv>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>

namespace quorin::exporting::datafile {

namespace {

// The gauge: its maximum first, then a position every 1/200 of the rows.
class Progress {
public:
    // The step is a 200th of the maximum but at least 1: 1000 rows report at 5, 10, …, while 150
    // rows, or a maximum of 0, report every row.
    Progress(const WriteRequest& r, int64_t maximum) : r_(r) {
        step_ = std::max<int64_t>(1, maximum / 200);
        if (r_.progressStart)
            r_.progressStart(maximum);
    }
    void row(int64_t done) {
        if (r_.progress && done % step_ == 0)
            r_.progress(done);
    }
    // Reports the final position even when it is not a multiple of the step.
    void end(int64_t done) {
        if (r_.progress)
            r_.progress(done);
    }

private:
    // A reference, so the Progress must not outlive the request it was built from.
    const WriteRequest& r_;
    int64_t step_ = 1;
};

void writeHead(DocumentSink& sink, const WriteRequest& r, int64_t count) {
    // The date and the manifest's file name go through text(), so they are escaped like values;
    // only the name is written, without its folder.
    sink.raw("<?xml version=\"1.0\" encoding=\"GBK\"?>\n<SCHEMA Name=\"QuorinLocalExporter\" Date=\"");
    const QByteArray date = pub::now().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toUtf8();
    sink.text(date.constData(), size_t(date.size()));
    sink.raw("\" CRCFile=\"");
    const QByteArray crcName = QFileInfo(r.manifestPath).fileName().toUtf8();
    sink.text(crcName.constData(), size_t(crcName.size()));
    sink.raw("\"><Records RecordCount=\"");
    sink.integer(count);
    sink.raw("\">");
}

struct StmtCloser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// Formats a block of rows (on the pipeline's thread).
void formatBlock(DocumentSink& sink, const RowBlock& block, const std::vector<std::string>& prefixes) {
    // Cells lie row by row, one per prefix, and the pointer runs on across rows, so the block must
    // hold rows × prefixes cells.
    const RowBlock::Cell* cell = block.cells.data();
    for (size_t row = 0; row < block.rows; ++row) {
        for (size_t i = 0; i < prefixes.size(); ++i, ++cell) {
            sink.raw(prefixes[i]);
            switch (cell->kind) {
            // A NULL writes the attribute's prefix with nothing after it.
            case RowBlock::Null:
                break;
            case RowBlock::Integer:
                sink.integer(cell->integer);
                break;
            case RowBlock::Real:
                sink.number(cell->real);
                break;
            case RowBlock::Text: {
                const std::string_view text = block.textOf(*cell);
                sink.text(text.data(), text.size());
                break;
            }
            }
        }
        // maybeFlush runs only after a complete record, so pieces reach the file at record
        // boundaries.
        sink.raw(kRecordEnd);
        sink.maybeFlush();
    }
}

// Rows through the native SQLite handle: this thread copies the values out
// of the statement, another formats and writes them meanwhile.
int64_t writeRowsSqlite(sqlite3* db, const QString& statement, DocumentSink& sink, IdList& ids, Progress& progress) {
    sqlite3_stmt* raw = nullptr;
    const QByteArray text = statement.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &raw, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    std::unique_ptr<sqlite3_stmt, StmtCloser> stmt(raw);
    const auto& prefixes = recordPrefixes();
    const int columns = int(prefixes.size());
    // Expects the RecordId plus one column per attribute prefix.
    if (sqlite3_column_count(raw) != columns + 1)
        throw std::runtime_error("unexpected column count");
    // The pipeline's thread writes to the sink until finish returns, so the caller writes the
    // closing tags only after that.
    RowPipeline pipeline([&sink, &prefixes](const RowBlock& block) { formatBlock(sink, block, prefixes); });
    RowBlock* block = nullptr;
    int64_t written = 0;
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        // A block is taken at the first row after a submit, so an empty block is never submitted.
        if (!block)
            block = &pipeline.acquire();
        ids.append(sqlite3_column_int64(raw, 0));
        for (int col = 1; col <= columns; ++col) {
            // The column's value object, read here only (one call per value
            // instead of two; the statement is this function's alone).
            sqlite3_value* v = sqlite3_column_value(raw, col);
            // The default branch covers SQLITE_TEXT and SQLITE_BLOB, both copied as bytes with
            // their length.
            switch (sqlite3_value_type(v)) {
            case SQLITE_NULL:
                block->addNull();
                break;
            case SQLITE_INTEGER:
                block->addInteger(sqlite3_value_int64(v));
                break;
            case SQLITE_FLOAT:
                block->addReal(sqlite3_value_double(v));
                break;
            default: {
                const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(v));
                block->addText(bytes, size_t(sqlite3_value_bytes(v)));
                break;
            }
            }
        }
        ++written;
        // A full block is handed on at kBlockRows rows; a partly filled last block is submitted
        // after the loop.
        if (++block->rows == RowPipeline::kBlockRows) {
            pipeline.submit();
            block = nullptr;
        }
        progress.row(written);
    }
    // Any step result other than SQLITE_DONE ends the write with SQLite's message.
    if (rc != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
    if (block)
        pipeline.submit();
    pipeline.finish();
    return written;
}

// A NULL writes nothing after the prefix, as formatBlock does; Bool becomes 0 or 1 through
// toLongLong.
void appendVariant(DocumentSink& sink, const QVariant& v) {
    if (v.isNull())
        return;
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        sink.integer(v.toLongLong());
        return;
    // Unsigned 64-bit values go through to_chars because integer() takes a signed value; 24 bytes
    // hold the 20 digits of the largest value.
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v.toULongLong());
        sink.raw(buf, size_t(r.ptr - buf));
        return;
    }
    case QMetaType::Double:
    case QMetaType::Float:
        sink.number(v.toDouble());
        return;
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        sink.text(b.constData(), size_t(b.size()));
        return;
    }
    default: {
        const QByteArray b = v.toString().toUtf8();
        sink.text(b.constData(), size_t(b.size()));
        return;
    }
    }
}

// Rows from a PostgreSQL server as one COPY stream: this thread parses the
// stream, another formats and writes the rows meanwhile.
int64_t writeRowsCopy(PGconn* conn, const QString& statement, DocumentSink& sink, IdList& ids, Progress& progress) {
    // Same pipeline arrangement as the SQLite path, but copyRows drives the loop; both lambdas
    // share `block` by reference.
    const auto& prefixes = recordPrefixes();
    RowPipeline pipeline([&sink, &prefixes](const RowBlock& block) { formatBlock(sink, block, prefixes); });
    RowBlock* block = nullptr;
    int64_t written = 0;
    CopySink rows;
    rows.block = [&]() -> RowBlock& {
        if (!block)
            block = &pipeline.acquire();
        return *block;
    };
    rows.rowDone = [&](int64_t recordId) {
        ids.append(recordId);
        ++written;
        if (++block->rows == RowPipeline::kBlockRows) {
            pipeline.submit();
            block = nullptr;
        }
        progress.row(written);
    };
    // copyRows' own count is not used; `written`, counted in rowDone, has the same value.
    copyRows(conn, statement, prefixes.size(), rows);
    if (block)
        pipeline.submit();
    pipeline.finish();
    return written;
}

// Rows through QtSql (the PostgreSQL path before COPY, kept for comparison, or when no native handle is at hand).
int64_t writeRowsQt(DataModule& dm, const QString& statement, DocumentSink& sink, IdList& ids, Progress& progress) {
    // No pipeline here: each row is formatted on this thread straight into the sink.
    QSqlQuery q = exportdb::exec(dm, statement);
    const auto& prefixes = recordPrefixes();
    if (q.record().count() != int(prefixes.size()) + 1)
        throw std::runtime_error("unexpected column count");
    int64_t written = 0;
    while (q.next()) {
        ids.append(q.value(0).toLongLong());
        for (int i = 0; i < int(prefixes.size()); ++i) {
            sink.raw(prefixes[size_t(i)]);
            appendVariant(sink, q.value(i + 1));
        }
        sink.raw(kRecordEnd);
        ++written;
        sink.maybeFlush();
        progress.row(written);
    }
    return written;
}

} // namespace

WriteResult WriteDataFile(ExportDataModule& dm, const WriteRequest& request, int64_t expectedCount) {
    WriteResult result;
    // A staged write goes to stagingPath and leaves any manifest at manifestPath alone.
    const bool staged = !request.stagingPath.isEmpty();
    const QString target = staged ? request.stagingPath : request.dataPath;
    quorin::durable::Writer file(QFile::encodeName(target).toStdString());
    if (!file.open()) {
        result.error = atomicfile::failureText(file.failure(), target);
        return result;
    }
    try {
        Progress progress(request, expectedCount);
        DocumentSink sink(file, request.dataPath);
        writeHead(sink, request, expectedCount);
        const QString statement =
            request.rowsStatement.isEmpty() ? sql::dataFileRows(dm.dialect(), request.source) : request.rowsStatement;
        // forceQtSql drops both native handles. Since sqliteHandle is null except for SQLite and
        // pgHandle is null except for PostgreSQL, at most one is set, and QtSql is used when
        // neither is.
        sqlite3* handle = request.forceQtSql ? nullptr : exportdb::sqliteHandle(dm);
        PGconn* server = request.forceQtSql ? nullptr : exportdb::pgHandle(dm);
        const int64_t written = handle   ? writeRowsSqlite(handle, statement, sink, result.ids, progress)
                                : server ? writeRowsCopy(server, statement, sink, result.ids, progress)
                                         : writeRowsQt(dm, statement, sink, result.ids, progress);
        // The closing tags are flushed before the count check, so the CRC covers the whole
        // document.
        sink.raw("</Records></SCHEMA>\n");
        sink.flush();
        // The header already promised expectedCount: with 100 expected and 99 read, this throws
        // and the file is discarded.
        if (written != expectedCount)
            throw std::runtime_error(
                QStringLiteral("记录数不一致：应为 %1，实为 %2").arg(expectedCount).arg(written).toStdString());
        progress.end(written);
        if (staged) {
            if (!file.commit()) {
                result.error = atomicfile::failureText(file.failure(), target);
                // When commit failed after its rename, the renamed file is removed so that no
                // incomplete result stays under that name.
                if (file.renamed())
                    QFile::remove(target);
                result.ids.clear();
                return result;
            }
            result.ok = true;
            result.written = written;
            result.crc = sink.crc();
            return result;
        }
        // The old manifest is set aside before the commit replaces the data file. It is restored
        // when the commit fails before its rename and dropped otherwise.
        ManifestAside oldManifest(request.manifestPath);
        if (!file.commit()) {
            result.error = atomicfile::failureText(file.failure(), request.dataPath);
            if (file.renamed()) {
                // Synced and renamed, but the folder could not be synced: the
                // file might not survive a power cut, so it does not stay, and
                // the old manifest has no file left to describe.
                QFile::remove(request.dataPath);
                oldManifest.drop();
            } else {
                QString stranded;
                // When the manifest cannot be put back, its stranded location is added to the
                // error after a "\r".
                if (!oldManifest.restore(&stranded))
                    result.error += QStringLiteral("\r") + stranded;
            }
            result.ids.clear();
            return result;
        }
        // On success the old manifest is dropped; the caller writes the new one.
        oldManifest.drop();
        result.ok = true;
        result.written = written;
        result.crc = sink.crc();
    } catch (const std::exception& e) {
        // The temporary file is discarded and the result carries no RecordIds, so nothing is
        // marked exported.
        file.discard();
        result.error = QString::fromUtf8(e.what());
        result.ids.clear();
    }
    return result;
}

} // namespace quorin::exporting::datafile
