#include "Xml.h"

#include <QFile>
#include <libxml/xmlerror.h>
#include <mutex>

namespace xml {

namespace {
void silentGenericError(void*, const char*, ...) {}

// Keeps the first fatal error (and the first error of any kind, for a parse
// that failed without a fatal one) that libxml2 reports while it is installed.
// The parser reports later errors that only follow from the first one
// ("Premature end of data" after a tag mismatch), so the first is the cause.
class FirstFaultRecorder {
public:
    FirstFaultRecorder() : previous_(xmlStructuredError), previousContext_(xmlStructuredErrorContext) {
        xmlSetStructuredErrorFunc(this, &FirstFaultRecorder::record);
    }
    ~FirstFaultRecorder() { xmlSetStructuredErrorFunc(previousContext_, previous_); }
    FirstFaultRecorder(const FirstFaultRecorder&) = delete;
    FirstFaultRecorder& operator=(const FirstFaultRecorder&) = delete;

    bool seen() const { return fatal_.seen || any_.seen; }
    const ParseFault& fault() const { return fatal_.seen ? fatal_.fault : any_.fault; }

private:
    struct Slot {
        bool seen = false;
        ParseFault fault;
    };
    static void keep(Slot& slot, const xmlError& e) {
        if (slot.seen)
            return;
        slot.seen = true;
        slot.fault.domain = e.domain;
        slot.fault.code = e.code;
        slot.fault.line = e.line;
        slot.fault.message = e.message ? QString::fromUtf8(e.message).trimmed() : QString();
    }
    static void record(void* self, xmlErrorPtr e) {
        if (!e || e->level < XML_ERR_ERROR)
            return;
        auto* r = static_cast<FirstFaultRecorder*>(self);
        keep(r->any_, *e);
        if (e->level == XML_ERR_FATAL)
            keep(r->fatal_, *e);
    }

    xmlStructuredErrorFunc previous_;
    void* previousContext_;
    Slot fatal_, any_;
};
} // namespace

void initialise() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // Errors are reported through the exceptions below, not on stderr.
        xmlSetStructuredErrorFunc(nullptr, [](void*, xmlErrorPtr) {});
        xmlSetGenericErrorFunc(nullptr, silentGenericError);
        // Server files that declare GB2312 often hold GBK-only characters.
        xmlAddEncodingAlias("GBK", "GB2312");
        xmlAddEncodingAlias("GBK", "gb2312");
    });
}

DocPtr parseFile(const QString& path) {
    initialise();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw XmlError(QStringLiteral("无法打开文件 %1: %2").arg(path, f.errorString()));
    const QByteArray bytes = f.readAll();
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt)
        throw XmlError(QStringLiteral("内存不足"));
    FirstFaultRecorder first;
    xmlDoc* doc = xmlCtxtReadMemory(ctxt, bytes.constData(), static_cast<int>(bytes.size()),
                                    QFile::encodeName(path).constData(), nullptr, kParseOptions);
    QString message;
    ParseFault fault;
    if (!doc) {
        const xmlError* err = xmlCtxtGetLastError(ctxt);
        message = err && err->message ? QString::fromUtf8(err->message).trimmed() : QStringLiteral("XML 文档格式错误");
        if (err)
            message += QStringLiteral(" (行 %1)").arg(err->line);
        if (first.seen())
            fault = first.fault();
        else if (err)
            fault = {err->domain, err->code, err->line, QString::fromUtf8(err->message ? err->message : "").trimmed()};
        // An encoding error knows no line: it is where the parser stopped.
        if (fault.line <= 0 && err)
            fault.line = err->line;
    }
    xmlFreeParserCtxt(ctxt);
    if (!doc)
        throw XmlError(message, fault);
    return DocPtr(doc);
}

QString attribute(xmlNode* node, const char* name, bool* present) {
    xmlChar* v = xmlGetProp(node, BAD_CAST name);
    if (present)
        *present = v != nullptr;
    QString s = fromXml(v);
    xmlFree(v);
    return s;
}

} // namespace xml
