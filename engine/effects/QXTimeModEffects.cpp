/*
 * Applies one of six modulation types to a stereo signal, driven by one cosine LFO whose phase
 * they share. runEffect reads the settings once per call, then hands the block to runPhaser or
 * walks it frame by frame, reading two delay lines at a swept delay or scaling the input. The
 * phaser works in chunks: phaserCorners turns the LFO into stage corners, cornerGains turns those
 * into filter gains, and both allpass chains run side by side in one vector. Phase, filter states
 * and phaser feedback live in members, so chunks and calls join up. A rate change needs prepare,
 * which rebuilds the lines and drops cached gains.
 */
#include "engine/effects/QXTimeModEffects.h"

#include "platform/dsp/TargetClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Lanes of the phaser's corners per frame: stage by stage, left then right.
constexpr int kCornerLanes = 2 * QXTimeModEffects::kPhaserStages;
// Frames whose corners and gains are taken together.
constexpr int kPhaserChunk = 64;

typedef float Quad __attribute__((vector_size(16)));

// setTPTCutoff's gain G = g / (1 + g), g = tan(pi corner / rate), taken as sin / (sin + cos) of the
// pre-warp angle from their series in float: within a few float steps of the library pre-warp's
// for every corner up to heldCorner's top (an angle below pi / 2). Each lane runs the same steps
// whatever the vector's width.
template <typename Floats, typename Doubles>
__attribute__((always_inline)) inline void cornerGainLanes(const float* corners, float* gains, float T) {
    Floats corner;
    std::memcpy(&corner, corners, sizeof corner);
    // the library's angle: 2 pi corner rounded to float, times T, halved
    const Floats x = __builtin_convertvector(6.283185307179586 * __builtin_convertvector(corner, Doubles), Floats) * T * 0.5f;
    // Both series are polynomials in the squared angle: the sine reaches the eleventh power of x,
    // the cosine the twelfth.
    const Floats x2 = x * x;
    const Floats sine =
        x * (1.0f + x2 * (-1.0f / 6.0f +
                          x2 * (1.0f / 120.0f +
                                x2 * (-1.0f / 5040.0f + x2 * (1.0f / 362880.0f + x2 * (-1.0f / 39916800.0f))))));
    const Floats cosine =
        1.0f + x2 * (-0.5f +
                     x2 * (1.0f / 24.0f +
                           x2 * (-1.0f / 720.0f +
                                 x2 * (1.0f / 40320.0f + x2 * (-1.0f / 3628800.0f + x2 * (1.0f / 479001600.0f))))));
    // The quotient equals tan / (1 + tan) without forming the tangent, which grows without limit
    // near pi / 2. For a corner at a quarter of the rate the angle is pi / 4, sine and cosine
    // match, and G is 0.5.
    const Floats G = sine / (sine + cosine);
    std::memcpy(gains, &G, sizeof G);
}

// cornerGainLanes over count corners (a multiple of four), eight at a time.
PLAT_WIDE_VECTOR_CLONES
void cornerGains(const float* corners, float* gains, int count, float sampleRate) {
    typedef float Eight __attribute__((vector_size(32)));
    typedef float Four __attribute__((vector_size(16)));
    typedef double EightWide __attribute__((vector_size(64)));
    typedef double FourWide __attribute__((vector_size(32)));
    const float T = static_cast<float>(1.0 / static_cast<double>(sampleRate));
    int i = 0;
    // One phaser frame has 12 lanes, so it takes one step of eight and one of four. A count that
    // is not a multiple of four would make the last step read and write past the end.
    for (; i + 8 <= count; i += 8) cornerGainLanes<Eight, EightWide>(corners + i, gains + i, T);
    for (; i < count; i += 4) cornerGainLanes<Four, FourWide>(corners + i, gains + i, T);
}

