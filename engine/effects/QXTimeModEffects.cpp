#include "engine/effects/QXTimeModEffects.h"

#include "engine/blocks/SeriesTangent.h"
#include "engine/effects/ModulationRoutines.h"
#include "platform/dsp/TargetClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Lanes of the phaser's corner gains: both channels' stages, a whole number of four-lane vectors.
constexpr int kCornerLanes = 12;

// setTPTCutoff's gain G = g / (1 + g) for each corner, with the series tangent, four lanes at a
// time in the same float and double steps.
PLAT_WIDE_VECTOR_CLONES
void cornerGains(const float* corners, float* gains, float sampleRate) {
    typedef double Doubles __attribute__((vector_size(32)));
    typedef float Floats __attribute__((vector_size(16)));
    const float T = static_cast<float>(1.0 / static_cast<double>(sampleRate));
    const double twoOverT = 2.0 / static_cast<double>(T);
    for (int i = 0; i < kCornerLanes; i += 4) {
        Floats corner;
        std::memcpy(&corner, corners + i, sizeof corner);
        const Floats wdT = __builtin_convertvector(6.283185307179586 * __builtin_convertvector(corner, Doubles), Floats) * T;
        Doubles t = __builtin_convertvector(wdT, Doubles) / 2.0;
        series::takeTangent(t);
        const Floats wa = __builtin_convertvector(twoOverT * t, Floats);
        const Doubles g = __builtin_convertvector(__builtin_convertvector(__builtin_convertvector(wa * T, Doubles) / 2.0, Floats), Doubles);
        const Floats G = __builtin_convertvector(g / (1.0 + g), Floats);
        std::memcpy(gains + i, &G, sizeof G);
    }
}

}  // namespace

QXTimeModEffects::QXTimeModEffects(float sr) : QXDSPEffect(sr) {
    key = "timemod";
    name = "Time Mod";
    using Unit = QXDSPParameterUnit;
    initParameter("timeModBypass", "Bypass", -1, 0.0f, 1.0f, {}, Unit::Boolean, 0.0f, &bypass);
    initParameter("timeModMix", "Mix", -1, 0.0f, 100.0f, {"DRY", "WET"}, Unit::Percent, 50.0f, &mix);
    initParameter("timeModType", "Type", -1, 0.0f, 5.0f,
                  {"Chorus", "Flanger", "Phaser", "Tremolo", "Vibrato", "Tremolo 2"}, Unit::Indexed, 0.0f, &type);
    initParameter("timeModDepth", "Depth", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.5f, &depth);
    initParameter("timeModRate", "Rate", -1, 0.01f, 10.0f, {}, Unit::Hertz, 0.5f, &rate);
    initParameter("timeModFeedback", "Feedback", -1, 0.0f, 100.0f, {}, Unit::Percent, 0.0f, &feedback);
    initParameter("timeModSync", "Sync", -1, 0.0f, 1.0f, {}, Unit::Boolean, 0.0f, &tempoSync);
    initParameter("timeModDivision", "Division", -1, 0.0f, 2.0f, {"1/16", "1/16.", "1/16T"}, Unit::Indexed, 0.0f,
                  &division);
    initParameter("timeModStereoPhase", "Stereo Phase", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.0f, &stereoPhase);
    for (int i = 0; i < kPhaserStages; ++i) {
        initTPT(&phaserLeft[i]);
        initTPT(&phaserRight[i]);
    }
    buildLines(sr);
}

QXTimeModEffects::~QXTimeModEffects() = default;

void QXTimeModEffects::buildLines(float rate) {
    const int length = fxsupport::lineLength(5.0, rate);
    fxsupport::replaceUniCombs(leftLine, rightLine, length, true);
}

void QXTimeModEffects::prepare(float rate, int frames) {
    QXDSPEffect::prepare(rate, frames);
    buildLines(rate);
}

void QXTimeModEffects::reset() {
    resetUniComb(leftLine.get());
    resetUniComb(rightLine.get());
}

