#pragma once
// The progress gauge of the import page: a horizontal bar in navy on the
// button-face colour showing its percentage done. A gauge whose maximum is
// not above its minimum shows 0 % (and no busy animation).
#include <QProgressBar>

namespace quorin::import {

class TGauge : public QProgressBar {
    Q_OBJECT
public:
    explicit TGauge(QWidget* parent = nullptr);

    // The gauge's minimum and maximum; the position moves to the minimum.
    void resetRange(int minValue, int maxValue);
    // The position, shown within the range.
    void moveTo(int position);

private:
    void apply();
    int min_ = 0;
    int max_ = 100;
    int pos_ = 0;
};

} // namespace quorin::import
