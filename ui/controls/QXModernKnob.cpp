/*
 * Lays out, updates and paints a rotary knob made of a title, a cached picture, a turning cap
 * layer and an optional LED. Layout and drawing share one geometry, from workRect through
 * knobCenter and knobRadius. A value change goes from setValue to updateLed and
 * updateModernRotation, which turn the cap without touching the picture. Setters that alter the
 * picture raise texturesNeedUpdate_, and the next draw rebuilds it through drawTickMarks and
 * drawTextures. Overrides mostly call the base knob first, then read its state back and pass it to
 * the cap and LED, either of which may be absent.
 */
#include "ui/controls/QXModernKnob.h"

#include "platform/ui/graphics/BitmapContext.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/view/PanGestureRecognizer.h"
#include "platform/ui/widgets/ImageView.h"
#include "ui/controls/QXControlDrawing.h"
#include "ui/controls/QXKnobHighlightView.h"
#include "ui/controls/QXLabel.h"
#include "ui/controls/QXLevelIndicatorView.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kModernPi = std::numbers::pi;
constexpr double kModernTitleFontSize = 12.0;
constexpr double kModernTitleTop = 2.0;
// Only the starting size of a new LED; layoutSubviews replaces it with a size derived from the
// cap.
constexpr double kModernLedSide = 24.0;
// The LED takes a fifth of the cap layer plus a point.
constexpr double kModernLedFraction = 0.2;

double modernRadians(double degrees) { return degrees * kModernPi / 180.0; }

}  // namespace

QXModernKnob::QXModernKnob(plat::Rect frame, int style, bool overlayEnabled) : QXKnob(frame, style, overlayEnabled) {
    initInternal();
}

QXModernKnob::~QXModernKnob() = default;

// Runs once from the constructor, so virtual calls made here reach this class's versions and not
// those of a class derived from it. The subviews must exist before the closing layout and rotation
// calls, which would otherwise skip them on their null checks.
void QXModernKnob::initInternal() {
    setClipsToBounds(false);
    removeBackgroundDisc();
    const plat::Rect b = bounds();
    textLabel_ = std::make_shared<QXLabel>(plat::Rect{0, kModernTitleTop, b.width(), kTitleHeight});
    if (titleColor_) textLabel_->setTextColor(*titleColor_);
    textLabel_->setTextAlignment(plat::TextAlignment::center);
    textLabel_->setAdjustsFontSizeToFitWidth(true);
    textLabel_->setFont(plat::Font::systemFont(kModernTitleFontSize, plat::FontWeight::bold));
    textLabel_->setUserInteractionEnabled(false);
    addSubview(textLabel_);
    knobBackgroundView_ = std::make_shared<plat::ImageView>(b);
    knobBackgroundView_->setClipsToBounds(false);
    knobBackgroundView_->setContentMode(plat::ContentMode::scaleToFill);
    knobBackgroundView_->setUserInteractionEnabled(false);
    addSubview(knobBackgroundView_);
    knobHighlightView_ = std::make_shared<QXKnobHighlightView>(b);
    knobHighlightView_->setAlpha(1.0);
    knobHighlightView_->setOpaque(false);
    knobHighlightView_->setMappingAddress(-1);  // unbound until a parameter or an address comes
    addSubview(knobHighlightView_);
    setLabelShowsValue(true);
    setClipsToBounds(false);
    layoutSubviews();
    updateModernRotation();
}

// Zero counts as not set here, so an opacity or line width deliberately stored as 0 is replaced
// too. The constructor does not apply these defaults: a knob made in code keeps opacity 0, and
// thus draws its shadows at alpha 0, until setShadowOpacity is called.
void QXModernKnob::awakeFromNib() {
    if (shadowOpacity_ == 0.0f) shadowOpacity_ = 0.5f;
    if (tickMarkLineWidth_ == 0.0) tickMarkLineWidth_ = 1.0;
    removeBackgroundDisc();
}

// --- Layers -------------------------------------------------------------------------------

