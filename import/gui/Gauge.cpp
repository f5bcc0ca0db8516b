/*
 * Keeps its own minimum, maximum and position and pushes them to the underlying QProgressBar
 * through apply(). Both setters and the constructor call apply(), so the bar shown always follows
 * the stored values.
 */
#include "Gauge.h"

#include <QPalette>
#include <algorithm>

namespace quorin::import {

TGauge::TGauge(QWidget* parent) : QProgressBar(parent) {
    setOrientation(Qt::Horizontal);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    setFormat(QStringLiteral("%p%"));
    QPalette p = palette();
    const QColor navy(0, 0, 128);
    p.setColor(QPalette::Highlight, navy);
    // Base and Window take the button-face colour, so the unfilled part of the bar matches it.
    p.setColor(QPalette::Base, p.color(QPalette::Button));
    p.setColor(QPalette::Window, p.color(QPalette::Button));
    setPalette(p);
    apply();
}

void TGauge::resetRange(int minValue, int maxValue) {
    min_ = minValue;
    max_ = maxValue;
    pos_ = minValue;
    apply();
}

void TGauge::moveTo(int position) {
    pos_ = position;
    apply();
}

void TGauge::apply() {
    if (max_ <= min_) {
        // QProgressBar would animate "busy" for an empty range.
        QProgressBar::setRange(0, 1);
        QProgressBar::setValue(0);
        return;
    }
    QProgressBar::setRange(min_, max_);
    // The position is clamped, so a value past either end shows 0 % or 100 %. For example, range
    // 0..10 with position 15 shows 100 %.
    QProgressBar::setValue(std::clamp(pos_, min_, max_));
}

} // namespace quorin::import
