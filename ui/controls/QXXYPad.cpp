/*
 * Turns touches, set values and loop playback into one pair of values. Each source ends up in
 * trackingPoint_; updateValueForPoint scales it and tells the delegate, and updateLines moves the
 * cross-hair. The loop is a pair of equally long arrays with one entry per runAutomation call,
 * where x + y of 0 means no touch at that step. Recording stores the scaled values, playback sends
 * them back through setValues, and a finger on the pad holds playback off. The setters for rate,
 * tempo and block size only store, so setAutomationLength or initAutomationBuffers has to follow
 * before the loop length changes.
 */
#include "ui/controls/QXXYPad.h"

#include "platform/dsp/VectorOps.h"
#include "platform/ui/graphics/BitmapContext.h"
#include "platform/ui/widgets/ImageView.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {
// Lasting only for the automation line: the cross-hair lines are switched between 0 and 1 from
// construction on.
constexpr double kXYPadLineAlpha = 0.75;
// A loop longer than this many steps (a block size near zero) is refused: its length stays.
constexpr float kXYPadMaximumLoop = 1 << 22;

// The argument is an index, not a count: the pad's default of 2 means 4 bars. Any index outside 0
// to 2, negative ones included, gives 8.
int xyPadBars(int lengthIndex) {
    switch (lengthIndex) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    default: return 8;
    }
}
}  // namespace

QXXYPad::QXXYPad(plat::Rect frame) : View(frame) {
    setMultipleTouchEnabled(false);
    setClipsToBounds(true);
    const double w = bounds().width(), h = bounds().height(), m = kMargin;
    horizontalLine_ = std::make_shared<plat::View>(plat::Rect{m, m, w - m, 2});
    verticalLine_ = std::make_shared<plat::View>(plat::Rect{m, m, 2, h - m});
    automationLine_ = std::make_shared<plat::View>(plat::Rect{m, m, 0.01 * w, 2});
    automationImageView_ = std::make_shared<plat::ImageView>(plat::Rect{m, h - 5, w, 2});
    for (auto* v : {horizontalLine_.get(), verticalLine_.get(), automationLine_.get()}) {
        v->setUserInteractionEnabled(false);
        v->setAlpha(kXYPadLineAlpha);
    }
    automationImageView_->setUserInteractionEnabled(false);
    addSubview(horizontalLine_);
    addSubview(verticalLine_);
    addSubview(automationLine_);
    addSubview(automationImageView_);
    // Called by hand once the lines exist, so they have their colours before any tint change
    // arrives.
    tintColorDidChange();
    if (!linesArePersistent_) {
        horizontalLine_->setAlpha(0);
        verticalLine_->setAlpha(0);
    }
    updateLines();
}

QXXYPad::~QXXYPad() = default;

void QXXYPad::tintColorDidChange() {
    const plat::Color tint = tintColor();
    for (auto* v : {horizontalLine_.get(), verticalLine_.get()}) {
        // The null tests let a tint change arrive before the lines are made.
        if (!v) continue;
        v->setBackgroundColor(tint);
        v->setShadow(tint, 1.0, {0, 0}, 10);
    }
    if (automationLine_) automationLine_->setBackgroundColor(timelineColor_.value_or(tint));
}

void QXXYPad::setAutomationTimelineColor(std::optional<plat::Color> c) {
    timelineColor_ = std::move(c);
    tintColorDidChange();
}

void QXXYPad::setLinesArePersistent(bool on) {
    linesArePersistent_ = on;
    // During a touch the lines stay visible whatever the flag says; endTouch reads the new flag
    // and hides them if needed.
    if (tracking_) return;
    horizontalLine_->setAlpha(on ? 1.0 : 0.0);
    verticalLine_->setAlpha(on ? 1.0 : 0.0);
}

void QXXYPad::layoutSubviews() {
    const double w = bounds().width(), h = bounds().height();
    automationImageView_->setFrame({kMargin, h - 5, w, 2});
    // The values keep their meaning in the new size.
    setValues(xVal_, yVal_);
}

// --- Values -----------------------------------------------------------------------------------