// The drawn knob's square: the bounds, inset for the small size or by insets, moved down a tenth
// of the width under a title drawn above it.
plat::Rect QXModernKnob::workRect(const plat::Rect& rect) const {
    // A nonzero uiSize wins over any insets. Insets count only when their width is positive, so a
    // height given alone has no effect.
    if (uiSize() != 0) return rect.insetBy(5, 5);
    if (insets_.width > 0) return rect.insetBy(insets_.width, insets_.height);
    return rect;
}

plat::Point QXModernKnob::knobCenter() const {
    const plat::Rect r = workRect(bounds());
    plat::Point c{static_cast<float>(r.minX() + r.width() / 2), static_cast<float>(r.minY() + r.height() / 2)};
    // For a knob 60 points wide the centre moves down 6 points. The radius stays the same, so the
    // whole dial shifts and does not shrink.
    if (labelPosition_ == 1) c.y += frame().width() / 10;
    return c;
}

// Half the width alone decides the radius; in a frame that is not square the height moves the
// centre but does not resize the dial.
double QXModernKnob::knobRadius() const { return static_cast<float>(workRect(bounds()).width() / 2); }

// The picture is drawn one to one around the bounds; the cap layer is a square of the drawn
// knob's width on the body's centre, the LED a fifth of it in the middle.
void QXModernKnob::layoutSubviews() {
    const plat::Rect b = bounds();
    if (textLabel_) textLabel_->setFrame({0, kModernTitleTop, b.width(), kTitleHeight});
    if (knobBackgroundView_) knobBackgroundView_->setFrame(b.insetBy(-kTextureMargin, -kTextureMargin));
    const plat::Point c = knobCenter();
    // With a radius of 30 the cap square is 60 wide and the LED 0.2 * 60 + 1 = 13, both centred on
    // the same point that the picture is drawn around.
    const double side = 2 * knobRadius();
    if (knobHighlightView_) knobHighlightView_->setFrame({c.x - side / 2, c.y - side / 2, side, side});
    if (led_) {
        const double ledSide = kModernLedFraction * side + 1;
        led_->setFrame({c.x - ledSide / 2, c.y - ledSide / 2, ledSide, ledSide});
    }
    // The picture is only marked here, and rebuilt at the next draw, so several layouts in a row
    // cost one rebuild.
    if (b.size != texturedBoundsSize_) texturesNeedUpdate_ = true;
}

// Once this has run knobHighlightView_ is null, which is why the methods that use the cap test it
// first. Their settings are still stored in the knob's own members.
void QXModernKnob::removeHighlightLayer() {
    if (knobHighlightView_) knobHighlightView_->removeFromSuperview();
    knobHighlightView_.reset();
}

// --- Title --------------------------------------------------------------------------------

void QXModernKnob::showTitle() {
    // Capitals are applied to the shown text only; label() keeps the string as it was given, so
    // switching titleIsAllCaps_ off brings the original spelling back.
    if (textLabel_) textLabel_->setText(titleIsAllCaps_ ? qxcontrols::upperCased(label()) : label());
}

void QXModernKnob::setLabel(std::string label) {
    QXKnob::setLabel(std::move(label));
    showTitle();
}

void QXModernKnob::setTitleIsAllCaps(bool on) {
    titleIsAllCaps_ = on;
    showTitle();
}

void QXModernKnob::setTitleColor(std::optional<plat::Color> color) {
    titleColor_ = color;
    // An empty colour is stored, but the label keeps the colour it already has; setLabelFont
    // treats an empty font the same way.
    if (textLabel_ && color) textLabel_->setTextColor(*color);
}

void QXModernKnob::setLabelFont(std::optional<plat::Font> font) {
    QXKnob::setLabelFont(font);
    if (textLabel_ && font) textLabel_->setFont(*font);
}

void QXModernKnob::updateLabel() {
    QXKnob::updateLabel();
    // The value with its suffix is passed with a duration of kValueFlashSeconds, unlike the
    // lasting title that showTitle sets.
    if (labelShowsValue() && textLabel_) textLabel_->setText(stringValue() + valueSuffix(), kValueFlashSeconds);
}

