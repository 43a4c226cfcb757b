// The tape delay as it rendered before its loops were rebuilt stage by stage over blocks: one
// sample of the chosen program per call at the working rate, and a plain 674-tap decimating FIR
// over the mixed eight-fold signal. Kept for the tests to hold the block-wise render against.
#pragma once

#include "engine/blocks/FIRKernels.h"
#include "engine/blocks/QXBiquadFilter.h"
#include "engine/blocks/TPTRoutines.h"
#include "engine/core/DSPMath.h"
#include "engine/core/QXDSPEffect.h"
#include "engine/effects/DelayLineIndex.h"
#include "engine/effects/EffectSupport.h"
#include "engine/effects/QXVADelay.h"
#include "platform/dsp/VectorOps.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/runtime/Random.h"
#include "platform/runtime/RenderLimits.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

class VADelayReference : public QXDSPEffect {
public:
    static constexpr int kFactor = 8;
    static constexpr int kSlice = plat::kMaxRenderFrames;  // longer blocks run in slices of this size
    static constexpr float kTapeSeconds = 10.0f;
    static constexpr float kBBDSeconds = 5.0f;

    explicit VADelayReference(float sampleRate);
    ~VADelayReference() override;

    // Sets the value; a write to "oversample" that turns it on makes the eight-fold delay memory
    // here (once) and, like any write to it, asks the next block to switch.
    void setParameterValueForAddress(int address, float value) override;
    // Rebuilds the delay memory at the new rate (the eight-fold memory too when it exists or
    // "oversample" is on), then reset.
    void prepare(float sampleRate, int maxFrames) override;
    // In place allowed. A null input or output, or frames <= 0, does nothing.
    void runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                   float tempo) override;
    using QXDSPEffect::runEffect;
    // Clears the delay memory of the working rate in place and seeds the smoothers from "time"
    // and "feedback"; allocates nothing.
    void reset() override;

    void doTapeDelay(float left, float right, float* outLeft, float* outRight, float targetLeft, float targetRight);
    void doDelay(float left, float right, float* outLeft, float* outRight, float delay, float unused);
    void doBBDDelay(float left, float right, float* outLeft, float* outRight, float targetLeft, float targetRight);
    void doVintageDigitalDelay(float left, float right, float* outLeft, float* outRight, float targetLeft,
                               float targetRight);

    int oversampleFactor() const { return factor_; }
    float workingRate() const { return sampleRate * static_cast<float>(factor_); }

    QXDSPParameter program;
    QXDSPParameter time;       // ms
    QXDSPParameter feedback;   // percent
    QXDSPParameter spread;     // percent
    QXDSPParameter tempoSync;
    QXDSPParameter oversample;

    float tempo = 120.0f;
    std::int32_t syncDivision = 0;
    std::atomic<bool> oversampleChanged{false};

    // Delay memory of one working rate. Memory left behind by a switch is cleared a slice per
    // block, so switching back finds it clean and clears nothing on the spot.
    struct Lines {
        static constexpr std::size_t kClearSlice = 65536;  // floats per block

        explicit Lines(float rate);
        void clear();            // everything, at once
        void clearSlice();       // the next kClearSlice floats of a dirty set; clean when done
        void resetState();       // write positions and filter states
        float rate;
        bool clean = true;
        std::size_t clearRegion = 0, clearOffset = 0;
        std::vector<float> tape;  // 10 s
        fxsupport::BBDPtr bbd[2];
        fxsupport::UniCombPtr comb[2];
        std::unique_ptr<QXBiquadFilter> tone[2];  // the vintage-digital echo's top roll-off
    };

    std::int32_t tapeWriteIndex = 0;
    _tpt1p noiseLowPass{};
    _tpt1p bandHighPass{}, bandLowPass{};      // the tape's feedback band: 250 Hz and 5000 Hz
    _tpt1p spareHighPass{}, spareLowPass{};    // the second pair: not run
    float noiseValue = 0.0f;
    float flutterPhase = 0.0f, wowPhase = 0.0f, humPhase = 0.0f;  // 22 Hz, 6 Hz, 60 Hz
    float feedbackCoefficient = 0.0f;
    float smoothDelayLeft = 0.25f, smoothDelayRight = 0.25f;  // s
    float smoothFeedback = 0.4f;
    float effectiveDelay = 0.25f;  // s
    plat::Drand48 random;

