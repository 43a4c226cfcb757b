// What the sibling voices share: parameters registered at consecutive addresses, those of a
// standard envelope, a call cut into slices of the matrix's block, the small parameter
// readings their blocks use, and the pieces of their render that are alike: envelope times, the
// LFO fade-in and rate range, the drive's soft clip and tone bell, a filter following a new rate.
#pragma once

#include "engine/core/QXDSPEntity.h"
#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/QXDSPParameter.h"
#include "engine/core/QXDSPVoice.h"
#include "platform/dsp/VectorOps.h"
#include "platform/runtime/RenderLimits.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace voice_support {

inline constexpr QXDSPParameterFlags kLogarithmicFlags = 0x400000u;  // display-logarithmic alone

// Registers parameters of `entity` at consecutive addresses from `first`, in call order.
class ConsecutiveParameters {
public:
    ConsecutiveParameters(QXDSPEntity& entity, int first) : entity_(entity), next_(first) {}

    void operator()(QXDSPParameter& p, std::string identifier, std::string name, float minimum, float maximum,
                    float defaultValue, QXDSPParameterUnit unit, std::vector<std::string> values = {}) {
        entity_.initParameter(std::move(identifier), std::move(name), next_++, minimum, maximum, std::move(values),
                              unit, defaultValue, &p);
    }

private:
    QXDSPEntity& entity_;
    int next_;
};

// An envelope's attack minimum and release default: the amplitude envelopes' attack starts at 1 ms
// and releases at 0.1, the looping modulation envelopes' starts at 0 and releases at 0.3.
struct EnvelopeRange {
    float attackMinimum;
    float releaseDefault;
};
inline constexpr EnvelopeRange kAmplitudeEnvelope{0.001f, 0.1f};
inline constexpr EnvelopeRange kModulationEnvelope{0.0f, 0.3f};

// Registers an envelope's parameters through `add`, identifiers `prefix` + "Attack" and so on:
// attack (default 0.01), decay 0.7, sustain 0.8, release and velocity 0, then the "Loop" and
// "Sync" switches where given.
inline void addEnvelopeParameters(ConsecutiveParameters& add, const std::string& prefix, QXDSPParameter& attack,
                                  QXDSPParameter& decay, QXDSPParameter& sustain, QXDSPParameter& release,
                                  QXDSPParameter& velocity, QXDSPParameter* loop = nullptr,
                                  QXDSPParameter* sync = nullptr, EnvelopeRange range = kAmplitudeEnvelope) {
    using U = QXDSPParameterUnit;
    add(attack, prefix + "Attack", "Attack", range.attackMinimum, 1, 0.01f, U::Generic);
    add(decay, prefix + "Decay", "Decay", 0, 1, 0.7f, U::Generic);
    add(sustain, prefix + "Sustain", "Sustain", 0, 1, 0.8f, U::Generic);
    add(release, prefix + "Release", "Release", 0, 1, range.releaseDefault, U::Generic);
    add(velocity, prefix + "Velocity", "Velocity", 0, 1, 0, U::Generic);
    if (loop) add(*loop, prefix + "Loop", "Loop", 0, 1, 0, U::Boolean);
    if (sync) add(*sync, prefix + "Sync", "Sync", 0, 1, 0, U::Boolean);
}

// A modulation depth: from 0 to 1, none at first.
struct Depth {
    QXDSPParameter& parameter;
    const char* identifier;
    const char* name;
};

// Registers depths in the order given.
inline void addDepths(ConsecutiveParameters& add, std::initializer_list<Depth> depths) {
    for (const Depth& d : depths) add(d.parameter, d.identifier, d.name, 0, 1, 0, QXDSPParameterUnit::Generic);
}

// Registers the mod wheel's depths onto cutoff, filter mode, LFO amount and LFO rate.
inline void addWheelDepths(ConsecutiveParameters& add, QXDSPParameter& cutoff, QXDSPParameter& mode,
                           QXDSPParameter& lfoAmount, QXDSPParameter& lfoRate) {
    addDepths(add, {{cutoff, "modwheelFilterFreqAmount", "WHEEL > Freq"},
                    {mode, "modwheelFilterModeAmount", "WHEEL > F.Mode"},
                    {lfoAmount, "modwheelLFOAmount", "WHEEL > LFO AMT"},
                    {lfoRate, "modwheelLFOFreqAmount", "WHEEL > LFO FREQ"}});
}

