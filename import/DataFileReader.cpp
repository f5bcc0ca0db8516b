#include "DataFileReader.h"

#include "Xml.h"

#include <QFile>

namespace datafile {

namespace {
void ignoreErrors(void*, xmlErrorPtr) {}
} // namespace

ReaderPtr open(const QString& path) {
    xml::initialise();
    const int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS;
    ReaderPtr r(xmlReaderForFile(QFile::encodeName(path).constData(), nullptr, options));
    if (r)
        xmlTextReaderSetStructuredErrorHandler(r.get(), ignoreErrors, nullptr);
    return r;
}

bool countsAsNode(xmlTextReader* r) {
    switch (xmlTextReaderNodeType(r)) {
    case XML_READER_TYPE_ELEMENT:
    case XML_READER_TYPE_CDATA:
    case XML_READER_TYPE_COMMENT:
    case XML_READER_TYPE_PROCESSING_INSTRUCTION:
    case XML_READER_TYPE_ENTITY_REFERENCE:
        return true;
    case XML_READER_TYPE_TEXT: {
        const xmlChar* v = xmlTextReaderConstValue(r);
        for (; v && *v; ++v)
            if (*v != ' ' && *v != '\t' && *v != '\r' && *v != '\n')
                return true;
        return false;
    }
    default:
        return false;
    }
}

Scan scan(const QString& path) {
    Scan s;
    ReaderPtr r = open(path);
    if (!r)
        return s;
    int ret;
    while ((ret = xmlTextReaderRead(r.get())) == 1) {
        const int depth = xmlTextReaderDepth(r.get());
        if (depth == 0) {
            if (!s.hasRoot && xmlTextReaderNodeType(r.get()) == XML_READER_TYPE_ELEMENT) {
                s.hasRoot = true;
                const xmlChar* name = xmlTextReaderConstName(r.get());
                s.rootName = name ? reinterpret_cast<const char*>(name) : "";
                xmlChar* crc = xmlTextReaderGetAttribute(r.get(), BAD_CAST "CRCFile");
                s.hasCrcFile = crc != nullptr;
                s.crcFile = xml::fromXml(crc);
                xmlFree(crc);
            }
        } else if (depth == 1) {
            if (countsAsNode(r.get()))
                s.tableSizes.push_back(0);
        } else if (depth == 2 && !s.tableSizes.empty()) {
            if (countsAsNode(r.get())) {
                ++s.tableSizes.back();
                ++s.totalRecords;
            }
        }
    }
    s.wellFormed = ret == 0 && s.hasRoot;
    return s;
}

} // namespace datafile