private:
    Lines& active() { return factor_ == kFactor ? *eightfold_.load(std::memory_order_acquire) : *single_; }
    Lines* inactive() { return factor_ == kFactor ? single_.get() : eightfold_.load(std::memory_order_acquire); }
    void seed();
    float heldDelay(float seconds, float lineSeconds) const;
    // Glides both delays towards their targets at rate: twice as slowly while a delay shortens.
    void glideDelays(float targetLeft, float targetRight, float rate);
    // One sample of the delay and feedback glides of the bucket-brigade and comb models; a NaN
    // input reads as 0.
    void glideLineModel(float& left, float& right, float targetLeft, float targetRight, float rate);
    void renderSlice(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames);

    int factor_ = 1;
    std::unique_ptr<Lines> single_;
    std::unique_ptr<Lines> eightfoldOwner_;
    std::atomic<Lines*> eightfold_{nullptr};
    std::mutex eightfoldMutex_;  // writers only, never the render thread

    std::vector<float> wetLeft_, wetRight_;          // kSlice × kFactor
    std::vector<float> historyLeft_, historyRight_;  // BL8x + kSlice × kFactor
};

namespace vadelay_reference {

float vaDelayUnit(int division) {
    switch (division) {
        case 1: return 0.09375f;
        case 2: return 1.0f / 24.0f;
        default: return 0.0625f;
    }
}

void vaDelayClearIIR(IIRFilterD* f) {
    if (f != nullptr && f->state != nullptr) std::fill(f->state, f->state + 2 * f->numSections, 0.0);
}

}  // namespace vadelay_reference

inline VADelayReference::Lines::Lines(float r) : rate(r) {
    tape.assign(static_cast<std::size_t>(fxsupport::lineLength(kTapeSeconds, r)), 0.0f);
    for (int ch = 0; ch < 2; ++ch) {
        bbd[ch] = fxsupport::makeBBD(512, kBBDSeconds, r);
        comb[ch] = fxsupport::makeUniComb(fxsupport::lineLength(kTapeSeconds, r), false);
        tone[ch] = std::make_unique<QXBiquadFilter>(QXBiquadLowPass, QXVADelay::vintageDigitalCorner(r), 1, 1, r);
    }
}

namespace vadelay_reference {

// The delay memory of a set, region by region: the tape, the bucket-brigade lines, the combs.
float* vaDelayRegion(VADelayReference::Lines& lines, std::size_t i, std::size_t& size) {
    switch (i) {
        case 0: size = lines.tape.size(); return lines.tape.data();
        case 1:
        case 2: size = static_cast<std::size_t>(lines.bbd[i - 1]->length); return lines.bbd[i - 1]->buffer;
        case 3:
        case 4: size = static_cast<std::size_t>(lines.comb[i - 3]->length); return lines.comb[i - 3]->buffer;
        default: size = 0; return nullptr;
    }
}

constexpr std::size_t kVADelayRegions = 5;

}  // namespace vadelay_reference

inline void VADelayReference::Lines::resetState() {
    for (int ch = 0; ch < 2; ++ch) {
        BBDLine* line = bbd[ch].get();
        line->writeIndex = 0;
        vadelay_reference::vaDelayClearIIR(line->inputFilter);
        vadelay_reference::vaDelayClearIIR(line->outputFilter);
        comb[ch]->writeIndex = 0;
        comb[ch]->writePosition = 0.0f;
        std::fill(tone[ch]->delay.begin(), tone[ch]->delay.end(), 0.0f);
    }
}

inline void VADelayReference::Lines::clear() {
    for (std::size_t i = 0; i < vadelay_reference::kVADelayRegions; ++i) {
        std::size_t size = 0;
        float* region = vadelay_reference::vaDelayRegion(*this, i, size);
        std::fill(region, region + size, 0.0f);
    }
    resetState();
    clean = true;
    clearRegion = clearOffset = 0;
}

inline void VADelayReference::Lines::clearSlice() {
    std::size_t budget = kClearSlice;
    while (!clean && budget > 0) {
        std::size_t size = 0;
        float* region = vadelay_reference::vaDelayRegion(*this, clearRegion, size);
        const std::size_t n = std::min(budget, size - clearOffset);
        std::fill(region + clearOffset, region + clearOffset + n, 0.0f);
        budget -= n;
        clearOffset += n;
        if (clearOffset == size) {
            clearOffset = 0;
            if (++clearRegion == vadelay_reference::kVADelayRegions) {
                clearRegion = 0;
                resetState();
                clean = true;
            }
        }
    }
}