// Each frame's corners from the two modulations (doBipolarModulation on each stage's range, the
// modulation held once per side), held below the top corner as heldCorner holds them; twelve
// lanes a frame, four at a time.
PLAT_WIDE_VECTOR_CLONES
void phaserCorners(const float* modLeft, const float* modRight, float* corners, int frames, float sampleRate) {
    typedef double Doubles __attribute__((vector_size(32)));
    typedef float Floats __attribute__((vector_size(16)));
    constexpr int kStages = QXTimeModEffects::kPhaserStages;
    static_assert(kCornerLanes == 12 && kStages == 6);
    double half[kCornerLanes], middle[kCornerLanes];
    // Both sides of a stage share its range, hence lane / 2. The first stage, 32 to 1500 Hz, gives
    // half 734 and middle 766: a modulation of -1 lands on 32 and +1 on 1500, while a swing of 0.5
    // covers 399 to 1133.
    for (int lane = 0; lane < kCornerLanes; ++lane) {
        const double lo = QXTimeModEffects::kPhaserRanges[lane / 2][0];
        half[lane] = (static_cast<double>(QXTimeModEffects::kPhaserRanges[lane / 2][1]) - lo) / 2.0;
        middle[lane] = half[lane] + lo;
    }
    Doubles halves[3], middles[3];
    std::memcpy(halves, half, sizeof halves);
    std::memcpy(middles, middle, sizeof middles);
    const float top = fxsupport::kMaxCornerRatio * sampleRate;
    const Floats tops = {top, top, top, top};
    const Floats zeros = {};
    // boundValue's clamp: NaN and above 1 to 1, below -1 to -1
    const auto clamp = [](double v) { return std::isnan(v) || v > 1.0 ? 1.0 : v < -1.0 ? -1.0 : v; };
    for (int n = 0; n < frames; ++n) {
        const double l = clamp(modLeft[n]);
        const double r = clamp(modRight[n]);
        const Doubles held[3] = {{l, r, l, r}, {l, r, l, r}, {l, r, l, r}};
        for (int k = 0; k < 3; ++k) {
            const Floats corner = __builtin_convertvector(held[k] * halves[k] + middles[k], Floats);
            const Floats below = corner < tops ? corner : tops;
            // The floor at zero also keeps every corner apart from the -1 that forgetPhaserGains
            // stores, so a dropped stage cannot match by chance.
            const Floats kept = corner > zeros ? below : zeros;
            std::memcpy(corners + n * kCornerLanes + 4 * k, &kept, sizeof kept);
        }
    }
}

}  // namespace

// Lines and filters are made here as well as in prepare, so the effect has its records from the
// start. forgetPhaserGains comes after initTPT so that its marker is the corner left in place.
QXTimeModEffects::QXTimeModEffects(float sr) : QXDSPEffect(sr) {
    key = "timemod";
    name = "Time Mod";
    using Unit = QXDSPParameterUnit;
    initParameter("timeModBypass", "Bypass", -1, 0.0f, 1.0f, {}, Unit::Boolean, 0.0f, &bypass);
    initParameter("timeModMix", "Mix", -1, 0.0f, 100.0f, {"DRY", "WET"}, Unit::Percent, 50.0f, &mix);
    // The order of the labels is the numbering runEffect switches on, so the two must change
    // together.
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
    forgetPhaserGains();
    buildLines(sr);
}

// Only the corner is overwritten. The stage state s1 stays, so the phaser's filter memory carries
// over a prepare.
void QXTimeModEffects::forgetPhaserGains() {
    // no corner is negative: every stage takes its gain at the current rate on its next frame
    for (int i = 0; i < kPhaserStages; ++i) {
        phaserLeft[i].cutoff = -1.0f;
        phaserRight[i].cutoff = -1.0f;
    }
}

QXTimeModEffects::~QXTimeModEffects() = default;

// Five seconds is far more than the sweeps ask for: the longest delay in runEffect is the chorus's
// 7 ms at full depth.
void QXTimeModEffects::buildLines(float rate) {
    const int length = fxsupport::lineLength(5.0, rate);
    fxsupport::replaceUniCombs(leftLine, rightLine, length, true);
}

// The block size goes only to the base class: the phaser's buffers have a fixed size on the stack
// and the other types work frame by frame.
void QXTimeModEffects::prepare(float rate, int frames) {
    QXDSPEffect::prepare(rate, frames);
    forgetPhaserGains();
    buildLines(rate);
}

