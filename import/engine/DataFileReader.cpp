#include "DataFileReader.h"

#include "Xml.h"

#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <libxml/entities.h>
#include <libxml/parserInternals.h>
#include <unordered_map>
#include <vector>

namespace quorin::import::datafile {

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

namespace {

// The longest value that the reader's bounded buffer gives whole: it needs
// room for the value and two bytes more, and grows to XML_MAX_TEXT_LENGTH at
// most.
constexpr std::int64_t kMaxBufferedValue = XML_MAX_TEXT_LENGTH - 2;

// Lengths of the values that the tree builds from entity references (what
// xmlStringGetNodeList and xmlBufGetNodeContent make of them), in bytes of
// UTF-8. A length above kMaxBufferedValue is kept as kMaxBufferedValue + 1,
// so that nested entities cannot overflow it.
class ValueMeasure {
public:
    explicit ValueMeasure(xmlDoc* doc) : doc_(doc) {}

    // The length of `text` with its references replaced; -1 for a reference
    // the tree cannot replace. `general` is set when the text refers to an
    // entity other than a predefined one.
    std::int64_t length(const xmlChar* text, size_t len, bool& general, int depth = 0) {
        std::int64_t n = 0;
        size_t i = 0;
        while (i < len) {
            const auto* amp = static_cast<const xmlChar*>(std::memchr(text + i, '&', len - i));
            if (!amp) {
                n += static_cast<std::int64_t>(len - i);
                break;
            }
            n += amp - (text + i);
            i = static_cast<size_t>(amp - text);
            const auto* semi = static_cast<const xmlChar*>(std::memchr(text + i, ';', len - i));
            if (!semi || semi == amp + 1)
                return -1;
            const size_t end = static_cast<size_t>(semi - text);
            if (text[i + 1] == '#') {
                n += characterLength(text + i + 2, end - i - 2);
            } else {
                const std::string name(reinterpret_cast<const char*>(text + i + 1), end - i - 1);
                xmlEntity* ent = xmlGetDocEntity(doc_, BAD_CAST name.c_str());
                if (!ent)
                    return -1;
                if (ent->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
                    n += xmlStrlen(ent->content);
                } else {
                    general = true;
                    const std::int64_t e = entityLength(ent, depth);
                    if (e < 0)
                        return -1;
                    n += e;
                }
            }
            i = end + 1;
            n = std::min(n, kMaxBufferedValue + 1);
        }
        return std::min(n, kMaxBufferedValue + 1);
    }

private:
    static int characterLength(const xmlChar* digits, size_t len) {
        unsigned long c = 0;
        const bool hex = len > 0 && digits[0] == 'x';
        for (size_t k = hex ? 1 : 0; k < len && c <= 0x10FFFF; ++k) {
            const int d = digits[k] >= '0' && digits[k] <= '9'          ? digits[k] - '0'
                          : hex && digits[k] >= 'a' && digits[k] <= 'f' ? digits[k] - 'a' + 10
                          : hex && digits[k] >= 'A' && digits[k] <= 'F' ? digits[k] - 'A' + 10
                                                                        : 0;
            c = c * (hex ? 16 : 10) + static_cast<unsigned long>(d);
        }
        return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }

    // The replacement text of an internal entity, measured once.
    std::int64_t entityLength(xmlEntity* ent, int depth) {
        const auto known = lengths_.find(ent);
        if (known != lengths_.end())
            return known->second;
        // External entities have no place in a value; libxml2 nests at most
        // 40 entities deep without XML_PARSE_HUGE.
        std::int64_t n = -1;
        if (ent->etype == XML_INTERNAL_GENERAL_ENTITY && ent->content && depth < 40) {
            lengths_[ent] = -1; // a reference to itself is no value
            bool general = false;
            n = length(ent->content, static_cast<size_t>(xmlStrlen(ent->content)), general, depth + 1);
        }
        lengths_[ent] = n;
        return n;
    }