float QXXYPad::scaled(float v, unsigned scaling) {
    // Input is already within 0 to 1, so the quadratic law maps 0.5 to 0.25, and the stepped one
    // yields just 0 or 1, switching at 0.5. An unknown law acts as linear.
    switch (scaling) {
    case kLinear: return v;
    case kQuadratic: return v * v;
    case kStepped: return std::round(v);
    default: return v;
    }
}

// Takes values as xVal and yVal report them, after scaling, and undoes the scaling to find the
// point. With the quadratic law 0.25 becomes 0.5 of the width, which updateValueForPoint squares
// back to 0.25; without the root each playback or layout pass would shrink the value. Negative
// input is raised to 0 first, as its root would be NaN. The y axis is flipped: 0.25 in a pad 200
// high lies at 150.
void QXXYPad::setValues(float x, float y) {
    if (xScaling_ == kQuadratic) x = std::sqrt(std::max(0.0f, x));
    if (yScaling_ == kQuadratic) y = std::sqrt(std::max(0.0f, y));
    trackingPoint_ = {x * bounds().width(), (1 - y) * bounds().height()};
    updateValueForPoint(trackingPoint_);
    updateLines();
    if (delegate_) delegate_->xyPadDidMoveTouch(*this);
}

// Does not store the point: callers set trackingPoint_ themselves, and updateLines reads that. An
// empty frame gives a fraction of 0 instead of a division by zero.
void QXXYPad::updateValueForPoint(plat::Point p) {
    const double w = frame().width(), h = frame().height();
    // Measured within the pad first, so a square of a point beyond an edge never turns positive.
    const float fx = w > 0 ? std::clamp(static_cast<float>(p.x / w), 0.0f, 1.0f) : 0.0f;
    const float fy = h > 0 ? std::clamp(static_cast<float>(1 - p.y / h), 0.0f, 1.0f) : 0.0f;
    // Every law, the stepped one too, measures y from the bottom edge.
    xVal_ = std::clamp(scaled(fx, xScaling_), 0.0f, 1.0f);
    yVal_ = std::clamp(scaled(fy, yScaling_), 0.0f, 1.0f);
    if (delegate_) delegate_->xyPadDidMoveTouch(*this);
}

// Uses the unclamped tracking point, so a finger dragged past an edge takes its line out of view,
// where the pad's clipping hides it, while the values stop at 0 or 1.
void QXXYPad::updateLines() {
    const double w = bounds().width(), h = bounds().height();
    horizontalLine_->setFrame({kMargin, kMargin + trackingPoint_.y, w - 2 * kMargin, 2});
    verticalLine_->setFrame({kMargin + trackingPoint_.x, kMargin, 2, h - 2 * kMargin});
}

void QXXYPad::center() {
    setValues(0.5f, 0.5f);
    updateLines();
}

// The lock point is taken on every toggle but used only while latched, so latching during a touch
// locks the point under the finger.
void QXXYPad::toggleLatch() {
    latched_ = !latched_;
    lockPoint_ = trackingPoint_;
}

// --- Touches ------------------------------------------------------------------------------------

void QXXYPad::touchesBegan(const plat::TouchSet& touches, const plat::Event*) {
    if (touches.empty()) return;
    tracking_ = true;
    recording_ = true;
    horizontalLine_->setAlpha(1);
    verticalLine_->setAlpha(1);
    trackingPoint_ = touches.back()->locationIn(this);
    // Has to be read before the tint goes on, because both the end and the cancel of the touch
    // restore this colour.
    savedBackground_ = backgroundColor();
    const plat::Color tint = tintColor();
    setBackgroundColor(tint.withAlpha(0.1));
    setShadow(tint, 1.0, {0, 0}, 25);
    // Sent before the values are updated: a delegate reading xVal or yVal in this call still gets
    // the previous ones, and the new ones come with the move call that follows.
    if (delegate_) delegate_->xyPadDidDetectTouch(*this);
    updateValueForPoint(trackingPoint_);
    updateLines();
}

