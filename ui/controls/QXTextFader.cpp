/*
 * A numeric display whose value follows sideways drags. Each move adds the finger's horizontal
 * step, times the increment, to internalValue_; value_ is derived from that, the label is
 * rewritten and valueChanged is sent. moveCounter_ counts these steps so that the end of a touch
 * can tell a tap from a drag. Setting the value in code updates both numbers but sends no action.
 */
#include "ui/controls/QXTextFader.h"

#include "platform/ui/widgets/ImageView.h"
#include "platform/ui/widgets/Label.h"

#include <cmath>
#include <cstdio>

QXTextFader::QXTextFader(plat::Rect frame) : Control(frame) { build(); }

QXTextFader::~QXTextFader() = default;

// Has to run before any setter, since those use displayLabel_ without a check.
void QXTextFader::build() {
    moveCounter_ = 0;
    setBackgroundColor(plat::Color::clear());
    setOpaque(false);
    bgView_ = std::make_shared<plat::ImageView>(bounds());
    bgView_->setImage(plat::Image::named("display_small"));
    bgView_->setUserInteractionEnabled(false);
    addSubview(bgView_);
    displayLabel_ = std::make_shared<plat::Label>(bounds().insetBy(kTextInset, 0));
    displayLabel_->setAdjustsFontSizeToFitWidth(true);
    displayLabel_->setUserInteractionEnabled(false);
    // A fader made in code has no font size yet: the label keeps its default size until one is set.
    if (fontSize_ > 0) displayLabel_->setFont(plat::Font::systemFont(fontSize_, plat::FontWeight::thin));
    displayLabel_->setTextAlignment(textAlignment_);
    displayLabel_->setTextColor(plat::Color::white(0.9, 1));
    displayLabel_->setTextColor(tintColor());
    displayLabel_->setBackgroundColor(plat::Color::clear());
    displayLabel_->setText(stringValue_.value_or("00"));
    addSubview(displayLabel_);
}

void QXTextFader::layoutSubviews() {
    if (bgView_) bgView_->setFrame(bounds());
    // The text keeps clear of the display's border.
    if (displayLabel_) displayLabel_->setFrame(bounds().insetBy(kTextInset, 0));
}

const std::string& QXTextFader::text() const { return displayLabel_->text(); }

void QXTextFader::setValue(double value) {
    value_ = value;
    // The drag's running value is reset too, so the next drag goes on from here.
    internalValue_ = static_cast<float>(value);
    updateLabel();
}

void QXTextFader::setTitle(std::optional<std::string> title) {
    title_ = std::move(title);
    updateLabel();
}

void QXTextFader::setStringValue(std::optional<std::string> text) {
    stringValue_ = std::move(text);
    displayLabel_->setText(stringValue_.value_or(""));
    updateLabel();
}

void QXTextFader::setFont(const plat::Font& font) { displayLabel_->setFont(font); }

void QXTextFader::setFontSize(float size) {
    fontSize_ = size;
    if (size > 0) displayLabel_->setFont(plat::Font::systemFont(size, plat::FontWeight::thin));
}

void QXTextFader::setTextAlignment(plat::TextAlignment alignment) {
    textAlignment_ = alignment;
    displayLabel_->setTextAlignment(alignment);
}

void QXTextFader::updateLabel() {
    char number[64];
    // Writes one decimal: title "Gain", 2.5 and suffix " dB" read "Gain: 2.5 dB". A number too
    // long for the array is cut, not overrun.
    std::snprintf(number, sizeof number, "%0.1f", value_);
    const std::string suffix = valueSuffix_.value_or("");
    displayLabel_->setText(title_ ? *title_ + ": " + number + suffix : number + suffix);
}

// --- Touches ------------------------------------------------------------------------------

void QXTextFader::touchesBegan(const plat::TouchSet& touches, const plat::Event*) {
    if (mode_ != 0 || touches.empty()) return;
    trackingPoint_ = touches.back()->locationIn(this);
}

void QXTextFader::touchesMoved(const plat::TouchSet& touches, const plat::Event* event) {
    if (mode_ != 0 || touches.empty()) return;
    dragging_ = true;
    const plat::Point p = touches.back()->locationIn(this);
    const float dx = static_cast<float>(p.x - trackingPoint_.x);
    // Moved on before the range check, so each step is measured from the last touch position and
    // none pile up while dragging is frozen.
    trackingPoint_ = p;
    // A value that code set outside the range freezes dragging.
    if (!(minValue_ <= value_ && value_ <= maxValue_)) return;
    internalValue_ += dx * increment_;
    // Limiting the running value itself lets a drag that turns back at an end take effect at once.
    if (internalValue_ >= maxValue_) internalValue_ = static_cast<float>(maxValue_);
    if (internalValue_ <= minValue_) internalValue_ = static_cast<float>(minValue_);
    // Truncation leaves internalValue_ its fraction, so slow drags add up: from 2 with increment
    // 0.25, two steps of 3 points give 2.75 and 3.5, shown as 2 and 3.
    value_ = valueType_ != 0 ? std::trunc(static_cast<double>(internalValue_)) : internalValue_;
    ++moveCounter_;
    updateLabel();
    sendActionsForControlEvents(plat::ControlEvent::valueChanged, event);
}

void QXTextFader::touchesEnded(const plat::TouchSet&, const plat::Event* event) {
    // Fewer than kTapSteps counted moves make the touch a tap, reported as touchUpOutside. Moves
    // in modes other than 0, or with the value out of range, are not counted.
    if (moveCounter_ < kTapSteps) sendActionsForControlEvents(plat::ControlEvent::touchUpOutside, event);
    dragging_ = false;
    moveCounter_ = 0;
}

// A cancelled touch clears the drag state but is not reported as a tap.
void QXTextFader::touchesCancelled(const plat::TouchSet&, const plat::Event*) {
    dragging_ = false;
    moveCounter_ = 0;
}
