/*
 * Turns the UTF-8 text of record attributes into the typed values that are bound for keys and
 * columns. parseNumber reads short decimals by hand through parseShortNumber and passes longer or
 * odd forms to strtoll and then strtod. parseBoolean builds on parseNumber, and keyValue and
 * columnValue pick one of these conversions by key code or by ColumnKind. columnKind derives that
 * kind from a declared column type, and toVariant turns the resulting Bound into the QVariant that
 * QtSql binds.
 */
#include "ImportValues.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quorin::import {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k) {
        char x = a[k], y = b[k];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

namespace {

// Most values are short integers or short decimals: read them at once, as
// strtoll and strtod would. False when the text is not of that form.
bool parseShortNumber(std::string_view t, Bound& out) {
    // parseNumber never passes an empty view, so t[0] exists; a leading '+' is not taken here and
    // falls through to strtoll.
    const size_t sign = t[0] == '-' ? 1 : 0;
    // At most 18 digits stay below 10^18, so v cannot overflow int64 (max about 9.22e18).
    if (t.size() <= sign || t.size() - sign > 18)
        return false;
    std::int64_t v = 0;
    size_t k = sign;
    for (; k < t.size() && t[k] >= '0' && t[k] <= '9'; ++k)
        v = v * 10 + (t[k] - '0');
    // All characters were digits, e.g. "-42" gives Int -42; a lone "-" was already refused by the
    // size check.
    if (k == t.size()) {
        out.kind = Bound::Int;
        out.i = sign ? -v : v;
        return true;
    }
    // Digits, a point, digits, 15 digits at most: the digits and the power
    // of ten are exact doubles, so their quotient is the correctly rounded
    // value strtod gives.
    if (k == sign || t[k] != '.' || t.size() - sign > 16)
        return false;
    // With at most 16 characters after the sign, the integer and fraction digits total at most 15,
    // so m < 10^15 and converts to double exactly; "3.25" gives v=3, m=325, decimals=2, so 325/100
    // = 3.25.
    std::int64_t m = v;
    size_t f = k + 1;
    for (; f < t.size() && t[f] >= '0' && t[f] <= '9'; ++f)
        m = m * 10 + (t[f] - '0');
    const size_t decimals = f - k - 1;
    // "3." (no fraction digits) and trailing non-digits fall back to the general path.
    if (f != t.size() || decimals == 0)
        return false;
    static const double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double d = static_cast<double>(m) / kPow10[decimals];
    out.kind = Bound::Real;
    out.d = sign ? -d : d;
    return true;
}

} // namespace

bool parseNumber(std::string_view text, Bound& out) {
    const std::string_view t = trimmed(text);
    // The 64-character cap guarantees the copy plus its terminator fits in buf[72].
    if (t.empty() || t.size() > 64)
        return false;
    if (parseShortNumber(t, out))
        return true;
    // Only digits, signs, points and exponent letters get through, so forms strtod would also
    // take, such as "inf", "nan" or hex, are refused.
    for (char c : t)
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
            return false;
    char buf[72];
    std::memcpy(buf, t.data(), t.size());
    buf[t.size()] = 0;
    char* end = nullptr;
    errno = 0;
    // Accepted as Int only when strtoll used every character without ERANGE; "1e3" stops at 'e'
    // and "99999999999999999999" overflows, and both go on to strtod.
    const long long ll = std::strtoll(buf, &end, 10);
    if (*end == 0 && errno == 0) {
        out.kind = Bound::Int;
        out.i = ll;
        return true;
    }
    end = nullptr;
    const double d = std::strtod(buf, &end);
    // isfinite refuses a value like "1e999" that strtod turns into infinity.
    if (*end != 0 || !std::isfinite(d))
        return false;
    out.kind = Bound::Real;
    out.d = d;
    return true;
}

bool parseBoolean(std::string_view text, bool& out) {
    // The word match uses the untrimmed text, so " true" is refused, while a number with blanks
    // around it is accepted by parseNumber.
    if (equalsIgnoringAsciiCase(text, "true")) {
        out = true;
        return true;
    }
    if (equalsIgnoringAsciiCase(text, "false")) {
        out = false;
        return true;
    }
    Bound n;
    if (!parseNumber(text, n))
        return false;
    // "0" and "0.0" give false; "2" or "-0.5" give true.
    out = n.kind == Bound::Int ? n.i != 0 : n.d != 0;
    return true;
}

