/*
 * Keeps a running total of decimal texts exactly, as one 128-bit count of units of 10^-scale_. add
 * parses a text into digits and a scale, and raises the sum's scale through rescale when the text
 * has more fraction digits. It then adds the value scaled to match, and text turns units and scale
 * back into plain notation. A bad or out-of-range text leaves the sum unavailable for good.
 */
#include "Decimal.h"

#include <string>

namespace verify {
namespace {

// Fraction digits kept at most, and the largest magnitude of the sum in
// units: far beyond any amount, well inside the 128-bit range.
constexpr int kMaxScale = 20;
constexpr __int128 kLimit = static_cast<__int128>(1000000000000000000LL) * 100000000000000000LL; // 1e35

// An n of zero or less gives 1; callers pass at most kMaxScale.
__int128 pow10(int n) {
    __int128 p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

} // namespace

bool DecimalSum::rescale(int scale) {
    if (scale <= scale_)
        return true;
    const __int128 factor = pow10(scale - scale_);
    const __int128 magnitude = units_ < 0 ? -units_ : units_;
    // Divides instead of multiplying, so no product beyond kLimit is ever formed; for example,
    // units 125 at scale 2 raised to scale 4 become 12500.
    if (magnitude > kLimit / factor)
        return false;
    units_ *= factor;
    scale_ = scale;
    return true;
}

bool DecimalSum::add(std::string_view text) {
    if (!valid_)
        return false;
    // The assignment yields false, so fail marks the sum unavailable and returns false in one
    // step.
    auto fail = [this] { return valid_ = false; };
    if (text.empty())
        return true;
    size_t i = 0;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-')
        negative = text[i++] == '-';
    // Digits of the coefficient, with the point's position.
    __int128 digits = 0;
    int fraction = 0, count = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            // Checked before each digit is added, so digits stays below about 1e36 and cannot
            // overflow.
            if (digits > kLimit)
                return fail();
            digits = digits * 10 + (c - '0');
            ++count;
            if (point)
                ++fraction;
        } else {
            break;
        }
    }
    if (count == 0)
        return fail();
    int exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            expNegative = text[i++] == '-';
        if (i == text.size())
            return fail();
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            exponent = exponent * 10 + (text[i] - '0');
            if (exponent > 1000)
                return fail();
        }
        if (expNegative)
            exponent = -exponent;
    }
    if (i != text.size())
        return fail();
    // value = digits * 10^(exponent - fraction)
    int scale = fraction - exponent;
    // "2E3" gives digits 2 at scale -3, then 2000 at scale 0; "1e400" passes the exponent limit
    // but fails here.
    while (scale < 0) {
        if (digits > kLimit / 10)
            return fail();
        digits *= 10;
        ++scale;
    }
    // Only zeros beyond kMaxScale are dropped: "100e-22" becomes 1 at scale 20, while "1e-30"
    // stays at scale 30 and fails.
    while (scale > kMaxScale && digits % 10 == 0) {
        digits /= 10;
        --scale;
    }
    if (scale > kMaxScale || !rescale(scale))
        return fail();
    const __int128 factor = pow10(scale_ - scale);
    if (digits > kLimit / factor)
        return fail();
    const __int128 value = digits * factor;
    // Bounds |units_| + value, so the result stays within kLimit whatever the signs.
    if ((units_ < 0 ? -units_ : units_) > kLimit - value)
        return fail();
    units_ += negative ? -value : value;
    return true;
}

QString DecimalSum::text() const {
    if (!valid_)
        return {};
    __int128 magnitude = units_ < 0 ? -units_ : units_;
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude > 0);
    // Pads so at least one integer digit remains: units 15 at scale 6 become "0000015", read as
    // 0.000015.
    if (static_cast<int>(digits.size()) <= scale_)
        digits.insert(0, static_cast<size_t>(scale_) + 1 - digits.size(), '0');
    const size_t point = digits.size() - static_cast<size_t>(scale_);
    std::string fraction = digits.substr(point);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    std::string out = units_ < 0 ? "-" : "";
    out.append(digits, 0, point);
    if (!fraction.empty())
        out.append(".").append(fraction);
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

} // namespace verify