// --- Cap ----------------------------------------------------------------------------------

void QXModernKnob::setBaseColor(std::optional<plat::Color> color) {
    baseColor_ = color;
    if (knobHighlightView_) knobHighlightView_->setBaseColor(color);
}

void QXModernKnob::setHighlightAlpha(double alpha) {
    highlightAlpha_ = alpha;
    if (knobHighlightView_) {
        knobHighlightView_->setHighlightAlpha(alpha);
        // Only the cap layer repaints; the cached picture does not contain the highlight and stays
        // valid.
        knobHighlightView_->setNeedsDisplay();
    }
}

void QXModernKnob::setTopStyle(long style) {
    topStyle_ = style;
    if (knobHighlightView_) knobHighlightView_->setTopStyle(style);
    redraw();
}

void QXModernKnob::setTopCapRadius(float radius) {
    topCapRadius_ = radius;
    if (knobHighlightView_) {
        knobHighlightView_->setTopCapRadius(radius);
        knobHighlightView_->setNeedsDisplay();
    }
}

void QXModernKnob::setMaskImage(plat::Image image) {
    maskImage_ = image;
    // This overwrites masks stored earlier for single types, so a mask meant for one type has to
    // be set after the general one.
    setCapMask(image, QXKnobHighlightView::kAllKnobTypes);
}

void QXModernKnob::setCapMask(const plat::Image& image, int type) {
    // The map is created on first use; until then capMaskForType answers with the null image for
    // every type.
    if (!capImages_) capImages_.emplace();
    if (type == QXKnobHighlightView::kAllKnobTypes) {
        for (int t = 0; t < QXKnobHighlightView::kAllKnobTypes; ++t) (*capImages_)[t] = image;
    } else {
        (*capImages_)[type] = image;
    }
    // The cap receives the type as passed, including the all-types value, and not the expanded
    // entries of the map.
    if (knobHighlightView_) knobHighlightView_->setCapMask(image, type);
}

plat::Image QXModernKnob::capMaskForType(int type) const {
    if (!capImages_) return {};
    auto found = capImages_->find(type);
    return found == capImages_->end() ? plat::Image() : found->second;
}

// --- Picture triggers ---------------------------------------------------------------------

void QXModernKnob::setInsets(plat::Size insets) {
    insets_ = insets;
    texturesNeedUpdate_ = true;
    setNeedsLayout();
}

void QXModernKnob::setLabelPosition(long position) {
    labelPosition_ = position;
    setNeedsLayout();
}

void QXModernKnob::redraw() {
    // The flag makes the next draw rebuild the picture. A plain setNeedsDisplay or update repaints
    // from the cached one unless the size or scale has changed.
    texturesNeedUpdate_ = true;
    setNeedsDisplay();
}

void QXModernKnob::update() { setNeedsDisplay(); }

void QXModernKnob::setNeedsDisplay() {
    // The qualified call reaches the base version; without the qualifier this method would call
    // itself without end.
    QXKnob::setNeedsDisplay();
    if (knobHighlightView_) knobHighlightView_->setNeedsDisplay();
}

// --- LED ----------------------------------------------------------------------------------

void QXModernKnob::setHasLED(bool on) {
    hasLED_ = on;
    // Repeated calls with the same value do nothing: an LED is made only when none exists and
    // removed only when one does.
    if (on && !led_) {
        const plat::Rect f = frame();
        led_ = std::make_shared<QXLevelIndicatorView>(plat::Rect{f.width() / 2 - kModernLedSide / 2,
                                                                 f.height() / 2 - kModernLedSide / 2 - 4,
                                                                 kModernLedSide, kModernLedSide});
        if (ledColor_) led_->setTintColor(*ledColor_);
        led_->setMaxValue(1.0f);
        led_->setValue(0.0f);
        led_->setShadowType(1);
        led_->setShadowOpacity(0.0f);
        led_->setIsPulsing(ledIsPulsing_);
        // The parameter is handed over only to a pulsing LED; otherwise its level comes from
        // updateLed, and only if ledTracksValue_ is on.
        if (ledIsPulsing_) led_->setAuParameter(auParameter());
        // The LED is visible only when it is meant to show and mapping mode is off. setLEDShown
        // and setMappingModeEnabled apply the same rule, so a change to it belongs in all three
        // places.
        led_->setHidden(!ledShown_ || mappingModeEnabled());
        addSubview(led_);
        setNeedsLayout();
        // Forces layoutSubviews to run now, so the provisional frame given above gives way to the
        // one centred on the cap.
        layoutIfNeeded();
    } else if (!on && led_) {
        led_->removeFromSuperview();
        led_.reset();
    }
}