// Registers the pressure and slide depths onto pulse width, shape and noise, pressure first.
inline void addOscillatorExpressionDepths(ConsecutiveParameters& add, QXDSPParameter& pwPress,
                                          QXDSPParameter& shapePress, QXDSPParameter& noisePress,
                                          QXDSPParameter& pwSlide, QXDSPParameter& shapeSlide,
                                          QXDSPParameter& noiseSlide) {
    addDepths(add, {{pwPress, "oscPWPressModAmount", "PRESS > PW"},
                    {shapePress, "oscShapePressModAmount", "PRESS > Shape"},
                    {noisePress, "oscNoisePressModAmount", "PRESS > Noise"},
                    {pwSlide, "oscPWSlideModAmount", "SLIDE > PW"},
                    {shapeSlide, "oscShapeSlideModAmount", "SLIDE > Shape"},
                    {noiseSlide, "oscNoiseSlideModAmount", "SLIDE > Noise"}});
}

// Registers the pressure and slide depths onto level, LFO rate, LFO amount and drive, pairwise
// (the level's carry the filter-frequency names).
inline void addExpressionDepths(ConsecutiveParameters& add, QXDSPParameter& levelPress, QXDSPParameter& levelSlide,
                                QXDSPParameter& lfoRatePress, QXDSPParameter& lfoRateSlide,
                                QXDSPParameter& lfoAmountPress, QXDSPParameter& lfoAmountSlide,
                                QXDSPParameter& drivePress, QXDSPParameter& driveSlide) {
    addDepths(add, {{levelPress, "ampPressModAmount", "PRESS > Freq"},
                    {levelSlide, "ampSlideModAmount", "SLIDE > Freq"},
                    {lfoRatePress, "lfoFreqPressModAmount", "PRESS > LFO Freq"},
                    {lfoRateSlide, "lfoFreqSlideModAmount", "SLIDE > LFO Freq"},
                    {lfoAmountPress, "lfoAmountPressModAmount", "PRESS > LFO"},
                    {lfoAmountSlide, "lfoAmountSlideModAmount", "Slide > LFO"},
                    {drivePress, "outputDistortionPressModAmount", "PRESS > Drive"},
                    {driveSlide, "outputDistortionSlideModAmount", "SLIDE > Drive"}});
}

// Calls renderBlock(left, right, n) for consecutive slices of at most `block` frames.
template <typename RenderBlock>
void inBlocks(int block, float* left, float* right, int frames, RenderBlock&& renderBlock) {
    for (int offset = 0; offset < frames; offset += block) {
        const int n = std::min(block, frames - offset);
        renderBlock(left + offset, right + offset, n);
    }
}

// The construction the sibling voices share: the voice's parameters from its first address (read,
// not advanced: every voice built on one base numbers alike), then its blocks and its matrix rows
// numbered after them. Each step is a member function (the voice's or a base's) or, for rows, a
// callable given the address counter. The voice's own steps are passed in, so they stay private.
template <typename Voice, typename RegisterParameters, typename BuildBlocks, typename Rows>
void buildVoice(Voice& voice, RegisterParameters registerParameters, BuildBlocks buildBlocks, Rows rows) {
    int counter = voice.nextAddress;
    std::invoke(registerParameters, voice, counter);
    counter += Voice::kParameterCount;
    std::invoke(buildBlocks, voice, &counter);
    if constexpr (std::is_invocable_v<Rows, Voice&>)
        std::invoke(rows, voice);
    else
        rows(&counter);
}

// A built voice waits, gate closed, at its initial note.
template <typename Voice>
void startAtInitialNote(Voice& voice) {
    voice.targetFrequency = Voice::kInitialNoteFrequency;
    voice.gate = 0;
}

// The vibrato LFO: a free-running sine at `speed` Hz, its source buffer scaled by `amount`.
template <typename Lfo>
void runVibrato(Lfo& lfo, QXDSPModMatrix& matrix, const QXDSPParameter& speed, const QXDSPParameter& amount,
                int frames, float tempo) {
    lfo.tempoSync = false;
    lfo.oscFreq = speed.value.load();
    lfo.oscWave = 0.0f;
    lfo.runGenerator(frames, tempo);
    float* vibrato = matrix.sourceBuffers[static_cast<std::size_t>(lfo.leftSourceIndex)];
    plat::vsmul(vibrato, amount.value.load(), vibrato, frames);
}

// The LFO fade row runs while every depth that would move the LFO's amount is exactly 0 (NaN
// counts as not 0) and the voice asks for it.
inline void setLfoFade(QXDSPModMatrix::modMatrixRow* row, bool wanted,
                       std::initializer_list<const QXDSPParameter*> depths) {
    if (!row) return;
    row->active = wanted && std::all_of(depths.begin(), depths.end(), [](const QXDSPParameter* p) {
                      return p->value == 0.0f;
                  });
}

