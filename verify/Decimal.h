#pragma once
// An exact sum of decimal texts as the export writes amounts ("12", "-0.5",
// "1.5e-05"): no binary rounding, so a total of many receipts is the sum of
// the amounts as written.
#include <QString>
#include <string_view>

namespace verify {

class DecimalSum {
public:
    // Adds one value; an empty text counts as 0 (a null column). A text that
    // is no decimal number, or one beyond the sum's range, makes the sum
    // unavailable and returns false.
    bool add(std::string_view text);

    bool valid() const { return valid_; }
    // The sum in plain decimal notation without trailing zeros ("0",
    // "-12.05"); empty when the sum is unavailable.
    QString text() const;

private:
    bool rescale(int scale);

    __int128 units_ = 0; // the sum times 10^scale_
    int scale_ = 0;
    bool valid_ = true;
};

} // namespace verify
