/*
 * Builds the selector from a plate, two labels and an overlay, and turns drags, wheel notches and
 * steps into a new value. Each of these edits stores the value, refreshes the label, sends
 * valueChanged and then writes the bound parameter; a change observed on the parameter comes in
 * through setValue(), which does neither of the last two. The value is held twice: value_ is what
 * clients read, and internalValue_ carries the fraction a drag has gathered. The parts exist only
 * after setUp(), so setters store their argument and touch a part only if it is there. The flicker
 * runs separately from a display link that counts frames and schedules delayed bursts.
 */
#include "ui/controls/QXLCDControl.h"

#include "audiounit/QXMidiMapper.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/view/Window.h"
#include "platform/ui/widgets/ImageView.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXControlDrawing.h"
#include "ui/controls/QXLCDView.h"
#include "ui/controls/QXLabel.h"
#include "ui/controls/QXPageMotion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The segment faces draw "&" as a crossed box that reads as "%": the display writes "S&H" the
// way sample and hold is also written, "S/H".
std::string lcdSegmentText(std::string text) {
    std::replace(text.begin(), text.end(), '&', '/');
    return text;
}

// These names are the keys for delayed calls: resetFlicker() cancels pending resets by theirs and
// leaves waiting flickers alone, while the destructor cancels both kinds.
constexpr const char* kLCDFlickerSelector = "flicker";
constexpr const char* kLCDResetFlickerSelector = "resetFlicker";
// With the default size of 14 the title is set at 9.8 points.
constexpr double kLCDTitleScale = 0.7;
constexpr double kLCDLabelInset = 4.0;
constexpr double kLCDTitleTop = 5.0;
// Used twice by layoutSubviews(): as the floor of the space above the value, and as the strip kept
// free between the title's frame and the value's.
constexpr double kLCDTitleGap = 2.0;
// The least space between the title's line and the value's, as a share of the value's font size.
constexpr double kLCDValueGapShare = 0.5;
// Flicker periods in display frames: the first below these, later ones 1 to kLCDFlickerPeriods.
constexpr int kLCDFirstPeriodAtSetUp = 512;
// At 15 frames per second the first flicker comes within about 8.5 seconds of switching on,
// against up to about 34 seconds after set-up.
constexpr int kLCDFirstPeriodWhenSwitchedOn = 128;
// 5000 frames are about five and a half minutes.
constexpr int kLCDFlickerPeriods = 5000;
constexpr int kLCDFlickerBurstMax = 40;
constexpr int kLCDFlickerDelayMaxSeconds = 10;

// One generator serves all controls, so seeding it fixes the sequence for the class as a whole,
// and each control's draws shift what the others get.
plat::CRandom& lcdRandom() {
    static plat::CRandom random;
    return random;
}

// "%i" of the value rounded in single precision, halves away from zero.
std::string lcdRoundedText(double v) { return qxcontrols::formatInteger(std::round(static_cast<float>(v))); }

// The limit keeps the longest text, "-1000000000000.0", at 16 characters, well inside the buffer.
// NaN and infinities read "0.0".
std::string lcdOneDecimalText(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", std::isfinite(v) ? std::clamp(v, -1e12, 1e12) : 0.0);
    return text;
}

plat::Color lcdDefaultTextColor() { return plat::Color::named("mainColor").value_or(plat::Color::whiteColor()); }

}  // namespace

QXLCDControl::QXLCDControl(plat::Rect frame)
    : Control(frame), binding_(*this), value_(1.0), minValue_(1.0), maxValue_(127.0), increment_(1.0f),
      internalValue_(1.0f) {
    setUp();
}

// Leaves out setUp(), so the scene can store its properties before the parts are built from them.
// The Decoded argument only selects this constructor.
QXLCDControl::QXLCDControl(plat::Rect frame, Decoded) : Control(frame), binding_(*this) {}

std::shared_ptr<QXLCDControl> QXLCDControl::fromInterface(plat::Rect frame) {
    // The constructor is private, which std::make_shared could not reach.
    return std::shared_ptr<QXLCDControl>(new QXLCDControl(frame, Decoded{}));
}

// The display link goes with its token; delayed flickers and resets are dropped here.
QXLCDControl::~QXLCDControl() { plat::MainQueue::main().cancelPerforms(this); }

