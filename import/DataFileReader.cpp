#include "DataFileReader.h"

#include "Xml.h"

#include <QFile>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <libxml/parserInternals.h>
#include <vector>

namespace datafile {

namespace {
void ignoreErrors(void*, xmlErrorPtr) {}
} // namespace

namespace {

// GBK files are most of what the server sends. libxml2 converts them through
// iconv character by character; this decoder does the same conversion from a
// table built once from iconv itself, so that it maps and refuses exactly the
// same byte sequences, and hands libxml2 UTF-8.
class GbkTable {
public:
    static const GbkTable* get() {
        static const GbkTable table;
        return table.ok_ ? &table : nullptr;
    }
    enum Kind : unsigned char { Invalid, Single, Lead };
    Kind kind(unsigned char b) const { return kind_[b]; }
    // UTF-8 of a single byte (kind Single) or of a byte pair: length 0 when
    // iconv refuses it.
    const std::array<unsigned char, 4>& single(unsigned char b) const { return single_[b]; }
    const std::array<unsigned char, 4>& pair(unsigned char lead, unsigned char trail) const {
        return pairs_[static_cast<size_t>(lead - 0x80) * 256 + trail];
    }

private:
    GbkTable() : pairs_(128 * 256) {
        iconv_t cd = iconv_open("UTF-8", "GBK");
        if (cd == reinterpret_cast<iconv_t>(-1))
            return;
        // Converts `n` bytes; true when all were taken and gave at most three
        // bytes of UTF-8 (GBK lies in the Basic Multilingual Plane).
        const auto convert = [cd](const unsigned char* in, size_t n, std::array<unsigned char, 4>& out, int& err) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            char src[2];
            std::memcpy(src, in, n);
            char dst[8];
            char* ip = src;
            char* op = dst;
            size_t il = n, ol = sizeof dst;
            err = 0;
            if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
                err = errno;
                return false;
            }
            const size_t len = sizeof dst - ol;
            if (il != 0 || len == 0 || len > 3)
                return false;
            out[0] = static_cast<unsigned char>(len);
            std::memcpy(out.data() + 1, dst, len);
            return true;
        };
        bool ok = true;
        for (int b = 0; b < 256; ++b) {
            const unsigned char byte = static_cast<unsigned char>(b);
            int err = 0;
            single_[b] = {};
            if (b < 0x80) {
                // ASCII passes unchanged (checked like the rest).
                if (!convert(&byte, 1, single_[b], err) || single_[b][0] != 1 || single_[b][1] != byte)
                    ok = false;
                kind_[b] = Single;
            } else if (convert(&byte, 1, single_[b], err)) {
                kind_[b] = Single;
            } else if (err == EINVAL) {
                kind_[b] = Lead;
                for (int t = 0; t < 256; ++t) {
                    const unsigned char two[2] = {byte, static_cast<unsigned char>(t)};
                    int e2 = 0;
                    auto& out = pairs_[static_cast<size_t>(b - 0x80) * 256 + static_cast<size_t>(t)];
                    out = {};
                    if (!convert(two, 2, out, e2)) {
                        out = {};
                        // A lead byte whose pair is incomplete again (a longer
                        // sequence) is not what this table knows: use iconv.
                        if (e2 == EINVAL)
                            ok = false;
                    }
                }
            } else if (err == EILSEQ) {
                kind_[b] = Invalid;
            } else {
                ok = false;
            }
        }
        iconv_close(cd);
        ok_ = ok;
    }
    bool ok_ = false;
    std::array<Kind, 256> kind_{};
    std::array<std::array<unsigned char, 4>, 256> single_{};
    std::vector<std::array<unsigned char, 4>> pairs_;
};

// The bytes of a GBK file as UTF-8, for libxml2's I/O callbacks. A byte
// sequence that iconv refuses ends the input with an error, as a failed
// conversion does in libxml2.
struct GbkSource {
    const GbkTable* table;
    FILE* file;
    std::vector<unsigned char> raw = std::vector<unsigned char>(1 << 16);
    size_t pos = 0, end = 0;
    bool eof = false;

    int read(char* out, int capacity) {
        int n = 0;
        while (n + 3 <= capacity) {
            if (end - pos < 2 && !eof) {
                // Keep an unfinished pair for the next block.
                std::memmove(raw.data(), raw.data() + pos, end - pos);
                end -= pos;
                pos = 0;
                const size_t got = std::fread(raw.data() + end, 1, raw.size() - end, file);
                if (got == 0) {
                    if (std::ferror(file))
                        return -1;
                    eof = true;
                }
                end += got;
            }
            if (pos == end)
                break;
            // A run of ASCII, as far as the block and the room go.
            while (pos < end && n < capacity && raw[pos] < 0x80)
                out[n++] = static_cast<char>(raw[pos++]);
            if (pos == end || n + 3 > capacity)
                continue;
            const unsigned char b = raw[pos];
            const std::array<unsigned char, 4>* u = nullptr;
            switch (table->kind(b)) {
            case GbkTable::Single:
                u = &table->single(b);
                ++pos;
                break;
            case GbkTable::Lead:
                if (pos + 1 >= end) {
                    if (!eof)
                        continue; // the pair's second byte is in the next block
                    return -1;    // the file ends inside a character
                }
                u = &table->pair(b, raw[pos + 1]);
                if ((*u)[0] == 0)
                    return -1;
                pos += 2;
                break;
            case GbkTable::Invalid:
                return -1;
            }
            std::memcpy(out + n, u->data() + 1, (*u)[0]);
            n += (*u)[0];
        }
        return n;
    }
};