Bound keyValue(const QString& code, std::string_view text) {
    Bound b;
    if (code == QStringLiteral("0")) {
        b.kind = Bound::Text;
        // Only this code trims here; codes "1" and "2" trim inside parseNumber.
        b.s = trimmed(text);
    } else if (code == QStringLiteral("1")) {
        if (!parseNumber(text, b))
            throw ImportConversionError(QLatin1Char('"') + utf8Text(text) + QStringLiteral("\"不是有效的数字"));
    } else if (code == QStringLiteral("2")) {
        bool v = false;
        if (!parseBoolean(text, v))
            throw ImportConversionError(QLatin1Char('"') + utf8Text(text) + QStringLiteral("\"不是有效的布尔值"));
        b.kind = Bound::Int;
        b.i = v ? 1 : 0;
    } else {
        throw ImportConversionError(QStringLiteral("未知的关键字段类型\"") + code + QLatin1Char('"'));
    }
    return b;
}

ColumnKind columnKind(sql::Dialect d, const QString& declared) {
    const QString t = declared.toUpper();
    // PostgreSQL names are matched exactly or by substring, e.g. "BIGINT" contains INT and becomes
    // Number, "TIMESTAMP" contains TIME and becomes Temporal.
    if (d == sql::Dialect::Postgres) {
        if (t == QStringLiteral("BOOLEAN"))
            return ColumnKind::Boolean;
        if (t.contains(QStringLiteral("INT")) || t == QStringLiteral("NUMERIC") || t == QStringLiteral("REAL") ||
            t.contains(QStringLiteral("DOUBLE")) || t.contains(QStringLiteral("DECIMAL")))
            return ColumnKind::Number;
        if (t.contains(QStringLiteral("DATE")) || t.contains(QStringLiteral("TIME")))
            return ColumnKind::Temporal;
        return ColumnKind::Text;
    }
    // SQLite's affinity rules.
    if (t.contains(QStringLiteral("INT")))
        return t.contains(QStringLiteral("BOOL")) ? ColumnKind::Boolean : ColumnKind::Number;
    // Order matters: INT was tested first, so "INTEGER" is Number, while "VARCHAR" and "TEXT" land
    // here.
    if (t.contains(QStringLiteral("CHAR")) || t.contains(QStringLiteral("CLOB")) || t.contains(QStringLiteral("TEXT")))
        return ColumnKind::Text;
    // An empty declared type or BLOB keeps the value as given.
    if (t.isEmpty() || t.contains(QStringLiteral("BLOB")))
        return ColumnKind::Text;
    if (t.contains(QStringLiteral("BOOL")))
        return ColumnKind::Boolean;
    if (t.contains(QStringLiteral("DATE")) || t.contains(QStringLiteral("TIME")))
        return ColumnKind::Temporal;
    // Any type not matched above, e.g. "REAL", "DOUBLE" or "NUMERIC", gets numeric handling.
    return ColumnKind::Number;
}

Bound columnValue(ColumnKind kind, std::string_view value, const QString& column) {
    Bound b;
    if (kind == ColumnKind::Text) {
        b.kind = Bound::Text;
        // A text column gets the value untrimmed, blanks included.
        b.s = value;
        return b;
    }
    // An empty value leaves the Bound as Null for every non-text kind.
    if (value.empty())
        return b;
    switch (kind) {
    case ColumnKind::Number:
        if (parseNumber(value, b))
            return b;
        break;
    case ColumnKind::Boolean: {
        bool v = false;
        if (parseBoolean(value, v)) {
            b.kind = Bound::Int;
            b.i = v ? 1 : 0;
            return b;
        }
        break;
    }
    // Only Temporal reaches here: its text is passed through for the database to interpret.
    default:
        b.kind = Bound::Text;
        b.s = value;
        return b;
    }
    throw ImportConversionError(QLatin1Char('"') + utf8Text(value) + QStringLiteral("\"不能转换为字段") + column +
                                QStringLiteral("的类型"));
}

QVariant toVariant(const Bound& b, bool asBoolean) {
    switch (b.kind) {
    case Bound::Int:
        return asBoolean ? QVariant(b.i != 0) : QVariant(qlonglong(b.i));
    case Bound::Real:
        return QVariant(b.d);
    case Bound::Text:
        return QVariant(utf8Text(b.s));
    case Bound::Null:
        break;
    }
    // Null becomes a null QVariant of type QString.
    return QVariant(QMetaType(QMetaType::QString));
}

} // namespace quorin::import
