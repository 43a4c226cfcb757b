// The spring reverb frame by frame: one allpass step with its first-order allpass interpolator
// per sample and line, the saturating stage delay one sample per call, the fractional positions
// formed as the line routines form them, and the recirculation back 256 frames later. Self-contained, so changes to the shared line routines leave it alone. Kept for the tests
// to hold the faster render against.
#pragma once

#include "engine/core/QXDSPEffect.h"
#include "engine/effects/EffectSupport.h"
#include "platform/dsp/FastMath.h"

#include <algorithm>
#include <cmath>
#include <vector>

// Computes the reverb one frame at a time and keeps its state in members, so with steady
// parameters a render cut into calls of other sizes gives the same samples. runEffect hands slices
// to renderSlice, which adds the ring's old value to the mono input, taps the wet signal there,
// sends the sum through the chain of allpass lines and the stage delay, and puts the scaled result
// back in the ring. The wet tap sits ahead of the springs, so their sound is first heard once the
// ring has come round. A new sample rate needs prepare, which sizes the stage line and clears the
// state.
class SpringVerbReference : public QXDSPEffect {
public:
    static constexpr int kAllpasses = 100;
    static constexpr int kAllpassLength = 1024;
    static constexpr int kMinCapacity = 4096;
    // The ring uses the first 256 entries of stage_, so this must not exceed kMinCapacity. At
    // 48000 Hz it is about 5.3 ms.
    static constexpr int kRecirculationFrames = 256;

    explicit SpringVerbReference(float rate)
        : QXDSPEffect(rate),
          mono_(kMinCapacity, 0.0f),
          stage_(kMinCapacity, 0.0f),
          wet_(kMinCapacity, 0.0f),
          stageLine_(static_cast<std::size_t>(fxsupport::lineLength(1.0, rate)), 0.0f) {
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
        // allpassStep takes the line length from the buffer's size, so the buffers must be filled
        // before the first step. prepare keeps this length at any rate.
        for (auto& line : springs_) line.buffer.assign(kAllpassLength, 0.0f);
    }

    void prepare(float rate, int frames) override {
        QXDSPEffect::prepare(rate, frames);
        const auto capacity = static_cast<std::size_t>(std::max(frames, kMinCapacity));
        // These buffers grow here but never shrink; the size of mono_ is also the slice limit in
        // runEffect.
        if (capacity > mono_.size()) {
            mono_.assign(capacity, 0.0f);
            stage_.assign(capacity, 0.0f);
            wet_.assign(capacity, 0.0f);
        }
        stageLine_.assign(static_cast<std::size_t>(fxsupport::lineLength(1.0, rate)), 0.0f);
        // Must follow the resize: after a change to a lower rate the old stageWrite_ could lie
        // past the end of the shorter stage line.
        reset();
    }

    void reset() override {
        std::fill(mono_.begin(), mono_.end(), 0.0f);
        std::fill(stage_.begin(), stage_.end(), 0.0f);
        std::fill(stageLine_.begin(), stageLine_.end(), 0.0f);
        stageWrite_ = 0;
        ring_ = 0;
        for (auto& line : springs_) {
            std::fill(line.buffer.begin(), line.buffer.end(), 0.0f);
            line.write = 0;
            // The interpolator's memory goes too, or its last value would sound in the next
            // render.
            line.state = 0.0f;
        }
    }

    void runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                   float) override {
        if (!inLeft || !inRight || !outLeft || !outRight || frames <= 0) return;
        // Bypass, like a zero mix below, returns without writing the outputs or advancing the
        // lines, so a tail halts and later goes on from the same point.
        if (fxsupport::bypassOn(springBypass.value)) return;
        if (springMix.normalized == 0.0f) return;
        const int capacity = static_cast<int>(mono_.size());
        for (int start = 0; start < frames; start += capacity) {
            // With a capacity of 4096, a call of 10000 frames runs as 4096, 4096 and 1808.
            const int n = std::min(capacity, frames - start);
            renderSlice(inLeft + start, inRight + start, outLeft + start, outRight + start, n);
        }
    }
    using QXDSPEffect::runEffect;

    QXDSPParameter springBypass;
    QXDSPParameter springMix;
    QXDSPParameter springSize;
    QXDSPParameter springFeedback;
    QXDSPParameter springTension;
    QXDSPParameter springDamping;
    QXDSPParameter springGain;