void QXModernKnob::setLedColor(std::optional<plat::Color> color) {
    ledColor_ = color;
    // The optional is passed on as it is, so an empty colour takes the LED's own tint away,
    // whereas setHasLED sets a tint only if there is one.
    if (led_) led_->setTintColor(color);
}

void QXModernKnob::setLedIsPulsing(bool on) {
    ledIsPulsing_ = on;
    if (led_) led_->setIsPulsing(on);
}

void QXModernKnob::setLEDShown(bool shown) {
    ledShown_ = shown;
    if (led_) led_->setHidden(!shown || mappingModeEnabled());
}

void QXModernKnob::updateLed() {
    if (ledTracksValue_ && led_) led_->setValue(static_cast<float>(normalizedValue()));
}

// The LED without a colour of its own inherits the knob's tint, and the cap layer always does.
void QXModernKnob::tintColorDidChange() {
    if (knobHighlightView_) knobHighlightView_->setNeedsDisplay();
}

void QXModernKnob::setHighlighted(bool highlighted) {
    QXKnob::setHighlighted(highlighted);
    if (led_) led_->setHighlighted(highlighted);
}

// --- Drag overlay -------------------------------------------------------------------------

std::optional<plat::Rect> QXModernKnob::pinnedOverlayFrame(const plat::View& top) const {
    if (!overlayTop_) return std::nullopt;
    // The knob's bounds are converted into the coordinates of top. For a knob spanning x 100 to
    // 160 with its upper edge at y 200, an offset of -30 gives x = 130 - 12.5 = 117.5 and y = 170.
    const plat::Rect k = convertRect(bounds(), &top);
    constexpr double kWidth = 25.0;
    return plat::Rect{k.midX() - kWidth / 2, k.minY() + *overlayTop_, kWidth, overlayHeight_};
}

// --- Activity ring ------------------------------------------------------------------------

void QXModernKnob::setActivityColor(std::optional<plat::Color> color) {
    activityColor_ = color;
    // Calls the base version on purpose: the ring is stroked in the knob's own draw, so the cap
    // layer need not repaint.
    QXKnob::setNeedsDisplay();
}

void QXModernKnob::setActivityValue(double amount) {
    // An empty range or a non-finite amount shows no activity.
    const double max = maxValue();
    // The divisor is the maximum, not the range: with a maximum of 200 an amount of 50 gives 0.25,
    // and 300 is held to 1. A negative maximum turns the sign round.
    double a = max != 0.0 ? amount / max : 0.0;
    // This has to come before the clamp, because a NaN passes through std::clamp unchanged.
    if (!std::isfinite(a)) a = 0.0;
    activityValue_ = std::clamp(a, -1.0, 1.0);
    QXKnob::setNeedsDisplay();
}

// --- Value, type, binding, modes ----------------------------------------------------------

void QXModernKnob::setValue(double v, bool send, bool updateParameter, bool animated) {
    // Values equal in single precision count as no change: the base setter is skipped, so this
    // call neither sends an event nor writes the parameter. The rotation is still refreshed, as
    // the range or type may have changed since.
    if (static_cast<float>(v) == static_cast<float>(value())) {
        updateModernRotation();
        return;
    }
    QXKnob::setValue(v, send, updateParameter, animated);
    updateLed();
    updateModernRotation();
}

void QXModernKnob::positionDidChange() { updateModernRotation(); }

