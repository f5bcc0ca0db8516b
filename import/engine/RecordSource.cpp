/*
 * Implements the two record sources behind openRecordSource: a libxml2 text-reader walk and a
 * block-wise element stream, each turning the file into Table steps at depth 1 and Record steps at
 * depth 2, then End. Each keeps the current table's name and whether its records are still wanted.
 * skipTable clears that flag, and in the reader source it also makes the next move jump over the
 * table's subtree. Both report a read that fails mid-file as a changed data file. openRecordSource
 * wraps the chosen source with readAhead.
 */
#include "RecordSource.h"

#include "DataFileReader.h"
#include "ImportValues.h"
#include "PrefetchSource.h"
#include "Xml.h"

#include <cstring>
#include <optional>

namespace quorin::import {

namespace {

ImportConversionError changedFile() { return ImportConversionError(QStringLiteral("数据文件在导入时被改变")); }

ImportConversionError cannotOpen(const QString& dataFile) {
    return ImportConversionError(QStringLiteral("无法打开数据文件") + dataFile);
}

// The node reader: every node that counts at the levels of tables and
// records; a skipped table's subtree is passed over unread.
class TreeReaderSource : public RecordSource {
public:
    explicit TreeReaderSource(const QString& dataFile) : reader_(datafile::open(dataFile)) {
        if (!reader_)
            throw cannotOpen(dataFile);
    }

    Step next(RecordBuffer& record) override {
        xmlTextReader* r = reader_.get();
        // A skipped table that is an element is left with xmlTextReaderNext, which passes over its
        // whole subtree in one move; the flag holds for that one move only.
        int ret = passOver_ ? xmlTextReaderNext(r) : xmlTextReaderRead(r);
        passOver_ = false;
        // xmlTextReaderRead gives 1 while there is a node, 0 at the end of the document and -1 on
        // an error, so only a clean 0 ends the walk; -1 is taken as the file having changed since
        // the scan.
        while (ret == 1) {
            const int depth = xmlTextReaderDepth(r);
            if (depth == 1 && datafile::countsAsNode(r)) {
                startTable(r);
                return Step::Table;
            }
            // Depth-2 nodes are records only while inTable_ holds, so the children of a skipped
            // table, or of a table that is no element, are passed over.
            if (depth == 2 && inTable_ && datafile::countsAsNode(r)) {
                readAttributes(r, record);
                return Step::Record;
            }
            ret = xmlTextReaderRead(r);
        }
        if (ret != 0)
            throw changedFile();
        return Step::End;
    }

    const QString* tableName() const override { return tableName_ ? &*tableName_ : nullptr; }

    void skipTable() override {
        inTable_ = false;
        passOver_ = tableIsElement_;
    }

private:
    void startTable(xmlTextReader* r) {
        tableIsElement_ = xmlTextReaderNodeType(r) == XML_READER_TYPE_ELEMENT;
        tableName_.reset();
        if (tableIsElement_) {
            if (xmlChar* name = xmlTextReaderGetAttribute(r, BAD_CAST "TableName")) {
                tableName_ = xml::fromXml(name);
                xmlFree(name);
            }
        }
        // An empty element such as <T/> has no children and no end node, so it never enters the
        // table state.
        inTable_ = tableIsElement_ && !xmlTextReaderIsEmptyElement(r);
    }

    static void readAttributes(xmlTextReader* r, RecordBuffer& record) {
        // A value or node the reader cannot give whole (the scan has
        // refused such a file already).
        const auto whole = [r] {
            if (!datafile::readsWhole(r))
                throw ImportConversionError(QStringLiteral("读取文件出错，可能导入的不是正确的数据文件！"));
        };
        record.count = 0;
        whole();
        if (xmlTextReaderNodeType(r) != XML_READER_TYPE_ELEMENT)
            return;
        // Names come from xmlTextReaderConstName, which points into the reader's dictionary, so
        // only the pointer is stored; attribute slots past count are reused rather than
        // reallocated.
        for (int ok = xmlTextReaderMoveToFirstAttribute(r); ok == 1; ok = xmlTextReaderMoveToNextAttribute(r)) {
            if (record.count == record.attrs.size())
                record.attrs.emplace_back();
            whole();
            auto& a = record.attrs[record.count++];
            a.first = xmlTextReaderConstName(r);
            const xmlChar* v = xmlTextReaderConstValue(r);
            a.second.assign(v ? reinterpret_cast<const char*>(v) : "");
        }
        // Returns the reader from its last attribute to the element node before the next move.
        xmlTextReaderMoveToElement(r);
    }

    datafile::ReaderPtr reader_;
    std::optional<QString> tableName_;
    bool tableIsElement_ = false;
    bool inTable_ = false;
    bool passOver_ = false; // the next move passes over the current subtree
};

// The element stream of a plain file, a block of nodes at a time; a record's
// attribute buffers are swapped with the run's, so neither allocates again.
class ElementStreamSource : public RecordSource {
public:
    explicit ElementStreamSource(const QString& dataFile) : stream_(dataFile) {
        if (!stream_.ok())
            throw cannotOpen(dataFile);
    }

    Step next(RecordBuffer& record) override {
        for (;;) {
            while (at_ < nodes_.count) {
                datafile::ElementStream::Node& n = nodes_.nodes[at_++];
                // A depth-1 end node closes the table, so later depth-2 nodes count as records
                // only once a new table has started.
                if (n.depth == 1 && n.end) {
                    inTable_ = false;
                } else if (n.depth == 1) {
                    startTable(n);
                    return Step::Table;
                } else if (inTable_) {
                    record.count = n.attrCount;
                    if (record.attrs.size() < record.count)
                        record.attrs.resize(record.count);
                    for (size_t k = 0; k < record.count; ++k)
                        std::swap(record.attrs[k], n.attrs[k]);
                    return Step::Record;
                }
            }
            // The block is done: what its read said comes next.
            if (more_ < 0)
                throw changedFile();
            if (more_ == 0)
                return Step::End;
            // The read refills nodes_, and its result is checked only after those nodes are
            // served, so the last block's records still come out before End or the error.
            more_ = stream_.read(nodes_);
            at_ = 0;
        }
    }

    const QString* tableName() const override { return tableName_ ? &*tableName_ : nullptr; }

    void skipTable() override { inTable_ = false; }

private:
    void startTable(const datafile::ElementStream::Node& n) {
        tableName_.reset();
        // The first TableName attribute wins; a table without one leaves the name null.
        for (size_t k = 0; k < n.attrCount && !tableName_; ++k)
            if (std::strcmp(reinterpret_cast<const char*>(n.attrs[k].first), "TableName") == 0)
                tableName_ = QString::fromStdString(n.attrs[k].second);
        inTable_ = true;
    }

    datafile::ElementStream stream_;
    datafile::ElementStream::Nodes nodes_;
    size_t at_ = 0;
    int more_ = 1; // the last read's result: 1 more blocks, 0 the end, -1 an error
    std::optional<QString> tableName_;
    bool inTable_ = false;
};

} // namespace

std::unique_ptr<RecordSource> openRecordSource(const QString& dataFile, bool plain) {
    if (plain)
        return readAhead(std::make_unique<ElementStreamSource>(dataFile));
    return readAhead(std::make_unique<TreeReaderSource>(dataFile));
}

} // namespace quorin::import
