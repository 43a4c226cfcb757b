/*
 * Shows a knob's value as a sliding handle and audio loudness as a bar. The knob base holds the
 * value; positionDidChange turns its normalized form into the handle's frame, and drawing and
 * layout call it too. The handle's picture is cached: mode changes and layouts drop it, and the
 * next drawing renders it again. On the audio side setBuffer gathers samples, smooths their level
 * and posts it through meterHop_, and mainThreadHopDidFire sizes the bar on the main thread. The
 * write position and the smoothing carry over from call to call, so only one thread at a time may
 * feed the meter.
 */
#include "ui/controls/QXSlider.h"

#include "platform/ui/graphics/BitmapContext.h"
#include "ui/controls/QXControlDrawing.h"
#include "ui/controls/QXLabel.h"
#include "ui/controls/QXPictureView.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kSliderHandleBodyHeight = 22;
constexpr double kSliderTrackCornerRadius = 5;
}  // namespace

QXSlider::QXSlider(plat::Rect frame, int sliderStyle, int trackingMode)
    : QXKnob(frame, 1),
      sliderStyle_(sliderStyle),
      trackingMode_(trackingMode),
      buffer_(kBufferCapacity, 0.0f),
      // a 1 ms time constant at a quarter of 44.1 kHz: about 0.5344
      smoothingCoeff_(static_cast<float>(std::exp(std::log(0.001) / (11025 * 0.001)))),
      meterHop_(*this) {
    setUserInteractionEnabled(true);
    setBackgroundColor(plat::Color::clear());
    setClipsToBounds(false);
    removeBackgroundDisc();
    const double W = bounds().width();
    // In the other styles meterView_ stays null, which layout and the hop's callback check for.
    if (sliderStyle_ >= 1 && sliderStyle_ <= 3) {
        meterView_ = std::make_shared<plat::View>(meterFrameForLevel(meterDisplayLevel_));
        meterView_->setUserInteractionEnabled(false);
        meterView_->setBackgroundColor(levelMeterColor_);
        addSubview(meterView_);
    }
    handleImageView_ = std::make_shared<QXPictureView>(handleFrame());
    addSubview(handleImageView_);
    textLabel_ = std::make_shared<QXLabel>(plat::Rect{1, bounds().height() - 12, W, 12});
    if (titleColor_) textLabel_->setTextColor(*titleColor_);
    textLabel_->setTextAlignment(plat::TextAlignment::center);
    textLabel_->setAdjustsFontSizeToFitWidth(true);
    textLabel_->setFont(plat::Font::boldSystemFont(12));
    addSubview(textLabel_);
}

QXSlider::~QXSlider() = default;

plat::View* QXSlider::handleView() const { return handleImageView_.get(); }

void QXSlider::setTickMarkLineWidth(double w) {
    tickMarkLineWidth_ = w;
    setNeedsDisplay();
}

void QXSlider::setTitleColor(std::optional<plat::Color> color) {
    titleColor_ = color;
    // Without a color the text keeps the one it has.
    if (color) textLabel_->setTextColor(*color);
}

void QXSlider::setTitleIsAllCaps(bool on) {
    titleIsAllCaps_ = on;
    // Turning it off leaves an upper-cased text as it is until the next name.
    if (on && !textLabel_->text().empty()) textLabel_->setText(qxcontrols::upperCased(textLabel_->text()));
}

void QXSlider::setAuParameter(plat::Parameter* parameter, bool updateOnValueChanges) {
    QXKnob::setAuParameter(parameter, updateOnValueChanges);
    if (textLabel_) textLabel_->setText(titleIsAllCaps_ ? qxcontrols::upperCased(label()) : label());
    setNeedsDisplay();
}

void QXSlider::dropHandleTexture() {
    // The stripe's color depends on the mode, so a picture rendered before the change would show
    // the old one.
    handleTexture_ = {};
    setNeedsDisplay();
}

void QXSlider::setInfoModeEnabled(bool enabled) {
    QXKnob::setInfoModeEnabled(enabled);
    dropHandleTexture();
}

