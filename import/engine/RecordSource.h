#pragma once
// The tables and records of a data file in document order, for the run's
// one walk over them. Two sources give the same sequence: the node reader
// (any well-formed file) and the element stream, which parses a plain file
// a block at a time without building nodes.
#include <QString>
#include <libxml/xmlstring.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorin::import {

// The attributes of the record most recently taken up, as the source gives
// them: UTF-8 values, names owned by the source (the parser's dictionary),
// which lives as long as the source. Only the first `count` are the
// record's; the rest are buffers kept for reuse.
struct RecordBuffer {
    std::vector<std::pair<const xmlChar*, std::string>> attrs;
    size_t count = 0;
};

class RecordSource {
public:
    enum class Step { Table, Record, End };
    virtual ~RecordSource() = default;
    // Moves to the next child node of the root (Step::Table) or the next
    // child node of the current table (Step::Record, its attributes in
    // `record`), or to the end of a well-formed file. Throws
    // ImportConversionError when the file cannot be read as the scan read it.
    virtual Step next(RecordBuffer& record) = 0;
    // At Step::Table: the table's TableName, or null when it has none (or is
    // no element).
    virtual const QString* tableName() const = 0;
    // At Step::Table: the current table's records are not wanted.
    virtual void skipTable() = 0;
};

// The element stream for a plain file (datafile::Scan::plain), the node
// reader otherwise, read ahead on a thread of its own (PrefetchSource.h).
// Throws ImportConversionError when the file cannot be opened.
std::unique_ptr<RecordSource> openRecordSource(const QString& dataFile, bool plain);

} // namespace quorin::import
