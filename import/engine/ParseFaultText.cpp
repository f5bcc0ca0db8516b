/*
 * Turns a libxml2 parse fault into one line of Chinese text for the operator. kindOf first checks
 * isEncodingFault, then groups libxml2 error codes into a few named kinds with a catch-all.
 * describeParseFault joins the line prefix, that kind and the parser's own message.
 */
#include "ParseFaultText.h"

#include <libxml/xmlerror.h>

namespace quorin::import {

namespace {

bool isEncodingFault(const xml::ParseFault& f) {
    // Any fault from the character-conversion domain counts as an encoding fault, whatever its
    // code.
    if (f.domain == XML_FROM_I18N)
        return true;
    switch (f.code) {
    case XML_ERR_UNKNOWN_ENCODING:
    case XML_ERR_UNSUPPORTED_ENCODING:
    case XML_ERR_ENCODING_NAME:
    case XML_ERR_INVALID_ENCODING:
        return true;
    case XML_ERR_INVALID_CHAR:
        // Bytes that are no text in the declared encoding are reported as an
        // invalid character; only the message tells the two apart.
        return f.message.startsWith(QLatin1String("Input is not proper"));
    default:
        return false;
    }
}

QString kindOf(const xml::ParseFault& f) {
    // The encoding test runs first, so an XML_ERR_INVALID_CHAR caused by undecodable bytes reads
    // as 编码错误 rather than 非法字符.
    if (isEncodingFault(f))
        return QStringLiteral("编码错误");
    switch (f.code) {
    case XML_ERR_DOCUMENT_START:
    case XML_ERR_DOCUMENT_EMPTY:
        return QStringLiteral("文件为空或不是XML文档");
    case XML_ERR_DOCUMENT_END:
    case XML_ERR_EXTRA_CONTENT:
        return QStringLiteral("根元素之后有多余内容");
    case XML_ERR_TAG_NOT_FINISHED:
    case XML_ERR_COMMENT_NOT_FINISHED:
    case XML_ERR_PI_NOT_FINISHED:
    case XML_ERR_CDATA_NOT_FINISHED:
    case XML_ERR_ENTITYREF_AT_EOF:
        return QStringLiteral("文件意外结束");
    case XML_ERR_TAG_NAME_MISMATCH:
    case XML_ERR_LTSLASH_REQUIRED:
        return QStringLiteral("标签不匹配");
    case XML_ERR_GT_REQUIRED:
        return QStringLiteral("标签不完整");
    case XML_ERR_INVALID_CHAR:
    case XML_ERR_INVALID_HEX_CHARREF:
    case XML_ERR_INVALID_DEC_CHARREF:
    case XML_ERR_INVALID_CHARREF:
    case XML_ERR_MISPLACED_CDATA_END:
    case XML_ERR_NAME_REQUIRED:
    case XML_ERR_ENTITYREF_NO_NAME:
        return QStringLiteral("非法字符");
    case XML_ERR_LT_IN_ATTRIBUTE:
    case XML_ERR_ATTRIBUTE_NOT_STARTED:
    case XML_ERR_ATTRIBUTE_NOT_FINISHED:
    case XML_ERR_ATTRIBUTE_WITHOUT_VALUE:
    case XML_ERR_ATTRIBUTE_REDEFINED:
    case XML_ERR_EQUAL_REQUIRED:
        return QStringLiteral("属性错误");
    case XML_ERR_ENTITYREF_SEMICOL_MISSING:
    case XML_ERR_UNDECLARED_ENTITY:
    // A warning code is grouped with the matching errors, so it gets the same name.
    case XML_WAR_UNDECLARED_ENTITY:
    case XML_ERR_UNPARSED_ENTITY:
    case XML_ERR_ENTITY_LOOP:
        return QStringLiteral("实体引用错误");
    case XML_ERR_XMLDECL_NOT_STARTED:
    case XML_ERR_XMLDECL_NOT_FINISHED:
    case XML_ERR_RESERVED_XML_NAME:
    case XML_ERR_STANDALONE_VALUE:
    case XML_ERR_VERSION_MISSING:
        return QStringLiteral("XML声明错误");
    default:
        return QStringLiteral("其他格式错误");
    }
}

} // namespace

QString describeParseFault(const xml::ParseFault& fault) {
    // Code 0 marks a fault the parser did not raise, so no description is given.
    if (fault.code == 0)
        return {};
    QString text;
    // A line of 0 or less is unknown, and the prefix is left out.
    if (fault.line > 0)
        text = QStringLiteral("第 %1 行：").arg(fault.line);
    text += kindOf(fault);
    // simplified() trims the message and collapses inner whitespace, including newlines, so the
    // bracketed detail stays on one line.
    const QString detail = fault.message.simplified();
    if (!detail.isEmpty())
        text += QStringLiteral("（") + detail + QStringLiteral("）");
    return text;
}

} // namespace quorin::import
