#pragma once
// The operator's description of a document the XML parser could not read:
// the line, a short Chinese name of the kind of error, then the parser's own
// (English) message in brackets.
#include "Xml.h"

#include <QString>

namespace quorin::import {

// "第 N 行：" (left out when the line is unknown), the kind of error
// (标签不匹配, 文件意外结束, 非法字符, 编码错误, 属性错误, ... or 其他格式错误)
// and "（" + the parser's message + "）" (left out when it has none).
// Empty for a fault without a parser error code (a file that could not be
// opened): its XmlError text already says what happened.
QString describeParseFault(const xml::ParseFault& fault);

} // namespace quorin::import
