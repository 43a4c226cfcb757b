/*
 * Turns drags, wheel notches, double taps and parameter changes into one value, shown as a turning
 * picture in style 0 and as a drawn arc otherwise. Two numbers carry the state: value_, which the
 * parameter gets, and internalValue_, the position along the pointer's travel. Drags and the wheel
 * go through movePosition, which moves the position and derives the value; setValue goes from
 * value to position. From touch down until a grace time after release, isTracking_ keeps the
 * parameter's observer from moving the knob. The pulse is a chain of animations that ends when its
 * generation number is out of date.
 */
#include "ui/controls/QXKnob.h"

#include "audiounit/QXMidiMapper.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/view/LongPressGestureRecognizer.h"
#include "platform/ui/view/TapGestureRecognizer.h"
#include "platform/ui/view/Window.h"
#include "ui/controls/QXControlDrawing.h"
#include "ui/controls/QXHighlightView.h"
#include "ui/controls/QXKnobBackgroundView.h"
#include "ui/controls/QXKnobOverlayView.h"
#include "ui/controls/QXLabel.h"
#include "ui/controls/QXPageMotion.h"
#include "ui/controls/QXPictureView.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kKnobPi = std::numbers::pi;
// Names the delayed call, so that a new touch can cancel the one still pending from the last drag.
constexpr const char* kSetIsTrackingNOSelector = "_setIsTrackingNO";
constexpr const char* kResetDisplayLabelSelector = "_resetDisplayLabel";
constexpr double kKnobDiscRestAlpha = 0.05;
constexpr double kKnobDiscPulseAlpha = 0.2;
const plat::Rect kKnobOverlayInitialFrame{0, 0, 25, 100};
constexpr double kKnobLabelHeight = 14;
// Overlay frame relative to the touch in the topmost view.
constexpr double kKnobOverlayOffsetX = 75, kKnobOverlayOffsetY = 50, kKnobOverlayWidth = 25, kKnobOverlayHeight = 150;
// Flags of the display-law field that make a knob skewed: square root, cubed, cube root and
// exponential, not squared.
constexpr plat::ParameterFlags kKnobSkewDisplayFlags = 0x50000;
// Looked at when none of the skew flags is set; if both kinds are present, the skew flags win.
constexpr plat::ParameterFlags kKnobLogDisplayFlag = 0x400000;
// Compared as text with the result of valueFormat: on a match the value is divided by 1000, so
// 1500 reads "1.5k". The literals in valueFormat must keep this exact spelling, or 1500 would read
// "1500.0k".
constexpr const char* kKnobThousandsFormat = "%0.1fk";

bool knobEqualsIgnoringCase(const std::string& a, const char* b) {
    std::string lb(b);
    return qxcontrols::upperCased(a) == qxcontrols::upperCased(lb);
}

// Fraction towards zero, as the position keeps between steps.
double knobFractionalPart(double x) { return x - std::trunc(x); }

// With y growing downwards, angles grow clockwise on screen: 0 points right, a quarter of a full
// turn points down.
plat::Point knobPointOnCircle(plat::Point c, double r, double angle) {
    return {c.x + r * std::cos(angle), c.y + r * std::sin(angle)};
}

}  // namespace

// The style is fixed here and decides which subviews exist. The other methods test those pointers
// before use, because each look leaves the other look's views null.
QXKnob::QXKnob(plat::Rect frame, int style, bool overlayEnabled)
    : Control(frame), binding_(*this), style_(style), overlayEnabled_(overlayEnabled) {
    // The overlay is not a subview of the knob; placeOverlay puts it into the topmost view for the
    // length of a drag.
    if (overlayEnabled_) touchOverlay_ = std::make_shared<QXKnobOverlayView>(kKnobOverlayInitialFrame);
    setBackgroundColor(plat::Color::clear());
    setOpaque(false);
    const plat::Rect b = bounds();
    if (style_ != 0) {
        bgView_ = std::make_shared<QXKnobBackgroundView>(b);
        bgView_->setAlpha(kKnobDiscRestAlpha);
        addSubview(bgView_);
        doubleTapGesture_ = std::make_shared<plat::TapGestureRecognizer>();
        doubleTapGesture_->setNumberOfTapsRequired(2);
        // Otherwise the end of a touch would be held back while the recogniser waits for a second
        // tap, and the drag would finish late.
        doubleTapGesture_->setDelaysTouchesEnded(false);
        gestureTargets_.push_back(doubleTapGesture_->addTarget([this](plat::GestureRecognizer& g) {
            if (g.state() == plat::GestureState::ended) doubleTap();
        }));
        addGestureRecognizer(doubleTapGesture_);
    } else {
        // The tint is shared by the whole class, so the image-look knob built last decides it.
        QXHighlightView::setClassTintColor(tintColor());
        setBackgroundImageNamed("knob_background");
        // Cut to whole points: a width of 90 gives 13 rather than 13.5, leaving a picture 64 wide.
        const double inset = std::trunc(b.width() * 0.15);
        const plat::Rect inner = b.insetBy(inset, inset);
        knobImageView_ = std::make_shared<QXPictureView>(inner);
        knobImageView_->setImage(qxcontrols::namedImageForWidth("knob_top", inner.width(), plat::Image::defaultScale()));
        highlightView_ = std::make_shared<QXHighlightView>(inner);
        highlightView_->setOpaque(false);
        highlightView_->setMaskImage(plat::Image::named("knob_top"));
        // 14 points tall (not 10) so 11-point text is not cut at the label's edge.
        titleLabel_ = std::make_shared<QXLabel>(plat::Rect{-25, b.height(), b.width() + 50, kKnobLabelHeight});
        titleLabel_->setTextAlignment(plat::TextAlignment::center);
        titleLabel_->setTextColor(plat::Color::whiteColor());
        titleLabel_->setFont(plat::Font::systemFont(11));
        titleLabel_->setText(qxcontrols::upperCased(label_));
        valueLabel_ = std::make_shared<QXLabel>(plat::Rect{-25, b.height() / 2, b.width() + 50, kKnobLabelHeight});
        valueLabel_->setTextAlignment(plat::TextAlignment::center);
        valueLabel_->setTextColor(plat::Color::black());
        valueLabel_->setFont(plat::Font::systemFont(11));
        valueLabel_->setText(label_);
        // The label is built whatever the preference says and just its alpha follows it.
        // updateLabel reads the preference again, so a change shows at the next label update.
        valueLabel_->setAlpha(plat::UserDefaults::standard().boolForKey("knobShowsLabel").value_or(false) ? 1.0 : 0.0);
        valueLabel_->setAdjustsFontSizeToFitWidth(true);
        // The image look's double tap sits on the gloss, so the mode setters leave it on.
        auto tap = std::make_shared<plat::TapGestureRecognizer>();
        tap->setNumberOfTapsRequired(2);
        gestureTargets_.push_back(tap->addTarget([this](plat::GestureRecognizer& g) {
            if (g.state() == plat::GestureState::ended) doubleTap();
        }));
        highlightView_->addGestureRecognizer(tap);
        // The order is the stacking order: the gloss must lie over the picture, and the value text
        // over both.
        addSubview(titleLabel_);
        addSubview(knobImageView_);
        addSubview(highlightView_);
        addSubview(valueLabel_);
    }
    setClipsToBounds(false);
    // Comes after the subviews are made, since it turns the picture and the gloss and skips them
    // while they are null.
    updateRotation();
    // On the desktop the wheel turns the knob under the pointer.
    supportsMouseScroll_ = plat::ProcessInfo::isMacCatalystApp();
    // Secondary clicks only: a held finger is the knob's own long press (setSupportsLongPress),
    // which leaves a held drag alone where no menu would open.
    contextMenu_.attach(*this, false);
}