    xmlDoc* doc_;
    std::unordered_map<const xmlEntity*, std::int64_t> lengths_;
};

// Whether a value (as the parser passes it to SAX, references to general
// entities kept) can be read whole.
bool readsWhole(ValueMeasure& m, const xmlChar* begin, const xmlChar* end) {
    const size_t len = static_cast<size_t>(end - begin);
    if (!std::memchr(begin, '&', len))
        return true;
    bool general = false;
    const std::int64_t n = m.length(begin, len, general);
    // Without entity references the value is one text node, given as it is.
    return n >= 0 && (!general || n <= kMaxBufferedValue);
}

} // namespace

bool readsWhole(xmlTextReader* r) {
    xmlNode* node = xmlTextReaderCurrentNode(r);
    if (node && node->type == XML_ENTITY_REF_NODE)
        return xmlGetDocEntity(node->doc, node->name) != nullptr;
    if (!node || node->type != XML_ATTRIBUTE_NODE)
        return true;
    xmlNode* first = node->children;
    if (!first || (first->type == XML_TEXT_NODE && !first->next))
        return true;
    ValueMeasure m(node->doc);
    std::int64_t n = 0;
    for (xmlNode* c = first; c; c = c->next) {
        if (c->type == XML_TEXT_NODE) {
            n += xmlStrlen(c->content);
        } else if (c->type == XML_ENTITY_REF_NODE) {
            const std::string ref = std::string("&") + reinterpret_cast<const char*>(c->name) + ";";
            bool general = false;
            const std::int64_t e = m.length(BAD_CAST ref.c_str(), ref.size(), general);
            if (e < 0)
                return false;
            n += e;
        } else {
            return false;
        }
        if (n > kMaxBufferedValue)
            return false;
    }
    return true;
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
    Scan* scan = nullptr;
    int depth = 0;      // open elements
    int textLevel = -1; // level of the pending run of text
    bool textNonBlank = false;
    // Set at the root when the file has a document type, whose entities the
    // values may refer to.
    std::unique_ptr<ValueMeasure> measure;
    bool valuesWhole = true;

    void node(int level) {
        if (level == 1)
            scan->tableSizes.push_back(0);
        else if (level == 2 && !scan->tableSizes.empty()) {
            ++scan->tableSizes.back();
            ++scan->totalRecords;
        }
    }
    void flushText() {
        if (textLevel >= 0 && textNonBlank) {
            node(textLevel);
            if (textLevel <= 2)
                scan->plain = false;
        }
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
        scan->plain = false;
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

// Whether a table or record element is one the element stream passes on as
// the reader would: no namespaces, no defaulted attributes.
bool plainElement(const xmlChar* prefix, int nbNamespaces, int nbAttributes, int nbDefaulted,
                  const xmlChar** attributes) {
    if (prefix || nbNamespaces || nbDefaulted)
        return false;
    for (int i = 0; i < nbAttributes; ++i)
        if (attributes[5 * i + 1])
            return false;
    return true;
}

void onStart(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar*, int nbNamespaces,
             const xmlChar**, int nbAttributes, int nbDefaulted, const xmlChar** attributes) {
    Counter& c = counter(ctx);
    c.flushText();
    auto* parser = static_cast<xmlParserCtxtPtr>(ctx);
    if (c.depth == 0 && !c.scan->hasRoot && parser->myDoc && (parser->myDoc->intSubset || parser->myDoc->extSubset))
        c.measure = std::make_unique<ValueMeasure>(parser->myDoc);
    if (c.measure && c.depth <= 2) {
        for (int i = 0; i < nbAttributes && c.valuesWhole; ++i)
            c.valuesWhole = readsWhole(*c.measure, attributes[5 * i + 3], attributes[5 * i + 4]);
        if (!c.valuesWhole)
            xmlStopParser(parser);
    }
    if ((c.depth == 1 || c.depth == 2) && !plainElement(prefix, nbNamespaces, nbAttributes, nbDefaulted, attributes))
        c.scan->plain = false;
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
// The parser only warns of a reference to an entity it does not know (where
// an external document type, never loaded, might declare it) and leaves the
// reference out.
void onError(void*, xmlErrorPtr e) {
    if (e && e->code == XML_WAR_UNDECLARED_ENTITY && e->ctxt)
        counter(e->ctxt).valuesWhole = false;
}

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
    std::unique_ptr<xmlParserCtxt, CtxtDeleter> ctxt;
    const int options = XML_PARSE_NONET;
    ctxt.reset(xmlCreateFileParserCtxt(QFile::encodeName(path).constData()));
    if (!ctxt)
        return s;
    xmlCtxtUseOptions(ctxt.get(), options);
    Counter counter;
    counter.scan = &s;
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
    sax->serror = onError;
    sax->error = nullptr;
    sax->warning = nullptr;
    sax->fatalError = nullptr;
    ctxt->_private = &counter;
    ctxt->vctxt.error = nullptr;
    ctxt->vctxt.warning = nullptr;
    const int rc = xmlParseDocument(ctxt.get());
    s.wellFormed = rc == 0 && ctxt->wellFormed && s.hasRoot && counter.valuesWhole;
    if (ctxt->myDoc && (ctxt->myDoc->intSubset || ctxt->myDoc->extSubset))
        s.plain = false;
    return s;
}

// ---------------------------------------------------------------------------

namespace {

struct StreamState {
    ElementStream::Nodes* out = nullptr;
    int depth = 0;
    bool foreign = false;
};

void streamStart(void* ctx, const xmlChar*, const xmlChar* prefix, const xmlChar*, int nbNamespaces, const xmlChar**,
                 int nbAttributes, int nbDefaulted, const xmlChar** attributes) {
    auto& st = *static_cast<StreamState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    const int level = st.depth++;
    if (level != 1 && level != 2)
        return;
    if (!plainElement(prefix, nbNamespaces, nbAttributes, nbDefaulted, attributes)) {
        st.foreign = true;
        return;
    }
    ElementStream::Nodes& out = *st.out;
    if (out.count == out.nodes.size())
        out.nodes.emplace_back();
    ElementStream::Node& n = out.nodes[out.count++];
    n.depth = level;
    n.end = false;
    n.attrCount = 0;
    for (int i = 0; i < nbAttributes; ++i) {
        const xmlChar** a = attributes + 5 * i;
        if (n.attrCount == n.attrs.size())
            n.attrs.emplace_back();
        auto& attr = n.attrs[n.attrCount++];
        attr.first = a[0]; // the parser's dictionary keeps it
        // The parser has replaced every reference but those standing for
        // "&", which it passes on as "&#38;" (a file without a document type
        // has no other entities) for the tree to resolve; so does this.
        const char* v = reinterpret_cast<const char*>(a[3]);
        const size_t len = static_cast<size_t>(a[4] - a[3]);
        if (!memchr(v, '&', len)) {
            attr.second.assign(v, len);
        } else {
            attr.second.clear();
            for (size_t k = 0; k < len; ++k) {
                if (v[k] == '&') {
                    if (len - k < 5 || std::memcmp(v + k, "&#38;", 5) != 0) {
                        st.foreign = true;
                        return;
                    }
                    k += 4; // the reference stands for "&"
                    attr.second.push_back('&');
                    continue;
                }
                attr.second.push_back(v[k]);
            }
        }
    }
}

void streamEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto& st = *static_cast<StreamState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    if (--st.depth != 1)
        return;
    ElementStream::Nodes& out = *st.out;
    if (out.count == out.nodes.size())
        out.nodes.emplace_back();
    ElementStream::Node& n = out.nodes[out.count++];
    n.depth = 1;
    n.end = true;
    n.attrCount = 0;
}

void ignoreStreamErrors(void*, xmlErrorPtr) {}

} // namespace

struct ElementStream::Impl {
    FILE* raw = nullptr;
    std::vector<char> block = std::vector<char>(1 << 16);
    xmlParserCtxtPtr ctxt = nullptr;
    xmlSAXHandler sax{};
    StreamState state;
    bool done = false;

    int fill() {
        const size_t got = std::fread(block.data(), 1, block.size(), raw);
        return got == 0 && std::ferror(raw) ? -1 : static_cast<int>(got);
    }
    ~Impl() {
        if (ctxt) {
            if (ctxt->myDoc)
                xmlFreeDoc(ctxt->myDoc);
            ctxt->myDoc = nullptr;
            xmlFreeParserCtxt(ctxt);
        }
        if (raw)
            std::fclose(raw);
    }
};

ElementStream::ElementStream(const QString& path) : impl_(std::make_unique<Impl>()) {
    xml::initialise();
    Impl& d = *impl_;
    const int options = XML_PARSE_NONET;
    d.raw = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!d.raw)
        return;
    d.sax.initialized = XML_SAX2_MAGIC;
    d.sax.startElementNs = streamStart;
    d.sax.endElementNs = streamEnd;
    d.sax.serror = ignoreStreamErrors;
    const int first = d.fill();
    if (first < 0)
        return;
    d.ctxt = xmlCreatePushParserCtxt(&d.sax, nullptr, d.block.data(), first, QFile::encodeName(path).constData());
    if (!d.ctxt)
        return;
    xmlCtxtUseOptions(d.ctxt, options);
    d.ctxt->_private = &d.state;
    d.done = first == 0;
}

ElementStream::~ElementStream() = default;

bool ElementStream::ok() const { return impl_->ctxt != nullptr; }

int ElementStream::read(Nodes& out) {
    Impl& d = *impl_;
    out.count = 0;
    d.state.out = &out;
    int rc;
    if (d.done) {
        rc = xmlParseChunk(d.ctxt, nullptr, 0, 1);
    } else {
        const int n = d.fill();
        if (n < 0)
            return -1;
        d.done = n == 0;
        rc = xmlParseChunk(d.ctxt, d.block.data(), n, d.done ? 1 : 0);
    }
    if (rc != 0 || d.state.foreign)
        return -1;
    if (!d.done)
        return 1;
    return d.ctxt->wellFormed ? 0 : -1;
}

} // namespace quorin::import::datafile
