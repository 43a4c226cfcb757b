#include "ui/controls/QXBipolarSlider.h"

#include "platform/ui/graphics/BitmapContext.h"
#include "platform/ui/view/Window.h"
#include "ui/controls/QXPageMotion.h"

#include <algorithm>
#include <cmath>

QXBipolarSlider::QXBipolarSlider(plat::Rect frame) : Control(frame), binding_(*this) {
    setOpaque(false);
}

QXBipolarSlider::~QXBipolarSlider() = default;

void QXBipolarSlider::setValue(float v) {
    float g;
    switch (type_) {
    case kLinear: g = v; break;
    case kSquared: g = std::copysign(std::sqrt(std::fabs(v)), v); break;
    case kSquareRoot: g = std::copysign(v * v, v); break;
    default: setNeedsDisplay(); return;
    }
    // Kept as the slider always did: the value, like the position, holds the curve's inverse.
    value_ = g;
    position_ = g;
    setNeedsDisplay();
}

void QXBipolarSlider::setAuParameter(plat::Parameter* parameter, bool updateOnValueChanges) {
    updateParameterOnValueChanges_ = updateOnValueChanges;
    updateValueOnParameterChanges_ = updateOnValueChanges;
    binding_.bind(parameter, false);
    label_ = parameter ? parameter->displayName() : std::string();
    if (parameter) {
        const float v = parameter->value();
        setValue(v >= maximumValue_ ? maximumValue_ : v);
    }
    if (updateOnValueChanges) binding_.bind(parameter, true);
}

void QXBipolarSlider::parameterValueObserved(float value) {
    // No grace time after the touch: only a running touch drops observed values.
    if (!tracking_) setValue(value);
}

void QXBipolarSlider::setInfoModeEnabled(bool enabled) {
    infoModeEnabled_ = enabled;
    setNeedsDisplay();
}

// --- Touches ------------------------------------------------------------------------------

void QXBipolarSlider::updateValueForPoint(plat::Point point) {
    const double w = frame().width();
    if (!(w > 0)) return;
    const float min = minimumValue_, max = maximumValue_;
    float v = value_;
    if (min >= 0) {
        // Limited to the track, so a drag past the left edge never takes a square root of a
        // negative number nor squares it positive.
        const float f = std::clamp(static_cast<float>(point.x / w), 0.0f, 1.0f);
        position_ = f;
        switch (type_) {
        case kLinear: v = f * max; break;
        case kSquared: v = (f * max) * (f * max); break;
        case kSquareRoot: v = std::sqrt(f * max); break;
        default: break;
        }
    } else {
        const float f = std::clamp(static_cast<float>(point.x / (w / 2)), 0.0f, 2.0f);
        if (f > 1) {
            position_ = (f - 1) * max;
            switch (type_) {
            case kLinear: v = position_; break;
            case kSquared: v = ((f - 1) * max) * ((f - 1) * max); break;
            case kSquareRoot: v = std::sqrt((f - 1) * max); break;
            default: break;
            }
        } else {
            position_ = (1 - f) * min;
            switch (type_) {
            case kLinear: v = position_; break;
            case kSquared: v = (1 - f) * (1 - f) * min; break;
            case kSquareRoot: v = std::sqrt(1 - f) * min; break;
            default: break;
            }
        }
    }
    // A range that makes the curve undefined never writes a non-finite value.
    if (std::isfinite(v)) {
        value_ = std::clamp(v, std::min(min, max), std::max(min, max));
        if (plat::Parameter* p = binding_.parameter()) {
            const float current = p->value();
            if (value_ != current || std::isnan(current)) p->setValue(value_);
        }
    }
    sendActionsForControlEvents(plat::ControlEvent::valueChanged);
    setNeedsDisplay();
}

void QXBipolarSlider::touchesBegan(const plat::TouchSet& touches, const plat::Event* event) {
    if (touches.empty()) return;
    if (infoModeEnabled_) {
        if (infoDelegate_) infoDelegate_->knobDidReceiveTouch(*this);
        return;
    }
    tracking_ = true;
    lastTouch_ = touches.back()->locationIn(this);
    sendActionsForControlEvents(plat::ControlEvent::touchDown, event);
    updateValueForPoint(lastTouch_);
}