// Fraction of the range in single precision; an empty range gives 0. Every law but the
// bipolar skewed one measures from the minimum.
float QXModernKnob::rotationForValue() const {
    // The sweep is about 297 degrees, so results run from -2.59 to 2.59 radians for a value within
    // its range, with 0 pointing straight up.
    const float A = kPointerSweep;
    const float v = static_cast<float>(value()), lo = static_cast<float>(minValue()), hi = static_cast<float>(maxValue());
    const float range = hi - lo;
    float f = range != 0.0f ? (v - lo) / range : 0.0f;
    if (!std::isfinite(f)) f = 0.0f;
    switch (type()) {
    case kSkewed: {
        const float e = static_cast<float>(1.0 / skewFactor());
        // A negative fraction is raised to 0 first, since a fractional power of a negative number
        // is NaN. With skew factor 0.5 the exponent is 2: a quarter of the range gives 0.0625,
        // hence an angle of 0.32 - 2.59 = -2.27.
        const float g = std::pow(std::max(f, 0.0f), e);
        return std::isfinite(g) ? A * g - A / 2 : -A / 2;
    }
    case kBipolarSkewed: {
        // Measured from zero against the maximum, with the minimum unused, so value 0 points
        // straight up. The power is taken of the magnitude and the sign put back after: with
        // maximum 1, skew factor 0.5 and value -0.25 the angle is -5.18 * 0.0625 / 2 = -0.16.
        float b = hi != 0.0f ? v / hi : 0.0f;
        if (!std::isfinite(b)) b = 0.0f;
        const float e = static_cast<float>(1.0 / skewFactor());
        const float g = std::pow(std::abs(b), e);
        return std::isfinite(g) ? A * (b < 0 ? -1.0f : 1.0f) * g / 2 : 0.0f;
    }
    default:
        return A * f - A / 2;
    }
}

void QXModernKnob::updateModernRotation() {
    if (!knobHighlightView_) return;
    // Must come before the early return below, because the cap's text can change while the angle
    // stays the same, for instance after a rebuild changes stepNamesCrowded_.
    updateCapText();
    const double r = rotationForValue();
    if (r == knobHighlightView_->rotation()) return;
    knobHighlightView_->setRotation(r);
    knobHighlightView_->setNeedsDisplay();
}

void QXModernKnob::setType(int type) {
    QXKnob::setType(type);
    // The type affects the cap, the body's size and the scale, so the cap is told and the picture
    // rebuilt.
    if (knobHighlightView_) knobHighlightView_->setType(type);
    redraw();
}

void QXModernKnob::setMappingAddress(std::int32_t address) {
    QXKnob::setMappingAddress(address);
    // Forwards the resolved address and not the argument: while a parameter is bound, its address
    // stays on the cap whatever is set here.
    if (knobHighlightView_) knobHighlightView_->setMappingAddress(capMappingAddress());
}

// The cap's address: the parameter's, else the knob's own pseudo address, else none (-1).
std::int32_t QXModernKnob::capMappingAddress() const {
    // A parameter's address of 0 is passed on as valid, but the knob's own address must be above 0
    // to count.
    if (const plat::Parameter* p = auParameter()) return static_cast<std::int32_t>(p->address());
    return mappingAddress() > 0 ? mappingAddress() : -1;
}

void QXModernKnob::setAuParameter(plat::Parameter* parameter, bool updateOnValueChanges) {
    // The base binds first, since the type, label and address read below come from its state after
    // the binding.
    QXKnob::setAuParameter(parameter, updateOnValueChanges);
    if (knobHighlightView_) {
        knobHighlightView_->setType(type());
        knobHighlightView_->setMappingAddress(capMappingAddress());
    }
    if (ledIsPulsing_ && led_) led_->setAuParameter(parameter, updateOnValueChanges);
    showTitle();  // the binding took the parameter's name as the label
    texturesNeedUpdate_ = true;
    updateModernRotation();
    redraw();
}

