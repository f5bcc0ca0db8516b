#pragma once
// Streaming reader of server data files (libxml2's xmlTextReader): memory
// stays flat whatever the file's size. A data file is read twice: the scan
// proves it well-formed and counts its tables and records; the import pass
// then walks it node by node.
#include <QString>
#include <cstdint>
#include <libxml/xmlreader.h>
#include <memory>
#include <string>
#include <vector>

namespace datafile {

struct ReaderDeleter {
    void operator()(xmlTextReader* r) const { xmlFreeTextReader(r); }
};
using ReaderPtr = std::unique_ptr<xmlTextReader, ReaderDeleter>;

// Opens a reader on the file with the safe options (no network, no entity
// expansion); the encoding follows the file's declaration, GB2312 read as
// GBK (a file declared GBK or GB2312 is decoded by a table made from iconv's
// GBK conversion, the same characters and the same refused bytes). Null when
// the file cannot be opened.
ReaderPtr open(const QString& path);

// Whether a reader node counts as a child node: blank text between elements
// and end tags do not.
bool countsAsNode(xmlTextReader* r);

struct Scan {
    bool wellFormed = false;
    bool hasRoot = false;
    std::string rootName;           // UTF-8
    bool hasCrcFile = false;
    QString crcFile;                // the root's CRCFile attribute
    std::vector<std::int64_t> tableSizes; // per child node of the root, its child nodes
    std::int64_t totalRecords = 0;  // sum of tableSizes
};

// Reads the whole file once.
Scan scan(const QString& path);

} // namespace datafile