void QXLCDControl::awakeFromNib() {
    // A second set-up would add a second set of subviews; a control made in code has already had
    // its own.
    if (!setUp_) setUp();
}

void QXLCDControl::seedRandom(unsigned seed) { lcdRandom().seed(seed); }

void QXLCDControl::setUp() {
    setUp_ = true;
    // No part exists yet, so this only sets the flag; the colours come further down. Set-up
    // therefore ends with the control enabled, whatever was stored before.
    setEnabled(true);
    setBackgroundColor(plat::Color::clear());
    setOpaque(false);
    setClipsToBounds(true);
    const plat::Rect b = bounds();
    // Read only here: in any other mode bgView_ stays null, and later code tests for that.
    if (backgroundMode_ == 0) {
        bgView_ = std::make_shared<QXLCDView>(b);
        bgView_->setOpaque(false);
        bgView_->setUserInteractionEnabled(false);
        addSubview(bgView_);
    }
    // With the title hidden at set-up no title label is made, and showing the title later does not
    // create one.
    if (!isTitleHidden_) {
        titleLabel_ = std::make_shared<plat::Label>(plat::Rect{0, kLCDTitleTop, b.width(), 20});
        titleLabel_->setUserInteractionEnabled(false);
        // A long title shrinks to fit the face rather than losing its end ("REPEAT." for REPEATS).
        titleLabel_->setAdjustsFontSizeToFitWidth(true);
        titleLabel_->setMinimumScaleFactor(0.5);
        addSubview(titleLabel_);
    }
    // A first position only, replaced by layoutSubviews(): on a face 60 high the value starts at
    // 21 without a title and at 30 with one.
    const double y = isTitleHidden_ ? (b.height() - 18) / 2 : b.height() / 2;
    displayLabel_ = std::make_shared<QXLabel>(plat::Rect{0, y, b.width(), b.height() - y});
    displayLabel_->setNumberOfLines(2);
    displayLabel_->setAdjustsFontSizeToFitWidth(true);
    displayLabel_->setHidden(isValueHidden_);
    // This is the height layoutSubviews() gives the value. It is taken before the fonts below are
    // assigned, so without a font size it comes from the label's initial font.
    valueHeight_ = fontSize_ != 0.0f ? fontSize_ : displayLabel_->font().size();
    addSubview(displayLabel_);

    // Added last so that it lies over the labels; from here on didAddSubview() keeps it in front.
    overlayView_ = std::make_shared<plat::ImageView>(b);
    overlayView_->setImage(overlayImage_);
    overlayView_->setContentMode(plat::ContentMode::scaleToFill);
    overlayView_->setOpaque(false);
    overlayView_->setUserInteractionEnabled(false);
    addSubview(overlayView_);

    const double s = fontSize_ != 0.0f ? fontSize_ : kDefaultFontSize;
    // A font set by the client is used for the title at its own size; only the fallback face is
    // scaled.
    if (titleLabel_) titleLabel_->setFont(font_ ? *font_ : plat::Font::named("Dot Matrix", kLCDTitleScale * s));
    // The numeric face takes precedence over a font set by the client.
    if (isNumericReadout_)
        displayLabel_->setFont(plat::Font::named("DB LCD Temp", s));
    else
        displayLabel_->setFont(font_ ? *font_ : plat::Font::named("Dot Matrix", s));
    for (plat::Label* label : {static_cast<plat::Label*>(titleLabel_.get()), static_cast<plat::Label*>(displayLabel_.get())}) {
        if (!label) continue;
        label->setTextAlignment(plat::TextAlignment::center);
        label->setTextColor(textColor_.value_or(lcdDefaultTextColor()));
        label->setBackgroundColor(plat::Color::clear());
        label->setOpaque(false);
    }
    // Set-up shows the stored text or "00", not valueText(); the value itself appears with the
    // next updateLabel().
    displayLabel_->setText(stringValue_.value_or("00"));
    // "N/A" stands only for a title missing at set-up; setTitle() without a title empties the
    // line.
    if (titleLabel_) titleLabel_->setText(title_ ? qxcontrols::upperCased(*title_) : std::string("N/A"));
    if (flickerEnabled_) startDisplayLink(kLCDFirstPeriodAtSetUp);
    setNeedsLayout();
}

