#include "ImportEngine.h"

#include "DataFileReader.h"
#include "Dialect.h"

namespace quorin::import {

int FindMapping(const TImportStyle& style, const QString& serverTable) {
    const auto upper = [](const QString& s) {
        QString u = s;
        for (QChar& c : u)
            if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                c = QChar(c.unicode() - 32);
        return u;
    };
    const QString wanted = upper(serverTable);
    for (qsizetype i = 0; i < style.ServerTables.size(); ++i)
        if (upper(style.ServerTables[i]) == wanted)
            return static_cast<int>(i);
    return -1;
}

// KeyLiteral and BuildKeyCondition are kept for callers and tests: the run
// binds the same values (keyValue) into the key select the planner prepares
// once per table, rather than build a condition per record.
QVariant KeyLiteral(const QString& code, const QString& value) {
    const std::string text = value.toStdString();
    const Bound b = keyValue(code, text);
    return toVariant(b, code == QStringLiteral("2"));
}

KeyCondition BuildKeyCondition(const QStringList& names, const QStringList& codes, const QStringList& values) {
    KeyCondition c;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i)
            c.text += QStringLiteral(" And ");
        c.text += QLatin1Char(' ') + sql::quoteIdentifier(names[i]) + QStringLiteral("=?");
        c.values.append(KeyLiteral(codes.value(i), values.value(i)));
    }
    return c;
}

QString RecordKeyText(const TImportStyle& style, int entry, const QList<QPair<QString, QString>>& recordAttributes) {
    QString out;
    if (entry < 0 || static_cast<size_t>(entry) >= style.KeyFieldNames.size())
        return out;
    const QStringList& names = style.KeyFieldNames[entry];
    const QStringList& texts = style.KeyFieldTexts[entry];
    for (qsizetype i = 0; i < names.size(); ++i) {
        QString value;
        for (const auto& a : recordAttributes)
            if (a.first == texts.value(i)) {
                value = a.second;
                break;
            }
        out += names[i] + QLatin1Char(':') + value + QLatin1Char('\r');
    }
    return out;
}

// Kept for callers and tests: the run itself takes the same count from the
// scan it has made anyway (datafile::Scan::totalRecords), rather than read
// the file once more.
std::int64_t TotalRecordCount(const QString& dataFile) {
    const datafile::Scan s = datafile::scan(dataFile);
    if (!s.wellFormed)
        throw ImportConversionError(QStringLiteral("读取文件出错，可能导入的不是正确的数据文件！"));
    return s.totalRecords;
}

} // namespace quorin::import
