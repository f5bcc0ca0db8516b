#pragma once
// The data file's bytes on their way to disk: collected in a large buffer,
// text values escaped and encoded to GBK, written to the file in large
// pieces with the CRC-32 of everything written.
#include "AtomicFile.h"
#include "RecordFormat.h"

#include <QString>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#include <zlib.h>

namespace quorin::exporting::datafile {

class DocumentSink {
public:
    DocumentSink(quorin::durable::Writer& file, const QString& path);

    // Markup and numbers are ASCII, the same in GBK.
    void raw(const char* bytes, size_t length) {
        std::memcpy(room(length), bytes, length);
        size_ += length;
    }
    void raw(std::string_view bytes) { raw(bytes.data(), bytes.size()); }
    void integer(int64_t v) { size_ = size_t(writeInteger(room(kNumberRoom), v) - buffer_.data()); }
    void number(double v) { size_ = size_t(writeNumber(room(kNumberRoom), v) - buffer_.data()); }
    // A text value (UTF-8) escaped for an attribute, in GBK; it goes through
    // the encoder only when it holds characters beyond ASCII.
    void text(const char* utf8, size_t length);

    // Writes the buffer once it holds a piece's worth.
    void maybeFlush() {
        if (size_ >= kChunk)
            flush();
    }
    // Writes what the buffer holds; throws std::runtime_error with the
    // reason in the operator's words (AtomicFile.h).
    void flush();
    // CRC-32 of the bytes flushed so far.
    uint32_t crc() const { return uint32_t(crc_); }

private:
    static constexpr size_t kChunk = 256 * 1024;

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

} // namespace quorin::exporting::datafile