void QXXYPad::touchesMoved(const plat::TouchSet& touches, const plat::Event*) {
    if (touches.empty()) return;
    trackingPoint_ = touches.back()->locationIn(this);
    updateValueForPoint(trackingPoint_);
    updateLines();
}

void QXXYPad::endTouch() {
    if (!linesArePersistent_) {
        horizontalLine_->setAlpha(0);
        verticalLine_->setAlpha(0);
    }
    recording_ = false;
}

void QXXYPad::touchesEnded(const plat::TouchSet&, const plat::Event*) {
    tracking_ = false;
    setBackgroundColor(savedBackground_);
    setShadow(savedBackground_.value_or(plat::Color::clear()), 0.0, {0, 0}, 25);
    // The jump back to the lock point comes before the end call, so the delegate reads the locked
    // values there, and the loop write below stores them too.
    if (latched_) {
        trackingPoint_ = lockPoint_;
        updateLines();
        updateValueForPoint(trackingPoint_);
    }
    if (delegate_) delegate_->xyPadDidEndTouch(*this);
    endTouch();
    // The range test also covers a pad whose loop has not been sized yet: its length is 0, so
    // nothing is written.
    if (automationEnabled_ && step_ >= 0 && step_ < automationLoopLength()) {
        loopX_[static_cast<std::size_t>(step_)] = xVal_;
        loopY_[static_cast<std::size_t>(step_)] = yVal_;
    }
}

// Unlike a normal end, a cancel stays at the last point even when latched and writes no final step
// into the loop.
void QXXYPad::touchesCancelled(const plat::TouchSet&, const plat::Event*) {
    tracking_ = false;
    const std::optional<plat::Color> saved = savedBackground_;
    View::animate(kCancelFadeSeconds, [this, saved] { setBackgroundColor(saved); });
    setShadow(saved.value_or(plat::Color::clear()), 0.0, {0, 0}, 25);
    if (delegate_) delegate_->xyPadDidEndTouch(*this);
    // A cancel ends recording as an end does; otherwise every later step would overwrite the
    // loop with the last point.
    endTouch();
}

// --- Automation ---------------------------------------------------------------------------------

void QXXYPad::initAutomationBuffers() {
    lastValue_ = 0;
    // Sizing comes first, since it carries old content over into the new length; the fills then
    // wipe it. If the settings are unusable, the loop is cleared at its present length.
    updateAutomationLoopLength();
    std::fill(loopX_.begin(), loopX_.end(), 0.0);
    std::fill(loopY_.begin(), loopY_.end(), 0.0);
}

void QXXYPad::resetAutomationTimeline() {
    lastValue_ = 0;
    step_ = 0;
}

void QXXYPad::setAutomationLength(int lengthIndex) {
    automationLengthInBars_ = lengthIndex;
    updateAutomationLoopLength();
}

void QXXYPad::updateAutomationLoopLength() {
    // A rate, tempo or block size of 0, below 0 or not finite leaves the length as it is.
    const auto usable = [](float v) { return std::isfinite(v) && v > 0.0f; };
    if (!usable(sampleRate_) || !usable(tempo_) || !usable(blockSize_)) return;
    const float bars = static_cast<float>(xyPadBars(automationLengthInBars_));
    // Seconds per beat, times 4 beats, times bars, times blocks per second. At tempo 120, 4 bars,
    // rate 44100 and block size 512 that is 8 s x 44100 / 512 = 689.06, so 689 steps.
    const float steps = std::trunc((60.0f / tempo_) * 4.0f * bars * sampleRate_ / blockSize_);
    // Written as a negated comparison so that NaN is refused along with lengths below one step.
    if (!(steps >= 1.0f) || steps > kXYPadMaximumLoop) return;
    const int L = static_cast<int>(steps);
    step_ = 0;
    const int M = automationLoopLength();
    std::vector<double> x(static_cast<std::size_t>(L), 0.0), y(static_cast<std::size_t>(L), 0.0);
    // Stretches the old loop over the new length: going from 4 to 8 steps, the old entries are
    // placed at 0, 2, 4 and 6 and the steps between are interpolated. A first sizing has nothing
    // to stretch and stays all zero.
    if (M >= 1) {
        std::vector<double> positions(static_cast<std::size_t>(M));
        plat::vrampD(0.0, static_cast<double>(L) / M, positions.data(), M);
        plat::vgenpD(loopX_.data(), positions.data(), M, x.data(), L);
        plat::vgenpD(loopY_.data(), positions.data(), M, y.data(), L);
    }
    loopX_ = std::move(x);
    loopY_ = std::move(y);
}