private:
    struct Line {
        std::vector<float> buffer;
        int write = 0;
        float state = 0.0f;
    };

    // One allpass step: the tap 5.25 samples behind the write slot through a first-order allpass
    // interpolator.
    static float allpassStep(Line& line, float input) {
        constexpr float D = 5.25f;
        constexpr float g = 0.65f;
        const int length = static_cast<int>(line.buffer.size());
        float p = static_cast<float>(line.write) - D;
        // A write slot of 2 gives -3.25, which wraps to 1020.75 in a line of 1024.
        if (p < 0.0f) p += static_cast<float>(length);
        if (p >= static_cast<float>(length)) p -= static_cast<float>(length);
        const int i = static_cast<int>(p);
        // At write slot 6, p is 0.75 and i is 0, so the entry before it is the last one, 1023.
        const int j = i - 1 < 0 ? length - 1 : i - 1;
        // The write slot is whole and D ends in .25, so the fraction is 0.75 at each step: f is
        // 1.75 and a is -0.75 / 2.75, about -0.273.
        const float f = 1.0f + (p - static_cast<float>(i));
        const float a = (1.0f - f) / (1.0f + f);
        const float s = line.buffer[static_cast<std::size_t>(j)];
        const float u = s + a * line.state;
        // Needs the state of the step before, so it comes ahead of the line that replaces it with
        // u.
        const float v = line.state - a * u;
        line.state = u;
        const float w = input + g * v;
        line.buffer[static_cast<std::size_t>(line.write)] = w;
        line.write = line.write < length - 1 ? line.write + 1 : 0;
        // With w written out this is g * input - (1 - g * g) * v, that is 0.65 of the input less
        // 0.5775 of the tap.
        return g * w - v;
    }

    // One saturating comb step with the stage line's settings: 0.05 s delay, blend 0.1, no
    // feedback, feed-forward 1.
    float stageStep(float input) {
        const int length = static_cast<int>(stageLine_.size());
        float D = 0.05f * sampleRate;
        // The negated test also turns NaN into 0.
        if (!(D >= 0.0f)) D = 0.0f;
        if (D > static_cast<float>(length)) D = static_cast<float>(length);
        double p = static_cast<double>(stageWrite_) - static_cast<double>(D);
        if (p < 0.0) p += length;
        if (p > length) p = length - 2;
        if (p < 0.0) p += length;
        if (p >= length) p -= length;
        const int i = static_cast<int>(p);
        const double f = p - i;
        const float c = stageLine_[static_cast<std::size_t>(i)];
        // Positions in the last two entries both take entry 0 as their partner.
        const float n = i + 1 < length - 1 ? stageLine_[static_cast<std::size_t>(i + 1)] : stageLine_[0];
        const float d = static_cast<float>(c + f * (n - c));
        const float feedback = 0.0f;
        // The line stores this value unsaturated; tanh shapes only what is returned.
        const float w = static_cast<float>(0.95 * input + feedback * d);
        const float y = plat::tanhFloat(1.0f * d + 0.1f * w);
        stageLine_[static_cast<std::size_t>(stageWrite_)] = w;
        stageWrite_ = stageWrite_ < length - 1 ? stageWrite_ + 1 : 0;
        return y;
    }

    void renderSlice(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames) {
        const float m = springMix.normalized;
        const float gain = springGain.normalized;
        // Full feedback gives 0.95 and a normalized 0.7 gives 0.665, so the loop's scale stays
        // below one.
        const float recirculation = 0.95f * springFeedback.normalized;
        // frame by frame: the recirculation comes back kRecirculationFrames later
        for (int i = 0; i < frames; ++i) {
            const float x = (inLeft[i] + inRight[i]) * 0.5f;
            // This slot was written 256 frames ago and must be read before the new stage output
            // replaces it below.
            float s = x + stage_[static_cast<std::size_t>(ring_)];
            const float w = 0.0f + s * gain;
            for (auto& spring : springs_) s = allpassStep(spring, s);
            stage_[static_cast<std::size_t>(ring_)] = recirculation * stageStep(s);
            ring_ = (ring_ + 1) % kRecirculationFrames;
            outLeft[i] = inLeft[i] * (1.0f - m) + w * m;
            outRight[i] = inRight[i] * (1.0f - m) + w * m;
        }
    }

    std::vector<float> mono_, stage_, wet_;
    std::vector<float> stageLine_;
    int stageWrite_ = 0;
    int ring_ = 0;
    Line springs_[kAllpasses];
};