// Reached from runEffect through holdBypass as well as by direct call. LFO phase, phaser states
// and phaser feedback are left as they stand.
void QXTimeModEffects::reset() {
    resetUniComb(leftLine.get());
    resetUniComb(rightLine.get());
}

void QXTimeModEffects::runPhaser(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                 int frames, float increment, float offset, float d) {
    const float sr = sampleRate;
    const float m = mix.normalized;
    // A feedback that is not finite counts as 0, and 100 percent is held to 0.95, so the loop
    // around the allpass chain keeps losing energy.
    const float g = std::clamp(std::isfinite(feedback.normalized) ? static_cast<float>(feedback.normalized) : 0.0f,
                               -kMaxFeedback, kMaxFeedback);
    float modLeft[kPhaserChunk], modRight[kPhaserChunk];
    float corners[kPhaserChunk * kCornerLanes];
    float gains[kPhaserChunk * kCornerLanes];
    _tpt1p* const stages[2] = {phaserLeft, phaserRight};
    for (int start = 0; start < frames; start += kPhaserChunk) {
        // The last chunk takes what is left: 150 frames run as 64, 64 and 22.
        const int count = std::min(kPhaserChunk, frames - start);
        for (int n = 0; n < count; ++n) {
            fxsupport::advancePhase(phase, increment);
            // The phaser's modulation swings both ways, from -d to d around the middle of each
            // range, unlike the 0 to d used by the other types. At an offset of pi the right side
            // mirrors the left.
            modLeft[n] = std::cos(phase) * d;
            modRight[n] = std::cos(phase + offset) * d;
        }
        phaserCorners(modLeft, modRight, corners, count, sr);
        cornerGains(corners, gains, count * kCornerLanes, sr);
        // a stage keeps the gain it holds while its corner stays on the one that gain was set for;
        // each stage then holds its last frame's corner and gain
        for (int lane = 0; lane < kCornerLanes; ++lane) {
            _tpt1p& f = stages[lane % 2][lane / 2];
            // The scan stops at the first frame whose corner moved. At depth 0 the corner stands
            // still, so the whole chunk reuses the held gain. It must run before the two lines
            // below replace the cached pair.
            for (int n = 0; n < count && corners[n * kCornerLanes + lane] == f.cutoff; ++n)
                gains[n * kCornerLanes + lane] = f.g;
            f.cutoff = corners[(count - 1) * kCornerLanes + lane];
            f.g = gains[(count - 1) * kCornerLanes + lane];
        }
        // both chains at once: left in lane 0, right in lane 1
        Quad state[kPhaserStages];
        // Lanes 2 and 3 are idle. The states are loaded into vectors for the chunk and written
        // back after it, so the next chunk goes on from there.
        for (int i = 0; i < kPhaserStages; ++i) state[i] = Quad{phaserLeft[i].s1, phaserRight[i].s1, 0.0f, 0.0f};
        Quad back = {feedbackLeft, feedbackRight, 0.0f, 0.0f};
        for (int n = 0; n < count; ++n) {
            const Quad x = {inLeft[start + n], inRight[start + n], 0.0f, 0.0f};
            const float* const frameGains = gains + n * kCornerLanes;
            // The chain's last output comes back negated and one frame late, scaled by the
            // feedback gain.
            Quad y = x + back * g;
            // runTPTOnePole's all-pass, stage by stage
#pragma GCC unroll 6
            for (int i = 0; i < kPhaserStages; ++i) {
                Quad gain = {};
                std::memcpy(&gain, frameGains + 2 * i, 2 * sizeof(float));
                const Quad v = (y - state[i]) * gain;
                const Quad lp = v + state[i];
                state[i] = lp + v;
                // Lowpass minus highpass, where the highpass is the input less lp. With state 0,
                // input 1 and gain 0.5, v and lp are 0.5, the state becomes 1 and y is 0; an input
                // of 0 on the next frame then gives 1.
                y = lp - (y - lp);
            }
            // Taken before the mix, so the mix setting does not change the feedback loop.
            back = -y;
            const Quad out = (1.0f - m) * x + m * y;
            outLeft[start + n] = out[0];
            outRight[start + n] = out[1];
        }
        feedbackLeft = back[0];
        feedbackRight = back[1];
        for (int i = 0; i < kPhaserStages; ++i) {
            phaserLeft[i].s1 = state[i][0];
            phaserRight[i].s1 = state[i][1];
        }
    }
}