void QXSlider::setRoutingModeEnabled(bool enabled) {
    QXKnob::setRoutingModeEnabled(enabled);
    dropHandleTexture();
}

void QXSlider::setMappingModeEnabled(bool enabled) {
    QXKnob::setMappingModeEnabled(enabled);
    dropHandleTexture();
}

void QXSlider::setLabel(std::string label) {
    QXKnob::setLabel(std::move(label));
    // The parameter hides the getter and has been moved from, so the name is read back through
    // this. Only the shown text is upper-cased.
    if (textLabel_) textLabel_->setText(titleIsAllCaps_ ? qxcontrols::upperCased(this->label()) : this->label());
}

void QXSlider::setLabelFont(std::optional<plat::Font> font) {
    QXKnob::setLabelFont(font);
    if (font && textLabel_) textLabel_->setFont(*font);
}

void QXSlider::updateLabel() {
    QXKnob::updateLabel();
    if (textLabel_) textLabel_->setText(stringValue() + valueSuffix(), kValueTextSeconds);
}

// --- Geometry -----------------------------------------------------------------------------

double QXSlider::meterWidth() const {
    const double W = bounds().width();
    // The bar is half this wide: a fader 60 points wide gets 30 in style 2, 20 in style 3 and 3 in
    // style 1.
    return sliderStyle_ == 2 ? W : sliderStyle_ == 3 ? W / 1.5 : W / 10;
}

plat::Rect QXSlider::meterFrameForLevel(double l) const {
    const double H = bounds().height(), m = meterWidth();
    const double x = bounds().width() / 2 - m / 4;
    if (levelMeterDirection_ == 1) return {x, 0, m / 2, std::max(0.0, H * l - kMeterPad)};
    // The bar grows upward from kMeterPad above the bottom edge. With H = 200, level 0.5 gives t =
    // 106, so the bar runs from 94 to 188; level 1 fills 0 to 188 and level 0 has no height.
    const double t = (H - kMeterPad) * (1 - l) + kMeterPad;
    return {x, t - kMeterPad, m / 2, std::max(0.0, H - t)};
}

plat::Rect QXSlider::handleFrame() const {
    const double W = bounds().width(), H = bounds().height();
    const double hw = W / 1.5;
    // The handle travels H minus its own height, so it stays inside at both ends: with H = 200 the
    // top is at 0 for the maximum, 78 halfway and 156 for the minimum.
    return {W / 2 - hw / 2, (1 - normalizedValue()) * (H - kHandleHeight), hw, kHandleHeight};
}

void QXSlider::positionDidChange() {
    // Drawing calls this as well, so an unchanged frame is not set again.
    if (handleImageView_ && handleImageView_->frame() != handleFrame()) handleImageView_->setFrame(handleFrame());
}

void QXSlider::layoutSubviews() {
    QXKnob::layoutSubviews();
    const plat::Rect b = bounds();
    if (textLabel_) textLabel_->setFrame({1, b.height() - 12, b.width(), 12});
    if (meterView_) meterView_->setFrame(meterFrameForLevel(meterDisplayLevel_));
    // The picture is as wide as the old bounds asked for, so a layout makes it stale.
    handleTexture_ = {};
    positionDidChange();
}

// The strip at the bottom kept free for the label; track and ticks end above it. A 12-point font
// takes 17 points.
double QXSlider::labelBand() const { return (textLabel_ ? textLabel_->font().size() : 12.0) + 5; }

// --- Touches ------------------------------------------------------------------------------

void QXSlider::touchesMoved(const plat::TouchSet& touches, const plat::Event* event) {
    QXKnob::touchesMoved(touches, event);
    // In mode 1 the knob's own handling of the move stands; otherwise the finger's height replaces
    // its result below.
    if (trackingMode_ == 1 || touches.empty()) return;
    const double H = bounds().height();
    if (!(H > 0)) return;
    const double y = touches.front()->locationIn(this).y;
    // Heights past either edge stick to the ends. With H = 200, y = 50 gives 0.75, which is 7.5 in
    // a range of 0 to 10.
    const double f = std::clamp(1 - y / H, 0.0, 1.0);
    // The finger's height picks the value across the whole range, from the minimum up.
    setValue(minValue() + f * (maxValue() - minValue()));
}