inline VADelayReference::VADelayReference(float rate)
    : QXDSPEffect(rate),
      wetLeft_(static_cast<std::size_t>(kSlice * kFactor)),
      wetRight_(static_cast<std::size_t>(kSlice * kFactor)),
      historyLeft_(static_cast<std::size_t>(fir::kLength8x + kSlice * kFactor)),
      historyRight_(static_cast<std::size_t>(fir::kLength8x + kSlice * kFactor)) {
    key = "vadelay";
    name = "Delay";
    using Unit = QXDSPParameterUnit;
    initParameter("mix", "Mix", -1, 0.0f, 100.0f, {"DRY", "WET"}, Unit::Percent, 50.0f, &mix);
    initParameter("program", "Program", -1, 0.0f, 3.0f, {"Analog", "Tape", "VintageDigital"}, Unit::Indexed, 1.0f,
                  &program);
    initParameter("time", "Time", -1, 20.0f, 1000.0f, {}, Unit::Milliseconds, 250.0f, &time);
    initParameter("feedback", "Feedback", -1, 0.0f, 100.0f, {}, Unit::Percent, 40.0f, &feedback);
    initParameter("spread", "Spread", -1, 0.0f, 100.0f, {}, Unit::Percent, 0.0f, &spread);
    initParameter("tempoSync", "Sync", -1, 0.0f, 1.0f, {}, Unit::Boolean, 0.0f, &tempoSync);
    initParameter("oversample", "Oversample", -1, 0.0f, 1.0f, {}, Unit::Boolean, 0.0f, &oversample);
    syncDivision = 0;
    single_ = std::make_unique<Lines>(rate);
    reset();
}

inline VADelayReference::~VADelayReference() = default;

inline void VADelayReference::setParameterValueForAddress(int address, float value) {
    QXDSPEntity::setParameterValueForAddress(address, value);
    if (address != oversample.address) return;
    if (oversample.intValue() != 0) {
        // the eight-fold memory is made here, on the writer's thread, and handed to the render
        // thread through the atomic pointer before the flag is raised
        std::lock_guard<std::mutex> lock(eightfoldMutex_);
        if (!eightfoldOwner_) {
            eightfoldOwner_ = std::make_unique<Lines>(sampleRate * static_cast<float>(kFactor));
            eightfold_.store(eightfoldOwner_.get(), std::memory_order_release);
        }
    }
    oversampleChanged.store(true, std::memory_order_release);
}

inline void VADelayReference::prepare(float rate, int frames) {
    QXDSPEffect::prepare(rate, frames);
    single_ = std::make_unique<Lines>(rate);
    {
        std::lock_guard<std::mutex> lock(eightfoldMutex_);
        if (eightfoldOwner_ || oversample.intValue() != 0) {
            eightfold_.store(nullptr, std::memory_order_release);
            eightfoldOwner_ = std::make_unique<Lines>(rate * static_cast<float>(kFactor));
            eightfold_.store(eightfoldOwner_.get(), std::memory_order_release);
        }
    }
    if (factor_ == kFactor && eightfold_.load(std::memory_order_acquire) == nullptr) factor_ = 1;
    reset();
}

inline void VADelayReference::reset() {
    active().clear();
    seed();
}

inline void VADelayReference::seed() {
    tapeWriteIndex = 0;
    const float R = workingRate();
    feedbackCoefficient = fxsupport::glideCoefficient(0.01f, static_cast<double>(R) * 500.0 * 0.001);
    smoothDelayLeft = smoothDelayRight = heldDelay(time.value / 1000.0f, kTapeSeconds);
    smoothFeedback = feedback.value / 100.0f;
    std::fill(historyLeft_.begin(), historyLeft_.end(), 0.0f);
    std::fill(historyRight_.begin(), historyRight_.end(), 0.0f);
    for (_tpt1p* f : {&noiseLowPass, &bandHighPass, &bandLowPass, &spareHighPass, &spareLowPass}) initTPT(f);
}

// Seconds held inside a line of lineSeconds at the working rate (a sample short of its end);
// NaN as 0.
inline float VADelayReference::heldDelay(float seconds, float lineSeconds) const {
    if (!(seconds > 0.0f)) return 0.0f;
    const float longest = lineSeconds - 2.0f / workingRate();
    return seconds < longest ? seconds : longest;
}

inline void VADelayReference::glideDelays(float targetLeft, float targetRight, float rate) {
    const float tau = smoothDelayLeft > targetLeft ? 2.0f : 1.0f;
    const float p = std::pow(2.7182817f, -1.0f / (tau * rate));
    smoothDelayLeft = (1.0f - p) * targetLeft + p * smoothDelayLeft;
    smoothDelayRight = (1.0f - p) * targetRight + p * smoothDelayRight;
}

