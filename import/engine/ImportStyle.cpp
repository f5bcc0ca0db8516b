/*
 * Reads an XML import-format definition file into a TImportStyle, whose seven parallel lists hold,
 * for each Table entry, the local and server table names, the field name pairs and the key field
 * names, types and texts. LoadImportStyle checks that the file exists, parses it, requires a
 * KXTransfer root, and checks the nesting on the first entry before clearing the style and reading
 * each entry with readEntry. Helpers report bad content by throwing StyleReadError.
 * LoadImportStyle catches that and the parser's XmlError and turns each into one warning on the
 * sink, then returns false.
 */
#include "ImportStyle.h"

#include "MessageBox.h"
#include "ParseFaultText.h"
#include "Xml.h"

#include <QFileInfo>

namespace quorin::import {

namespace {

// A read error; the text is the description shown after the read-error line.
struct StyleReadError {
    QString text;
};

// Folds only ASCII letters; a null a gives false.
bool sameIgnoringAsciiCase(const xmlChar* a, const char* b) {
    if (!a)
        return false;
    for (; *a && *b; ++a, ++b) {
        char x = static_cast<char>(*a), y = *b;
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    // Both strings must end together, so a prefix such as "KXTrans" does not match "KXTransfer".
    return *a == 0 && *b == 0;
}

// Blank text between elements (indentation, line breaks) is no node.
bool isBlankText(const xmlNode* n) {
    if (n->type != XML_TEXT_NODE)
        return false;
    // Null content counts as blank.
    for (const xmlChar* p = n->content; p && *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            return false;
    return true;
}

// The nodes that count as children: everything but blank text.
template <typename F>
void forEachChild(xmlNode* parent, F f) {
    // i counts only the nodes passed to f. Comments and processing instructions are counted too,
    // so requireElement can reject them by position.
    int i = 0;
    for (xmlNode* n = parent->children; n; n = n->next)
        if (!isBlankText(n))
            f(n, i++);
}

xmlNode* firstElement(xmlNode* parent, const char* name) {
    // A null parent yields nullptr, which lets LoadImportStyle chain lookups without checking each
    // step. Only direct children are searched, and the first match wins.
    for (xmlNode* n = parent ? parent->children : nullptr; n; n = n->next)
        if (xml::isElement(n, name))
            return n;
    return nullptr;
}

QString describeNode(const xmlNode* n) {
    switch (n->type) {
    case XML_COMMENT_NODE:
        return QStringLiteral("注释");
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
        return QStringLiteral("文本");
    case XML_PI_NODE:
        return QStringLiteral("处理指令");
    default:
        return QStringLiteral("非元素节点");
    }
}

// The entry's element; every child node of a list must be an element.
xmlNode* requireElement(xmlNode* n, const QString& where) {
    if (n->type != XML_ELEMENT_NODE)
        throw StyleReadError{where + QStringLiteral("是") + describeNode(n) + QStringLiteral("，不是元素")};
    return n;
}

QString requireAttribute(xmlNode* n, const char* name, const QString& where) {
    bool present = false;
    // present separates a missing attribute from an empty one; an empty value is accepted.
    QString v = xml::attribute(n, name, &present);
    if (!present)
        throw StyleReadError{where + QStringLiteral("缺少属性\"") + QString::fromLatin1(name) + QLatin1Char('"')};
    return v;
}

QString keyText(xmlNode* n, const QString& where) {
    QByteArray text;
    // Text and CDATA pieces are joined as UTF-8 bytes before decoding, so text split by a comment
    // reads as one string. Comments and processing instructions are skipped, any other child
    // throws, and an empty element gives an empty string.
    for (xmlNode* c = n->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            if (c->content)
                text += reinterpret_cast<const char*>(c->content);
        } else if (c->type != XML_COMMENT_NODE && c->type != XML_PI_NODE) {
            throw StyleReadError{where + QStringLiteral("应为纯文本，却含有子元素")};
        }
    }
    return QString::fromUtf8(text);
}

// Numbers are one-based for messages: i = 0 gives "第1个Table节点".
QString entryName(int i) { return QStringLiteral("第%1个Table节点").arg(i + 1); }

void readEntry(xmlNode* table, int i, TImportStyle& style) {
    const QString where = entryName(i);
    requireElement(table, QStringLiteral("Tables的第%1个子节点").arg(i + 1));
    // One slot is appended to each of the seven lists first, so index i addresses this entry in
    // all of them. This relies on i equalling the lists' length, which holds because freeStyle
    // emptied them and forEachChild counts from 0.
    style.LocalTables.append(QString());
    style.ServerTables.append(QString());
    style.LocalFields.emplace_back();
    style.ServerFields.emplace_back();
    style.KeyFieldNames.emplace_back();
    style.KeyFieldTypes.emplace_back();
    style.KeyFieldTexts.emplace_back();
    style.LocalTables[i] = requireAttribute(table, "LocalTable", where);
    style.ServerTables[i] = requireAttribute(table, "ServerTable", where);

    // Only the first Fields element is read. It may have no Field children, because only the first
    // entry's structure is checked.
    xmlNode* fields = firstElement(table, "Fields");
    if (!fields)
        throw StyleReadError{where + QStringLiteral("找不到节点\"Fields\"")};
    forEachChild(fields, [&](xmlNode* f, int j) {
        const QString w = where + QStringLiteral("的Fields的第%1个子节点").arg(j + 1);
        requireElement(f, w);
        const QString local = requireAttribute(f, "LocalField", w);
        const QString server = requireAttribute(f, "ServerField", w);
        style.LocalFields[i].append(local);
        style.ServerFields[i].append(server);
    });

    xmlNode* keys = firstElement(table, "LocalKeyField");
    if (!keys)
        throw StyleReadError{where + QStringLiteral("找不到节点\"LocalKeyField\"")};
    forEachChild(keys, [&](xmlNode* f, int j) {
        const QString w = where + QStringLiteral("的LocalKeyField的第%1个子节点").arg(j + 1);
        requireElement(f, w);
        const QString name = requireAttribute(f, "FieldName", w);
        const QString type = requireAttribute(f, "FieldType", w);
        // The type stays a string and must be exactly "0", "1" or "2"; " 1" or "01" is rejected.
        if (type != QStringLiteral("0") && type != QStringLiteral("1") && type != QStringLiteral("2"))
            throw StyleReadError{w + QStringLiteral("的FieldType\"") + type +
                                 QStringLiteral("\"无效，只能是0（文本）、1（数字）或2（布尔）")};
        const QString text = keyText(f, w);
        style.KeyFieldNames[i].append(name);
        style.KeyFieldTypes[i].append(type);
        style.KeyFieldTexts[i].append(text);
    });
}

} // namespace

// Emptying the lists before a read keeps a reload from appending to earlier entries.
void freeStyle(TImportStyle& style) {
    style.LocalTables.clear();
    style.ServerTables.clear();
    style.LocalFields.clear();
    style.ServerFields.clear();
    style.KeyFieldNames.clear();
    style.KeyFieldTypes.clear();
    style.KeyFieldTexts.clear();
}

bool LoadImportStyle(const QString& path, TImportStyle& style, msg::MessageSink& sink) {
    const auto warn = [&sink](const QString& text) {
        sink.show(msg::kNotice, text, msg::Icon::Warning, msg::Buttons::Ok);
    };
    // A missing path or a directory warns with the path and returns before any parsing.
    if (!QFileInfo(path).isFile()) {
        warn(QStringLiteral("没有找到相应的导入格式定义文件：\r") + path);
        return false;
    }
    try {
        xml::DocPtr doc = xml::parseFile(path);
        xmlNode* root = xmlDocGetRootElement(doc.get());
        if (!root || !sameIgnoringAsciiCase(root->name, "KXTransfer")) {
            warn(QStringLiteral("错误的导入格式定义文件：\r找不到根节点KXTransfer"));
            return false;
        }
        // The structure is checked on the first entry only.
        xmlNode* tables = firstElement(root, "Tables");
        xmlNode* table = firstElement(tables, "Table");
        xmlNode* fields = firstElement(table, "Fields");
        xmlNode* field = firstElement(fields, "Field");
        xmlNode* keys = firstElement(table, "LocalKeyField");
        xmlNode* key = firstElement(keys, "Field");
        // Only the outermost missing node is named. If Tables is absent, every lookup below it is
        // null too, yet only "Tables" is reported.
        const char* missing = !tables   ? "Tables"
                              : !table  ? "Table"
                              : !fields ? "Fields"
                              : !field  ? "Field"
                              : !keys   ? "LocalKeyField"
                              : !key    ? "Field"
                                        : nullptr;
        if (missing) {
            warn(QStringLiteral("错误的导入格式定义文件：\r") + path + QStringLiteral("\r找不到节点\"") +
                 QString::fromLatin1(missing) + QLatin1Char('"'));
            return false;
        }
        // The style is cleared only after the checks pass, so a file failing them leaves the
        // previous content intact. After a later throw, the entries read so far remain.
        freeStyle(style);
        // Each non-blank child of Tables is read as an entry whatever its element name; a comment
        // there throws.
        forEachChild(tables, [&](xmlNode* n, int i) { readEntry(n, i, style); });
        return true;
    } catch (const StyleReadError& e) {
        warn(QStringLiteral("读取导入格式定义文件遇到错误：\r") + e.text);
    } catch (const xml::XmlError& e) {
        // The parser's faults in the operator's words, with the line.
        const QString described = describeParseFault(e.fault());
        // Falls back to the exception's own text when describeParseFault yields nothing.
        warn(QStringLiteral("读取导入格式定义文件遇到错误：\r") + (described.isEmpty() ? e.text() : described));
    }
    // Reached only after a caught error.
    return false;
}

} // namespace quorin::import
