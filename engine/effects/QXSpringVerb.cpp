#include "engine/effects/QXSpringVerb.h"

#include "platform/dsp/VectorOps.h"

#include <algorithm>

namespace {

constexpr float kSpringDelay = 5.25f;  // samples
constexpr float kSpringGain = 0.65f;

}  // namespace

QXSpringVerb::QXSpringVerb(float rate)
    : QXDSPEffect(rate),
      mono(kMinCapacity, 0.0f),
      stage(kMinCapacity, 0.0f),
      wet(kMinCapacity, 0.0f),
      stageLine(fxsupport::makeUniComb(fxsupport::lineLength(1.0, rate), false)) {
    key = "springverb";
    name = "Spring Reverb";
    using Unit = QXDSPParameterUnit;
    initParameter("springBypass", "Bypass", -1, 0.0f, 1.0f, {}, Unit::Boolean, 0.0f, &springBypass);
    initParameter("springMix", "Mix", -1, 0.0f, 100.0f, {"DRY", "WET"}, Unit::Percent, 30.0f, &springMix);
    initParameter("springSize", "Size", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.5f, &springSize);
    initParameter("springFeedback", "Feedback", -1, 0.0f, 100.0f, {}, Unit::Percent, 70.0f, &springFeedback);
    initParameter("springTension", "Tension", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.5f, &springTension);
    initParameter("springDamping", "Damping", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.5f, &springDamping);
    initParameter("springGain", "Stage Gain", -1, 0.0f, 100.0f, {}, Unit::Percent, 100.0f, &springGain);
    initParameter("springTone", "Tone", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.5f, &springTone);
    initParameter("springDrip", "Drip", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.0f, &springDrip);
    initParameter("springWidth", "Width", -1, 0.0f, 1.0f, {}, Unit::Generic, 1.0f, &springWidth);
    initParameter("springPreDelay", "Pre-Delay", -1, 0.0f, 100.0f, {}, Unit::Milliseconds, 0.0f, &springPreDelay);
    initParameter("springLowCut", "Low Cut", -1, 20.0f, 1000.0f, {}, Unit::Hertz, 100.0f, &springLowCut);
    initParameter("springHighCut", "High Cut", -1, 1000.0f, 20000.0f, {}, Unit::Hertz, 8000.0f, &springHighCut);
    initParameter("springModulation", "Modulation", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.0f, &springModulation);
    for (auto& line : springs) line = fxsupport::makeAllpass(kAllpassLength);
}

QXSpringVerb::~QXSpringVerb() = default;

void QXSpringVerb::prepare(float rate, int frames) {
    QXDSPEffect::prepare(rate, frames);
    const auto capacity = static_cast<std::size_t>(std::max(frames, kMinCapacity));
    if (capacity > mono.size()) {
        mono.assign(capacity, 0.0f);
        stage.assign(capacity, 0.0f);
        wet.assign(capacity, 0.0f);
    }
    const int length = fxsupport::lineLength(1.0, rate);
    if (stageLine->length != length) stageLine = fxsupport::makeUniComb(length, false);
    reset();
}

void QXSpringVerb::reset() {
    // cleared in place: same records, nothing allocated
    std::fill(mono.begin(), mono.end(), 0.0f);
    std::fill(stage.begin(), stage.end(), 0.0f);
    resetUniComb(stageLine.get());
    for (auto& line : springs) resetAP(line.get());
}

void QXSpringVerb::doLF(const float*, float*, int) {}

void QXSpringVerb::doHF(const float*, float*, int) {}

void QXSpringVerb::runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                             float) {
    if (!inLeft || !inRight || !outLeft || !outRight || frames <= 0) return;
    if (fxsupport::bypassOn(springBypass.value)) return;
    if (springMix.normalized == 0.0f) return;
    const int capacity = static_cast<int>(mono.size());
    // each slice recirculates into the next, as blocks do
    for (int start = 0; start < frames; start += capacity) {
        const int n = std::min(capacity, frames - start);
        renderSlice(inLeft + start, inRight + start, outLeft + start, outRight + start, n);
    }
}

void QXSpringVerb::renderSlice(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                               int frames) {
    const float m = springMix.normalized;
    const float gain = springGain.normalized;
    const float recirculation = 0.95f * springFeedback.normalized;
    const float sr = sampleRate;
    float* const x = mono.data();
    float* const s = stage.data();
    float* const w = wet.data();
    for (int i = 0; i < frames; ++i) x[i] = (inLeft[i] + inRight[i]) * 0.5f;
    plat::vsmul(inLeft, 1.0f - m, outLeft, frames);
    plat::vsmul(inRight, 1.0f - m, outRight, frames);
    plat::vclr(w, frames);
    plat::vadd(x, s, s, frames);
    for (int i = 0; i < frames; ++i) w[i] += s[i] * gain;
    // The chain reads this block's stage and feeds the next block, so each allpass can take the
    // whole block in turn: every line sees the same samples in the same order as frame by frame.
    for (auto& spring : springs) runSIAPRun(spring.get(), s, frames, kSpringDelay, kSpringGain);
    UniCombLine* const line = stageLine.get();
    for (int i = 0; i < frames; ++i) s[i] = recirculation * runUniComb(line, s[i], 0.05f, 0.1f, 0.0f, 1.0f, sr);
    for (int i = 0; i < frames; ++i) {
        outLeft[i] += w[i] * m;
        outRight[i] += w[i] * m;
    }
}