void QXTimeModEffects::doPhaser(float left, float right, float* outLeft, float* outRight, float modLeft,
                                float modRight) {
    const float sr = sampleRate;
    // the corners move every frame: their gains are taken together, each kept where its corner held
    static_assert(2 * kPhaserStages <= kCornerLanes && kCornerLanes % 4 == 0);
    float corners[kCornerLanes] = {};
    float gains[kCornerLanes];
    _tpt1p* const stages[2] = {phaserLeft, phaserRight};
    const float modulation[2] = {modLeft, modRight};
    // doBipolarModulation on each stage's range, its modulation held once per side
    bool moved = false;
    for (int side = 0; side < 2; ++side) {
        double held = modulation[side];
        boundValue(&held, -1.0, 1.0);
        for (int i = 0; i < kPhaserStages; ++i) {
            const double lo = kPhaserRanges[i][0];
            const double h = (static_cast<double>(kPhaserRanges[i][1]) - lo) / 2.0;
            const float corner = static_cast<float>(held * h + (h + lo));
            corners[side * kPhaserStages + i] = fxsupport::heldCorner(corner, sr);
            moved |= corners[side * kPhaserStages + i] != stages[side][i].cutoff;
        }
    }
    if (moved) {
        cornerGains(corners, gains, sr);
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < kPhaserStages; ++i) {
                _tpt1p& f = stages[side][i];
                const float corner = corners[side * kPhaserStages + i];
                if (f.cutoff == corner) continue;
                f.g = gains[side * kPhaserStages + i];
                f.cutoff = corner;
            }
    }
    const float g = std::clamp(std::isfinite(feedback.normalized) ? static_cast<float>(feedback.normalized) : 0.0f,
                               -kMaxFeedback, kMaxFeedback);
    float yL = left + feedbackLeft * g;
    float yR = right + feedbackRight * g;
    for (int i = 0; i < kPhaserStages; ++i) {
        yL = runTPTOnePole(&phaserLeft[i], 2, yL);
        yR = runTPTOnePole(&phaserRight[i], 2, yR);
    }
    feedbackLeft = -yL;
    feedbackRight = -yR;
    const float m = mix.normalized;
    *outLeft = (1.0f - m) * left + m * yL;
    *outRight = (1.0f - m) * right + m * yR;
}

void QXTimeModEffects::runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                 int frames, float) {
    if (!inLeft || !inRight || !outLeft || !outRight || frames <= 0) return;
    if (fxsupport::holdBypass(fxsupport::bypassOn(bypass.value), bypassed, resetPending, [this] { reset(); })) return;

    const float sr = sampleRate;
    const float m = mix.normalized;
    const int kind = type.intValue();
    const float d = depth.value;
    const float inc = fxsupport::kTwoPi * rate.value / sr;
    const float offset = stereoPhase.normalized * fxsupport::kPi;
    const float fb = std::clamp(std::isfinite(feedback.normalized) ? static_cast<float>(feedback.normalized) : 0.0f,
                                -kMaxFeedback, kMaxFeedback);
    UniCombLine* const L = leftLine.get();
    UniCombLine* const R = rightLine.get();

    for (int n = 0; n < frames; ++n) {
        fxsupport::advancePhase(phase, inc);
        const float cL = std::cos(phase);
        const float cR = std::cos(phase + offset);
        const float mL = (0.5f * cL + 0.5f) * d;
        const float mR = (0.5f * cR + 0.5f) * d;
        const float xL = inLeft[n];
        const float xR = inRight[n];
        switch (kind) {
            case 0:
                outLeft[n] = (1.0f - m) * xL + m * runUniComb(L, xL, 0.002f + 0.005f * mL, 1.0f, 0.0f, 1.0f, sr);
                outRight[n] = (1.0f - m) * xR + m * runUniComb(R, xR, 0.002f + 0.005f * mR, 1.0f, 0.0f, 1.0f, sr);
                break;
            case 1:
                outLeft[n] = (1.0f - m) * xL + m * runUniComb(L, xL, 0.0005f + 0.0015f * mL, 0.0f, fb, 1.0f, sr);
                outRight[n] = (1.0f - m) * xR + m * runUniComb(R, xR, 0.0005f + 0.0015f * mR, 0.0f, fb, 1.0f, sr);
                break;
            case 2: {
                float yL = 0.0f;
                float yR = 0.0f;
                doPhaser(xL, xR, &yL, &yR, cL * d, cR * d);
                outLeft[n] = yL;
                outRight[n] = yR;
                break;
            }
            case 3:
            case 5:
                outLeft[n] = (1.0f - m) * xL + m * xL * mL;
                outRight[n] = (1.0f - m) * xR + m * xR * mR;
                break;
            case 4:
                outLeft[n] = runUniComb(L, xL, 0.0005f + 0.005f * mL, 0.0f, 0.0f, 1.0f, sr);
                outRight[n] = runUniComb(R, xR, 0.0005f + 0.005f * mR, 0.0f, 0.0f, 1.0f, sr);
                break;
            default: break;
        }
    }
}