// Separate from the two-argument overload: the base is bound with updateOnValueChanges false, and
// a pulsing LED is bound through its own one-argument call.
void QXModernKnob::setAuParameter(plat::Parameter* parameter) {
    QXKnob::setAuParameter(parameter, false);
    if (knobHighlightView_) {
        knobHighlightView_->setType(type());
        knobHighlightView_->setMappingAddress(capMappingAddress());
    }
    if (ledIsPulsing_ && led_) led_->setAuParameter(parameter);
    showTitle();
    texturesNeedUpdate_ = true;
    updateModernRotation();
}

void QXModernKnob::setInfoModeEnabled(bool enabled) {
    QXKnob::setInfoModeEnabled(enabled);
    if (!knobHighlightView_) return;
    knobHighlightView_->setInfoModeEnabled(enabled);
    knobHighlightView_->setNeedsDisplay();
}

void QXModernKnob::setRoutingModeEnabled(bool enabled) {
    QXKnob::setRoutingModeEnabled(enabled);
    if (!knobHighlightView_) return;
    // The colour is read after the base has switched mode and reaches the cap before the mode
    // does, so the cap does not enter the mode with an old colour.
    knobHighlightView_->setRoutingModeColor(routingModeColor());
    knobHighlightView_->setRoutingModeEnabled(enabled);
    knobHighlightView_->setNeedsDisplay();
}

void QXModernKnob::setMappingModeEnabled(bool enabled) {
    QXKnob::setMappingModeEnabled(enabled);
    // Leaving mapping mode shows the LED only where it showed before.
    if (hasLED_ && led_) led_->setHidden(enabled || !ledShown_);
    if (!knobHighlightView_) return;
    knobHighlightView_->setMappingModeColor(mappingModeTintColor());
    knobHighlightView_->setMappingModeEnabled(enabled);
    knobHighlightView_->setNeedsDisplay();
}

bool QXModernKnob::gestureRecognizerShouldBegin(plat::GestureRecognizer& recognizer) {
    // The cast also matches classes derived from the pan recogniser, so those are refused as well;
    // other kinds of recogniser may begin.
    return dynamic_cast<plat::PanGestureRecognizer*>(&recognizer) == nullptr;
}

// --- Drawing ------------------------------------------------------------------------------

void QXModernKnob::draw(plat::DrawingContext& ctx, const plat::Rect& rect) {
    if (!font()) setFont(plat::Font::systemFont(18, plat::FontWeight::light));
    // Refreshes the LED on every draw too, which picks up changes that did not pass through
    // setValue, such as an altered range or ledTracksValue_ being switched on.
    updateLed();
    (void)rect;
    const plat::Point c = knobCenter();
    const double radius = knobRadius();
    drawTickMarks(ctx, c, radius);
    drawActivityIndicator(ctx, c, radius);
}

void QXModernKnob::drawTickMarks(plat::DrawingContext&, plat::Point center, double radius) {
    const double scale = contentScaleFactor();
    // The scale is checked here because layoutSubviews compares only the size; moving to a screen
    // of another scale would otherwise leave a picture of the wrong resolution.
    if (bounds().size != texturedBoundsSize_ || scale != texturedScale_) texturesNeedUpdate_ = true;
    if (!tickmarksTexture_ || texturesNeedUpdate_) drawTextures(center, radius);
    // The image is assigned only when it differs, so a redraw for the activity ring alone leaves
    // the background view untouched.
    if (knobBackgroundView_ && !(knobBackgroundView_->image() == baseTexture_)) knobBackgroundView_->setImage(baseTexture_);
}