void QXLCDControl::startDisplayLink(int firstPeriodBelow) {
    // The draw can be 0, and update() takes a remainder by flickerMax_, so the period must be at
    // least 1.
    flickerMax_ = std::max(1, lcdRandom().next() % firstPeriodBelow);
    displayLink_ = plat::MainQueue::main().addDisplayLinkAtRate(kFlickerFramesPerSecond,
                                                                [this](const plat::MainQueue::DisplayFrame&) { update(); });
}

void QXLCDControl::layoutSubviews() {
    const plat::Rect b = bounds();
    if (bgView_) bgView_->setFrame(b);
    if (overlayView_) overlayView_->setFrame(b);
    // Before set-up there are no labels to place.
    if (!displayLabel_) return;
    const double h = valueHeight_;
    // With a title the value's centre moves down by half the font size: a face 60 high with size
    // 14 has it at 37 instead of 30.
    const double centreY = b.height() / 2 + (isTitleHidden_ ? 0.0 : fontSize_ / 2.0);
    double top = centreY - h / 2;
    if (titleLabel_ && !isTitleHidden_) {
        // The value's line (taller than its frame when the font's line is) stays a gap below the
        // title's line: on a short face the value moves down rather than meet the title.
        const double valueLine = std::max(h, displayLabel_->font().lineHeight());
        const double gap = std::max(kLCDTitleGap, displayLabel_->font().size() * kLCDValueGapShare);
        // Example with sizes of 14, a title line of 12 and a value line of 17: the limit is 5 + 12
        // + 7 + 1.5 = 25.5. A face 60 high keeps its top of 30, while one 40 high moves from 20
        // down to 25.5.
        top = std::max(top, kLCDTitleTop + titleLabel_->font().lineHeight() + gap + (valueLine - h) / 2);
    }
    const plat::Rect value{kLCDLabelInset, top, std::max(0.0, b.width() - 2 * kLCDLabelInset), h};
    displayLabel_->setFrame(value);
    if (titleLabel_)
        titleLabel_->setFrame({kLCDLabelInset, kLCDTitleTop, value.width(),
                               std::max(0.0, value.y() - kLCDTitleGap - kLCDTitleTop)});
}

void QXLCDControl::didAddSubview(plat::View* view) {
    // During set-up overlayView_ is still null while the plate and labels are added, and the
    // overlay's own arrival needs no reordering.
    if (overlayView_ && view != overlayView_.get()) bringSubviewToFront(overlayView_.get());
}

// --- Binding ------------------------------------------------------------------------------

void QXLCDControl::setAuParameter(plat::Parameter* p, bool write, bool observe) {
    updateParameterOnValueChanges_ = write;
    updateValueOnParameterChanges_ = observe;
    // Bound without observing while range, value and title are taken over; observation starts only
    // with the second bind at the end.
    binding_.bind(p, false);
    // A parameter without value strings leaves the present list in place, so names set by the
    // client survive binding.
    if (p && p->hasValueStrings()) displayValues_ = p->valueStrings();
    maxValue_ = p ? p->maxValue() : 0.0;
    minValue_ = p ? p->minValue() : 0.0;
    setValue(p ? p->value() : 0.0);
    // This is the change per point of drag: 10 points for one unit here, 2 points for one index, 1
    // point for a switch. Outside indexed and boolean parameters it is also the step of up() and
    // down() when the maximum is 1 or less.
    increment_ = 0.1f;
    if (p && p->unit() == plat::ParameterUnit::Indexed) increment_ = 0.5f;
    if (p && p->unit() == plat::ParameterUnit::Boolean) increment_ = 1.0f;
    setTitle(p ? std::optional<std::string>(p->displayName()) : std::nullopt);
    updateLabel();
    if (observe) binding_.bind(p, true);
}

// Applied also while a drag runs: the observed value replaces the one under the finger.
void QXLCDControl::parameterValueObserved(float value) { setValue(value); }

void QXLCDControl::updateAUParameterValue() {
    plat::Parameter* p = binding_.parameter();
    if (updateParameterOnValueChanges_ && p) p->setValue(static_cast<float>(value_));
}

// --- Value and texts ----------------------------------------------------------------------

void QXLCDControl::setValue(double value) {
    // A drag's own change answered by its store (which keeps whole values) leaves the drag's
    // remainder alone, so slow drags still move and each step is one step.
    const bool ownStep = isTracking_ && std::fabs(value - static_cast<double>(internalValue_)) < stepSize();
    value_ = value;
    // Example with an indexed parameter: one point of drag takes internalValue_ from 3 to 3.5. If
    // the store answers 3, value_ becomes 3 but 3.5 is kept, so the next point reaches 4. Without
    // this the drag would fall back to 3 each time.
    if (!ownStep) internalValue_ = static_cast<float>(value);
    updateLabel();
}

