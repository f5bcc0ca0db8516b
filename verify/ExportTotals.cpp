/*
 * Streams a data file through a libxml2 text reader, counting Record elements at depth 2 and
 * adding each one's DKSE attribute to a DecimalSum. A missing attribute adds an empty text, which
 * counts as 0.
 */
#include "ExportTotals.h"

#include "DataFileReader.h"

#include <libxml/xmlreader.h>

namespace datafile = quorin::import::datafile;

namespace verify {

ExportTotals ReadExportTotals(const QString& path) {
    ExportTotals totals;
    datafile::ReaderPtr reader = datafile::open(path);
    if (!reader)
        return totals;
    xmlTextReader* r = reader.get();
    bool recordsSeen = false;
    int rc;
    while ((rc = xmlTextReaderRead(r)) == 1) {
        if (xmlTextReaderNodeType(r) != XML_READER_TYPE_ELEMENT)
            continue;
        const int depth = xmlTextReaderDepth(r);
        if (depth == 1) {
            // Any other child of the root, such as an import file's TABLE, discards the totals.
            if (!xmlStrEqual(xmlTextReaderConstName(r), BAD_CAST "Records"))
                return ExportTotals{};
            recordsSeen = true;
        } else if (depth == 2 && xmlStrEqual(xmlTextReaderConstName(r), BAD_CAST "Record")) {
            ++totals.receipts;
            xmlChar* value = xmlTextReaderGetAttribute(r, BAD_CAST "DKSE");
            totals.dkse.add(value ? std::string_view(reinterpret_cast<const char*>(value)) : std::string_view());
            xmlFree(value);
        }
    }
    // -1 means a read or parse error, and the totals gathered so far are dropped.
    if (rc != 0)
        return ExportTotals{};
    totals.exportFile = recordsSeen;
    return totals;
}

} // namespace verify