inline float squared(float x) { return x * x; }

// Whether prepare takes a rate and block size: a rate above 0 and finite, a block above 0.
inline bool isUsableRate(float sampleRate, int maxFrames) {
    return sampleRate > 0.0f && std::isfinite(sampleRate) && maxFrames > 0;
}

// Takes a new rate to the voice and to `blocks`; returns false, changing nothing, for a rate or
// block size of 0 or not finite. The base also maps the matrix's buffers, off the render thread.
inline bool prepareVoice(QXDSPVoice& v, float sampleRate, int maxFrames, std::initializer_list<QXDSPEntity*> blocks) {
    if (!isUsableRate(sampleRate, maxFrames)) return false;
    v.QXDSPVoice::prepare(sampleRate, maxFrames);
    v.sampleRate = sampleRate;
    for (QXDSPEntity* block : blocks) block->sampleRate = sampleRate;
    return true;
}

// A drive stage's scratch channel, long enough for the largest block the voice or a host renders.
inline std::vector<float> scratchBuffer(int maxFrames) {
    return std::vector<float>(static_cast<std::size_t>(std::max(maxFrames, plat::kMaxRenderFrames)), 0.0f);
}

// Phase-distortion oscillators back at the start of their cycle.
template <typename... Oscillators>
void restartPhases(Oscillators&... oscillators) {
    (oscillators.restartCycle(), ...);
}

// A note's envelope peak from its MIDI velocity.
inline float velocityPeak(int velocity) { return static_cast<float>(velocity / 127.0); }

// Whether a gate restarts the LFO: a gate-on with key sync on (a NaN key-sync value counts as on).
inline bool keySyncRestarts(const QXDSPParameter& keySync, int gate) { return gate != 0 && !(keySync.value == 0.0f); }

// The parameter rounded and held to [lo, hi]; NaN reads as `fallback`.
inline int roundedHeld(const QXDSPParameter& p, int lo, int hi, int fallback) {
    const float v = p.value;
    if (!(v == v)) return fallback;
    return static_cast<int>(std::lround(std::clamp(v, static_cast<float>(lo), static_cast<float>(hi))));
}

// A switch parameter: on when it rounds to something other than 0 (NaN is off).
inline bool isOn(const QXDSPParameter& p) { return roundedHeld(p, -1, 1, 0) != 0; }

// x cut towards zero, held to the int range; NaN gives 0.
inline float truncated(float x) {
    if (!(x == x)) return 0.0f;
    return std::trunc(std::clamp(x, -2147483648.0f, 2147483520.0f));
}

// x cut towards zero as an int, held to the int range; NaN gives `fallback`.
inline int truncatedInt(float x, int fallback) {
    if (!(x == x)) return fallback;
    return static_cast<int>(std::trunc(std::clamp(x, -2147483648.0f, 2147483520.0f)));
}

// A parameter's value plus the first frame of its modulation in `matrix` (none outside its buffers).
inline float withModulation(const QXDSPModMatrix& matrix, const QXDSPParameter& p) {
    const int a = p.address;
    return a >= 0 && a < QXDSPModMatrix::kSlots ? p.value + matrix.destinationBuffers[static_cast<std::size_t>(a)][0]
                                                : p.value.load();
}

// Envelope times from 0..1 parameters: attack (2a)^2 s up to 4 s, decay (2.5d)^2 up to 6.25 s,
// release (scale r)^2: 3.5 gives up to 12.25 s, the long 4.5 up to 20.25 s.
inline constexpr float kAttackScale = 2.0f;
inline constexpr float kDecayScale = 2.5f;
inline constexpr float kReleaseScale = 3.5f;
inline constexpr float kLongReleaseScale = 4.5f;

// Sets an envelope's times, sustain and velocity sensitivity from its parameters.
template <typename Envelope>
void setEnvelope(Envelope& e, const QXDSPParameter& attack, const QXDSPParameter& decay,
                 const QXDSPParameter& sustain, const QXDSPParameter& release, const QXDSPParameter& velocity,
                 float releaseScale) {
    e.attack = squared(kAttackScale * attack.value);
    e.decay = squared(kDecayScale * decay.value);
    e.sustain = sustain.value;
    e.release = squared(releaseScale * release.value);
    e.envVelocity = velocity.value.load();
}

// The LFO fade-in envelope's attack: 1 ms, plus up to 5 s at a full "lfoFadeIn".
inline float fadeInAttack(const QXDSPParameter& fadeIn) { return 0.001f + 5.0f * fadeIn.normalizedValue(); }

