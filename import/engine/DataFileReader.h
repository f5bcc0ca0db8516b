#pragma once
// Streaming readers of server data files (libxml2's xmlTextReader and its
// SAX parser): memory stays flat whatever the file's size. A run reads the
// data file three times: the scan proves it well-formed and counts its
// tables and records, the checksum is taken over its bytes (Crc32), and the
// import pass walks it (node by node, or as an element stream when the file
// is plain).
#include <QString>
#include <cstdint>
#include <libxml/xmlreader.h>
#include <memory>
#include <string>
#include <vector>

namespace quorin::import::datafile {

struct ReaderDeleter {
    void operator()(xmlTextReader* r) const { xmlFreeTextReader(r); }
};
using ReaderPtr = std::unique_ptr<xmlTextReader, ReaderDeleter>;

// Opens a reader on the file with the safe options (no network, no entity
// expansion); the encoding follows the file's declaration, GB2312 read as
// GBK. Null when the file cannot be opened.
ReaderPtr open(const QString& path);

// Whether a reader node counts as a child node: blank text between elements
// and end tags do not.
bool countsAsNode(xmlTextReader* r);

// Whether the node the reader is on stands whole for what the file holds.
// A value that refers to an entity is put together by the reader in a
// buffer that libxml2 bounds: a longer value comes out as an empty text. A
// reference to an entity the parser does not know (one declared in an
// external document type, which is never loaded) is left out of its value
// and stands as a reference node of its own beside the element. False for
// such an attribute and such a node.
bool readsWhole(xmlTextReader* r);

struct Scan {
    // Well-formed, without a reference to an entity the parser does not
    // know, and every attribute value of the root, table and record elements
    // can be read whole (see readsWhole).
    bool wellFormed = false;
    bool hasRoot = false;
    std::string rootName; // UTF-8
    bool hasCrcFile = false;
    QString crcFile;                      // the root's CRCFile attribute
    std::vector<std::int64_t> tableSizes; // per child node of the root, its child nodes
    std::int64_t totalRecords = 0;        // sum of tableSizes
    // Nothing but elements at the levels of tables and records, without
    // namespaces, references in their attribute values or a document type:
    // an ElementStream gives what the reader would.
    bool plain = true;
};

// Reads the whole file once.
Scan scan(const QString& path);

// The table and record elements of a plain file (Scan::plain) in document
// order, a block at a time, without building a tree: for each table element
// its start and its end, for each record element its start with its
// attributes as the reader gives them (names from the parser's dictionary,
// which lives as long as the stream).
class ElementStream {
public:
    struct Node {
        int depth = 0; // 1: table, 2: record
        bool end = false;
        std::vector<std::pair<const xmlChar*, std::string>> attrs;
        size_t attrCount = 0;
    };
    struct Nodes {
        std::vector<Node> nodes;
        size_t count = 0;
    };
    explicit ElementStream(const QString& path);
    ~ElementStream();
    ElementStream(const ElementStream&) = delete;
    ElementStream& operator=(const ElementStream&) = delete;
    bool ok() const;
    // Parses the next block into `out`: 1 more to come, 0 at the end of a
    // well-formed file, -1 on an error (or a file that is no longer plain).
    int read(Nodes& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quorin::import::datafile
