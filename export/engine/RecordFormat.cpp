#include "RecordFormat.h"

#include <charconv>
#include <cmath>

namespace quorin::exporting::datafile {

const QStringList& recordAttributes() {
    static const QStringList names{
        QStringLiteral("CZRQ"),   QStringLiteral("QYNM"),    QStringLiteral("SBH"),      QStringLiteral("XH"),
        QStringLiteral("SXBM"),   QStringLiteral("ZSPMBM"),  QStringLiteral("SKSRLXBM"), QStringLiteral("SSQSRQ"),
        QStringLiteral("SSZZRQ"), QStringLiteral("KSSL"),    QStringLiteral("JSJE"),     QStringLiteral("SL"),
        QStringLiteral("YNSE"),   QStringLiteral("WXSPJMS"), QStringLiteral("SPJMS"),    QStringLiteral("DJS"),
        QStringLiteral("YJS"),    QStringLiteral("DKSE"),    QStringLiteral("SPH"),      QStringLiteral("PZBM"),
        QStringLiteral("ZGBM"),   QStringLiteral("YSJCBM"),  QStringLiteral("DEQY"),     QStringLiteral("KPRQ")};
    return names;
}

const std::vector<std::string>& recordPrefixes() {
    static const std::vector<std::string> prefixes = [] {
        std::vector<std::string> v;
        const QStringList& names = recordAttributes();
        for (int i = 0; i < names.size(); ++i)
            v.push_back((i == 0 ? std::string("<Record ") : std::string("\" ")) + names[i].toStdString() + "=\"");
        return v;
    }();
    return prefixes;
}

char* writeInteger(char* p, int64_t v) { return std::to_chars(p, p + kNumberRoom, v).ptr; }

// Most receipt amounts are whole or have a few decimals: when v is the
// double nearest to m / 10^k for an integer m below 10^15, the 15-digit
// rounding of v is that decimal itself, and %g writes it in fixed notation
// without trailing zeros: it is written straight from m. Anything else goes
// through to_chars' general form.
char* writeNumber(char* p, double v) {
    if (v == 0) {
        if (std::signbit(v))
            *p++ = '-';
        *p++ = '0';
        return p;
    }
    static constexpr struct {
        double scale;
        uint64_t unit;
        int decimals;
    } kScales[] = {{1, 1, 0}, {100, 100, 2}, {10000, 10000, 4}};
    for (const auto& s : kScales) {
        const double scaled = v * s.scale;
        if (!(std::fabs(scaled) < 1e15))
            break;
        const double rounded = std::nearbyint(scaled);
        if (rounded / s.scale != v)
            continue;
        const auto m = static_cast<int64_t>(rounded);
        const uint64_t magnitude = m < 0 ? uint64_t(-m) : uint64_t(m);
        if (m < 0)
            *p++ = '-';
        p = std::to_chars(p, p + kNumberRoom, magnitude / s.unit).ptr;
        uint64_t fraction = magnitude % s.unit;
        if (fraction == 0)
            return p;
        int digits = s.decimals;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        *p++ = '.';
        for (int i = digits - 1; i >= 0; --i) {
            p[i] = char('0' + fraction % 10);
            fraction /= 10;
        }
        return p + digits;
    }
    return std::to_chars(p, p + kNumberRoom, v, std::chars_format::general, 15).ptr;
}

std::string formatNumber(double value) {
    char buf[kNumberRoom];
    return std::string(buf, writeNumber(buf, value));
}

} // namespace quorin::exporting::datafile
