#include "engine/effects/QXBasicDelay.h"

#include "engine/core/DSPMath.h"
#include "engine/effects/DelayLineIndex.h"
#include "platform/dsp/FastMath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

constexpr float kLineSeconds = 5.0f;
constexpr float kShortestDelay = 0.0001f;   // seconds; what a target at or below 0 becomes
constexpr float kDefaultTempo = 120.0f;
constexpr float kSixteenthOfBeat = 0.0625f;
constexpr float kSpreadMs = 10.0f;          // full spread: left 10 ms longer, right 10 ms shorter
constexpr float kMaxSyncSteps = 64.0f;      // |k| bound before the integer conversion
// The one-pole high-pass is stable only below Nyquist; its callers keep the cutoff there.
constexpr float kMaxCutoffRatio = 0.49f;
constexpr int kHighPassMode = 1;

// Truncation towards zero is non-zero exactly when |v| >= 1; NaN counts as on, so a NaN bypass
// writes nothing.
bool truncatesToNonZero(float v) { return !(std::fabs(v) < 1.0f); }

// NaN and infinite parameter values read as 0, so none can reach the lines or the glide state.
float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

int lineLength(float sampleRate) {
    const double samples = static_cast<double>(kLineSeconds) * static_cast<double>(sampleRate);
    if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate) || samples >= std::numeric_limits<int>::max())
        throw std::invalid_argument("QXBasicDelay: the sample rate must be finite, positive and small enough for a 5 s line");
    return static_cast<int>(samples);
}

// Residue 0.01 after 500 ms.
float glideCoefficient(float sampleRate) {
    return dspmath::smoothingCoefficient(0.01f, static_cast<double>(sampleRate) * 500.0 * 0.001);
}

// One echo line over a block, its write slot held locally: runUniComb with blend 0 and a
// feed-forward of 1, in the line's linear or saturating form.
struct EchoLine {
    EchoLine(UniCombLine& line, float feedback, float heldDelaySamples)
        : record(line),
          buffer(line.buffer),
          slot(line.writeIndex),
          linear(line.linear != 0),
          fb(feedback),
          held(delayline::slotRead(delayline::clampDelay(heldDelaySamples, line.length))) {}

    float readHeld() const { return delayline::readSlot(buffer, record.length, slot, held); }
    float readAt(float delaySamples) const {
        const int length = record.length;
        return delayline::readBehindSlot(buffer, length, slot, delayline::clampDelay(delaySamples, length));
    }
    float step(float x, float d) {
        float y;
        if (linear) {
            buffer[slot] = x + fb * d;
            y = d;
        } else {
            buffer[slot] = static_cast<float>(0.95 * static_cast<double>(x) + static_cast<double>(fb * d));
            y = plat::tanhFloat(d);
        }
        slot = delayline::nextSlot(slot, record.length);
        return y;
    }
    void commit() {
        record.writeIndex = slot;
        record.writePosition = static_cast<float>(slot);
    }

    UniCombLine& record;
    float* const buffer;
    int slot;
    const bool linear;
    const float fb;
    const delayline::SlotRead held;  // the read of a delay that holds over the block
};

}  // namespace

QXBasicDelay::QXBasicDelay(float rate) : QXDSPEffect(rate) {
    leftLine = makeLine(rate, false);
    rightLine = makeLine(rate, false);
    setRate(rate);
    name = "Echo";
    key = "basicdelay";
    initTPT(&leftHighpass);
    initTPT(&rightHighpass);

    using Unit = QXDSPParameterUnit;
    initParameter("echoBypass", "Bypass", -1, 0.0f, 1.0f, {}, Unit::Boolean, 1.0f, &bypass);
    initParameter("echoMix", "Echo Mix", -1, 0.0f, 100.0f, {"DRY", "WET"}, Unit::Percent, 50.0f, &mix);
    initParameter("echoTime", "Time", -1, 0.0f, 500.0f, {}, Unit::Milliseconds, 250.0f, &time);
    initParameter("echoRelative", "Relative Time", -1, -1.0f, 1.0f, {}, Unit::Generic, 0.0f, &relativeTime);
    initParameter("echoFeedback", "Feedback", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.25f, &feedback);
    initParameter("syncTempo", "BPM Sync", -1, 0.0f, 1.0f, {}, Unit::Boolean, 0.0f, &tempoSync);
    initParameter("highpass", "Highpass", -1, 0.0f, 20000.0f, {}, Unit::Hertz, 0.0f, &highpass);
    initParameter("echoSpread", "Spread", -1, 0.0f, 100.0f, {}, Unit::Percent, 0.0f, &spread);
}

QXBasicDelay::~QXBasicDelay() = default;