std::string QXLCDControl::valueText() const {
    // Mapping mode comes first and replaces the value with the controller number assigned to the
    // address; a bound parameter's address wins over mappingAddress_.
    if (mappingMode_) {
        const plat::Parameter* p = binding_.parameter();
        // Neither a parameter nor a pseudo address: nothing to map, nothing shown.
        if (!p && mappingAddress_ <= 0) return {};
        const std::uint64_t address = p ? p->address() : static_cast<std::uint64_t>(static_cast<std::int64_t>(mappingAddress_));
        const std::int32_t cc = QXMidiMapper::sharedObject().controlForMapping(address);
        // A negative number means that no controller is assigned.
        return cc < 0 ? std::string("--") : std::to_string(cc);
    }
    const double n = static_cast<double>(displayValues_.size());
    // Indexes outside the list (and an empty list) show the number.
    auto entry = [&](double index, const std::string& fallback) {
        // Written as a negated test so that NaN, which fails both comparisons, also takes the
        // fallback.
        if (!(index >= 0.0 && index < n)) return fallback;
        return displayValues_[static_cast<std::size_t>(index)];
    };
    if (maxValue_ > 1.0) {
        if (displayValues_.empty()) return lcdRoundedText(value_);
        // A list shorter than the range is read as note names that repeat, followed by an octave.
        // With 12 names and a maximum of 127, value 60 gives index 0 and octave 60 / 12 - 1 = 4.
        // Ranges such as 0 to n - 1 or 1 to n do not come here.
        if (maxValue_ > n) {
            const double whole = std::trunc(value_);
            // Negative, huge or NaN values have no usable index and show as a number without an
            // octave.
            if (!(whole >= 0.0 && whole < 1e9)) return lcdRoundedText(value_);
            const double index = std::fmod(whole, n);
            // Octaves are floored: notes 0 to 11 read octave -1, 12 to 23 octave 0.
            return entry(index, lcdRoundedText(value_)) + qxcontrols::formatInteger(std::floor(whole / 12.0 - 1.0));
        }
        // The list starts at the minimum: with a minimum of 1, value 3.6 rounds to 4 and picks
        // index 3, the fourth name.
        return entry(std::trunc(std::round(static_cast<float>(value_)) - minValue_), lcdRoundedText(value_));
    }
    if (displayValues_.empty()) return lcdOneDecimalText(value_);
    // Here the value is cut, not rounded: with two names, 0.9 still shows the first and only 1.0
    // the second.
    return entry(std::trunc(value_), lcdOneDecimalText(value_));
}

void QXLCDControl::updateLabel() {
    if (!displayLabel_) return;
    displayLabel_->setText(lcdSegmentText(valueText()));
    // Mapping needs the number to be seen, so this overrides a hidden value line;
    // setMappingModeEnabled() restores the stored state on leaving.
    if (mappingMode_) displayLabel_->setHidden(false);
}

void QXLCDControl::setStringValue(std::optional<std::string> text) {
    stringValue_ = std::move(text);
    // The text stays only until the next updateLabel(), which writes valueText() over it.
    if (displayLabel_) displayLabel_->setText(lcdSegmentText(stringValue_.value_or(std::string())));
}

void QXLCDControl::setTitle(std::optional<std::string> title) {
    title_ = std::move(title);
    if (titleLabel_) titleLabel_->setText(title_ ? qxcontrols::upperCased(*title_) : std::string());
}

void QXLCDControl::applyLabelColors() {
    // While the control is disabled the grey wins over both the text colour and the mapping tint.
    const plat::Color color = lcdEnabled_ ? textColor_.value_or(lcdDefaultTextColor()) : plat::Color::white(1.0 / 3.0);
    if (titleLabel_) titleLabel_->setTextColor(color);
    if (displayLabel_) {
        const bool mapped = mappingMode_ && lcdEnabled_;
        displayLabel_->setTextColor(mapped ? mappingModeTintColor_.value_or(plat::Color::systemCyan()) : color);
    }
}

