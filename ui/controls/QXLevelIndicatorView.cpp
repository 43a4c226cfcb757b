#include "ui/controls/QXLevelIndicatorView.h"

#include "platform/foundation/MainQueue.h"
#include "platform/ui/graphics/BitmapContext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace {

constexpr const char* kLedResetSelector = "_reset";
constexpr const char* kLedResetHighlightSelector = "_resetHighlight";
constexpr const char* kLedUpdatePulsingRateSelector = "updatePulsingRate";
// A flash ends in the first turn of the main loop after its time, at the latest one LED frame
// (the editor's LEDs run at 15 frames a second) later: its end is drawn with that frame.
constexpr double kLedFlashEndTolerance = 1.0 / 15.0;
constexpr double kLedCornerRadius = 25.0;
constexpr double kLedGlowRadius = 8.0;
constexpr double kLedStrongShadowRadius = 3.0;
constexpr double kLedSoftShadowRadius = 1.0;
constexpr double kLedLensStroke = 8.0;
// Enough distinct looks for every LED of the editor and its themes at two densities; older ones
// are dropped.
constexpr std::size_t kLedLensCacheLimit = 128;

struct LedLenses {
    plat::Path path;
    plat::Image unlit, lit, error;
};

std::string ledColorKey(const plat::Color& c) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f,%.4f,%.4f,%.4f", c.red, c.green, c.blue, c.alpha);
    return text;
}

// The lit lenses fill the highlight view, a point wider than the LED on every side, as large as
// their shape fits: their size in the LED's drawing.
double ledLitLensScale(plat::Size viewSize) {
    return std::min((viewSize.width + 2) / viewSize.width, (viewSize.height + 2) / viewSize.height);
}

// Draws the three lenses in a space of twice the view's size, with as many pixels as they cover
// where they show at density pixels per point: each is laid on the screen pixel for pixel.
LedLenses ledRenderLenses(plat::Size viewSize, int shape, const plat::Color& tint,
                          const std::optional<plat::Color>& highlight, double density) {
    const double W = 2 * viewSize.width, H = 2 * viewSize.height;
    const plat::Point c{W / 2, H / 2};
    const double m = shape == 0 ? 4 : 6;
    LedLenses lenses;
    lenses.path = shape == 1 ? plat::Path::roundedRect({0, 0, W, H}, m) : plat::Path::ellipse(plat::Rect{0, 0, W, H}.insetBy(m, m));
    const plat::Gradient& gloss = QXLevelIndicatorView::highlightGradient();
    const plat::Point top{c.x, 0}, bottom{c.x, H};
    {
        plat::BitmapContext ctx({W, H}, density / 2);
        ctx.setStrokeColor(plat::Color::white(0, 0.6));
        ctx.setFillColor(plat::Color::white(0, 0.6));
        ctx.setLineWidth(kLedLensStroke);
        ctx.addPath(lenses.path);
        ctx.strokePath();
        ctx.addPath(lenses.path);
        ctx.fillPath();
        ctx.addPath(lenses.path);
        ctx.clip();
        ctx.setBlendMode(plat::BlendMode::overlay);
        if (shape == 1)
            ctx.drawLinearGradient(gloss, top, bottom, {true, false});
        else
            ctx.drawRadialGradient(gloss, c, 0, c, 25, {false, true});
        lenses.unlit = ctx.makeImage();
    }
    const double litScale = density / 2 * ledLitLensScale(viewSize);
    auto litLens = [&](const plat::Color& fill, plat::BlendMode glowBlend, double glowRadius, plat::GradientExtension glowExtent) {
        plat::BitmapContext ctx({W, H}, litScale);
        ctx.setFillColor(fill);
        ctx.addPath(lenses.path);
        ctx.fillPath();
        ctx.saveGState();
        ctx.addPath(lenses.path);
        ctx.clip();
        ctx.setBlendMode(plat::BlendMode::overlay);
        ctx.drawLinearGradient(gloss, top, bottom, {true, false});
        ctx.restoreGState();
        ctx.setBlendMode(glowBlend);
        ctx.drawRadialGradient(gloss, c, 0, c, glowRadius, glowExtent);
        return ctx.makeImage();
    };
    lenses.lit = litLens(tint, plat::BlendMode::normal, shape == 0 ? W / 2 : W, {true, false});
    lenses.error = litLens(highlight.value_or(plat::Color::rgb(1, 0, 0, 0.7)), plat::BlendMode::lighten, W / 2, {false, true});
    return lenses;
}