// Delayed calls of a knob that has gone are dropped with it.
QXKnob::~QXKnob() {
    // The recogniser points at longPressGate_, a member of this knob, and is itself shared, so it
    // could outlive the gate. The pointer is cleared first.
    if (longPressGesture_) longPressGesture_->setDelegate(nullptr);
    stopPulsing();
    plat::MainQueue::main().cancelPerforms(this);
    // The overlay hangs in another view's tree and would stay on screen after a knob destroyed in
    // mid-drag.
    if (touchOverlay_) touchOverlay_->removeFromSuperview();
}

std::string QXKnob::description() const { return parameterIdentifier_ + " | QXKnob"; }

// --- Binding ------------------------------------------------------------------------------

void QXKnob::setAuParameter(plat::Parameter* parameter, bool updateOnValueChanges) {
    updateParameterOnValueChanges_ = updateOnValueChanges;
    updateValueOnParameterChanges_ = updateOnValueChanges;
    // Bound without observing at first, so no parameter callback arrives while range, type and
    // value are still those of the old binding. Observing starts at the end, if it was asked for.
    binding_.bind(parameter, false);
    // The default is the value found at binding time; a double tap returns to it.
    defaultValue_ = parameter ? parameter->value() : 0.0f;
    // Must run before setValue, which clamps to the minimum and maximum set here.
    applyBindingRules(parameter);
    setValue(parameter ? parameter->value() : 0.0);
    if (updateValueOnParameterChanges_) binding_.bind(parameter, true);
}

// Derives label, range, type, skew and drag step from the parameter. The unit chooses first and
// the display flags may then override it. A null parameter leaves an empty label and a range of 0
// to 0, with the linear type.
void QXKnob::applyBindingRules(plat::Parameter* p) {
    label_ = p ? p->displayName() : std::string();
    valueSuffix_ = p ? p->unitName() : std::string();
    minValue_ = p ? p->minValue() : 0.0f;
    maxValue_ = p ? p->maxValue() : 0.0f;
    skewFactor_ = 1.0;
    // The position moves by this much for every 10 points of plain vertical drag: a maximum of 440
    // gives 10, 12 gives 1 and 1 gives 0.1.
    increment_ = maxValue_ > 100 ? 10.0f : maxValue_ > 1 ? 1.0f : 0.1f;
    // A parameter without strings leaves the present list in place, including one given through
    // setDisplayValues.
    if (p && p->hasValueStrings()) displayValues_ = p->valueStrings();
    const plat::ParameterUnit unit = p ? p->unit() : plat::ParameterUnit::Generic;
    switch (unit) {
    case plat::ParameterUnit::Indexed:
        type_ = kStepped;
        // Ten such steps make one index, so a plain drag needs 100 points per entry. The fraction
        // collects in internalValue_ while value_ stays whole.
        increment_ = 0.1f;
        break;
    case plat::ParameterUnit::Hertz:
        type_ = kSkewed;
        // A larger skew gives more of the travel to low frequencies. For 20 to 20000 the skew is
        // 4, so half the travel reaches about 1269.
        skewFactor_ = maxValue_ > 1000 ? 4.0 : maxValue_ > 100 ? 3.0 : 2.5;
        increment_ = maxValue_ > 10000 ? 1000.0f
                     : maxValue_ > 1000 ? 100.0f
                     : maxValue_ > 100  ? 10.0f
                     : maxValue_ > 1    ? 1.0f
                                        : 0.05f;
        break;
    case plat::ParameterUnit::Percent:
        type_ = kLinear;
        increment_ = 10.0f;
        break;
    case plat::ParameterUnit::MixerFaderCurve1:
        type_ = kSkewed;
        skewFactor_ = 3.0;
        increment_ = 0.01f;
        break;
    default:
        type_ = minValue_ < 0 ? kBipolar : kLinear;
        break;
    }
    const plat::ParameterFlags flags = p ? p->flags() : 0;
    // Runs after the switch so that the flags win over the unit: even an Indexed parameter becomes
    // skewed when one of them is set.
    if (flags != 0) {
        if (flags & kKnobSkewDisplayFlags) {
            type_ = minValue_ < 0 ? kBipolarSkewed : kSkewed;
            skewFactor_ = 2.0;
            increment_ = maxValue_ / 10.0f;
        } else if (flags & kKnobLogDisplayFlag) {
            type_ = minValue_ < 0 ? kBipolarSkewed : kSkewed;
            skewFactor_ = 0.5;
            // With a minimum of 0, ten steps cross the range, which is 100 points of plain drag.
            increment_ = maxValue_ / 10.0f;
        }
    }
    if (style_ == 0) setBackgroundImageNamed(type_ == kBipolar ? "knob_background_bipolar" : "knob_background");
    if (titleLabel_) titleLabel_->setText(qxcontrols::upperCased(label_));
    setNeedsDisplay();
}

void QXKnob::parameterValueObserved(float value) {
    // Nothing is queued here. showParameterValueIfChanged reads the parameter again when the drag
    // ends and when the grace time is over.
    if (isTracking_) return;
    // The value came from the parameter, so it is neither written back nor reported to listeners,
    // and it shows without animation.
    setValue(value, false, false, false);
}

// --- Modes --------------------------------------------------------------------------------

void QXKnob::setInfoModeEnabled(bool enabled) {
    infoMode_ = enabled;
    // Two quick touches in this mode would otherwise also reset the value. The pointer is null in
    // the image look.
    if (doubleTapGesture_) doubleTapGesture_->setEnabled(!enabled);
    setNeedsDisplay();
}

void QXKnob::setRoutingModeEnabled(bool enabled) {
    routingMode_ = enabled;
    if (doubleTapGesture_) doubleTapGesture_->setEnabled(!enabled);
    setNeedsDisplay();
}

void QXKnob::setMappingModeEnabled(bool enabled) {
    mappingMode_ = enabled;
    if (doubleTapGesture_) doubleTapGesture_->setEnabled(!enabled);
    setNeedsDisplay();
}

void QXKnob::setRoutingModeColor(std::optional<plat::Color> c) {
    routingModeColor_ = c;
    setNeedsDisplay();
}

void QXKnob::setMappingModeTintColor(std::optional<plat::Color> c) {
    mappingModeTintColor_ = c;
    setNeedsDisplay();
}

// --- Value model --------------------------------------------------------------------------

void QXKnob::setUiSize(int size) {
    uiSize_ = size;
    setNeedsDisplay();
}

// Changes how later drags and sets map position to value, without converting the present value.
// setAuParameter picks the type anew, so a type of one's own has to be set after binding.
void QXKnob::setType(int type) {
    type_ = type;
    if (style_ == 0) setBackgroundImageNamed(type == kBipolar ? "knob_background_bipolar" : "knob_background");
}

void QXKnob::setMinValue(double v) {
    minValue_ = static_cast<float>(v);
    // A raised minimum lifts value and position together, so the position stays inside the range
    // and drags are not blocked. The parameter is not written and no event goes out.
    if (value_ < minValue_) {
        value_ = minValue_;
        internalValue_ = minValue_;
    }
}

// Taken from the position, not the value, so the pointer turns evenly with the finger even on a
// skewed knob.
double QXKnob::fraction() const {
    const double range = static_cast<double>(maxValue_) - minValue_;
    if (!(range > 0.0) || !std::isfinite(range)) return 0.0;  // an empty range has no fraction
    const double f = (internalValue_ - minValue_) / range;
    return std::isfinite(f) ? f : 0.0;
}

