/*
 * Turns a vertical drag into a value from 0 to 1 and draws it as a glowing marker line. Each move
 * stores the new value before it sends valueChanged, so a handler that reads value from the sender
 * gets the current one. Lifting and cancelling both end in release, which may recentre the value
 * and then sends the same event.
 */
#include "ui/keyboard/QXKeyboardWheel.h"

#include <algorithm>
#include <cmath>

QXKeyboardWheel::QXKeyboardWheel(plat::Rect frame) : plat::Control(frame) {
    setShadow(plat::Color::black(), 0.95, layer().shadowOffset, 15.0);
}

void QXKeyboardWheel::setWheelType(std::int64_t type) {
    wheelType_ = type;
    value = type == 1 ? 0.0f : 0.5f;
}

void QXKeyboardWheel::touchesBegan(const plat::TouchSet&, const plat::Event*) {}

void QXKeyboardWheel::touchesMoved(const plat::TouchSet& touches, const plat::Event* event) {
    if (touches.empty()) return;
    // The most recent touch of the set drives the wheel.
    const plat::Point p = touches.back()->locationIn(this);
    const double h = frame().size.height;
    minValue_ = 0.0f;
    maxValue_ = 1.0f;
    const float v = h > 0.0 ? static_cast<float>(1.0 - p.y / h) : 0.0f;
    // Clamping holds the value at an end when the finger leaves the wheel: at height 200, y = 50
    // gives 0.75 and y = -20 gives 1.1, stored as 1. NaN is replaced first because std::clamp
    // would pass it through.
    value = std::clamp(std::isnan(v) ? 0.0f : v, minValue_, maxValue_);
    sendActionsForControlEvents(plat::ControlEvent::valueChanged, event);
    setNeedsDisplay();
}

void QXKeyboardWheel::release(const plat::Event* event) {
    // Type 0 alone springs back; the event below goes out for other types too, with value
    // unchanged.
    if (wheelType_ == 0) value = 0.5f;
    sendActionsForControlEvents(plat::ControlEvent::valueChanged, event);
    setNeedsDisplay();
}

void QXKeyboardWheel::touchesEnded(const plat::TouchSet&, const plat::Event* event) { release(event); }

void QXKeyboardWheel::touchesCancelled(const plat::TouchSet&, const plat::Event* event) { release(event); }

plat::Gradient QXKeyboardWheel::shadowGradient() {
    return plat::Gradient(std::vector<plat::GradientStop>{{plat::Color::rgb(0, 0, 0, 0.6), 0.0},
                           {plat::Color::rgb(0, 0, 0, 0.0), 0.5},
                           {plat::Color::rgb(0, 0, 0, 0.6), 1.0}});
}

plat::Gradient QXKeyboardWheel::markerGradient() {
    return plat::Gradient(std::vector<plat::GradientStop>{{plat::Color::rgb(0, 0, 0, 0.7), 0.0}, {plat::Color::rgb(0, 0, 0, 0.4), 1.0}});
}

void QXKeyboardWheel::draw(plat::DrawingContext& ctx, const plat::Rect& r) {
    const double H = r.size.height;
    const double W = r.size.width;
    ctx.setFillColor(plat::Color::black());
    ctx.fillRect(r);
    ctx.setFillColor(plat::Color::white(0.2));
    ctx.fillRect({r.origin.x + 1, r.origin.y + 1, W - 2, H - 2});
    // Value 1 is at the top, so 0.75 at height 200 puts the marker at y = 50.
    const double m = (1.0 - value) * H;
    ctx.drawLinearGradient(markerGradient(), {0, m - 10}, {0, m + 10}, plat::GradientExtension::none());
    ctx.setFillColor(tintColor().withAlpha(0.6));
    ctx.fillRect({0, m - 1, W, 2});
    ctx.drawLinearGradient(shadowGradient(), {0, 0}, {0, H}, plat::GradientExtension{false, true});
}