void QXLCDControl::setTextColor(std::optional<plat::Color> color) {
    textColor_ = std::move(color);
    applyLabelColors();
}

void QXLCDControl::setFont(std::optional<plat::Font> font) {
    font_ = std::move(font);
    // Clearing the font leaves the labels with the one they have.
    if (!font_) return;
    if (titleLabel_) titleLabel_->setFont(*font_);
    if (displayLabel_) displayLabel_->setFont(*font_);
}

void QXLCDControl::setFontSize(float size) {
    fontSize_ = size;
    // The title follows 3 points below the value here, 11 for 14, not by the share used at set-up.
    if (titleLabel_) titleLabel_->setFont(titleLabel_->font().withSize(size - 3.0));
    if (displayLabel_) displayLabel_->setFont(displayLabel_->font().withSize(size));
}

void QXLCDControl::setIsTitleHidden(bool hidden) {
    isTitleHidden_ = hidden;
    if (titleLabel_) titleLabel_->setHidden(hidden);
}

void QXLCDControl::setIsValueHidden(bool hidden) {
    isValueHidden_ = hidden;
    if (displayLabel_) displayLabel_->setHidden(hidden);
}

void QXLCDControl::setLabelsHidden(bool hidden) {
    // The stored flags stay as they are, so a later change of mapping mode sets the value line by
    // isValueHidden_ again.
    if (titleLabel_) titleLabel_->setHidden(hidden);
    if (displayLabel_) displayLabel_->setHidden(hidden);
}

void QXLCDControl::setOverlayImage(plat::Image image) {
    overlayImage_ = std::move(image);
    if (overlayView_) overlayView_->setImage(overlayImage_);
}

// On, the plate follows the control's tint (inherited, so later tint changes reach it).
void QXLCDControl::setEnabled(bool enabled) {
    lcdEnabled_ = enabled;
    if (bgView_) bgView_->setTintColor(enabled ? std::nullopt : std::optional<plat::Color>(plat::Color::white(0.2)));
    applyLabelColors();
}

void QXLCDControl::tintColorDidChange() { setNeedsDisplay(); }

void QXLCDControl::setMappingModeEnabled(bool enabled) {
    // The flag goes first because both calls below choose text and colour by it.
    mappingMode_ = enabled;
    updateLabel();
    applyLabelColors();
    if (displayLabel_) displayLabel_->setHidden(!enabled && isValueHidden_);
}

// --- Steps --------------------------------------------------------------------------------

double QXLCDControl::stepSize() const {
    const plat::Parameter* p = binding_.parameter();
    // An indexed parameter from 0 to 1 has an increment of 0.5 and would otherwise stop between
    // its two indexes.
    if (p && (p->unit() == plat::ParameterUnit::Indexed || p->unit() == plat::ParameterUnit::Boolean)) return 1.0;
    return maxValue_ > 1.0 ? 1.0 : increment_;
}

bool QXLCDControl::isExcluded(double v) const {
    // Compared in single precision because steps add a float increment: 0 plus 0.1f is about
    // 0.1000000015 as a double and would miss an excluded 0.1, but as floats the two are equal.
    return std::any_of(parameterValueExcludes_.begin(), parameterValueExcludes_.end(),
                       [v](double x) { return static_cast<float>(x) == static_cast<float>(v); });
}

void QXLCDControl::up() {
    if (!lcdEnabled_) return;
    double v = value_ + stepSize();
    // In a range up to 127 with 5 excluded, a step from 4 lands on 6. With 127 excluded, a step
    // from 126 finds no room above and stays at 126.
    if (isExcluded(v)) v = v + 1.0 < maxValue_ ? v + 1.0 : v - 1.0;  // one skip, not tested again
    // Wrapping past the top lands on 0.0 whatever the minimum.
    if (v > maxValue_) v = wrapsAround_ ? 0.0 : maxValue_;
    value_ = v;
    // Both copies are set, so that a following drag starts from the stepped value and not from an
    // old remainder.
    internalValue_ = static_cast<float>(v);
    updateLabel();
    // Listeners run before the parameter is written: during the event the new value is found in
    // the control.
    sendActionsForControlEvents(plat::ControlEvent::valueChanged);
    updateAUParameterValue();
}