inline void VADelayReference::glideLineModel(float& left, float& right, float targetLeft, float targetRight, float rate) {
    glideDelays(targetLeft, targetRight, rate);
    smoothFeedback = fxsupport::glide(smoothFeedback, feedbackCoefficient, feedback.normalized);
    if (!(left == left)) left = 0.0f;
    if (!(right == right)) right = 0.0f;
}

inline void VADelayReference::doTapeDelay(float left, float, float* outLeft, float* outRight, float targetLeft, float targetRight) {
    const float R = workingRate();
    const std::vector<float>& tapeLine = active().tape;
    float* const tape = const_cast<float*>(tapeLine.data());
    const int length = static_cast<int>(tapeLine.size());

    glideDelays(targetLeft, targetRight, R);

    const float r = static_cast<float>(2.0 * random.next() - 1.0);
    setTPTCutoff(&noiseLowPass, fxsupport::heldCorner(45.0f, R), R);
    noiseValue = runTPTOnePole(&noiseLowPass, 0, r);

    fxsupport::advancePhase(flutterPhase, fxsupport::kTwoPi * 22.0f / R);
    fxsupport::advancePhase(wowPhase, fxsupport::kTwoPi * 6.0f / R);
    const float s22 = std::sin(flutterPhase);
    const float s6 = std::sin(wowPhase);
    effectiveDelay = smoothDelayLeft + 0.0001f * (noiseValue + s6 + 0.7f * s22);

    smoothFeedback = fxsupport::glide(smoothFeedback, feedbackCoefficient, feedback.normalized);
    if (std::isnan(smoothDelayLeft)) plat::diagDeferred("NAN TL\n");

    fxsupport::advancePhase(humPhase, fxsupport::kTwoPi * 60.0f / R);
    const float hum = 0.001f * std::sin(humPhase);
    const float hiss = 0.000177827941f * static_cast<float>(2.0 * random.next() - 1.0);
    if (std::isnan(left)) {
        plat::diagDeferred("NaN!");
        left = 0.0f;
    }
    const float tapeIn = left + hum + hiss;

    // the read stays inside the line whatever the delay; NaN reads as 0
    const float D = delayline::clampDelay(effectiveDelay * R, length);
    const float d = delayline::readLinear(tape, delayline::wrapOnce(static_cast<float>(tapeWriteIndex) - D, length),
                                          length);
    setTPTCutoff(&bandHighPass, fxsupport::heldCorner(250.0f, R), R);
    setTPTCutoff(&bandLowPass, fxsupport::heldCorner(5000.0f, R), R);
    const float f = runTPTOnePole(&bandLowPass, 0, runTPTOnePole(&bandHighPass, 1, d));
    tape[tapeWriteIndex] = std::tanh(smoothFeedback * 1.5f * f + tapeIn);
    tapeWriteIndex = tapeWriteIndex < length - 1 ? tapeWriteIndex + 1 : 0;
    *outLeft = d;
    *outRight = d;
}

inline void VADelayReference::doDelay(float left, float, float* outLeft, float* outRight, float delay, float) {
    const float R = workingRate();
    std::vector<float>& tapeLine = active().tape;
    float* const tape = tapeLine.data();
    const int length = static_cast<int>(tapeLine.size());
    const float D = delayline::clampDelay(delay * R, length);
    const float d = delayline::readLinear(tape, delayline::wrapOnce(static_cast<float>(tapeWriteIndex) - D, length),
                                          length);
    if (std::isnan(left)) {
        plat::diagDeferred("NaN!");
        left = 0.0f;
    }
    tape[tapeWriteIndex] = std::tanh(left + smoothFeedback * d);
    tapeWriteIndex = tapeWriteIndex < length - 1 ? tapeWriteIndex + 1 : 0;
    *outLeft = d;
    *outRight = d;
}

inline void VADelayReference::doBBDDelay(float left, float right, float* outLeft, float* outRight, float targetLeft,
                           float targetRight) {
    const float R = workingRate();
    Lines& lines = active();
    glideLineModel(left, right, targetLeft, targetRight, R);
    const float dL = heldDelay(smoothDelayLeft, kBBDSeconds);
    const float dR = heldDelay(smoothDelayRight, kBBDSeconds);
    *outLeft = runBBDLine(lines.bbd[0].get(), left, dL, 0.0f, smoothFeedback, 1.0f, R);
    *outRight = runBBDLine(lines.bbd[1].get(), right, dR, 0.0f, smoothFeedback, 1.0f, R);
}