// One bitmap at the view's scale, the bounds plus a margin on every side; drawn in pixels.
void QXModernKnob::drawTextures(plat::Point center, double radius) {
    const double s = contentScaleFactor();
    const plat::Size size = bounds().size;
    // Size and scale are noted before anything can return early; drawTickMarks compares against
    // them to decide on the next rebuild.
    texturedBoundsSize_ = size;
    texturedScale_ = s;
    ++textureBuildCount_;
    const plat::Size points{size.width + 2 * kTextureMargin, size.height + 2 * kTextureMargin};
    // Empty bounds still pass, because the margins alone make 10 by 10 points. The negated form
    // also catches NaN. After this branch both pictures are null, so drawTickMarks comes back here
    // on each draw until the scale and size are usable.
    if (!(points.width > 0 && points.height > 0 && s > 0)) {
        tickmarksTexture_ = baseTexture_ = plat::Image();
        texturesNeedUpdate_ = false;
        return;
    }
    // Shifts the centre by the margin and then converts it to pixels: x = 30 at scale 2 becomes
    // (30 + 5) * 2 = 70.
    const plat::Point c{(center.x + kTextureMargin) * s, (center.y + kTextureMargin) * s};
    const double r = radius * s;
    const double lineWidth = tickMarkLineWidth_;
    // The member itself is scaled for the duration of the drawing and put back below. Leaving
    // before that restore would make the width grow with every rebuild.
    tickMarkLineWidth_ *= s;
    // The names' size is given in pixels of the screen's scale: inside a scaled-down editor they
    // shrink with the dial, so pictures that fit the scale go on fitting it.
    const double fontSize = tickMarksFontSize_;
    // With a default scale of 2, a size of 10 stays 10 at s = 2 and becomes 5 at s = 1.
    tickMarksFontSize_ *= s / plat::Image::defaultScale();
    plat::BitmapContext ctx(points, s);
    // Cancels the bitmap's own scale, so that one drawing unit is one pixel and matches c and r.
    ctx.scaleBy(1 / s, 1 / s);
    drawTickMarksTexture(ctx, c, r);
    // Taken before the body is drawn, so this image holds the scale alone. The drawing then goes
    // on in the same bitmap, and baseTexture_ ends up with scale, body and cap shadow together.
    tickmarksTexture_ = ctx.makeImage();
    drawKnobBase(ctx, c, r);
    drawKnobHandle(ctx, c, r);
    baseTexture_ = ctx.makeImage();
    tickMarkLineWidth_ = lineWidth;
    tickMarksFontSize_ = fontSize;
    texturesNeedUpdate_ = false;
    // Comes last because the cap's text depends on stepNamesCrowded_, which describes the picture
    // just built.
    updateCapText();
}

// A stepped knob whose names crowd its scale names its value in the cap; the cap redraws only
// when the name changes.
void QXModernKnob::updateCapText() {
    if (!knobHighlightView_) return;
    // An empty string clears a name shown earlier, once the names have room again or the type is
    // no longer stepped.
    std::string text = stepNamesCrowded_ && type() == kStepped ? valueText(value()) : std::string();
    if (text == knobHighlightView_->capText()) return;
    knobHighlightView_->setCapText(std::move(text));
    knobHighlightView_->setNeedsDisplay();
}

void QXModernKnob::drawKnobBase(plat::DrawingContext& ctx, plat::Point c, double radius) {
    const double d = 2 * radius;
    // r - g is the body's radius. For radius 50 it is 47.5 - 14.3 = 33.2 at uiSize 0, 47.5 - 18.2
    // = 29.3 if stepped, and 50 - 10 = 40 at other sizes.
    double r = radius, g = d / 10;
    if (uiSize() == 0) {
        r = 0.95 * radius;
        g = type() == kStepped ? d / 5.5 : d / 7;
    }
    // Keeps the shadow's alpha and shift from reaching the body, which is filled after the
    // restore.
    ctx.saveGState();
    ctx.setAlpha(shadowOpacity_);
    if (shadowType() == 0) {
        ctx.translate(0, g / 3);
        ctx.drawRadialGradient(shadowGradient(), c, d / 5, c, d / 2.05, {true, false});
    } else {
        ctx.translate(0, 12);
        ctx.drawRadialGradient(shadowGradient(), c, d / 4, c, d / 2, {true, false});
    }
    ctx.restoreGState();
    const plat::Rect body{c.x - (r - g), c.y - (r - g), 2 * (r - g), 2 * (r - g)};
    ctx.setFillColor(baseColor_.value_or(plat::Color::white(0.125)));
    ctx.fillEllipse(body);
    ctx.saveGState();
    ctx.setBlendMode(plat::BlendMode::softLight);
    ctx.addEllipse(body);
    ctx.clip();
    // The gradient runs over 4 r, far beyond the clipped body, so only its middle shows: with r =
    // 47.5 and a body radius of 33.2, roughly the stretch from 0.33 to 0.67.
    ctx.drawLinearGradient(highlightGradient(), {c.x, c.y - 2 * r}, {c.x, c.y + 2 * r}, {false, true});
    ctx.restoreGState();
}