// --- Drawing ------------------------------------------------------------------------------

plat::Gradient QXSlider::shadowGradient() {
    return plat::Gradient({{plat::Color::white(0, 1), 0.0}, {plat::Color::white(0, 0.7), 0.5}, {plat::Color::white(0, 0), 1.0}});
}

plat::Gradient QXSlider::highlightGradient() {
    return plat::Gradient({{plat::Color::white(1, 1), 0.0}, {plat::Color::white(0, 0.8), 1.0}});
}

void QXSlider::drawTickMarks(plat::DrawingContext& ctx, plat::Point, double) {
    if (sliderStyle_ == 2) return;
    const double W = bounds().width(), H = bounds().height();
    const plat::Rect box{W / 2 - W / 6, 0, W / 3, H - labelBand()};
    // The count follows the full height, though the ticks are spread over the box above the label.
    // H = 200 gives 28 intervals and 29 ticks, with 0, 14 and 28 at full width.
    const int n = static_cast<int>(std::max(0.0, H / 7));
    if (n < 1 || !(box.height() > 0)) return;
    // Faders too low for a half interval draw every tick full width.
    const int half = n / 2;
    ctx.saveGState();
    ctx.setLineWidth(tickMarkLineWidth_);
    ctx.setStrokeColor(tickMarksColor().value_or(plat::Color::white(1, 0.375)));
    ctx.beginPath();
    for (int i = 0; i <= n; ++i) {
        const double y = box.y() + i * box.height() / n;
        const bool full = half == 0 || i % half == 0;
        const double inset = full ? 0 : W / 15;
        ctx.moveTo({box.minX() + inset, y});
        ctx.addLineTo({box.maxX() - inset, y});
    }
    ctx.strokePath();
    ctx.restoreGState();
}

void QXSlider::drawKnobBase(plat::DrawingContext& ctx, plat::Point, double) {
    const double W = bounds().width(), H = bounds().height(), s = labelBand();
    const plat::Rect track = sliderStyle_ == 2 || sliderStyle_ == 3 ? plat::Rect{3, 0, W - 6, H - s}
                                                                     : plat::Rect{W / 2 - W / 20, 0, W / 10, H - s};
    if (track.isEmpty()) return;
    ctx.saveGState();
    ctx.setFillColor(plat::Color::black());
    ctx.beginPath();
    ctx.addRoundedRect(track, kSliderTrackCornerRadius);
    ctx.fillPath();
    ctx.restoreGState();
}

plat::Color QXSlider::handleStripeColor() const {
    // The order is the priority when several modes are on: info, then routing, then mapping.
    if (infoModeEnabled()) return plat::Color::whiteColor();
    if (routingModeEnabled()) return routingModeColor().value_or(plat::Color::rgb(1, 0, 0));
    if (mappingModeEnabled()) return mappingModeTintColor().value_or(plat::Color::systemCyan());
    return tintColor();
}