double QXKnob::normalizedValue() const {
    const double range = static_cast<double>(maxValue_) - minValue_;
    if (!(range > 0.0) || !std::isfinite(range)) return 0.0;
    // Both ends negative: the distance from the minimum, so the result runs from 0 to 1.
    if (minValue_ < 0 && maxValue_ < 0) return (value_ - minValue_) / range;
    // A range across zero measures the distance from zero: in -12 to 12, both -6 and 6 give 6 / 24
    // = 0.25.
    if (minValue_ < 0) return std::abs(value_) / range;
    if (minValue_ > 0) return std::abs(value_ - minValue_) / range;
    return maxValue_ != 0 ? value_ / maxValue_ : 0.0;
}

// Turns a position on the pointer's travel into a value. movePosition and centerKnob cap the
// result at the maximum; no cap is applied here.
double QXKnob::valueForPosition(double position) const {
    const double min = minValue_, max = maxValue_, range = max - min;
    switch (type_) {
    case kLinear:
    case kBipolar:
        return position;
    // For 20 to 20000 with skew 4, position 10010 is half the travel: 0.5 to the fourth is 0.0625,
    // which gives 20 + 19980 * 0.0625 = 1268.75.
    case kSkewed:
        // Bases below zero (a position outside the range) read as zero, not NaN.
        if (max > 1) return range > 0 ? min + range * std::pow(std::max(0.0, (position - min) / range), skewFactor_) : min;
        return max != 0 ? std::pow(std::max(0.0, position / max), skewFactor_) : 0.0;
    case kStepped:
    case kNoteNames:
        // Position 2.9 still gives 2. The fraction is not lost, since it stays in internalValue_
        // for the next move.
        return std::trunc(position);
    case kFrozen:
        return value_;
    case kPowersOfTwo:
        // Whole exponents: position 3.7 gives 2 to the third, which is 8.
        return std::exp2(std::trunc(position));
    case kBipolarSkewed:
        // The sign is taken out first because a negative base with a fractional exponent gives
        // NaN. With skew 2, position -0.5 gives -0.25.
        return (position > 0 ? 1.0 : -1.0) * std::pow(std::abs(position), skewFactor_);
    default:
        return std::floor(position);
    }
}

// Finds the position that belongs to a value, so that a drag begun after a set carries on from
// where the pointer stands.
double QXKnob::positionForValue(double value, double previousPosition) const {
    const double min = minValue_, max = maxValue_, range = max - min;
    switch (type_) {
    case kLinear:
    case kBipolar:
        return value;
    // Undoes the power law of valueForPosition: for 20 to 20000 with skew 4, a value of 1268.75
    // goes back to position 10010. Both laws must change together, or the knob jumps when a drag
    // starts.
    case kSkewed:
        if (max > 1) return range > 0 ? min + range * std::pow(std::max(0.0, (value - min) / range), 1.0 / skewFactor_) : min;
        return max != 0 ? std::pow(std::max(0.0, value / max), 1.0 / skewFactor_) : 0.0;
    case kBipolarSkewed:
        // The inverse of the drag law, so a set value moves pointer and drag origin with it.
        if (skewFactor_ == 0.0) return previousPosition;
        return (value > 0 ? 1.0 : -1.0) * std::pow(std::abs(value), 1.0 / skewFactor_);
    default:
        // Keeps the part of a step already dragged: setting 3 while the position is 1.6 gives 3.6,
        // which still truncates to 3.
        return value + knobFractionalPart(previousPosition);
    }
}

// The short forms all end in the four-argument setValue, which gets its write-back flag from the
// binding.
void QXKnob::setValue(double v) { setValue(v, false); }
void QXKnob::setValue(double v, bool sendControlEvents) { setValue(v, sendControlEvents, false); }
void QXKnob::setValueAnimate(double v, bool animate) { setValue(v, false, animate); }
void QXKnob::setValue(double v, bool sendControlEvents, bool /*animated*/) {
    // Every change through the convenience setters animates; only the observer does not.
    setValue(v, sendControlEvents, updateParameterOnValueChanges_, true);
}

// Clamps, stores, derives the position, turns the pointer, tells listeners and then writes the
// parameter. The label texts are not refreshed; a caller that needs them calls updateLabel itself.
void QXKnob::setValue(double v, bool send, bool update, bool animated) {
    // NaN fails both range comparisons below and would otherwise be stored as the value.
    if (!std::isfinite(v)) return;
    // Compared as float, since value_ is one: the double 0.1 would never equal the stored 0.1f.
    // This also ends the round trip when the parameter reports back a value the knob has just
    // written.
    if (static_cast<float>(v) == value_) {
        internalValue_ = value_;
        return;
    }
    if (v > maxValue_) {
        value_ = internalValue_ = maxValue_;
    } else if (v < minValue_) {
        value_ = internalValue_ = minValue_;
    } else {
        value_ = static_cast<float>(v);
    }
    const double position = positionForValue(value_, internalValue_);
    // The kept fraction can carry the position past the end: with maximum 4, setting 4 from
    // position 2.6 gives 4.6, cut back to 4.
    internalValue_ = static_cast<float>(std::min(position, static_cast<double>(maxValue_)));
    updateRotationAnimated(animated);
    if (style_ == 1) setNeedsDisplay();
    if (send) {
        // Listeners and the delegate run before the parameter is written, the other way round from
        // movePosition. They must take the value from the knob, as the parameter may still hold
        // the old one.
        sendActionsForControlEvents(plat::ControlEvent::valueChanged);
        if (delegate_) delegate_->knobdidUpdateTracking(*this);
    }
    plat::Parameter* p = parameter();
    // An equal value is not written again, so a value that came from the parameter causes no
    // second change there.
    if (update && p && value_ != p->value()) p->setValue(value_);
}

void QXKnob::updateRotation() { updateRotationAnimated(false); }

void QXKnob::updateRotationAnimated(bool animated) {
    const double f = fraction();
    // The picture rests at 0.5 radians when the fraction is 0; the shadow in drawImageLook turns
    // without this offset.
    rotation_ = 0.5 + kRotationRange * f;
    auto apply = [this] {
        if (knobImageView_) knobImageView_->setTransform(plat::AffineTransform::rotation(rotation_));
    };
    if (animated && knobImageView_)
        plat::View::animate(kValueAnimationSeconds, apply);
    else
        apply();
    // The gloss takes its new angle at once, even when the picture is animated, and has to be told
    // to redraw.
    if (highlightView_) {
        highlightView_->setRotation(rotation_);
        highlightView_->setNeedsDisplay();
    }
    // The shadow in draw turns with the fraction, so the knob itself needs a redraw as well as its
    // subviews.
    if (style_ == 0) setNeedsDisplay();
    positionDidChange();
}

// --- Drag law -----------------------------------------------------------------------------

void QXKnob::updateValueForPoint(plat::Point point) {
    const double dx = point.x - trackingPoint_.x, dy = point.y - trackingPoint_.y;
    trackingPoint_ = point;
    const double width = frame().width();
    // Moving the finger sideways away from the knob slows the drag. At x = 300 on a knob 100 wide
    // the factor is 3, so one step takes 30 points instead of 10.
    const double fine = width > 0 ? std::max(1.0, std::abs(point.x / width)) : 1.0;
    const double steps = dy / (10.0 * fine);
    // Up is negative y, hence the sign: 10 points up with an increment of 1000 adds 1000 to the
    // position.
    movePosition(-steps * increment_, dx, dy);
}

