#pragma once
// The progress gauge of the import page: a horizontal bar in navy on the
// button-face colour showing its percentage done. A gauge whose maximum is
// not above its minimum shows 0 % (and no busy animation).
#include <QProgressBar>

class TGauge : public QProgressBar {
    Q_OBJECT
public:
    explicit TGauge(QWidget* parent = nullptr);

    void SetRange(int minValue, int maxValue); // also moves the position to the minimum
    void SetProgress(int position);
    void AddProgress(int delta);

    int MinValue() const { return min_; }
    int MaxValue() const { return max_; }
    int Progress() const { return pos_; }

private:
    void apply();
    int min_ = 0;
    int max_ = 100;
    int pos_ = 0;
};