void QXXYPad::clearAutomation() {
    if (loopX_.empty()) return;
    std::fill(loopX_.begin(), loopX_.end(), 0.0);
    std::fill(loopY_.begin(), loopY_.end(), 0.0);
    makeAutomationPreview();
}

// Skips the empty lead-in by moving to the first touched step; an empty loop starts at 0.
// runAutomation clears the flag at the next wrap, which is what makes it play once.
void QXXYPad::triggerAutomation() {
    step_ = 0;
    for (int i = 0; i < automationLoopLength(); ++i) {
        if (loopX_[static_cast<std::size_t>(i)] + loopY_[static_cast<std::size_t>(i)] > 0) {
            step_ = i;
            break;
        }
    }
    automationTriggered_ = true;
}

// An unsized loop gives two empty blobs, which setAutomationBuffers refuses.
std::vector<std::vector<std::uint8_t>> QXXYPad::getAutomationBuffers() const {
    std::vector<std::vector<std::uint8_t>> blobs(2);
    const std::size_t bytes = loopX_.size() * sizeof(double);
    blobs[0].resize(bytes);
    blobs[1].resize(bytes);
    if (bytes) {
        std::memcpy(blobs[0].data(), loopX_.data(), bytes);
        std::memcpy(blobs[1].data(), loopY_.data(), bytes);
    }
    return blobs;
}

bool QXXYPad::setAutomationBuffers(const std::vector<std::vector<std::uint8_t>>& blobs) {
    if (blobs.size() != 2) return false;
    const std::size_t bytes = blobs[0].size();
    if (bytes == 0 || bytes % sizeof(double) != 0 || blobs[1].size() != bytes) return false;
    const std::size_t L = bytes / sizeof(double);
    if (L > static_cast<std::size_t>(kXYPadMaximumLoop)) return false;
    // Decoded into local copies and checked there, so a refusal leaves both loops untouched and
    // they never differ in length.
    std::vector<double> x(L), y(L);
    std::memcpy(x.data(), blobs[0].data(), bytes);
    std::memcpy(y.data(), blobs[1].data(), bytes);
    const auto finite = [](double v) { return std::isfinite(v); };
    if (!std::all_of(x.begin(), x.end(), finite) || !std::all_of(y.begin(), y.end(), finite)) return false;
    loopX_ = std::move(x);
    loopY_ = std::move(y);
    // A shorter loop may end before the current step, which would then index past its end.
    if (step_ >= static_cast<int>(L)) step_ = 0;
    return true;
}

void QXXYPad::runAutomation() {
    const int L = automationLoopLength();
    // A loop under one step is not run.
    if (L < 1) return;
    // The step advances before it is used, and the once-per-loop work hangs on the wrap: ending a
    // trigger, smoothing and redrawing the preview.
    if (++step_ >= L) {
        step_ = 0;
        automationTriggered_ = false;
        // Held back during recording, because a bridge would fill steps the finger has yet to
        // reach.
        if (smoothAutomationLoop_ && !recording_) {
            smoothLoop(loopX_);
            smoothLoop(loopY_);
        }
        makeAutomationPreview();
    }
    const auto i = static_cast<std::size_t>(step_);
    timeNormalized_ = static_cast<float>(step_) / static_cast<float>(L);
    if (recording_ && automationEnabled_) {
        loopX_[i] = xVal_;
        loopY_[i] = yVal_;
    }
    // The finger has priority: playing back during a touch would pull the point away from it.
    if (!tracking_ && (automationPlaybackEnabled_ || automationTriggered_)) {
        const double x = loopX_[i], y = loopY_[i];
        // The sum is compared with that of the previous played step to imitate a touch: 0 to
        // positive sends a detect call, positive to 0 an end call, and steps between only move.
        const float s = static_cast<float>(x + y);
        if (s > 0) {
            if (lastValue_ == 0 && delegate_) delegate_->xyPadDidDetectTouch(*this);
            setValues(static_cast<float>(x), static_cast<float>(y));
        } else if (lastValue_ > 0 && delegate_) {
            delegate_->xyPadDidEndTouch(*this);
        }
        lastValue_ = s;
    }
    automationLine_->setFrame({kMargin, bounds().height() - 2, bounds().width() * timeNormalized_, 2});
}