const LedLenses& ledLensesFor(plat::Size viewSize, int shape, const plat::Color& tint,
                              const std::optional<plat::Color>& highlight, double density) {
    static std::map<std::string, LedLenses> cache;
    char size[96];
    std::snprintf(size, sizeof size, "%.3fx%.3f@%.6f/%d/", viewSize.width, viewSize.height, density, shape);
    const std::string key = size + ledColorKey(tint) + "/" + (highlight ? ledColorKey(*highlight) : std::string("none"));
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    if (cache.size() >= kLedLensCacheLimit) cache.clear();
    return cache.emplace(key, ledRenderLenses(viewSize, shape, tint, highlight, density)).first->second;
}

}  // namespace

QXLevelIndicatorView::QXLevelIndicatorView(plat::Rect frame) : plat::ImageView(frame), binding_(*this) {
    setBackgroundColor(plat::Color::clear());
    setClipsToBounds(false);
    setCornerRadius(shape_ == 0 ? kLedCornerRadius : 0.0);
    // Both glows start with the wider radius; setShadowType narrows the soft one.
    setShadow(plat::Color::black(), shadowType_ == 1 ? shadowOpacity_ : shadowOpacity_ / 2,
              {0, shape_ == 0 ? bounds().height() / 4 : 0.0}, kLedStrongShadowRadius);
    drawTextures();
    highlightImageView_ = std::make_shared<plat::ImageView>(bounds().insetBy(-1, -1));
    highlightImageView_->setContentMode(plat::ContentMode::scaleAspectFit);
    highlightImageView_->setImage(texture_);
    highlightImageView_->setClipsToBounds(false);
    highlightImageView_->setUserInteractionEnabled(false);
    highlightImageView_->setShadow(tintColor(), 1.0, {0, 0}, kLedGlowRadius);
    highlightImageView_->setAlpha(0.0);
    addSubview(highlightImageView_);
    setUserInteractionEnabled(false);
}

// Pending flashes, resets and pulse restarts of an LED that has gone are dropped with it; the
// binding undoes its observer.
QXLevelIndicatorView::~QXLevelIndicatorView() {
    ++pulseGeneration_;
    plat::MainQueue::main().cancelPerforms(this);
}

// --- Level --------------------------------------------------------------------------------

double QXLevelIndicatorView::levelFraction(double v) const {
    // No full scale yet: dark rather than undefined.
    if (maxValue_ == 0.0f) return 0.0;
    const double f = v / maxValue_;
    return std::isfinite(f) ? f : 0.0;
}

void QXLevelIndicatorView::setValue(float v) {
    value_ = isInverted_ ? maxValue_ - v : v;
    if (isPulsing_) {
        auto& queue = plat::MainQueue::main();
        queue.cancelPerforms(this, kLedUpdatePulsingRateSelector);
        queue.performAfter(kPulseRestartDelay, this, kLedUpdatePulsingRateSelector, [this] { updatePulsingRate(); });
        return;
    }
    showLevel();
}

void QXLevelIndicatorView::showLevel() {
    if (isBipolar_) {
        showOpacity(std::abs(levelFraction(value_)));
        if (value_ < 0) {
            highlightImageView_->setImage(errorTexture_);
            setGlow(highlightColor_.value_or(plat::Color::named("superRed").value_or(plat::Color::rgb(1, 0, 0))));
        } else {
            setGlow(tintColor());
            highlightImageView_->setImage(texture_);
        }
        return;
    }
    showOpacity(levelFraction(value_));
    highlightImageView_->setImage(value_ > maxValue_ ? errorTexture_ : texture_);
}