// Steps by the step up() takes, so an indexed parameter never lands between indexes.
void QXLCDControl::down() {
    if (!lcdEnabled_) return;
    double v = value_ - stepSize();
    // The mirror of up(): with 5 excluded, a step from 6 lands on 4.
    if (isExcluded(v)) v = v - 1.0 > minValue_ ? v - 1.0 : v + 1.0;
    if (v < minValue_) v = wrapsAround_ ? maxValue_ : minValue_;
    value_ = v;
    internalValue_ = static_cast<float>(v);
    updateLabel();
    sendActionsForControlEvents(plat::ControlEvent::valueChanged);
    updateAUParameterValue();
}

void QXLCDControl::browse() {
    // The same request that touchesEnded() makes for a tap.
    if (valueSelectDelegate_) valueSelectDelegate_->lcdControlDidReceiveTouch(*this);
}

// --- Touches ------------------------------------------------------------------------------

plat::View* QXLCDControl::hitTest(plat::Point point, const plat::Event* event) {
    if (!isHidden() && isUserInteractionEnabled() && alpha() > 0.01 && pointInside(point, event)) return this;
    return Control::hitTest(point, event);
}

void QXLCDControl::touchesBegan(const plat::TouchSet& touches, const plat::Event*) {
    if (!lcdEnabled_ || touches.empty()) return;
    // Held for the whole touch, so leaving the mode while the finger is down does not turn the
    // rest of the touch into an edit.
    touchInMode_ = infoMode_ || mappingMode_;
    if (mode_ == 0) trackingPoint_ = touches.back()->locationIn(this);
    // With both modes on, info wins and nothing is selected for mapping.
    if (infoMode_) {
        if (infoDelegate_) infoDelegate_->knobDidReceiveTouch(*this);
    } else if (mappingMode_ && mappingDelegate_) {
        mappingDelegate_->lcdDidSelectForMapping(*this);
    }
}

// A touch that began in info or mapping mode shows help or selects the control for mapping and
// changes no value.
void QXLCDControl::touchesMoved(const plat::TouchSet& touches, const plat::Event*) {
    if (!lcdEnabled_ || touches.empty() || mode_ != 0 || touchInMode_) return;
    // Set by the first move, not by the touch's start: this is how touchesEnded() tells a drag
    // from a tap.
    isTracking_ = true;
    updateTrackingForPoint(touches.back()->locationIn(this));
}

// Every touch end is the end of an edit for clients, wherever the touch ended.
void QXLCDControl::touchesEnded(const plat::TouchSet&, const plat::Event*) {
    if (!lcdEnabled_) return;
    // Such a touch ends silently, with no event and no list.
    if (touchInMode_) {
        touchInMode_ = false;
        return;
    }
    sendActionsForControlEvents(plat::ControlEvent::touchUpOutside);
    // Must run before isTracking_ is cleared, or every drag would also open the list.
    if (supportsPopover_ && !isTracking_ && valueSelectDelegate_) valueSelectDelegate_->lcdControlDidReceiveTouch(*this);
    isTracking_ = false;
}

// The value reached so far stays, and clients get no end event. touchInMode_ needs no reset
// because the next accepted touch sets it anew.
void QXLCDControl::touchesCancelled(const plat::TouchSet&, const plat::Event*) { isTracking_ = false; }

// A wheel notch is one step (a tenth with a modifier held), whatever the drag law's increment.
// Disabled or in info or mapping mode the wheel changes nothing; while the page moves the notch is
// the page's.
bool QXLCDControl::scrollWheel(plat::Point point, double dx, double dy) {
    if (QXPageIsMoving(*this)) return Control::scrollWheel(point, dx, dy);
    // Returning true takes the notch even though nothing changes.
    if (!lcdEnabled_ || !std::isfinite(dy) || infoMode_ || mappingMode_) return true;
    const plat::Window* w = window();
    const double notches = dy / plat::Window::kWheelNotch * (w && w->isFineScroll() ? kFineWheelShare : 1.0);
    // Turns the notch into the drag distance that yields one step: with increment 0.5 and step 1 a
    // notch is 2 points, and 2 * 0.5 = 1. An increment of 0 gives no distance, which avoids
    // dividing by it.
    const double distance = increment_ != 0.0f ? notches * stepSize() / increment_ : 0.0;
    // Starting from the pointer makes the wheel's distance the only movement measured.
    trackingPoint_ = point;
    updateTrackingForPoint({point.x, point.y + distance});
    return true;
}