int gbkRead(void* context, char* buffer, int len) { return static_cast<GbkSource*>(context)->read(buffer, len); }
int gbkClose(void* context) {
    auto* s = static_cast<GbkSource*>(context);
    std::fclose(s->file);
    delete s;
    return 0;
}

// Whether the file begins with an XML declaration naming GBK or GB2312 (read
// as GBK) as its encoding; anything else goes through libxml2's own detection.
bool declaresGbk(FILE* f) {
    char head[256];
    const size_t n = std::fread(head, 1, sizeof head - 1, f);
    std::rewind(f);
    head[n] = 0;
    if (std::strncmp(head, "<?xml", 5) != 0)
        return false;
    const char* close = std::strstr(head, "?>");
    if (!close)
        return false;
    const std::string decl(head, static_cast<size_t>(close - head));
    const size_t at = decl.find("encoding");
    if (at == std::string::npos)
        return false;
    size_t i = at + 8;
    while (i < decl.size() && (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n'))
        ++i;
    if (i >= decl.size() || decl[i] != '=')
        return false;
    ++i;
    while (i < decl.size() && (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n'))
        ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\''))
        return false;
    const char quote = decl[i++];
    const size_t stop = decl.find(quote, i);
    if (stop == std::string::npos)
        return false;
    std::string name = decl.substr(i, stop - i);
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return name == "GBK" || name == "GB2312";
}

// A GbkSource for the file when it is a GBK file and the table could be
// built; null otherwise.
GbkSource* openGbk(const QString& path) {
    const GbkTable* table = GbkTable::get();
    if (!table)
        return nullptr;
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!f)
        return nullptr;
    if (!declaresGbk(f)) {
        std::fclose(f);
        return nullptr;
    }
    return new GbkSource{table, f};
}

} // namespace

ReaderPtr open(const QString& path) {
    xml::initialise();
    const int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS;
    if (GbkSource* gbk = openGbk(path)) {
        // The declaration names GBK; the reader gets UTF-8 and is told to
        // leave the declaration be. The reader owns the source from here.
        ReaderPtr r(xmlReaderForIO(gbkRead, gbkClose, gbk, QFile::encodeName(path).constData(), "UTF-8",
                                   options | XML_PARSE_IGNORE_ENC));
        if (r)
            xmlTextReaderSetStructuredErrorHandler(r.get(), ignoreErrors, nullptr);
        return r;
    }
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
    std::unique_ptr<xmlParserCtxt, CtxtDeleter> ctxt;
    int options = XML_PARSE_NONET;
    if (GbkSource* gbk = openGbk(path)) {
        // (the context owns the source from here, also on failure)
        ctxt.reset(xmlCreateIOParserCtxt(nullptr, nullptr, gbkRead, gbkClose, gbk, XML_CHAR_ENCODING_UTF8));
        options |= XML_PARSE_IGNORE_ENC;
    } else {
        ctxt.reset(xmlCreateFileParserCtxt(QFile::encodeName(path).constData()));
    }
    if (!ctxt)
        return s;
    xmlCtxtUseOptions(ctxt.get(), options);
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

void streamStart(void* ctx, const xmlChar*, const xmlChar* prefix, const xmlChar*, int nbNamespaces,
                 const xmlChar**, int nbAttributes, int nbDefaulted, const xmlChar** attributes) {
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
    GbkSource* gbk = nullptr;
    FILE* raw = nullptr;
    std::vector<char> block = std::vector<char>(1 << 16);
    xmlParserCtxtPtr ctxt = nullptr;
    xmlSAXHandler sax{};
    StreamState state;
    bool done = false;

    int fill() {
        if (gbk)
            return gbk->read(block.data(), static_cast<int>(block.size()));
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
        if (gbk)
            gbkClose(gbk);
        if (raw)
            std::fclose(raw);
    }
};

ElementStream::ElementStream(const QString& path) : impl_(std::make_unique<Impl>()) {
    xml::initialise();
    Impl& d = *impl_;
    int options = XML_PARSE_NONET;
    d.gbk = openGbk(path);
    if (d.gbk) {
        options |= XML_PARSE_IGNORE_ENC;
    } else {
        d.raw = std::fopen(QFile::encodeName(path).constData(), "rb");
        if (!d.raw)
            return;
    }
    d.sax.initialized = XML_SAX2_MAGIC;
    d.sax.startElementNs = streamStart;
    d.sax.endElementNs = streamEnd;
    d.sax.serror = ignoreStreamErrors;
    const int first = d.fill();
    if (first < 0)
        return;
    d.ctxt = xmlCreatePushParserCtxt(&d.sax, nullptr, d.block.data(), first,
                                     QFile::encodeName(path).constData());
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

} // namespace datafile