// The lens is composited in 8 bits: an opacity within the shown one's step draws the same pixels,
// so a level that creeps (a slow LFO) redraws only when the lens visibly changes.
void QXLevelIndicatorView::showOpacity(double opacity) {
    plat::ImageView& lit = *highlightImageView_;
    const double shown = std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 1.0;
    const auto step = [](double a) { return std::lround(a * 255.0); };
    if (step(shown) == step(lit.alpha()) && lit.presentationAlpha() == lit.alpha() && shown != 0.0 && shown != 1.0)
        return;
    lit.setAlpha(shown);
}

void QXLevelIndicatorView::setHighlighted(bool highlighted) {
    plat::ImageView::setHighlighted(highlighted);
    if (highlighted) {
        highlightImageView_->setAlpha(kHighlightedAlpha);
        highlightImageView_->setImage(errorTexture_);
        setGlow(highlightColor_.value_or(plat::Color::rgb(1, 0, 0)));
    } else {
        highlightImageView_->setAlpha(levelFraction(value_));
        highlightImageView_->setImage(texture_);
        setGlow(tintColor());
    }
}

double QXLevelIndicatorView::highlightOpacity() const { return highlightImageView_->alpha(); }

plat::Color QXLevelIndicatorView::glowColor() const { return highlightImageView_->layer().shadowColor; }

void QXLevelIndicatorView::setGlow(const plat::Color& color) {
    const plat::LayerStyle& l = highlightImageView_->layer();
    highlightImageView_->setShadow(color, l.shadowOpacity, l.shadowOffset, l.shadowRadius);
}

// --- Flashes and pulse --------------------------------------------------------------------

void QXLevelIndicatorView::triggerMomentaryWithDuration(float seconds) {
    setValue(maxValue_);
    auto& queue = plat::MainQueue::main();
    queue.cancelPerforms(this, kLedResetSelector);
    queue.performAfter(seconds, kLedFlashEndTolerance, this, kLedResetSelector, [this] { reset(); });
}

void QXLevelIndicatorView::triggerMomentaryHighlightWithDuration(float seconds) {
    setHighlighted(true);
    auto& queue = plat::MainQueue::main();
    queue.cancelPerforms(this, kLedResetHighlightSelector);
    queue.performAfter(seconds, kLedFlashEndTolerance, this, kLedResetHighlightSelector, [this] { resetHighlight(); });
}

void QXLevelIndicatorView::startPulsing() {
    isPulsing_ = true;
    pulse(++pulseGeneration_);
}

void QXLevelIndicatorView::stopPulsing() { isPulsing_ = false; }

void QXLevelIndicatorView::updatePulsingRate() {
    stopPulsing();
    startPulsing();
}

double QXLevelIndicatorView::pulsePeriod() const {
    const plat::Parameter* p = binding_.parameter();
    double d = 1.0;
    if (p) {
        switch (p->unit()) {
        case plat::ParameterUnit::Indexed:
            d = 1.0;
            break;
        case plat::ParameterUnit::Hertz:
            d = 1.0 / p->value();
            break;
        case plat::ParameterUnit::Milliseconds:
            d = p->value() / 1000.0;
            break;
        default:
            d = value_;
            break;
        }
    }
    // A rate of 0 Hz (an endless period) rests the LED instead of pulsing.
    if (!std::isfinite(d)) return 0.0;
    return std::max(d, kMinimumPulsePeriod);
}

// One cycle: up to full over half the period, down to the rest level over the other half, then
// again with the period read anew. A step that did not finish (a newer pulse replaced its
// animation) ends the chain, and so does pulsing being off or the LED being gone.
void QXLevelIndicatorView::pulse(unsigned generation) {
    const double d = pulsePeriod();
    if (d <= 0.0) return;
    std::weak_ptr<plat::View> weak = weak_from_this();
    auto lit = highlightImageView_;
    const plat::AnimationOptions options{true, false, plat::AnimationCurve::easeInOut};
    const double full = maxValue_;
    auto alive = [weak, generation, this](bool finished) {
        return finished && weak.lock() && generation == pulseGeneration_ && isPulsing_;
    };
    plat::View::animate(
        d / 2, 0.0, options, [lit, full] { lit->setAlpha(full); },
        [alive, lit, d, options, generation, this](bool finished) {
            if (!alive(finished)) return;
            plat::View::animate(
                d / 2, 0.0, options, [lit] { lit->setAlpha(kPulseRestAlpha); },
                [alive, generation, this](bool done) {
                    if (alive(done)) pulse(generation);
                });
        });
}

