/*
 * Escapes text values and encodes them to GBK into the sink's buffer, then writes the buffer to
 * the durable file, folding each written piece into a running CRC-32.
 */
#include "DocumentSink.h"

#include "GbkXml.h"

#include <stdexcept>

namespace quorin::exporting::datafile {

// The buffer starts 64 KiB above a chunk, so a record that ends past kChunk usually fits before
// maybeFlush writes it out.
DocumentSink::DocumentSink(quorin::durable::Writer& file, const QString& path)
    : file_(file), path_(path), buffer_(kChunk + 64 * 1024) {}

void DocumentSink::text(const char* utf8, size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    bool ascii = true;
    for (size_t i = 0; i < length && ascii; ++i)
        ascii = p[i] < 0x80;
    scratch_.clear();
    gbkxml::appendEscaped(scratch_, utf8, length);
    // Plain ASCII needs only the XML escaping, so the GBK encoder is skipped.
    if (ascii) {
        raw(scratch_);
        return;
    }
    encoded_.clear();
    gbkxml::appendGbk(encoded_, scratch_);
    raw(encoded_);
}

void DocumentSink::flush() {
    if (!size_)
        return;
    if (!file_.write(buffer_.data(), size_))
        throw std::runtime_error(atomicfile::failureText(file_.failure(), path_).toStdString());
    // The CRC is updated only after a successful write, so crc() matches the bytes handed to the
    // file.
    crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(buffer_.data()), size_);
    size_ = 0;
}

} // namespace quorin::exporting::datafile