// The cap's drop shadow; an offset of 0 moves it 4 r down, out of the picture, as designed.
void QXModernKnob::drawKnobHandle(plat::DrawingContext& ctx, plat::Point c, double radius) {
    // Only the shadow goes into the picture, as it does not turn with the value. For radius 50 at
    // uiSize 0, r is 37.5 and the gradient ends at 1.25 * r = 46.9.
    const double r = uiSize() == 0 ? 0.75 * radius : 0.99 * radius;
    ctx.saveGState();
    ctx.translate(0, shadowOffset_ > 0 ? shadowOffset_ : 4 * r);
    ctx.setAlpha(shadowOpacity_);
    const double start = shadowType() != 0 && type() != kStepped ? r / 1.35 : r / 2.25;
    ctx.drawRadialGradient(shadowGradient(), c, start, c, 1.25 * r, {true, false});
    ctx.restoreGState();
}

QXModernKnob::ActivityArc QXModernKnob::activityArc() const {
    const double a = activityValue_;
    if (type() == kBipolar) {
        // Three quarters of a turn is straight up on screen. Full activity reaches 0.8 pi, or 144
        // degrees, to either side, whatever the knob's current value.
        const double start = 3 * kModernPi / 2;
        return {start, start + 0.8 * kModernPi * a, a > 0};
    }
    double n = normalizedValue();
    if (type() == kSkewed) n = std::pow(std::max(n, 0.0), 1.0 / skewFactor());
    // The ring's track runs from 135 to 405 degrees, and the arc starts at the value. Activity
    // covers that share of the way left to the end it heads for: from n = 0.5, s is 270, so 0.5
    // ends at 337.5 and -0.5 at 202.5.
    const double s = 270 * n + 135;
    if (a > 0) return {modernRadians(s), modernRadians(s + (405 - s) * a), true};
    return {modernRadians(s), modernRadians(s + (s - 135) * a), false};
}

void QXModernKnob::drawActivityIndicator(plat::DrawingContext& ctx, plat::Point center, double radius) {
    const ActivityArc arc = activityArc();
    const plat::Color color = activityColor_.value_or(plat::Color::systemCyan());
    ctx.saveGState();
    ctx.setLineWidth(2);
    ctx.setFillColor(color);
    ctx.setStrokeColor(color);
    ctx.beginPath();
    // Lies at 0.7 of the radius. With activity 0 the start and end angles coincide.
    ctx.addArc(center, 0.7 * radius, arc.start, arc.end, arc.clockwise);
    ctx.strokePath();
    ctx.restoreGState();
}

// --- Gradients ----------------------------------------------------------------------------

const plat::Gradient& QXModernKnob::shadowGradient() {
    // Built on the first call and shared by all knobs; the returned reference stays valid, so
    // callers need not copy it.
    static const plat::Gradient gradient({{plat::Color::white(0, 0.6), 0.0}, {plat::Color::white(0, 0.0), 0.7}});
    return gradient;
}

const plat::Gradient& QXModernKnob::highlightGradient() {
    static const plat::Gradient gradient({{plat::Color::white(1, 1), 0.0}, {plat::Color::white(0, 0.8), 1.0}});
    return gradient;
}

plat::Gradient QXModernKnob::shapeGradient() {
    return plat::Gradient({{plat::Color::white(0.2, 0), 0.0}, {plat::Color::white(0, 0), 1.0}});
}

plat::Gradient QXModernKnob::metalGradient() {
    return plat::Gradient({{plat::Color::white(0.25), 0.0},
                           {plat::Color::white(0.75), 0.25},
                           {plat::Color::white(0.5), 0.5},
                           {plat::Color::white(0.15), 0.75}});
}
