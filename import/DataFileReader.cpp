#include "DataFileReader.h"

#include "Xml.h"

#include <QFile>
#include <cstring>
#include <libxml/parserInternals.h>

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

namespace {

// The scan runs on SAX events: no tree is built. It counts nodes exactly as
// countsAsNode() does on the reader: elements, CDATA sections, comments,
// processing instructions, entity references, and runs of text that are not
// blank.
struct Counter {
    Scan* scan;
    int depth = 0;           // open elements
    int textLevel = -1;      // level of the pending run of text
    bool textNonBlank = false;

    void node(int level) {
        if (level == 1)
            scan->tableSizes.push_back(0);
        else if (level == 2 && !scan->tableSizes.empty()) {
            ++scan->tableSizes.back();
            ++scan->totalRecords;
        }
    }
    void flushText() {
        if (textLevel >= 0 && textNonBlank)
            node(textLevel);
        textLevel = -1;
        textNonBlank = false;
    }
    void text(const xmlChar* ch, int len) {
        if (textLevel != depth) {
            flushText();
            textLevel = depth;
        }
        for (int i = 0; i < len && !textNonBlank; ++i)
            if (ch[i] != ' ' && ch[i] != '\t' && ch[i] != '\r' && ch[i] != '\n')
                textNonBlank = true;
    }
    void other() {
        flushText();
        node(depth);
    }
};

// An attribute value as the tree parser gives it: without entity
// substitution the SAX callback still holds references such as "&#38;".
QString attributeText(xmlParserCtxtPtr ctxt, const xmlChar* begin, const xmlChar* end) {
    const int len = static_cast<int>(end - begin);
    if (!memchr(begin, '&', static_cast<size_t>(len)))
        return QString::fromUtf8(reinterpret_cast<const char*>(begin), len);
    xmlChar* decoded = xmlStringLenDecodeEntities(ctxt, begin, len, XML_SUBSTITUTE_REF, 0, 0, 0);
    QString out = decoded ? QString::fromUtf8(reinterpret_cast<const char*>(decoded))
                          : QString::fromUtf8(reinterpret_cast<const char*>(begin), len);
    xmlFree(decoded);
    return out;
}

Counter& counter(void* ctx) { return *static_cast<Counter*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

void onStart(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar*, int, const xmlChar**,
             int nbAttributes, int, const xmlChar** attributes) {
    Counter& c = counter(ctx);
    c.flushText();
    if (c.depth == 0 && !c.scan->hasRoot) {
        c.scan->hasRoot = true;
        c.scan->rootName = prefix ? std::string(reinterpret_cast<const char*>(prefix)) + ":" : std::string();
        c.scan->rootName += reinterpret_cast<const char*>(localname);
        for (int i = 0; i < nbAttributes; ++i) {
            const xmlChar** a = attributes + 5 * i;
            if (!a[1] && xmlStrEqual(a[0], BAD_CAST "CRCFile")) {
                c.scan->hasCrcFile = true;
                c.scan->crcFile = attributeText(static_cast<xmlParserCtxtPtr>(ctx), a[3], a[4]);
            }
        }
    } else {
        c.node(c.depth);
    }
    ++c.depth;
}

void onEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    Counter& c = counter(ctx);
    c.flushText();
    --c.depth;
}

void onText(void* ctx, const xmlChar* ch, int len) { counter(ctx).text(ch, len); }
void onCdata(void* ctx, const xmlChar*, int) { counter(ctx).other(); }
void onComment(void* ctx, const xmlChar*) { counter(ctx).other(); }
void onPi(void* ctx, const xmlChar*, const xmlChar*) { counter(ctx).other(); }
void onReference(void* ctx, const xmlChar*) { counter(ctx).other(); }
void ignoreStructured(void*, xmlErrorPtr) {}

struct CtxtDeleter {
    void operator()(xmlParserCtxt* c) const {
        if (c->myDoc)
            xmlFreeDoc(c->myDoc);
        c->myDoc = nullptr;
        xmlFreeParserCtxt(c);
    }
};

} // namespace

Scan scan(const QString& path) {
    xml::initialise();
    Scan s;
    std::unique_ptr<xmlParserCtxt, CtxtDeleter> ctxt(xmlCreateFileParserCtxt(QFile::encodeName(path).constData()));
    if (!ctxt)
        return s;
    xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET);
    Counter counter{&s};
    xmlSAXHandler* sax = ctxt->sax;
    sax->initialized = XML_SAX2_MAGIC;
    sax->startElementNs = onStart;
    sax->endElementNs = onEnd;
    sax->startElement = nullptr;
    sax->endElement = nullptr;
    sax->characters = onText;
    sax->ignorableWhitespace = onText;
    sax->cdataBlock = onCdata;
    sax->comment = onComment;
    sax->processingInstruction = onPi;
    sax->reference = onReference;
    sax->serror = ignoreStructured;
    sax->error = nullptr;
    sax->warning = nullptr;
    sax->fatalError = nullptr;
    ctxt->_private = &counter;
    ctxt->vctxt.error = nullptr;
    ctxt->vctxt.warning = nullptr;
    const int rc = xmlParseDocument(ctxt.get());
    s.wellFormed = rc == 0 && ctxt->wellFormed && s.hasRoot;
    return s;
}

} // namespace datafile
