#include "Xml.h"

#include <QFile>
#include <libxml/xmlerror.h>
#include <mutex>

namespace xml {

namespace {
void silentGenericError(void*, const char*, ...) {}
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
    xmlDoc* doc = xmlCtxtReadMemory(ctxt, bytes.constData(), static_cast<int>(bytes.size()),
                                    QFile::encodeName(path).constData(), nullptr, kParseOptions);
    QString message;
    if (!doc) {
        const xmlError* err = xmlCtxtGetLastError(ctxt);
        message = err && err->message ? QString::fromUtf8(err->message).trimmed()
                                      : QStringLiteral("XML 文档格式错误");
        if (err)
            message += QStringLiteral(" (行 %1)").arg(err->line);
    }
    xmlFreeParserCtxt(ctxt);
    if (!doc)
        throw XmlError(message);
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