void QXSlider::renderHandleTexture() {
    const double hw = bounds().width() / 1.5;
    // The texture stays empty at zero width, so a later drawing tries again.
    if (!(hw > 0)) return;
    plat::BitmapContext ctx({hw, kHandleTextureHeight}, contentScaleFactor());
    const plat::Rect texture{0, 0, hw, kHandleTextureHeight};
    const plat::Rect body{0, 0, hw, kSliderHandleBodyHeight};
    // Set outside the saved state, so it is still the fill color for the body after the restore.
    ctx.setFillColor(plat::Color::white(0.1));
    ctx.saveGState();
    // The shadow has to come before the body, whose fill then covers whatever part of it lies
    // above 22 points.
    ctx.clipToRect(texture.offsetBy(0, shadowType() == 0 ? 15 : 20));
    ctx.setAlpha(shadowOpacity());
    ctx.drawLinearGradient(shadowGradient(), {0, 22}, {0, 33.6}, {false, true});
    ctx.restoreGState();
    ctx.fillRect(body);
    ctx.setFillColor(handleStripeColor());
    ctx.fillRect({0, 10, hw, 2});
    ctx.saveGState();
    ctx.clipToRect(body);
    ctx.setAlpha(0.25);
    ctx.setBlendMode(plat::BlendMode::normal);
    // The gradient spans the whole texture but is clipped to the body, so only its first 22 of 42
    // points show.
    ctx.drawLinearGradient(highlightGradient(), {0, 0}, {0, kHandleTextureHeight}, {});
    ctx.restoreGState();
    handleTexture_ = ctx.makeImage();
    handleImageView_->setImage(handleTexture_);
}

void QXSlider::drawKnobHandle(plat::DrawingContext&, plat::Point, double) {
    if (sliderStyle_ == 2) {
        handleImageView_->setHidden(true);
        return;
    }
    if (!handleTexture_) renderHandleTexture();
    positionDidChange();
}

// --- Meter --------------------------------------------------------------------------------

void QXSlider::setBuffer(const plat::BufferList& buffers, int frames) noexcept {
    if (buffers.size() == 0 || frames <= 0) return;
    const float* samples = buffers.samples(0);
    if (!samples) return;
    int head = bufferHead_.load(std::memory_order_relaxed);
    if (head < 0 || head >= kBufferCapacity) head = 0;
    // Only what fits is copied; a head at or past the block size starts over.
    const int n = std::min(frames, kBufferCapacity - head);
    std::copy(samples, samples + n, buffer_.data() + head);
    head += n;
    // A level comes out only once 2048 samples are in: with blocks of 512, at every fourth call.
    if (head >= kBufferSize) {
        head = 0;
        const int count = std::min(frames, kBufferCapacity);
        double sum = 0.0;
        for (int i = 0; i < count; ++i) sum += static_cast<double>(buffer_[i]) * buffer_[i];
        float rms = static_cast<float>(std::sqrt(sum / count));
        // A value that is not finite would stay in the smoothed level for good, since each step
        // builds on the one before.
        if (!std::isfinite(rms)) rms = 0.0f;
        const float previous = rmsL_.load(std::memory_order_relaxed);
        // Keeps about 53% of the distance to the new value: from 0 toward a steady 0.5 it goes to
        // about 0.233, then 0.357.
        const float smoothed = smoothingCoeff_ * (previous - rms) + rms;
        rmsL_.store(smoothed, std::memory_order_relaxed);
        // A smoothed RMS of 0.5 counts as full level. Inverted, silence gives 1 and 0.5 gives 0.
        const float level = levelMeterInverted() ? 1.0f - 2.0f * smoothed : 2.0f * smoothed;
        meterLevel_.store(level, std::memory_order_relaxed);
        meterHop_.post(level);
    }
    bufferHead_.store(head, std::memory_order_relaxed);
}

void QXSlider::mainThreadHopDidFire(float level) {
    if (!meterView_) return;
    // The color is judged before the level is capped at 1 below, or red would never show.
    meterView_->setBackgroundColor(level > 1 ? plat::Color::rgb(1, 0, 0) : levelMeterColor_.value_or(tintColor()));
    const double l = std::min(static_cast<double>(level), 1.0);
    // Natural log scale: 0.1 shows as about 0.52 and 0.01 as about 0.15, while anything lower
    // shows nothing. Level 1 comes out slightly above 1, hence the clamp.
    double d = l >= 0.01 ? (std::log(l + 0.01) + 4.6) / 4.6 : 0.0;
    d = std::clamp(d, 0.0, 1.0);
    // Kept so that a layout can size the bar for new bounds without waiting for audio.
    meterDisplayLevel_ = d;
    meterView_->setFrame(meterFrameForLevel(d));
}