void QXKnob::movePosition(double delta, double dx, double dy) {
    // A position outside the range (after the range changed) blocks drags until a set.
    if (!(internalValue_ >= minValue_ && internalValue_ <= maxValue_)) return;
    // Added and clamped as double, then stored as float, so a large move stops exactly at an end
    // of the range.
    internalValue_ = static_cast<float>(std::clamp(internalValue_ + delta, static_cast<double>(minValue_),
                                                   static_cast<double>(maxValue_)));
    value_ = static_cast<float>(std::min(valueForPosition(internalValue_), static_cast<double>(maxValue_)));
    plat::Parameter* p = parameter();
    // Written before the event and the delegate call below, so whoever they reach finds the new
    // value in the parameter too.
    if (updateParameterOnValueChanges_ && p) p->setValue(value_);
    updateRotation();
    updateLabel();
    sendActionsForControlEvents(plat::ControlEvent::valueChanged);
    setNeedsDisplay();
    // The overlay has a superview during a touch drag; a wheel notch without one skips this part.
    if (touchOverlay_ && touchOverlay_->superview()) {
        // A pinned overlay keeps its place; one beside the finger moves by the same distance as
        // the finger.
        if (!pinnedOverlay_) touchOverlay_->setCenter({touchOverlay_->center().x + dx, touchOverlay_->center().y + dy});
        touchOverlay_->setValue(static_cast<float>(normalizedValue()));
    }
    if (delegate_) delegate_->knobdidUpdateTracking(*this);
}

// --- Texts --------------------------------------------------------------------------------

std::string QXKnob::valueFormat(double v) const {
    const plat::Parameter* p = parameter();
    const plat::ParameterUnit unit = p ? p->unit() : plat::ParameterUnit::Generic;
    std::string format;
    switch (unit) {
    case plat::ParameterUnit::Percent:
    case plat::ParameterUnit::Milliseconds:
        format = "%0.f";
        break;
    case plat::ParameterUnit::Hertz:
        // With a maximum above 1000, 1500 uses the thousands format, 440 reads "440" and 0 reads
        // "0.0". A smaller maximum keeps decimals: 0.05 reads "0.05" and 5 reads "5.0".
        if (maxValue_ > 1000)
            format = v > 1000 ? "%0.1fk" : v <= 0 ? "%0.1f" : "%0.f";
        else
            format = v < 0.1 ? "%0.2f" : "%0.1f";
        break;
    case plat::ParameterUnit::Decibels:
        format = "%0.1f";
        break;
    default:
        format = v > 1000 ? "%0.1fk" : v <= 1 ? "%0.1f" : "%0.f";
        break;
    }
    // A format set from outside replaces the unit's choice completely. valueText then divides by
    // 1000 only if that format is the thousands one.
    return labelFormat_ ? *labelFormat_ : format;
}

std::string QXKnob::valueText(double v) const {
    const std::string format = valueFormat(v);
    const double shown = format == kKnobThousandsFormat ? v / 1000.0 : v;

    // The list begins at the minimum: with minimum 1, a value of 3 picks entry 2.
    const double index = std::trunc(v) - minValue_;
    if (type_ == kStepped) {
        if (displayValues_.empty()) return qxcontrols::formatInteger(v);
        // An index outside the list shows the number.
        if (index >= 0 && index < static_cast<double>(displayValues_.size()))
            return displayValues_[static_cast<std::size_t>(index)];
        return qxcontrols::formatInteger(v);
    }
    if (type_ == kNoteNames) {
        const double n = std::trunc(v - minValue_);
        const std::size_t c = displayValues_.size();
        // The upper limit keeps the cast to long long in range, and the negated comparison turns
        // NaN away as well.
        if (c == 0 || !(n >= 0) || n > 1e9) return qxcontrols::formatInteger(v);  // no names: the number
        // The names repeat and a number counts the rounds from 1: with minimum 0 and 12 names, 25
        // gives entry 1 followed by 3, from 25 % 12 and 25 / 12 + 1.
        const auto ni = static_cast<long long>(n);
        return displayValues_[static_cast<std::size_t>(ni % static_cast<long long>(c))] +
               qxcontrols::formatInteger(static_cast<double>(ni / static_cast<long long>(c) + 1));
    }
    // This suffix has formats of its own, without the thousands form: 1500 reads "1500", 5 reads
    // "5.0" and 0.05 reads "0.05".
    if (knobEqualsIgnoringCase(valueSuffix_, "hz")) {
        return qxcontrols::formatNumber(v > 10 ? "%.0f" : v < 0.1 ? "%.2f" : "%.1f", v);
    }
    return qxcontrols::formatNumber(format, shown);
}

void QXKnob::updateLabel() {
    // Computed first because the status label, the title and the value label below may all show
    // this text.
    stringValue_ = valueText(value_);
    if (auto status = displayLabel_.lock()) {
        std::string text;
        if (!displayLabelShowsName_)
            text = stringValue_ + valueSuffix_;
        else if (displayLabelLineBreakAfterName_)
            text = qxcontrols::upperCased(label_) + ":\n" + stringValue_;
        else
            text = qxcontrols::upperCased(label_) + ": " + stringValue_ + valueSuffix_;
        // A QXLabel takes a display time along with the text; a plain label keeps it until
        // somebody writes to it again.
        if (auto* timed = dynamic_cast<QXLabel*>(status.get()))
            timed->setText(text, kStatusTextSeconds);
        else
            status->setText(text);
    }
    if (titleLabel_) titleLabel_->setText(labelShowsValue_ ? stringValue_ : qxcontrols::upperCased(label_));
    if (valueLabel_) {
        plat::UserDefaults& defaults = plat::UserDefaults::standard();
        valueLabel_->setAlpha(defaults.boolForKey("knobShowsLabel").value_or(false) ? 1.0 : 0.0);
        // A missing preference counts as type 0, the share of the maximum scaled to 127: 0.5 of 1
        // gives 63.5 and shows 63. Type 1 shows the value; other types leave the text alone.
        const std::int64_t labelType = defaults.integerForKey("knobLabelType").value_or(0);
        if (labelType == 0)
            valueLabel_->setText(qxcontrols::formatInteger(maxValue_ != 0 ? value_ / maxValue_ * 127.0 : 0.0));
        else if (labelType == 1)
            valueLabel_->setText(type_ == kStepped || type_ == kNoteNames ? stringValue_
                                                                          : qxcontrols::formatInteger(value_));
    }
    if (delegate_) {
        // Asked at every label update, so the shadow can follow the value during a drag. No answer
        // keeps the present type.
        if (auto shadow = delegate_->shadowTypeForKnob(*this)) setShadowType(*shadow);
    }
}

void QXKnob::resetDisplayLabel() {
    if (isTracking_) return;
    plat::MainQueue::main().cancelPerforms(this, kResetDisplayLabelSelector);
    // Puts back the text that touchesBegan saved. If no touch has saved one, the label stays as it
    // is.
    if (auto status = displayLabel_.lock()) {
        if (displayLabelTmp_) {
            if (auto* timed = dynamic_cast<QXLabel*>(status.get()))
                timed->setText(*displayLabelTmp_);
            else
                status->setText(*displayLabelTmp_);
        }
    }
}

void QXKnob::setLabel(std::string label) {
    label_ = std::move(label);
    if (displayLabel_.lock())
        updateLabel();
    else if (titleLabel_)
        titleLabel_->setText(label_);
    setNeedsDisplay();
}

void QXKnob::setValueSuffix(std::string s) {
    valueSuffix_ = std::move(s);
    setNeedsDisplay();
}

void QXKnob::setLabelFormat(std::optional<std::string> format) {
    labelFormat_ = std::move(format);
    setNeedsDisplay();
}

