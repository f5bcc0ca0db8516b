#include "DataFileWriter.h"

#include "AtomicFile.h"
#include "ExportDataModule.h"
#include "ExportDb.h"
#include "ExportSql.h"
#include "GbkXml.h"
#include "Public.h"
#include "RowPipeline.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryFile>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <memory>
#include <sqlite3.h>
#include <zlib.h>

namespace datafile {

const QStringList& RecordAttributes() {
    static const QStringList names{
        QStringLiteral("CZRQ"),   QStringLiteral("QYNM"),   QStringLiteral("SBH"),      QStringLiteral("XH"),
        QStringLiteral("SXBM"),   QStringLiteral("ZSPMBM"), QStringLiteral("SKSRLXBM"), QStringLiteral("SSQSRQ"),
        QStringLiteral("SSZZRQ"), QStringLiteral("KSSL"),   QStringLiteral("JSJE"),     QStringLiteral("SL"),
        QStringLiteral("YNSE"),   QStringLiteral("WXSPJMS"), QStringLiteral("SPJMS"),   QStringLiteral("DJS"),
        QStringLiteral("YJS"),    QStringLiteral("DKSE"),   QStringLiteral("SPH"),      QStringLiteral("PZBM"),
        QStringLiteral("ZGBM"),   QStringLiteral("YSJCBM"), QStringLiteral("DEQY"),     QStringLiteral("KPRQ")};
    return names;
}

namespace {

// Room a number needs at most: to_chars of an int64, or the general form
// of a double with 15 digits ("-1.23456789012346e-308").
constexpr size_t kNumberRoom = 32;

char* writeInteger(char* p, int64_t v) { return std::to_chars(p, p + kNumberRoom, v).ptr; }

// "%.15g" of `v`. Most receipt amounts are whole or have a few decimals:
// when v is the double nearest to m / 10^k for an integer m below 10^15,
// the 15-digit rounding of v is that decimal itself, and %g writes it in
// fixed notation without trailing zeros: it is written straight from m.
// Anything else goes through to_chars' general form.
char* writeNumber(char* p, double v) {
    if (v == 0) {
        if (std::signbit(v))
            *p++ = '-';
        *p++ = '0';
        return p;
    }
    static constexpr struct {
        double scale;
        uint64_t unit;
        int decimals;
    } kScales[] = {{1, 1, 0}, {100, 100, 2}, {10000, 10000, 4}};
    for (const auto& s : kScales) {
        const double scaled = v * s.scale;
        if (!(std::fabs(scaled) < 1e15))
            break;
        const double rounded = std::nearbyint(scaled);
        if (rounded / s.scale != v)
            continue;
        const auto m = static_cast<int64_t>(rounded);
        const uint64_t magnitude = m < 0 ? uint64_t(-m) : uint64_t(m);
        if (m < 0)
            *p++ = '-';
        p = std::to_chars(p, p + kNumberRoom, magnitude / s.unit).ptr;
        uint64_t fraction = magnitude % s.unit;
        if (fraction == 0)
            return p;
        int digits = s.decimals;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        *p++ = '.';
        for (int i = digits - 1; i >= 0; --i) {
            p[i] = char('0' + fraction % 10);
            fraction /= 10;
        }
        return p + digits;
    }
    return std::to_chars(p, p + kNumberRoom, v, std::chars_format::general, 15).ptr;
}

} // namespace

std::string FormatNumber(double value) {
    char buf[kNumberRoom];
    return std::string(buf, writeNumber(buf, value));
}

// --- IdList ------------------------------------------------------------------

void IdList::append(int64_t id) {
    if (count_ && id <= last_)
        ascending_ = false;
    const uint64_t delta = uint64_t(id) - uint64_t(last_);
    // zig-zag, so small steps either way stay short
    uint64_t z = (delta << 1) ^ uint64_t(int64_t(delta) >> 63);
    while (z >= 0x80) {
        bytes_.push_back(uint8_t(z | 0x80));
        z >>= 7;
    }
    bytes_.push_back(uint8_t(z));
    last_ = id;
    ++count_;
}

void IdList::forEach(const std::function<void(int64_t)>& f) const {
    int64_t value = 0;
    size_t i = 0;
    while (i < bytes_.size()) {
        uint64_t z = 0;
        int shift = 0;
        uint8_t b;
        do {
            b = bytes_[i++];
            z |= uint64_t(b & 0x7F) << shift;
            shift += 7;
        } while (b & 0x80);
        const uint64_t delta = (z >> 1) ^ (~(z & 1) + 1);
        value = int64_t(uint64_t(value) + delta);
        f(value);
    }
}

void IdList::clear() {
    bytes_.clear();
    bytes_.shrink_to_fit();
    last_ = 0;
    count_ = 0;
    ascending_ = true;
}

// --- writer ----------------------------------------------------------------

namespace {

constexpr size_t kChunk = 256 * 1024;

// Collects the document's bytes (GBK) and writes them in large pieces.
// Markup and numbers are ASCII, the same in GBK; text values go through the
// encoder only when they hold other characters.
class Sink {
public:
    Sink(quorin::durable::Writer& file, const QString& path)
        : file_(file), path_(path), buffer_(kChunk + 64 * 1024) {}
    void raw(const char* bytes, size_t length) {
        std::memcpy(room(length), bytes, length);
        size_ += length;
    }
    void raw(std::string_view bytes) { raw(bytes.data(), bytes.size()); }
    void integer(int64_t v) { size_ = size_t(writeInteger(room(kNumberRoom), v) - buffer_.data()); }
    void number(double v) { size_ = size_t(writeNumber(room(kNumberRoom), v) - buffer_.data()); }
    // Appends a text value escaped for an attribute, in GBK.
    void text(const char* utf8, size_t length) {
        const auto* p = reinterpret_cast<const unsigned char*>(utf8);
        bool ascii = true;
        for (size_t i = 0; i < length && ascii; ++i)
            ascii = p[i] < 0x80;
        scratch_.clear();
        gbkxml::AppendEscaped(scratch_, utf8, length);
        if (ascii) {
            raw(scratch_);
            return;
        }
        encoded_.clear();
        gbkxml::AppendGbk(encoded_, scratch_);
        raw(encoded_);
    }
    void maybeFlush() {
        if (size_ >= kChunk)
            flush();
    }
    void flush() {
        if (!size_)
            return;
        if (!file_.write(buffer_.data(), size_))
            throw std::runtime_error(atomicfile::failureText(file_.failure(), path_).toStdString());
        crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(buffer_.data()), size_);
        size_ = 0;
    }
    // CRC-32 of the bytes flushed so far.
    uint32_t crc() const { return uint32_t(crc_); }

private:
    // At least `length` free bytes after the content; returns where they start.
    char* room(size_t length) {
        if (buffer_.size() - size_ < length)
            buffer_.resize(std::max(buffer_.size() * 2, size_ + length));
        return buffer_.data() + size_;
    }
    quorin::durable::Writer& file_;
    const QString path_;
    std::vector<char> buffer_;
    size_t size_ = 0;
    uLong crc_ = crc32_z(0L, Z_NULL, 0);
    std::string scratch_, encoded_;
};

// What goes before each value: `<Record CZRQ="`, then `" QYNM="`, ...; and
// after the last one.
constexpr std::string_view kRecordEnd = "\"/>";
const std::vector<std::string>& recordPrefixes() {
    static const std::vector<std::string> prefixes = [] {
        std::vector<std::string> v;
        const QStringList& names = RecordAttributes();
        for (int i = 0; i < names.size(); ++i)
            v.push_back((i == 0 ? std::string("<Record ") : std::string("\" ")) + names[i].toStdString() + "=\"");
        return v;
    }();
    return prefixes;
}

class Progress {
public:
    Progress(const WriteRequest& r, int64_t maximum) : r_(r) {
        step_ = std::max<int64_t>(1, maximum / 200);
        if (r_.progressStart)
            r_.progressStart(maximum);
    }
    void row(int64_t done) {
        if (r_.progress && done % step_ == 0)
            r_.progress(done);
    }
    void end(int64_t done) {
        if (r_.progress)
            r_.progress(done);
    }

private:
    const WriteRequest& r_;
    int64_t step_ = 1;
};

void writeHead(Sink& sink, const WriteRequest& r, int64_t count) {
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
void formatBlock(Sink& sink, const RowBlock& block, const std::vector<std::string>& prefixes) {
    const RowBlock::Cell* cell = block.cells.data();
    for (size_t row = 0; row < block.rows; ++row) {
        for (size_t i = 0; i < prefixes.size(); ++i, ++cell) {
            sink.raw(prefixes[i]);
            switch (cell->kind) {
            case RowBlock::Null: break;
            case RowBlock::Integer: sink.integer(cell->integer); break;
            case RowBlock::Real: sink.number(cell->real); break;
            case RowBlock::Text: {
                const std::string_view text = block.textOf(*cell);
                sink.text(text.data(), text.size());
                break;
            }
            }
        }
        sink.raw(kRecordEnd);
        sink.maybeFlush();
    }
}

// Rows through the native SQLite handle: this thread copies the values out
// of the statement, another formats and writes them meanwhile.
int64_t writeRowsSqlite(sqlite3* db, const QString& statement, Sink& sink, IdList& ids, Progress& progress) {
    sqlite3_stmt* raw = nullptr;
    const QByteArray text = statement.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &raw, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    std::unique_ptr<sqlite3_stmt, StmtCloser> stmt(raw);
    const auto& prefixes = recordPrefixes();
    const int columns = int(prefixes.size());
    if (sqlite3_column_count(raw) != columns + 1)
        throw std::runtime_error("unexpected column count");
    RowPipeline pipeline([&sink, &prefixes](const RowBlock& block) { formatBlock(sink, block, prefixes); });
    RowBlock* block = nullptr;
    int64_t written = 0;
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        if (!block)
            block = &pipeline.acquire();
        ids.append(sqlite3_column_int64(raw, 0));
        for (int col = 1; col <= columns; ++col) {
            // The column's value object, read here only (one call per value
            // instead of two; the statement is this function's alone).
            sqlite3_value* v = sqlite3_column_value(raw, col);
            switch (sqlite3_value_type(v)) {
            case SQLITE_NULL: block->addNull(); break;
            case SQLITE_INTEGER: block->addInteger(sqlite3_value_int64(v)); break;
            case SQLITE_FLOAT: block->addReal(sqlite3_value_double(v)); break;
            default: {
                const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(v));
                block->addText(bytes, size_t(sqlite3_value_bytes(v)));
                break;
            }
            }
        }
        ++written;
        if (++block->rows == RowPipeline::kBlockRows) {
            pipeline.submit();
            block = nullptr;
        }
        progress.row(written);
    }
    if (rc != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
    if (block)
        pipeline.submit();
    pipeline.finish();
    return written;
}

void appendVariant(Sink& sink, const QVariant& v) {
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

// Rows through QtSql (PostgreSQL, or when no native handle is at hand).
int64_t writeRowsQt(DataModule& dm, const QString& statement, Sink& sink, IdList& ids, Progress& progress) {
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

namespace {

// The manifest of an earlier file of the data file's name, kept while the new
// data file takes that name: it is moved to a temporary name beside it (a kill
// in between never leaves the new data file beside the old checksum), put
// back when the data file cannot take the name, and removed once it has.
class ManifestAside {
public:
    explicit ManifestAside(const QString& manifestPath) : path_(manifestPath) {
        const QFileInfo old(path_);
        if (!old.isFile() && !old.isSymLink())
            return;
        QTemporaryFile slot(path_ + QStringLiteral(".XXXXXX"));
        slot.setAutoRemove(false);
        if (!slot.open())
            throw std::runtime_error(cannotMove(slot.errorString()));
        aside_ = slot.fileName();
        slot.close();
        if (std::rename(QFile::encodeName(path_).constData(), QFile::encodeName(aside_).constData()) != 0) {
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            QFile::remove(aside_);
            aside_.clear();
            throw std::runtime_error(cannotMove(why));
        }
    }
    ~ManifestAside() { restore(); }
    ManifestAside(const ManifestAside&) = delete;
    ManifestAside& operator=(const ManifestAside&) = delete;

    // The data file did not take its name: the old manifest returns.
    // False (with the reason) when it cannot.
    bool restore(QString* why = nullptr) {
        if (aside_.isEmpty())
            return true;
        const bool ok = std::rename(QFile::encodeName(aside_).constData(), QFile::encodeName(path_).constData()) == 0;
        if (!ok && why)
            *why = QStringLiteral("原有的校验文件留在 %1：%2").arg(aside_, QString::fromLocal8Bit(std::strerror(errno)));
        aside_.clear();
        return ok;
    }
    // The data file has its name: the old manifest goes. A copy left behind
    // (removal refused) lies under a temporary name that no reader takes.
    void drop() {
        if (!aside_.isEmpty())
            QFile::remove(aside_);
        aside_.clear();
    }

private:
    std::string cannotMove(const QString& why) const {
        return QStringLiteral("无法移开原有的校验文件 %1：%2").arg(path_, why).toStdString();
    }
    QString path_;
    QString aside_;
};

} // namespace

WriteResult WriteDataFile(ExportDataModule& dm, const WriteRequest& request, int64_t expectedCount) {
    WriteResult result;
    quorin::durable::Writer file(QFile::encodeName(request.dataPath).toStdString());
    if (!file.open()) {
        result.error = atomicfile::failureText(file.failure(), request.dataPath);
        return result;
    }
    try {
        Progress progress(request, expectedCount);
        Sink sink(file, request.dataPath);
        writeHead(sink, request, expectedCount);
        const QString statement =
            request.rowsStatement.isEmpty() ? sql::dataFileRows(request.source) : request.rowsStatement;
        sqlite3* handle = request.forceQtSql ? nullptr : exportdb::sqliteHandle(dm);
        const int64_t written = handle ? writeRowsSqlite(handle, statement, sink, result.ids, progress)
                                       : writeRowsQt(dm, statement, sink, result.ids, progress);
        sink.raw("</Records></SCHEMA>\n");
        sink.flush();
        if (written != expectedCount)
            throw std::runtime_error(
                QStringLiteral("记录数不一致：应为 %1，实为 %2").arg(expectedCount).arg(written).toStdString());
        progress.end(written);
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
                if (!oldManifest.restore(&stranded))
                    result.error += QStringLiteral("\r") + stranded;
            }
            result.ids.clear();
            return result;
        }
        oldManifest.drop();
        result.ok = true;
        result.written = written;
        result.crc = sink.crc();
    } catch (const std::exception& e) {
        file.discard();
        result.error = QString::fromUtf8(e.what());
        result.ids.clear();
    }
    return result;
}

} // namespace datafile
