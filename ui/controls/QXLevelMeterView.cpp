/*
 * Turns incoming levels into four bars, a level and a peak for each channel. Levels arrive as
 * decibels through setValues, or as samples through setBuffer, which smooths their RMS; both end
 * as linear amplitudes in the same four atomics. The buffer path then posts a hop that marks the
 * view for redraw on the main thread, while setValues leaves that to its caller. Drawing divides
 * the amplitudes by maxValue_, which starts at 0, so no bar appears until a full scale is set.
 */
#include "ui/controls/QXLevelMeterView.h"

#include "platform/dsp/VectorOps.h"
#include "ui/controls/QXLevelMeterBackgroundView.h"

#include <algorithm>
#include <cmath>

QXLevelMeterView::QXLevelMeterView(plat::Rect frame)
    : View(frame),
      buffer_(kBufferSize, 0.0f),
      // a 0.1 ms time constant at 44.1 kHz: about 0.2088
      smoothingCoeff_(static_cast<float>(std::exp(std::log(0.001) / (44100 * 0.0001)))),
      hop_(*this) {}

// hop_ is the last member and so is destroyed first, after which a wake still queued finds no
// target. The feeding thread must have stopped calling setBuffer by then.
QXLevelMeterView::~QXLevelMeterView() = default;

void QXLevelMeterView::awakeFromNib() {
    setBackgroundColor(plat::Color::clear());
    setOpaque(false);
    if (backgroundView_) return;
    backgroundView_ = std::make_shared<QXLevelMeterBackgroundView>(bounds());
    backgroundView_->setTextColor(textColor_);
    backgroundView_->setMirror(mirror_);
    addSubview(backgroundView_);
}

void QXLevelMeterView::setTextColor(std::optional<plat::Color> color) {
    textColor_ = color;
    if (!backgroundView_) return;
    backgroundView_->setTextColor(std::move(color));
    backgroundView_->setNeedsDisplay();
}

void QXLevelMeterView::setValues(std::span<const float> v) {
    if (v.size() < 4) return;
    // 0 dB gives 1, -20 dB gives 0.1 and minus infinity gives 0.
    const auto amplitude = [](float db) { return std::pow(10.0f, db / 20.0f); };
    levelL_.store(amplitude(v[0]), std::memory_order_relaxed);
    levelR_.store(amplitude(v[1]), std::memory_order_relaxed);
    peakL_.store(amplitude(v[2]), std::memory_order_relaxed);
    peakR_.store(amplitude(v[3]), std::memory_order_relaxed);
}

void QXLevelMeterView::setBuffer(const plat::BufferList* buffers, int numFrames) noexcept {
    if (!buffers || buffers->size() == 0 || numFrames <= 0) return;
    const float* samples = buffers->samples(0);
    if (!samples) return;
    // A block that runs past the end continues at the start; one longer than the accumulator
    // keeps its newest samples.
    int n = numFrames;
    // Taken before the head wraps, since the wrapped head no longer tells that the end was
    // reached. With 512-frame blocks from an empty start, every fourth block gets past the return
    // below.
    bool full = static_cast<long>(bufferHead_) + n >= kBufferSize;
    if (n > kBufferSize) {
        // Moves the head as if the skipped samples had been written: 5000 frames from head 0 skip
        // 2952 and leave the head at 904, which is 5000 modulo 2048.
        bufferHead_ = static_cast<int>((bufferHead_ + static_cast<long>(n - kBufferSize)) % kBufferSize);
        samples += n - kBufferSize;
        n = kBufferSize;
    }
    const int first = std::min(n, kBufferSize - bufferHead_);
    std::copy(samples, samples + first, buffer_.data() + bufferHead_);
    std::copy(samples + first, samples + n, buffer_.data());
    bufferHead_ = (bufferHead_ + n) % kBufferSize;
    if (!full) return;
    float r = plat::rmsqv(buffer_.data(), std::min(numFrames, kBufferSize));
    // The smoothing feeds back its own result, so a single NaN would otherwise stay in rmsL_ for
    // good.
    if (!std::isfinite(r)) r = 0.0f;
    const float c = smoothingCoeff_;
    // Keeps about 21 % of the old value: from 0 towards 0.5 the first step gives 0.396. The peak
    // uses half the coefficient and reaches 0.448.
    rmsL_ = c * (rmsL_ - r) + r;
    levelL_.store(rmsL_, std::memory_order_relaxed);
    levelR_.store(rmsL_, std::memory_order_relaxed);
    const float peak = (c / 2) * (peakL() - r) + r;
    peakL_.store(peak, std::memory_order_relaxed);
    peakR_.store(peak, std::memory_order_relaxed);
    hop_.post(0.0f);
}