void QXKnob::setDisplayValues(std::vector<std::string> values) {
    displayValues_ = std::move(values);
    setNeedsDisplay();
}

// Held weakly, so the knob does not keep the page's label alive; each use locks it first and does
// without it once it has gone.
void QXKnob::setDisplayLabel(const std::shared_ptr<plat::Label>& label) { displayLabel_ = label; }

void QXKnob::setLabelHidden(bool hidden) {
    labelHidden_ = hidden;
    if (titleLabel_) titleLabel_->setHidden(hidden);
}

void QXKnob::setTitleColor(plat::Color color) {
    if (titleLabel_) titleLabel_->setTextColor(color);
}

// --- Look ---------------------------------------------------------------------------------

void QXKnob::setFont(std::optional<plat::Font> font) {
    font_ = std::move(font);
    setNeedsDisplay();
}

void QXKnob::setTickMarksColor(std::optional<plat::Color> c) {
    tickMarksColor_ = c;
    setNeedsDisplay();
}

void QXKnob::setBackgroundImageNamed(const std::string& name) {
    backgroundImageName_ = name;
    backgroundImage_ = plat::Image::named(name);
    setNeedsDisplay();
}

void QXKnob::setFrame(const plat::Rect& frame) {
    Control::setFrame(frame);
    setNeedsDisplay();
}

void QXKnob::setCenter(plat::Point center) {
    Control::setCenter(center);
    setNeedsDisplay();
}

void QXKnob::layoutSubviews() {
    // The disc is absent in the image look and after removeBackgroundDisc.
    if (bgView_) bgView_->setFrame(bounds());
}

void QXKnob::setHighlighted(bool highlighted) {
    Control::setHighlighted(highlighted);
    if (highlightView_) {
        highlightView_->setIsHighlighted(highlighted);
        highlightView_->setNeedsDisplay();
    }
}

// --- Pulse --------------------------------------------------------------------------------

double QXKnob::pulsePeriod() {
    // The length of one full pulse in seconds. Hertz is inverted, so 2 gives 0.5; milliseconds are
    // divided, so 500 gives 0.5; other units count as seconds. Without a parameter, or with an
    // indexed one, the value has no duration of its own and the delegate is asked.
    const plat::Parameter* p = parameter();
    double period = 0.0;
    if (!p || p->unit() == plat::ParameterUnit::Indexed) {
        period = delegate_ ? delegate_->pulseTimeInSecondsForKnob(*this).value_or(0.0f) : 0.0;
    } else if (p->unit() == plat::ParameterUnit::Hertz) {
        period = value_ != 0 ? 1.0 / value_ : 0.0;
    } else if (p->unit() == plat::ParameterUnit::Milliseconds) {
        period = value_ / 1000.0;
    } else {
        period = value_;
    }
    // A period of zero, below zero or not finite gives no pulse.
    return std::isfinite(period) && period > 0.0 ? period : 0.0;
}

void QXKnob::startPulsing() {
    isPulsing_ = true;
    // The new number makes an older chain end at its next check, so starting twice does not leave
    // two chains fighting over the disc's alpha.
    pulseCycle(++pulseGeneration_);
}

void QXKnob::stopPulsing() {
    isPulsing_ = false;
    ++pulseGeneration_;  // a cycle still running ends at its next step
    if (bgView_) bgView_->setAlpha(kKnobDiscRestAlpha);
}

// Stopping first puts the disc back at rest, and the new chain then reads the period afresh.
void QXKnob::updatePulsingRate() {
    stopPulsing();
    startPulsing();
}

void QXKnob::pulseCycle(unsigned generation) {
    if (!bgView_ || !isPulsing_ || generation != pulseGeneration_) return;
    const double period = pulsePeriod();
    // The chain ends here while isPulsing_ stays true, so updatePulsingRate at the end of a drag
    // can bring it back once the value gives a period.
    if (period <= 0.0) return;
    // The completions may run after the knob has gone. They touch this only once the weak pointer
    // has locked, while the disc is kept alive by its own shared pointer.
    std::weak_ptr<plat::View> weak = weak_from_this();
    auto bg = bgView_;
    // Half the period brightens the disc and half dims it. The second completion starts the next
    // cycle, which asks for the period again, so a changed value takes effect after the current
    // pulse.
    plat::View::animate(
        period / 2, [bg] { bg->setAlpha(kKnobDiscPulseAlpha); },
        [weak, bg, period, generation, this](bool) {
            if (!weak.lock() || generation != pulseGeneration_ || !isPulsing_) return;
            plat::View::animate(
                period / 2, [bg] { bg->setAlpha(kKnobDiscRestAlpha); },
                [weak, generation, this](bool) {
                    if (weak.lock()) pulseCycle(generation);
                });
        });
}

// --- Gestures and actions -----------------------------------------------------------------

void QXKnob::doubleTap() {
    const plat::Parameter* p = parameter();
    const double pMin = p ? p->minValue() : 0.0, pMax = p ? p->maxValue() : 0.0;
    // Without a parameter both limits are 0, the test fails and the knob is centred. The same
    // happens when the default equals the maximum.
    if (defaultValue_ >= pMin && defaultValue_ < pMax) {
        resetToDefault();
    } else {
        centerKnob();
    }
}

void QXKnob::resetToDefault() {
    if (parameter()) setValue(defaultValue_, true);
}

void QXKnob::centerKnob() {
    // The middle is chosen as a position and the value follows from the type: with maximum 1 and
    // skew 3, position 0.5 gives 0.125. Ranges that start below zero go to 0.
    internalValue_ = minValue_ < 0 ? 0.0f : maxValue_ / 2.0f;
    value_ = static_cast<float>(std::min(valueForPosition(internalValue_), static_cast<double>(maxValue_)));
    plat::Parameter* p = parameter();
    if (updateParameterOnValueChanges_ && p) p->setValue(value_);
    // The pointer moves at once, not at some later redraw.
    updateRotation();
    setNeedsDisplay();
}

void QXKnob::longPress() {
    if (routingDelegate_) routingDelegate_->knobWantsRoutingMenu(*this);
}

void QXKnob::setSupportsLongPress(bool on) {
    // A second "on" would add another recogniser. The removal below relies on supportsLongPress()
    // being true only while a recogniser exists.
    if (on == supportsLongPress()) return;
    if (!on) {
        // The callback goes first, so nothing can call into the knob while the recogniser is being
        // taken off.
        longPressTarget_.cancel();
        removeGestureRecognizer(longPressGesture_.get());
        longPressGesture_->setDelegate(nullptr);
        longPressGesture_.reset();
        return;
    }
    longPressGesture_ = std::make_shared<plat::LongPressGestureRecognizer>();
    // The same threshold as in touchesMoved, so a movement too wide for a press is also one that
    // counts as a drag.
    longPressGesture_->setAllowableMovement(kLongPressDragThreshold);
    longPressGesture_->setDelegate(&longPressGate_);
    longPressTarget_ = longPressGesture_->addTarget([this](plat::GestureRecognizer& g) {
        // Began arrives while the finger is still down; waiting for ended would hold the menu back
        // until it lifts.
        if (g.state() == plat::GestureState::began) longPressRecognized();
    });
    addGestureRecognizer(longPressGesture_);
}

// In a mode a touch already does the mode's work; a knob without a menu keeps its held drag, and
// so does a press that has become a drag.
bool QXKnob::longPressOpensMenu() {
    if (!routingDelegate_ || infoMode_ || routingMode_ || mappingMode_ || !isEnabled()) return false;
    if (dragging_ && movedPastDragThreshold_) return false;
    return routingDelegate_->knobHasRoutingMenu(*this);
}