// Bridges the gap between the touched stretches with one straight line, always inside the
// loop: a loop touched at both ends bridges its inner gap; one that starts or ends empty bridges
// from its last touched step across the wrap to its first.
void QXXYPad::smoothLoop(std::vector<double>& b) const {
    const int L = static_cast<int>(b.size());
    int firstEmpty = -1, lastEmpty = -1, firstTouched = -1, lastTouched = -1;
    for (int i = 0; i < L; ++i) {
        if (b[static_cast<std::size_t>(i)] == 0) {
            if (firstEmpty < 0) firstEmpty = i;
            lastEmpty = i;
        } else {
            if (firstTouched < 0) firstTouched = i;
            lastTouched = i;
        }
    }
    // An entirely empty or entirely filled loop has no gap with touched ends, so it is left alone.
    if (firstEmpty < 0 || firstTouched < 0) return;
    int a, n;
    if (b[0] != 0 && b[static_cast<std::size_t>(L - 1)] != 0) {
        a = firstEmpty - 1;
        n = lastEmpty + 1 - a;
    } else {
        // With 8 steps touched from 2 to 5, a is 5 and n is (2 - 5 + 8) % 8 = 5, so steps 6, 7, 0
        // and 1 are filled. Going from 0.2 at step 5 to 0.7 at step 2 they become 0.3, 0.4, 0.5
        // and 0.6.
        a = lastTouched;
        n = (firstTouched - lastTouched + L) % L;
        // A single touched step is both ends of the bridge, so its value fills the whole loop.
        if (n == 0) n = L;
    }
    const double from = b[static_cast<std::size_t>(a)];
    const double to = b[static_cast<std::size_t>((a + n) % L)];
    for (int k = 1; k < n; ++k) b[static_cast<std::size_t>((a + k) % L)] = from + k * (to - from) / n;
}

void QXXYPad::makeAutomationPreview() {
    const int L = automationLoopLength();
    if (L < 1) return;
    const double width = automationImageView_->bounds().width();
    const int W = static_cast<int>(bounds().width());
    if (!(width > 0) || W < 1) return;
    // One sample per point of the pad's width: the loop's steps are spread over W positions and
    // interpolated between.
    std::vector<double> positions(static_cast<std::size_t>(L)), resampled(static_cast<std::size_t>(W));
    plat::vrampD(0.0, static_cast<double>(W) / L, positions.data(), L);
    plat::vgenpD(loopX_.data(), positions.data(), L, resampled.data(), W);
    plat::BitmapContext ctx({width, 4}, contentScaleFactor());
    ctx.setFillColor(plat::Color::black());
    ctx.fillRect({0, 0, width, 4});
    ctx.setLineWidth(2);
    ctx.setStrokeColor(previewColor_.value_or(plat::Color::rgb(1, 0.5, 0)));
    ctx.beginPath();
    for (int i = 0; i < W; ++i) {
        // A positive sample puts the 2-wide stroke at 1, inside the 4-high bitmap; an empty one
        // puts it at -1, just outside, so gaps stay black.
        const plat::Point p{static_cast<double>(i), resampled[static_cast<std::size_t>(i)] >= DBL_MIN ? 1.0 : -1.0};
        if (i == 0) ctx.moveTo(p);
        else ctx.addLineTo(p);
    }
    ctx.strokePath();
    automationImageView_->setImage(ctx.makeImage());
}