void QXTimeModEffects::runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                 int frames, float) {
    if (!inLeft || !inRight || !outLeft || !outRight || frames <= 0) return;
    // When this returns true the outputs are not written, so an in-place caller keeps its input.
    if (fxsupport::holdBypass(fxsupport::bypassOn(bypass.value), bypassed, resetPending, [this] { reset(); })) return;

    const float sr = sampleRate;
    const float m = mix.normalized;
    const int kind = type.intValue();
    const float d = depth.value;
    // Radians per frame: 0.5 Hz at 48000 Hz comes to one turn in 96000 frames.
    const float inc = fxsupport::kTwoPi * rate.value / sr;
    const float offset = stereoPhase.normalized * fxsupport::kPi;
    const float fb = std::clamp(std::isfinite(feedback.normalized) ? static_cast<float>(feedback.normalized) : 0.0f,
                                -kMaxFeedback, kMaxFeedback);
    // The phaser leaves before the delay lines are touched but advances the same phase member, so
    // a change of type does not restart the LFO.
    if (kind == 2) {
        runPhaser(inLeft, inRight, outLeft, outRight, frames, inc, offset, d);
        return;
    }
    UniCombLine* const L = leftLine.get();
    UniCombLine* const R = rightLine.get();

    for (int n = 0; n < frames; ++n) {
        fxsupport::advancePhase(phase, inc);
        const float cL = std::cos(phase);
        const float cR = std::cos(phase + offset);
        // Moves the cosine from -1..1 to 0..d, so the delays below only grow from their base.
        const float mL = (0.5f * cL + 0.5f) * d;
        const float mR = (0.5f * cR + 0.5f) * d;
        // Both inputs are read before either output is written, which in-place calls rely on.
        const float xL = inLeft[n];
        const float xR = inRight[n];
        switch (kind) {
            case 0:
                // Delay of 2 to 7 ms at full depth; at depth 0.5 it sweeps 2 to 4.5 ms.
                outLeft[n] = (1.0f - m) * xL + m * runUniComb(L, xL, 0.002f + 0.005f * mL, 1.0f, 0.0f, 1.0f, sr);
                outRight[n] = (1.0f - m) * xR + m * runUniComb(R, xR, 0.002f + 0.005f * mR, 1.0f, 0.0f, 1.0f, sr);
                break;
            case 1:
                // A shorter sweep, 0.5 to 2 ms at full depth, and the one line read here that gets
                // the feedback.
                outLeft[n] = (1.0f - m) * xL + m * runUniComb(L, xL, 0.0005f + 0.0015f * mL, 0.0f, fb, 1.0f, sr);
                outRight[n] = (1.0f - m) * xR + m * runUniComb(R, xR, 0.0005f + 0.0015f * mR, 0.0f, fb, 1.0f, sr);
                break;
            case 3:
            case 5:
                // The gain on the input is 1 - m + m * mL: at mix 0.5 and depth 1 it moves between
                // 0.5 and 1. At full mix and depth 0 the result is silence.
                outLeft[n] = (1.0f - m) * xL + m * xL * mL;
                outRight[n] = (1.0f - m) * xR + m * xR * mR;
                break;
            case 4:
                // The delayed signal alone goes out and the mix is not used. The delay sweeps 0.5
                // to 5.5 ms at full depth.
                outLeft[n] = runUniComb(L, xL, 0.0005f + 0.005f * mL, 0.0f, 0.0f, 1.0f, sr);
                outRight[n] = runUniComb(R, xR, 0.0005f + 0.005f * mR, 0.0f, 0.0f, 1.0f, sr);
                break;
            default: break;
        }
    }
}