void QXBasicDelay::prepare(float rate, int frames) {
    LinePtr left = makeLine(rate, true);
    LinePtr right = makeLine(rate, true);
    QXDSPEffect::prepare(rate, frames);
    leftLine = std::move(left);
    rightLine = std::move(right);
    setRate(rate);
}

void QXBasicDelay::runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                             float tempo) {
    if (!inLeft || !outLeft || !outRight || frames <= 0) return;

    if (truncatesToNonZero(bypass.value)) {
        if (!bypassed) {
            bypassed = true;
            resetPending = true;
        }
        if (resetPending) {
            reset();
            resetPending = false;
        }
        return;
    }
    bypassed = false;

    const float sr = sampleRate;
    const float sp = finiteOrZero(spread.normalized);
    float targetLeft;
    float targetRight;
    if (tempoSync.intValue() != 0) {
        // a NaN tempo counts as 120 like one at or below 0, so the beat stays finite
        const float bpm = tempo > 0.0f ? tempo : kDefaultTempo;
        const float unit = 60.0f / bpm * kSixteenthOfBeat;
        const float k = std::trunc(std::clamp(finiteOrZero(time.normalized) * 5.0f, -kMaxSyncSteps, kMaxSyncSteps));
        const float step = std::ldexp(unit, static_cast<int>(k));
        const float offset = sp * kSpreadMs / 1000.0f;
        targetLeft = step + offset;
        targetRight = step - offset;
    } else {
        const float ms = finiteOrZero(time.value);
        targetLeft = (ms + kSpreadMs * sp) / 1000.0f;
        targetRight = (ms - kSpreadMs * sp) / 1000.0f;
    }
    // targets are held inside the line (slow tempos and long times would leave it); NaN as <= 0
    const float longest = longestDelay_;
    targetLeft = targetLeft > 0.0f ? std::min(targetLeft, longest) : kShortestDelay;
    targetRight = targetRight > 0.0f ? std::min(targetRight, longest) : kShortestDelay;

    const float fb = clamp(finiteOrZero(feedback.normalized), 0.0f, 1.0f);
    const double m = finiteOrZero(mix.normalized);
    const double dry = mixMode == 0 ? 1.0 - m : 1.0;

    // 0 Hz freezes the high-pass state; the top is held below Nyquist, where the one-pole is stable
    const float fc = std::clamp(finiteOrZero(highpass.value), 0.0f, kMaxCutoffRatio * sr);
    setTPTCutoff(&leftHighpass, fc, sr);
    setTPTCutoff(&rightHighpass, fc, sr);

    const float c = delaySmoothing;
    float delayLeft = currentDelayLeft;
    float delayRight = currentDelayRight;
    // a glide at its fixed point holds the delay, and so the read position, for the whole block
    const bool heldLeft = c * (delayLeft - targetLeft) + targetLeft == delayLeft;
    const bool heldRight = c * (delayRight - targetRight) + targetRight == delayRight;
    EchoLine left(*leftLine, fb, delayLeft * sr);
    EchoLine right(*rightLine, fb, delayRight * sr);

    for (int i = 0; i < frames; ++i) {
        const float xL = inLeft[i];
        const float xR = inRight ? inRight[i] : 0.0f;
        const float hL = runTPTOnePole(&leftHighpass, kHighPassMode, xL);
        const float hR = inRight ? runTPTOnePole(&rightHighpass, kHighPassMode, xR) : 0.0f;
        delayLeft = c * (delayLeft - targetLeft) + targetLeft;
        delayRight = c * (delayRight - targetRight) + targetRight;
        const float dL = heldLeft ? left.readHeld() : left.readAt(delayLeft * sr);
        const float dR = heldRight ? right.readHeld() : right.readAt(delayRight * sr);
        const float yL = left.step(hL, dL);
        const float yR = right.step(hR, dR);
        outLeft[i] = static_cast<float>(dry * xL + m * yL);
        outRight[i] = static_cast<float>(dry * xR + m * yR);
    }
    left.commit();
    right.commit();
    currentDelayLeft = delayLeft;
    currentDelayRight = delayRight;
}

void QXBasicDelay::reset() {
    resetUniComb(leftLine.get());
    resetUniComb(rightLine.get());
}

QXBasicDelay::LinePtr QXBasicDelay::makeLine(float rate, bool linear) {
    UniCombLine* raw = nullptr;
    initUniComb(&raw, lineLength(rate));
    if (raw == nullptr) throw std::bad_alloc();
    raw->linear = linear ? 1 : 0;
    return LinePtr(raw);
}

void QXBasicDelay::setRate(float rate) {
    // the glide keeps its 500 ms at a prepared rate as well
    delaySmoothing = glideCoefficient(rate);
    longestDelay_ = static_cast<float>(leftLine->length) / rate;
}
