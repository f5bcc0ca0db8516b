#pragma once
// Values of the import: a record attribute (UTF-8 text, as the reader gives
// it) becomes the value bound for a key or handed to a column. Pure
// functions, no database.
#include "Dialect.h"

#include <QString>
#include <QVariant>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace quorin::import {

// A key value or column value that its code or column type refuses.
class ImportConversionError : public std::runtime_error {
public:
    explicit ImportConversionError(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

// A value to bind. Text points into a buffer that outlives the statement.
struct Bound {
    enum Kind { Null, Int, Real, Text } kind = Null;
    std::int64_t i = 0;
    double d = 0;
    std::string_view s;
};

inline bool isTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Leading and trailing blanks and control characters removed.
inline std::string_view trimmed(std::string_view v) {
    while (!v.empty() && isTrimmed(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && isTrimmed(v.back()))
        v.remove_suffix(1);
    return v;
}

inline QString utf8Text(std::string_view v) { return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size())); }

// Equal when only the letters a-z and A-Z differ in case.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// A decimal number, blanks around it allowed: an integer when it is one and
// fits in 64 bits, else a finite real. False for anything else.
bool parseNumber(std::string_view text, Bound& out);

// "True"/"False" in any letter case, or a number (0 is false).
bool parseBoolean(std::string_view text, bool& out);

// The bound value of a key by its code; `text` must outlive the binding.
// "0" text, without the blanks and control characters at its ends (as the
// column value is written, so that the key finds the row the same record
// wrote); "1" number; "2" Boolean, bound as 0 or 1. Throws
// ImportConversionError for a value the code refuses and for any other code.
Bound keyValue(const QString& code, std::string_view text);

// How a column takes a text value.
enum class ColumnKind { Text, Number, Boolean, Temporal };

// The kind of a column by its declared type: SQLite's affinity rules, or
// PostgreSQL's type names.
ColumnKind columnKind(sql::Dialect d, const QString& declared);

// A record value handed to a column as text, converted as the column's type
// would: an empty text leaves a non-text column without a value. Throws
// ImportConversionError, naming `column`, for a value the type refuses.
Bound columnValue(ColumnKind kind, std::string_view value, const QString& column);

// The value as QtSql binds it; `asBoolean` binds an integer as a Boolean.
// Null is a null text.
QVariant toVariant(const Bound& b, bool asBoolean = false);

} // namespace quorin::import