inline constexpr int kSampleHoldShape = 4;  // "S/H" of the LFO shapes

// The LFO rate by `range` rounded, setting the LFO pitch row's cents per unit of LFO: 0 `rate` in
// Hz (100 cents), 1 a hundred times it (1000), 2 `followed` (5000); any other range gives 0 Hz and
// keeps the amount. The "S/H" shape sets 5000 in every range.
inline float lfoRangeRate(const QXDSPParameter& range, const QXDSPParameter& rate, const QXDSPParameter& shape,
                          float followed, QXDSPModMatrix::modMatrixRow* pitchRow) {
    float r = 0.0f;
    float amount = pitchRow ? pitchRow->amount : 0.0f;
    switch (roundedHeld(range, -1, 3, 0)) {
        case 0:
            r = rate.value;
            amount = 100.0f;
            break;
        case 1:
            r = 100.0f * rate.value;
            amount = 1000.0f;
            break;
        case 2:
            r = followed;
            amount = 5000.0f;
            break;
        default: break;
    }
    if (roundedHeld(shape, 0, 4, 0) == kSampleHoldShape) amount = 5000.0f;
    if (pitchRow) pitchRow->amount = amount;
    return r;
}

// The drive stage: gain 1 + 20 x drive into a clip, then a peaking tone bell of up to +-12 dB at
// 3500 Hz, Q 1.75. The bell's filter is built at 1000 Hz and gets its centre at the first drive.
inline constexpr float kDriveGain = 20.0f;
inline constexpr float kToneStartCentre = 1000.0f;  // Hz
inline constexpr float kToneCentre = 3500.0f;       // Hz
inline constexpr float kToneBandwidth = 2000.0f;    // Hz
inline constexpr float kToneRange = 12.0f;          // dB at a full tone amount

template <typename PeakingFilter>
void setDriveTone(PeakingFilter& tone, float amount) {
    tone.filterCutoff = kToneCentre;
    tone.gain = kToneRange * amount;
    tone.bandwidth = kToneBandwidth;
}

// Exponential soft clip of g x: sign(g x) (1 - e^-|g x|), within -1..1; sign(0) is +1.
inline void softClip(const float* x, float g, float* y, int n) {
    for (int i = 0; i < n; ++i) {
        const float v = x[i] * g;
        y[i] = std::copysign(1.0f - std::exp(-std::fabs(v)), v >= 0.0f ? 1.0f : -1.0f);
    }
}

// The drive stage on `signal` in place: the clip of the modulated drive into `clipped`, then the
// tone bell from `clipped` on both inputs back into `signal`, its right output into `right`. A
// drive of 0 or less, or NaN, leaves the signal alone.
template <typename PeakingFilter>
void driveStage(const QXDSPModMatrix& matrix, const QXDSPParameter& drive, const QXDSPParameter& tone,
                PeakingFilter& toneFilter, float* signal, float* clipped, float* right, int frames) {
    const float d = withModulation(matrix, drive);
    if (!(d > 0.0f)) return;
    softClip(signal, 1.0f + kDriveGain * d, clipped, frames);
    setDriveTone(toneFilter, tone.value);
    toneFilter.runFilter(clipped, clipped, signal, right, frames);
}

// Gives a filter block a new sample rate with the step sizes derived from it.
template <typename Filter>
void setFilterRate(Filter& f, float sampleRate) {
    f.sampleRate = sampleRate;
    f.T = 1.0f / sampleRate;
    f.halfT = f.T / 2.0f;
    f.twoOverT = 2.0f / f.T;
    f.nyquist = sampleRate / 2.0f;
}

// What a voice's reset clears besides its blocks: every buffer of its matrix (a feedback input
// that no row clears would keep a NaN) and the base's smoothed expression where not finite.
inline void clearVoiceState(QXDSPVoice& v) {
    if (QXDSPModMatrix* m = v.modMatrix) {
        for (float* buffer : m->sourceBuffers)
            if (buffer) plat::vclr(buffer, m->blockSize);
        for (float* buffer : m->destinationBuffers)
            if (buffer) plat::vclr(buffer, m->blockSize);
    }
    for (float* x : {&v.smoothedPitchBend, &v.smoothedPressure, &v.smoothedSlide, &v.smoothedGate,
                     &v.smoothedVelocity, &v.glideProgress, &v.pitchBendOffset, &v.extraPitchBendOffset})
        if (!std::isfinite(*x)) *x = 0.0f;
}

}  // namespace voice_support