void QXLevelMeterView::mainThreadHopDidFire(float) { setNeedsDisplay(); }

void QXLevelMeterView::layoutSubviews() {
    if (backgroundView_) backgroundView_->setFrame(bounds());
    setNeedsDisplay();
    if (backgroundView_) backgroundView_->setNeedsDisplay();
}

void QXLevelMeterView::tintColorDidChange() {
    setNeedsDisplay();
    if (backgroundView_) backgroundView_->setNeedsDisplay();
}

float QXLevelMeterView::fraction(float level) const {
    // A zero full scale shows nothing rather than an undefined bar.
    if (maxValue_ == 0) return 0.0f;
    const float f = level / maxValue_;
    // A NaN kept here would also make Shown unequal to itself, and the meter would count as
    // changed on every check.
    return std::isfinite(f) ? f : 0.0f;
}

plat::Rect QXLevelMeterView::barRect(float f, const plat::Rect& B, int orientation) const {
    if (orientation == 0) {
        const double L = B.width() * f;
        // With a base at x 20, 280 wide, a fraction of 0.25 is 70 wide and starts at 20, or at 230
        // when mirrored.
        return {mirror_ ? B.x() + B.width() - L : B.x(), B.y(), L, B.height()};
    }
    // Mirrored vertical bars grow down from the top of their own base.
    const double L = B.height() * f;
    return {B.x(), mirror_ ? B.y() + B.height() - L : B.y(), B.width(), L};
}

void QXLevelMeterView::drawBar(float f, const plat::Rect& base, const plat::Color& color, int orientation,
                               plat::DrawingContext& ctx) {
    const plat::Rect r = barRect(f, base, orientation);
    // Written as negated comparisons so that a NaN size is rejected along with zero and negative
    // ones.
    if (!(r.width() > 0) || !(r.height() > 0)) return;
    ctx.setFillColor(f >= 1.0f ? plat::Color::rgb(1, 0, 0) : color);
    ctx.fillRect(r);
}

// Holds fractions, not raw levels, so a new maxValue_ counts as a change too.
QXLevelMeterView::Shown QXLevelMeterView::shownNow() const {
    return {fraction(peakL()), fraction(peakR()), fraction(levelL()), fraction(levelR()), tintColor(), bounds(),
            contentScaleFactor(), mirror_, orientation_};
}

bool QXLevelMeterView::drawingWouldChange() { return !drawn_ || !(*drawn_ == shownNow()); }

void QXLevelMeterView::draw(plat::DrawingContext& ctx, const plat::Rect&) {
    const Shown shown = shownNow();
    // Only what the view's own bitmap shows counts as drawn.
    if (isDrawingBacking()) drawn_ = shown;
    const plat::Rect R = bounds();
    const double h = R.height() / 2 - kChannelGap;
    // Horizontal bars span the drawn scale, from "-inf" to "0db"; the end columns hold the labels.
    const double inset = orientation_ == 0 ? std::min(QXLevelMeterBackgroundView::kInset, R.width() / 2) : 0;
    // The inset is capped at half the width, so a view narrower than 40 pt gets bars of zero
    // width, not negative.
    const plat::Rect top{R.x() + inset, 0, R.width() - 2 * inset, h};
    const plat::Rect bottom{R.x() + inset, R.height() / 2 + kChannelGap, R.width() - 2 * inset, h};
    const plat::Color tint = shown.tint;
    const plat::Color faint = tint.withAlpha(0.25);
    ctx.saveGState();
    // Peaks go first: the opaque level then covers its part, and only the stretch between level
    // and peak stays faint.
    drawBar(shown.peakL, top, faint, orientation_, ctx);
    drawBar(shown.peakR, bottom, faint, orientation_, ctx);
    drawBar(shown.levelL, top, tint.withAlpha(1.0), orientation_, ctx);
    drawBar(shown.levelR, bottom, tint.withAlpha(1.0), orientation_, ctx);
    ctx.restoreGState();
}