// --- Look ---------------------------------------------------------------------------------

void QXLevelIndicatorView::setShadowType(int type) {
    shadowType_ = type;
    const double radius = shadowType_ == 1 ? kLedStrongShadowRadius : kLedSoftShadowRadius;
    const double opacity = shadowType_ == 1 ? shadowOpacity_ : shadowOpacity_ / 2;
    setShadow(layer().shadowColor, opacity, {0, bounds().height() / 4}, radius);
}

void QXLevelIndicatorView::setShadowOpacity(float opacity) {
    shadowOpacity_ = opacity;
    const plat::LayerStyle& l = layer();
    setShadow(l.shadowColor, opacity, l.shadowOffset, l.shadowRadius);
}

void QXLevelIndicatorView::setShape(int s) {
    shape_ = s;
    setCornerRadius(shape_ == 0 ? kLedCornerRadius : 0.0);
    drawTextures();
    setNeedsDisplay();
}

void QXLevelIndicatorView::setHighlightColor(std::optional<plat::Color> color) {
    highlightColor_ = color;
    drawTextures();
    setNeedsDisplay();
}

void QXLevelIndicatorView::tintColorDidChange() {
    drawTextures();
    if (highlightImageView_) setGlow(tintColor());
    setNeedsDisplay();
}

void QXLevelIndicatorView::layoutSubviews() {
    if (bounds().size == texturedSize_) return;
    if (highlightImageView_) highlightImageView_->setFrame(bounds().insetBy(-1, -1));
    const plat::LayerStyle& l = layer();
    setShadow(l.shadowColor, l.shadowOpacity, {0, bounds().height() / 4}, l.shadowRadius);
    drawTextures();
}

void QXLevelIndicatorView::draw(plat::DrawingContext& context, const plat::Rect& dirtyRect) {
    // Moved under a scaled ancestor or onto another screen: the lenses for the new density first.
    if (contentScaleFactor() != texturedDensity_) drawTextures();
    plat::ImageView::draw(context, dirtyRect);
}

void QXLevelIndicatorView::drawTextures() {
    const plat::Size size = bounds().size;
    texturedSize_ = size;
    texturedDensity_ = contentScaleFactor();
    if (!(size.width > 0 && size.height > 0)) {
        path_ = plat::Path();
        bgTexture_ = texture_ = errorTexture_ = plat::Image();
        setImage(bgTexture_);
        return;
    }
    const LedLenses& lenses = ledLensesFor(size, shape_, tintColor(), highlightColor_, texturedDensity_);
    const bool showedError = highlightImageView_ && highlightImageView_->image() == errorTexture_ && errorTexture_;
    path_ = lenses.path;
    bgTexture_ = lenses.unlit;
    texture_ = lenses.lit;
    errorTexture_ = lenses.error;
    setImage(bgTexture_);
    if (highlightImageView_) highlightImageView_->setImage(showedError ? errorTexture_ : texture_);
}

plat::Gradient QXLevelIndicatorView::shadowGradient() {
    return plat::Gradient({{plat::Color::white(0, 0.6), 0.0}, {plat::Color::white(0, 0.0), 0.7}});
}

const plat::Gradient& QXLevelIndicatorView::highlightGradient() {
    static const plat::Gradient gradient({{plat::Color::white(1, 0.9), 0.0}, {plat::Color::white(1, 0.0), 1.0}});
    return gradient;
}

// --- Binding ------------------------------------------------------------------------------

void QXLevelIndicatorView::setAuParameter(plat::Parameter* parameter, bool) { bindParameter(parameter, true); }

void QXLevelIndicatorView::setAuParameter(plat::Parameter* parameter) { bindParameter(parameter, false); }

void QXLevelIndicatorView::bindParameter(plat::Parameter* parameter, bool onlyChanges) {
    observeOnlyChanges_ = onlyChanges;
    binding_.bind(parameter, parameter != nullptr);
    setValue(parameter ? parameter->value() : 0.0f);
}

void QXLevelIndicatorView::parameterValueObserved(float value) {
    if (observeOnlyChanges_ && value == value_) return;
    setValue(value);
}
