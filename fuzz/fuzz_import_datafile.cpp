// Fuzzes the streaming reader of server data files: the scan that proves a
// file well-formed and counts its tables and records, checked against the
// whole-document parser and the node reader.
#include "DataFileReader.h"
#include "FuzzSupport.h"
#include "Xml.h"

#include <numeric>

namespace datafile = quorin::import::datafile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path =
        fuzz::writeScratch("data.xml", std::string_view(reinterpret_cast<const char*>(data), size));
    const QString qpath = QString::fromStdString(path);
    const datafile::Scan s = datafile::scan(qpath);

    FUZZ_CHECK(s.totalRecords == std::accumulate(s.tableSizes.begin(), s.tableSizes.end(), std::int64_t{0}));
    for (std::int64_t n : s.tableSizes)
        FUZZ_CHECK(n >= 0);
    if (!s.hasRoot)
        FUZZ_CHECK(!s.wellFormed && !s.hasCrcFile && s.tableSizes.empty());
    if (!s.hasCrcFile)
        FUZZ_CHECK(s.crcFile.isEmpty());
    if (!s.wellFormed)
        return 0;

    // A file the scan accepts is one document whose root and children the
    // tree parser sees alike.
    xml::DocPtr doc;
    try {
        doc = xml::parseFile(qpath);
    } catch (const xml::XmlError&) {
        return 0;  // the tree parser is stricter in a few corners (e.g. encodings)
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    FUZZ_CHECK(root);
    FUZZ_CHECK(s.rootName == reinterpret_cast<const char*>(root->name) ||
               (root->ns && root->ns->prefix &&
                s.rootName == std::string(reinterpret_cast<const char*>(root->ns->prefix)) + ":" +
                                  reinterpret_cast<const char*>(root->name)));
    bool hasCrc = false;
    const QString crc = xml::attribute(root, "CRCFile", &hasCrc);
    FUZZ_CHECK(hasCrc == s.hasCrcFile && crc == s.crcFile);

    // The reader gives every node of the root, table and record levels and
    // every attribute of them whole.
    datafile::ReaderPtr reader = datafile::open(qpath);
    FUZZ_CHECK(reader);
    xmlTextReader* r = reader.get();
    while (xmlTextReaderRead(r) == 1) {
        if (xmlTextReaderDepth(r) > 2)
            continue;
        FUZZ_CHECK(datafile::readsWhole(r));
        for (int ok = xmlTextReaderMoveToFirstAttribute(r); ok == 1; ok = xmlTextReaderMoveToNextAttribute(r))
            FUZZ_CHECK(datafile::readsWhole(r));
        xmlTextReaderMoveToElement(r);
    }
    return 0;
}
