#include "ui/controls/QXKnobOverlayView.h"

#include "ui/controls/QXLabel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

QXKnobOverlayView::QXKnobOverlayView(plat::Rect frame) : View(frame) {
    setBackgroundColor(tintColor());
    indicator_ = std::make_shared<plat::View>(plat::Rect{0, 0, frame.width(), 5});
    indicator_->setCornerRadius(10);
    indicator_->setBackgroundColor(plat::Color::whiteColor());
    indicator_->setUserInteractionEnabled(false);
    addSubview(indicator_);
    label_ = std::make_shared<QXLabel>(plat::Rect{-25, 0, 75, 12});
    label_->setText(std::string("0"));
    // Dark on the accent bar and on the white mark: white text read as a blur on either.
    label_->setTextColor(plat::Color::named("background").value_or(plat::Color::hex(0x16181C)));
    label_->setFont(plat::Font::systemFont(9, plat::FontWeight::semibold));
    label_->setTextAlignment(plat::TextAlignment::center);
    addSubview(label_);
}

// The mark is centred across the bar (its centre sits on the bar's midline, not its left edge).
void QXKnobOverlayView::setValue(float value) {
    value_ = value;
    indicator_->setCenter({bounds().width() / 2.0, (1.0 - value) * bounds().height()});
    // A share a musician reads: whole percent of the knob's travel, not the raw fraction.
    const double percent = std::isfinite(value) ? std::clamp(static_cast<double>(value), 0.0, 1.0) * 100.0 : 0.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.0f%%", percent);
    label_->setText(std::string(text));
}