// The recogniser has cancelled the drag by now. A value the finger nudged within the allowed
// movement goes back; the delegate hears of the press, then the menu opens.
void QXKnob::longPressRecognized() {
    if (pressValue_ && *pressValue_ != value_) {
        // Listeners are told, because they already heard of the nudged value. It is not animated,
        // so the knob stands at the old value before the menu opens.
        setValue(*pressValue_, true, updateParameterOnValueChanges_, false);
        // setValue leaves the texts alone, and they still show the nudged value.
        updateLabel();
    }
    pressValue_.reset();
    if (delegate_) delegate_->knobWasLongPressed(*this);
    longPress();
}

// The context menu asks the routing delegate for its menu and shows none of its own.
std::optional<plat::ContextMenuConfiguration> QXKnob::configurationForMenuAtLocation(plat::ContextMenuInteraction&,
                                                                                    plat::Point) {
    if (routingDelegate_) routingDelegate_->knobWantsRoutingMenu(*this);
    return std::nullopt;
}

// A wheel notch is one step of a stepped knob and a small share of a continuous knob's range;
// with a modifier held a tenth of that. In a mode the wheel changes nothing; while the page
// moves the notch is the page's.
bool QXKnob::scrollWheel(plat::Point point, double dx, double dy) {
    // An unhandled notch goes to the base class, which lets an enclosing view have it.
    if (!supportsMouseScroll_ || !std::isfinite(dy) || QXPageIsMoving(*this)) return Control::scrollWheel(point, dx, dy);
    // Returning true uses the notch up, so the page does not scroll under a knob in one of the
    // modes.
    if (infoMode_ || routingMode_ || mappingMode_) return true;
    const plat::Window* w = window();
    const double notches = dy / plat::Window::kWheelNotch * (w && w->isFineScroll() ? kFineScrollFactor : 1.0);
    const plat::Parameter* p = parameter();
    // The unit is checked besides the type because display flags can make an indexed parameter
    // skewed, and it should still move by whole entries.
    const bool stepped = type_ == kStepped || (p && (p->unit() == plat::ParameterUnit::Indexed || p->unit() == plat::ParameterUnit::Boolean));
    // A whole step moves the position from 2.4 to 3.4 and so the value of a stepped knob from 2 to
    // 3, wherever the fraction stood.
    const double step = stepped ? 1.0 : (static_cast<double>(maxValue_) - minValue_) * kWheelNotchShare;
    trackingPoint_ = point;
    // Wheel up (a negative distance) turns the knob up.
    movePosition(-notches * step, 0, 0);
    return true;
}

// --- Touches ------------------------------------------------------------------------------

void QXKnob::sendTouchAutomation(plat::ParameterAutomationEventType type) {
    // Touch and Release enclose a drag, so a host recording automation can tell where the gesture
    // begins and ends.
    if (plat::Parameter* p = parameter()) p->setValue(value_, 0, 0, type);
}

void QXKnob::placeOverlay(plat::Point location) {
    if (!touchOverlay_) return;
    // The overlay goes into the topmost view, where the knob's neighbours and parents neither
    // cover nor clip it.
    plat::View* top = this;
    while (top->superview()) top = top->superview();
    const plat::Point p = convertPoint(location, top);
    const std::optional<plat::Rect> pinned = pinnedOverlayFrame(*top);
    pinnedOverlay_ = pinned.has_value();
    // Without a pinned frame it stands up and to the left of the finger: a touch at 200, 300 puts
    // its corner at 125, 250.
    touchOverlay_->setFrame(pinned.value_or(
        plat::Rect{p.x - kKnobOverlayOffsetX, p.y - kKnobOverlayOffsetY, kKnobOverlayWidth, kKnobOverlayHeight}));
    // A knob outside any view tree shows no overlay, and movePosition then leaves it alone as it
    // has no superview.
    if (top != this) {
        top->addSubview(touchOverlay_);
        top->bringSubviewToFront(touchOverlay_.get());
    }
    touchOverlay_->setValue(static_cast<float>(normalizedValue()));
}

void QXKnob::removeOverlay() {
    if (touchOverlay_) touchOverlay_->removeFromSuperview();
}

// The modes are tried in the order info, routing, mapping, and the first one that is on takes the
// touch. Each returns before dragging_ is set, so the moves that follow change nothing.
void QXKnob::touchesBegan(const plat::TouchSet& touches, const plat::Event*) {
    if (touches.empty()) return;
    pressValue_.reset();
    if (infoMode_) {
        if (infoDelegate_) infoDelegate_->knobDidReceiveTouch(*this);
        return;
    }
    if (routingMode_) {
        if (routingDelegate_) routingDelegate_->knobDidSelectModDestination(*this);
        return;
    }
    if (mappingMode_) {
        if (mappingDelegate_) mappingDelegate_->knobDidSelectForMapping(*this);
        return;
    }
    // The end of the last drag's grace time may still be pending. Firing now, it would clear
    // isTracking_ in mid-drag and let parameter changes pull the knob from under the finger.
    plat::MainQueue::main().cancelPerforms(this, kSetIsTrackingNOSelector);
    isTracking_ = true;
    dragging_ = true;
    // Remembered so that longPressRecognized can undo the small movements a held finger makes.
    pressValue_ = value_;
    movedPastDragThreshold_ = false;
    // Saved before the first move overwrites the status label with the knob's own text.
    if (auto status = displayLabel_.lock()) displayLabelTmp_ = status->text();
    const plat::Point location = touches.front()->locationIn(this);
    trackingPoint_ = trackingStartPoint_ = location;
    updateRotation();
    // Sent before any value of this drag, so the host sees the touch first.
    sendTouchAutomation(plat::ParameterAutomationEventType::Touch);
    placeOverlay(location);
    setNeedsDisplay();
    if (delegate_) delegate_->knobDidBeginTracking(*this);
}

// Only a touch that began in normal mode drags: one that began in a mode has no tracking point
// of its own and must not move the value.
void QXKnob::touchesMoved(const plat::TouchSet& touches, const plat::Event*) {
    if (touches.empty() || !dragging_) return;
    const plat::Point location = touches.front()->locationIn(this);
    // Measured from where the touch began. Once set, the flag holds until the next touch, so a
    // finger that returns to its start still counts as dragging.
    if (std::hypot(location.x - trackingStartPoint_.x, location.y - trackingStartPoint_.y) > kLongPressDragThreshold)
        movedPastDragThreshold_ = true;
    updateValueForPoint(location);
}

void QXKnob::setIsTrackingNO() {
    isTracking_ = false;
    showParameterValueIfChanged();
    setNeedsDisplay();
}

// A value the host wrote while the knob ignored its observer (during a drag and its grace time)
// shows at the drag's end and again when the grace time is over.
void QXKnob::showParameterValueIfChanged() {
    plat::Parameter* p = parameter();
    // A parameter that is not observed is not followed here either. The value is taken over
    // without writing it back or reporting it.
    if (p && binding_.isObserving() && p->value() != value_) setValue(p->value(), false, false, false);
}

void QXKnob::removeBackgroundDisc() {
    // A running pulse step holds the disc by its own pointer and can finish; the next cycle finds
    // bgView_ null and stops.
    if (bgView_) bgView_->removeFromSuperview();
    bgView_.reset();
}

