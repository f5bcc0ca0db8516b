#pragma once
// libxml2 helpers: owned documents, safe parse options, GBK defaults.
#include <QString>
#include <QStringDecoder>
#include <cstring>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <memory>
#include <stdexcept>
#include <utility>

namespace xml {

struct DocDeleter {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

// The first error the parser met in a document: libxml2's error domain and
// code (xmlErrorDomain, xmlParserErrors; both 0 when the file could not be
// read at all), the line it was found on (0 when unknown) and the parser's
// own message.
struct ParseFault {
    int domain = 0;
    int code = 0;
    int line = 0;
    QString message;
};

// Raised for a document that cannot be read or parsed; the text is the
// parser's own message.
class XmlError : public std::runtime_error {
public:
    explicit XmlError(const QString& message, ParseFault fault = {})
        : std::runtime_error(message.toStdString()), fault_(std::move(fault)) {}
    QString text() const { return QString::fromUtf8(what()); }
    const ParseFault& fault() const { return fault_; }

private:
    ParseFault fault_;
};

// Never fetch from the network, never expand entities, keep size limits.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS;

// One-time libxml2 set-up: "GB2312" is read as GBK, its superset.
void initialise();

// Parses a file; throws XmlError with the parser's message and its first
// fault.
DocPtr parseFile(const QString& path);

// Attribute value as UTF-8 text; `present` tells whether it exists.
QString attribute(xmlNode* node, const char* name, bool* present = nullptr);

// UTF-8 text as it stands. QString::fromUtf8 takes a leading U+FEFF for a
// byte-order mark and drops it; in a value it is a character of the text.
inline QString fromUtf8Exact(const char* s, qsizetype length = -1) {
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(s, length < 0 ? qsizetype(std::strlen(s)) : length));
}
inline QString fromXml(const xmlChar* s) { return s ? fromUtf8Exact(reinterpret_cast<const char*>(s)) : QString(); }
inline bool isElement(xmlNode* n, const char* name) {
    return n && n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0;
}

} // namespace xml