void QXLCDControl::updateTrackingForPoint(plat::Point p) {
    const float dy = static_cast<float>(p.y - trackingPoint_.y);
    // Moved on even when the drag is blocked below, so that the value does not jump once it is
    // back in range.
    trackingPoint_ = p;
    // A value outside the range blocks dragging until a step or a set brings it back.
    if (!(minValue_ <= value_ && value_ <= maxValue_)) return;
    // A smaller y raises the value: with increment 1, ten points up take 64 to 74. The sum is kept
    // in internalValue_ because the parameter's answer may have replaced value_ with a whole
    // number.
    internalValue_ = internalValue_ - dy * increment_;
    // A drag stops at the ends; wrapsAround_ applies only to up() and down().
    if (internalValue_ >= maxValue_) internalValue_ = static_cast<float>(maxValue_);
    if (internalValue_ <= minValue_) internalValue_ = static_cast<float>(minValue_);
    value_ = internalValue_;
    updateLabel();
    sendActionsForControlEvents(plat::ControlEvent::valueChanged);
    updateAUParameterValue();
}

// --- Flicker ------------------------------------------------------------------------------

void QXLCDControl::setFlickerEnabled(bool on) {
    flickerEnabled_ = on;
    // Before set-up only the flag is stored, and setUp() starts the link. Switching off leaves the
    // link running while flicker() does nothing, so switching on again must not start a second
    // one.
    if (on && setUp_ && !displayLink_.active()) startDisplayLink(kLCDFirstPeriodWhenSwitchedOn);
}

void QXLCDControl::update() {
    // Reaches 0 once in flickerMax_ frames: with a period of 3 the count runs 1, 2, 0.
    flickerCnt_ = (flickerCnt_ + 1) % flickerMax_;
    if (flickerCnt_ != 0) return;
    plat::CRandom& random = lcdRandom();
    flickerMax_ = 1 + random.next() % kLCDFlickerPeriods;
    flicker();
    // Up to 39 more flickers follow, each after a delay of 0 to 9 whole seconds, so several can
    // fall on the same moment.
    const int burst = random.next() % kLCDFlickerBurstMax;
    for (int i = 0; i < burst; ++i) {
        const double delay = random.next() % kLCDFlickerDelayMaxSeconds;
        plat::MainQueue::main().performAfter(delay, this, kLCDFlickerSelector, [this] { flicker(); });
    }
}

void QXLCDControl::flicker() {
    // Tested here as well because delayed flickers may still arrive after the effect was switched
    // off.
    if (!flickerEnabled_) return;
    setBackgroundColor(plat::Color::black());  // stays black: the flicker shows the dark behind
    plat::CRandom& random = lcdRandom();
    // One of 0, 0.1, 0.2, 0.3 or 0.4.
    const double a = (random.next() % 5) / 10.0;
    // 0 dims the labels, 1 turns them upside down, 2 mirrors them, 3 does both turns, and 4 dims
    // and turns upside down.
    const int kind = random.next() % 5;
    const auto subviews = this->subviews();
    for (const auto& view : subviews) {
        if (view == overlayView_ || view == bgView_) continue;
        if (kind == 0 || kind == 4) view->setAlpha(a);
        if (kind == 1 || kind == 4) view->setTransform(plat::AffineTransform::scaling(1, -1));
        if (kind == 2) view->setTransform(plat::AffineTransform::scaling(-1, 1));
        if (kind == 3) view->setTransform(plat::AffineTransform::scaling(-1, -1));
    }
    // The plate dims with every kind, but is never flipped.
    if (bgView_) bgView_->setAlpha(a);
    plat::MainQueue::main().performAfter(kFlickerSeconds, this, kLCDResetFlickerSelector, [this] { resetFlicker(); });
}

void QXLCDControl::resetFlicker() {
    // One reset restores all views, so resets still waiting from overlapping flickers are dropped.
    plat::MainQueue::main().cancelPerforms(this, kLCDResetFlickerSelector);
    std::vector<std::shared_ptr<plat::View>> views;
    for (const auto& view : subviews())
        if (view != overlayView_) views.push_back(view);
    // The closure holds shared pointers to the views and not the control, so they stay alive for
    // as long as the animation keeps it.
    plat::View::animate(kFlickerResetSeconds, [views] {
        for (const auto& view : views) {
            view->setAlpha(1.0);
            view->setTransform(plat::AffineTransform::identity());
        }
    });
}