void QXKnob::touchesEnded(const plat::TouchSet&, const plat::Event*) {
    // A touch that began in a mode still ends with the delegate call, but there is no drag to
    // close, no overlay and no Release to send.
    if (!dragging_) {
        if (delegate_) delegate_->knobDidEndTracking(*this);
        return;
    }
    dragging_ = false;
    pressValue_.reset();
    // Just dragging_ ends now. isTracking_ stays on for the grace time, so late parameter
    // callbacks carrying older drag values do not make the knob jump back.
    plat::MainQueue::main().performAfter(kTrackingGrace, this, kSetIsTrackingNOSelector, [this] { setIsTrackingNO(); });
    showParameterValueIfChanged();
    updateRotation();
    setNeedsDisplay();
    sendTouchAutomation(plat::ParameterAutomationEventType::Release);
    // Sent wherever the finger lifts, as the location is not looked at. Listeners for the end of a
    // drag need to register for this event.
    sendActionsForControlEvents(plat::ControlEvent::touchUpOutside);
    removeOverlay();
    // The drag may have changed the value the period comes from, so the pulse starts again with
    // the new one instead of finishing the old cycle.
    if (isPulsing_) updatePulsingRate();
    if (delegate_) delegate_->knobDidEndTracking(*this);
}

void QXKnob::touchesCancelled(const plat::TouchSet&, const plat::Event*) {
    if (!dragging_) {
        if (delegate_) delegate_->knobDidEndTracking(*this);
        return;
    }
    // Unlike touchesEnded, this leaves pressValue_ set: a recognised long press cancels the touch
    // first, and longPressRecognized then needs the value to go back to. The next touch clears it.
    dragging_ = false;
    plat::MainQueue::main().performAfter(kTrackingGrace, this, kSetIsTrackingNOSelector, [this] { setIsTrackingNO(); });
    showParameterValueIfChanged();
    if (!displayLabel_.lock()) updateLabel();
    removeOverlay();
    sendTouchAutomation(plat::ParameterAutomationEventType::Release);
    setNeedsDisplay();
    if (delegate_) delegate_->knobDidEndTracking(*this);
}

// --- Drawing ------------------------------------------------------------------------------

plat::Gradient QXKnob::greyGradient() {
    return plat::Gradient({{plat::Color::white(0, 0.9), 0.0}, {plat::Color::white(0, 0.1), 1.0}});
}

plat::Gradient QXKnob::radialGradient() {
    return plat::Gradient({{plat::Color::white(0, 0.9), 0.0}, {plat::Color::white(0, 0.1), 0.6}});
}

plat::Gradient QXKnob::lightGradient() {
    return plat::Gradient({{plat::Color::white(0, 0.8), 0.0}, {plat::Color::white(0, 0.0), 0.7}});
}

void QXKnob::draw(plat::DrawingContext& ctx, const plat::Rect& rect) {
    if (!font_) font_ = plat::Font::systemFont(18, plat::FontWeight::light);
    if (style_ == 0) {
        drawImageLook(ctx, rect);
        return;
    }
    // Ticks, base and handle share this centre and radius, while the texts are placed by the
    // frame. The order below is back to front, so the texts end up on top.
    const plat::Rect box = uiSize_ != 0 ? bounds().insetBy(5, 5) : bounds();
    const plat::Point c = box.center();
    const double radius = box.width() / 2.0;
    drawTickMarks(ctx, c, radius);
    drawKnobBase(ctx, c, radius);
    drawKnobHandle(ctx, c, radius);
    drawKnobValue(ctx);
    drawKnobSuffix(ctx);
    drawKnobTitle(ctx);
}

void QXKnob::drawImageLook(plat::DrawingContext& ctx, const plat::Rect&) {
    const plat::Rect r = bounds();
    const double h = r.height();
    const plat::Point c = r.center();
    if (!backgroundImageName_.empty()) {
        // Rendered by name for the width drawn, so a resized knob gets an image that suits its new
        // size.
        if (plat::Image bg = qxcontrols::namedImageForWidth(backgroundImageName_, r.width(), contentScaleFactor()))
            ctx.drawImage(bg, r);
    }
    ctx.saveGState();
    // Turns the coordinates, clips to the knob's picture and turns back, so the clip follows the
    // knob while the shadow still falls straight down.
    const double turn = kRotationRange * fraction();
    ctx.translate(c.x, c.y);
    ctx.rotate(turn);
    ctx.translate(-c.x, -c.y);
    if (knobImageView_ && knobImageView_->image()) ctx.clipToMask(r, knobImageView_->image());
    ctx.translate(c.x, c.y);
    ctx.rotate(-turn);
    ctx.translate(-c.x, -c.y);
    if (shadowType_ == 0) {
        // At height 100 this shadow fades between radii 25 and 40, moved 7 points down; the other
        // type fades between about 17 and 45, moved 20 down.
        ctx.translate(0, 7);
        ctx.drawRadialGradient(greyGradient(), c, h / 4, c, h / 2.5, {true, false});
    } else {
        ctx.translate(0, 20);
        ctx.drawRadialGradient(radialGradient(), c, h / 6, c, h / 2.2, {true, false});
    }
    ctx.restoreGState();
}

void QXKnob::drawTickMarks(plat::DrawingContext& ctx, plat::Point c, double radius) {
    const plat::Parameter* p = parameter();
    // Sets how often a long tick comes, by whole division of 90 by n + 1: 15 makes every fifth
    // tick long, and an indexed maximum of 4 gives n = 5 and every fifteenth.
    int n = 15;
    if (p && p->unit() == plat::ParameterUnit::Indexed)
        n = static_cast<int>(std::clamp(static_cast<double>(p->maxValue()), -1.0, 1e6)) + 1;
    else if (p && p->unit() == plat::ParameterUnit::Percent)
        n = 10;
    // More than 89 steps leaves no major interval: every tick is minor.
    const int major = n + 1 > 0 ? 90 / (n + 1) : 0;
    ctx.saveGState();
    ctx.setStrokeColor(tickMarksColor_.value_or(plat::Color::white(1.0, 0.8)));
    ctx.setLineWidth(uiSize_ != 0 ? 0.5 : 1.0);
    ctx.beginPath();
    // Ticks stand 4 degrees apart, counted clockwise from the bottom. Running from 11 to 79 covers
    // 134 to 406 degrees and leaves a gap at the bottom, in line with the handle's arc.
    for (int k = 11; k <= 79; ++k) {
        const double angle = kKnobPi / 2 + k * 4.0 * kKnobPi / 180.0;
        const double inner = (major > 0 && k % major == 0) ? 0.85 : 0.95;
        ctx.moveTo(knobPointOnCircle(c, inner * radius, angle));
        ctx.addLineTo(knobPointOnCircle(c, radius, angle));
    }
    ctx.strokePath();
    ctx.restoreGState();
}

void QXKnob::drawKnobBase(plat::DrawingContext& ctx, plat::Point c, double radius) {
    const double w = frame().width();
    const double r = radius - (uiSize_ != 0 ? w / 8 : w / 6);
    // A very small knob leaves no room for the base, and an arc needs a radius above zero.
    if (!(r > 0)) return;
    ctx.saveGState();
    ctx.setFillColor(plat::Color::white(0.2, 0.75));
    ctx.translate(c.x, c.y);
    // Turned by 135 degrees, the arc starts at the lower left; three quarters of a circle later it
    // ends at the lower right. A nonzero uiSize_ fills the full circle instead.
    ctx.rotate(3 * kKnobPi / 4);
    ctx.translate(-c.x, -c.y);
    ctx.beginPath();
    ctx.addArc(c, r, 0, uiSize_ != 0 ? 2 * kKnobPi : 3 * kKnobPi / 2, true);
    ctx.closePath();
    ctx.fillPath();
    ctx.restoreGState();
}