inline void VADelayReference::doVintageDigitalDelay(float left, float right, float* outLeft, float* outRight, float targetLeft,
                                      float targetRight) {
    const float R = workingRate();
    Lines& lines = active();
    glideLineModel(left, right, targetLeft, targetRight, R);
    *outLeft = runUniComb(lines.comb[0].get(), left, smoothDelayLeft, 0.0f, smoothFeedback, 1.0f, R);
    *outRight = runUniComb(lines.comb[1].get(), right, smoothDelayRight, 0.0f, smoothFeedback, 1.0f, R);
}

inline void VADelayReference::runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                          float bpm) {
    if (!inLeft || !inRight || !outLeft || !outRight || frames <= 0) return;
    if (oversampleChanged.exchange(false, std::memory_order_acq_rel)) {
        // the switch starts on clean memory: the set switched to was cleared while it rested (or
        // is cleared now), and the set left behind is cleared a slice per block from here on
        const bool eightfold = oversample.intValue() != 0 && eightfold_.load(std::memory_order_acquire) != nullptr;
        Lines& before = active();
        factor_ = eightfold ? kFactor : 1;
        Lines& now = active();
        if (&before != &now) {
            before.clean = false;
            before.clearRegion = before.clearOffset = 0;
        }
        if (&before == &now || !now.clean) now.clear();
        seed();
    }
    if (Lines* resting = inactive(); resting != nullptr && !resting->clean) resting->clearSlice();
    // a tempo that is not finite and positive counts as 120
    tempo = fxsupport::usableTempo(bpm);
    const float T = time.value;
    const float S = spread.value;
    float targetLeft;
    float targetRight;
    if (tempoSync.intValue() != 0) {
        const float unit = 60.0f / tempo * vadelay_reference::vaDelayUnit(syncDivision);
        const float step = unit * std::exp2(time.normalized * 5.0f);
        targetLeft = step + S * 50.0f / 1000.0f;
        targetRight = step - S * 50.0f / 1000.0f;
    } else {
        targetLeft = (T + 50.0f * S) / 1000.0f;
        targetRight = (T - 50.0f * S) / 1000.0f;
    }
    // held inside the ten-second lines; NaN as 0
    targetLeft = heldDelay(targetLeft, kTapeSeconds);
    targetRight = heldDelay(targetRight, kTapeSeconds);

    for (int start = 0; start < frames; start += kSlice) {
        const int n = std::min(kSlice, frames - start);
        const float* const l = inLeft + start;
        const float* const r = inRight + start;
        float* const ol = outLeft + start;
        float* const orr = outRight + start;
        const int N = n * factor_;
        const int kind = dspmath::truncSaturated(program.value);
        for (int k = 0; k < N; ++k) {
            const float xL = l[k / factor_];
            const float xR = r[k / factor_];
            float wL = 0.0f;
            float wR = 0.0f;
            switch (kind) {
                case 0: doBBDDelay(xL, xR, &wL, &wR, targetLeft, targetRight); break;
                case 1: doTapeDelay(xL, xR, &wL, &wR, targetLeft, targetRight); break;
                case 2: doVintageDigitalDelay(xL, xR, &wL, &wR, targetLeft, targetRight); break;
                default: break;
            }
            wetLeft_[static_cast<std::size_t>(k)] = wL;
            wetRight_[static_cast<std::size_t>(k)] = wR;
        }
        if (kind == 2) {
            Lines& lines = active();
            lines.tone[0]->runFilter(wetLeft_.data(), nullptr, wetLeft_.data(), nullptr, N);
            lines.tone[1]->runFilter(wetRight_.data(), nullptr, wetRight_.data(), nullptr, N);
        }
        const double m = mix.normalized;
        if (factor_ == 1) {
            for (int k = 0; k < n; ++k) {
                ol[k] = static_cast<float>((1.0 - m) * l[k] + m * wetLeft_[static_cast<std::size_t>(k)]);
                orr[k] = static_cast<float>((1.0 - m) * r[k] + m * wetRight_[static_cast<std::size_t>(k)]);
            }
            continue;
        }
        float* const hL = historyLeft_.data();
        float* const hR = historyRight_.data();
        for (int k = 0; k < N; ++k) {
            hL[fir::kLength8x + k] =
                static_cast<float>((1.0 - m) * l[k / factor_] + m * wetLeft_[static_cast<std::size_t>(k)]);
            hR[fir::kLength8x + k] =
                static_cast<float>((1.0 - m) * r[k / factor_] + m * wetRight_[static_cast<std::size_t>(k)]);
        }
        plat::desamp(hL, kFactor, B8x, BL8x, ol, n);
        plat::desamp(hR, kFactor, B8x, BL8x, orr, n);
        std::memmove(hL, hL + N, sizeof(float) * fir::kLength8x);
        std::memmove(hR, hR + N, sizeof(float) * fir::kLength8x);
    }
}