// A touch that began in info mode never moves the value.
void QXBipolarSlider::touchesMoved(const plat::TouchSet& touches, const plat::Event*) {
    if (touches.empty() || !tracking_) return;
    lastTouch_ = touches.back()->locationIn(this);
    updateValueForPoint(lastTouch_);
}

void QXBipolarSlider::touchesEnded(const plat::TouchSet&, const plat::Event*) {
    tracking_ = false;
    setNeedsDisplay();
}

void QXBipolarSlider::touchesCancelled(const plat::TouchSet&, const plat::Event*) {
    tracking_ = false;
    setNeedsDisplay();
}

// A wheel notch moves the bar by a small share of its range (a tenth with a modifier held), from
// where it is: the pointer's place on the track plays no part. While the page moves the notch
// is the page's.
bool QXBipolarSlider::scrollWheel(plat::Point point, double dx, double dy) {
    if (QXPageIsMoving(*this)) return Control::scrollWheel(point, dx, dy);
    if (infoModeEnabled_ || !std::isfinite(dy)) return true;
    const double w = frame().width();
    if (!(w > 0)) return true;
    const plat::Window* window = this->window();
    const double notches = dy / plat::Window::kWheelNotch * (window && window->isFineScroll() ? kFineWheelShare : 1.0);
    // The track's fraction under the bar's end: 0..1 from the left, or 0..2 with the centre at 1.
    double f;
    const double min = minimumValue_, max = maximumValue_;
    if (min >= 0) {
        f = position_;
    } else if (position_ >= 0) {
        f = max != 0 ? 1 + position_ / max : 1;
    } else {
        f = 1 - position_ / min;
    }
    if (!std::isfinite(f)) return true;
    const double span = min >= 0 ? 1.0 : 2.0;
    // Wheel up (a negative distance) moves the bar up.
    f = std::clamp(f - notches * kWheelNotchShare * span, 0.0, span);
    updateValueForPoint({f * w / span, frame().height() / 2});
    return true;
}

// --- Drawing --------------------------------------------------------------------------------

void QXBipolarSlider::layoutSubviews() {
    trackImage_ = {};
    setNeedsDisplay();
}

void QXBipolarSlider::renderTrackImage(plat::Size size) {
    const double w = size.width, h = size.height;
    plat::BitmapContext ctx(size, contentScaleFactor());
    const plat::Color tint = tintColor();
    ctx.setFillColor(tint.withAlpha(0.15));
    ctx.fillRect({2.0, h / 2.5, w - 4.0, h - 2 * (h / 2.5)});
    ctx.setFillColor(tint.withAlpha(1.0));
    ctx.fillRect({0, h / 4, 2, h / 2});
    if (minimumValue_ < 0) ctx.fillRect({w / 2 - 1, h / 4, 2, h / 2});
    ctx.fillRect({w - 2, h / 4, 2, h / 2});
    trackImage_ = ctx.makeImage();
    trackSize_ = size;
}

plat::Rect QXBipolarSlider::barRect(plat::Size size) const {
    const double w = size.width, h = size.height;
    // A zero maximum has no bar.
    if (maximumValue_ == 0) return {};
    const double f = position_ / maximumValue_;
    if (!std::isfinite(f)) return {};
    const double y = h / 2.5, bh = h - h / 1.25;
    if (minimumValue_ < 0) {
        const double bw = f * w / 2;
        return bw < 0 ? plat::Rect{w / 2 + bw, y, -bw, bh} : plat::Rect{w / 2, y, bw, bh};
    }
    return {0, y, std::max(0.0, f * w), bh};
}

void QXBipolarSlider::draw(plat::DrawingContext& ctx, const plat::Rect&) {
    const plat::Rect r = bounds();
    if (r.isEmpty()) return;
    if (!trackImage_ || trackSize_.width != r.width() || trackSize_.height != r.height()) renderTrackImage(r.size);
    ctx.drawImage(trackImage_, r);
    const plat::Rect bar = barRect(r.size);
    if (bar.width() <= 0) return;
    ctx.setFillColor(infoModeEnabled_ ? plat::Color::whiteColor() : tintColor());
    ctx.fillRect(bar);
}