void QXKnob::drawKnobHandle(plat::DrawingContext& ctx, plat::Point c, double radius) {
    const double w = uiSize_ != 0 ? 2 * radius / 20 : 2 * radius / 12;
    // The stroke is centred on the radius, so taking off a full line width keeps it inside: radius
    // 60 with width 10 draws from 45 to 55.
    const double r = radius - w;
    if (!(r > 0)) return;
    ctx.saveGState();
    ctx.setLineWidth(w);
    ctx.setStrokeColor(plat::Color::white(1.0, 0.15));
    ctx.beginPath();
    ctx.addArc(c, r, 3 * kKnobPi / 4, 9 * kKnobPi / 4, true);
    ctx.strokePath();
    const plat::Color arc = mappingMode_ ? mappingModeTintColor_.value_or(plat::Color::systemCyan())
                                         : tintColor().withAlpha(0.8);
    ctx.setStrokeColor(arc);
    const double f = fraction();
    // The arc grows clockwise from the lower left: a fraction of 0.5 adds 135 degrees and ends at
    // the top.
    double start = 3 * kKnobPi / 4, end = start + f * 3 * kKnobPi / 2;
    if (type_ == kBipolar || type_ == kBipolarSkewed) {
        // Bipolar arcs grow from the top to either side. A fraction of 0.75 gives 67.5 degrees to
        // the right and 0.25 the same to the left, with start and end swapped so that end stays
        // the larger.
        const double a = (f - 0.5) * 3 * kKnobPi / 2;
        start = a >= 0 ? -kKnobPi / 2 : a - kKnobPi / 2;
        end = a >= 0 ? a - kKnobPi / 2 : -kKnobPi / 2;
    }
    // At the minimum, or at the middle of a bipolar knob, both angles are equal and nothing is
    // drawn.
    if (end > start) {
        ctx.beginPath();
        ctx.addArc(c, r, start, end, true);
        ctx.strokePath();
    }
    ctx.restoreGState();
}

// A control with neither a parameter nor a pseudo address of its own has nothing to map and
// shows nothing (address 0 belongs to a parameter).
std::string QXKnob::mappingText() const {
    const plat::Parameter* p = parameter();
    if (!p && mappingAddress_ <= 0) return {};
    // A bound parameter's address goes before the knob's own pseudo address.
    const std::uint64_t address = p ? p->address() : static_cast<std::uint64_t>(mappingAddress_);
    // A negative answer means no controller is mapped, shown as "--".
    const std::int32_t cc = QXMidiMapper::sharedObject().controlForMapping(address);
    return cc < 0 ? std::string("--") : std::to_string(cc);
}

std::string QXKnob::valueLineText() const {
    if (mappingMode_) return mappingText();
    const plat::Parameter* p = parameter();
    const plat::ParameterUnit unit = p ? p->unit() : plat::ParameterUnit::Generic;
    // The unit counts here besides the type, so an indexed parameter that flags have made skewed
    // still shows its entry's name.
    if (unit == plat::ParameterUnit::Indexed || type_ == kStepped) {
        const double index = std::trunc(value_) - minValue_;
        // An index outside the list shows the number.
        if (index >= 0 && index < static_cast<double>(displayValues_.size()))
            return displayValues_[static_cast<std::size_t>(index)];
        return qxcontrols::formatInteger(value_);
    }
    const std::string format = valueFormat(value_);
    if (unit == plat::ParameterUnit::Hertz) return qxcontrols::formatNumber(format, value_ > 1000 ? value_ / 1000.0 : value_);
    return qxcontrols::formatNumber(format, format == kKnobThousandsFormat ? value_ / 1000.0 : value_);
}

namespace {
plat::TextAttributes knobTextAttributes(const plat::Font& font, const plat::Color& color) {
    plat::TextAttributes a;
    a.font = font;
    a.color = color;
    a.backgroundColor = plat::Color::white(1.0, 0.0);
    a.paragraph = plat::ParagraphStyle{plat::TextAlignment::center, plat::LineBreakMode::wordWrap, 0.0};
    return a;
}
}  // namespace

void QXKnob::drawKnobValue(plat::DrawingContext& ctx) {
    const double W = frame().width(), H = frame().height();
    // Text size and position scale with the width: at 100 by 100 the font is 20 and the box starts
    // at 42, or at 34 with a nonzero uiSize_.
    const double f = W / 5;
    if (!(f > 0)) return;
    const plat::Font font = font_ ? font_->withSize(f) : plat::Font::systemFont(f);
    const plat::Rect box = uiSize_ != 0 ? plat::Rect{15, H / 2 - f / 1.25, W - 30, f} : plat::Rect{15, H / 2 - f / 2.5, W - 30, f};
    plat::AttributedString(valueLineText(), knobTextAttributes(font, tintColor().withAlpha(1.0))).drawInRect(ctx, box);
}

void QXKnob::drawKnobSuffix(plat::DrawingContext& ctx) {
    // In mapping mode the value line holds a controller number, to which the parameter's unit does
    // not belong.
    if (mappingMode_ || valueSuffix_.empty()) return;
    const double W = frame().width(), H = frame().height();
    const double size = uiSize_ != 0 ? W / 8 : W / 10;
    if (!(size > 0)) return;
    const plat::Font font = font_ ? font_->withSize(size) : plat::Font::systemFont(size);
    const plat::AttributedString text(valueSuffix_, knobTextAttributes(font, tintColor().withAlpha(1.0)));
    // The measured text height sets the height of the box, so the suffix is not cut whatever font
    // was set.
    const double s = text.size().height;
    const plat::Rect box = uiSize_ != 0 ? plat::Rect{W / 4, H / 2 + size, W / 2, s} : plat::Rect{W / 4, H / 2 + 2.5 * s, W / 2, s};
    text.drawInRect(ctx, box);
}

// One line, the font shrunk until the name fits the box (never wrapped over the value text).
void QXKnob::drawKnobTitle(plat::DrawingContext& ctx) {
    const double W = frame().width(), H = frame().height();
    const double size = uiSize_ != 0 ? W / 7 : W / 10;
    if (!(size > 0)) return;
    const std::string name = mappingMode_ ? std::string("CC") : label_;
    if (name.empty()) return;
    const double boxWidth = uiSize_ != 0 ? W - 10 : W - 40;
    if (!(boxWidth > 0)) return;
    plat::TextAttributes attributes =
        knobTextAttributes(plat::Font::systemFont(size, plat::FontWeight::light), tintColor().withAlpha(1.0));
    // The paragraph style is optional but is filled in by knobTextAttributes, so it can be written
    // to here.
    attributes.paragraph->lineBreakMode = plat::LineBreakMode::clip;
    // Measured at full size first. At size 14, a name 176 wide in a box of 88 shrinks to 0.95 * 14
    // * 88 / 176 = 6.65, unless the minimum size is larger; a name still too wide is then clipped.
    const double natural = plat::AttributedString(name, attributes).size().width;
    // A little under the exact ratio: a line as wide as its box would break.
    if (natural > boxWidth)
        attributes.font = attributes.font->withSize(std::max(kMinimumTitleSize, 0.95 * size * boxWidth / natural));
    const plat::AttributedString text(name, attributes);
    // Measured again after the shrinking, so the box fits the final font.
    const double s = text.size().height;
    // A nonzero uiSize_ puts the title at the bottom edge. Otherwise its centre lies W / 7.5 above
    // the middle, which is 20 points at a width of 150, to stay clear of the value.
    const plat::Rect box = uiSize_ != 0 ? plat::Rect{5, H - s, boxWidth, s} : plat::Rect{20, H / 2 - s / 2 - (W / 5) / 1.5, boxWidth, s};
    text.drawInRect(ctx, box);
}
