// Multi-algorithm stereo reverb: comb-and-allpass rooms (with chorus, tremolo or an echo line), a
// plate tank, a resonator tank, a spring network and a bit-reduced half-rate room, chosen by one
// integer, between an input gain, two shelves, a pre-delay, a damping low-pass, a dry/early/reverb
// mix, a hard clip and an output gain. Its settings are plain members the owner writes between
// blocks; the tank operations live in QXDigiVerbTanks.cpp.
#pragma once

#include "engine/blocks/FIRRoutines.h"
#include "engine/blocks/TPTRoutines.h"
#include "engine/core/QXDSPEffect.h"
#include "engine/effects/CombLine.h"
#include "engine/effects/EffectSupport.h"
#include "engine/effects/FIRKernel113.h"
#include "engine/effects/FIRKernel49.h"
#include "platform/runtime/Random.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

class QXDigiVerb : public QXDSPEffect {
public:
    static constexpr int kAlgorithms = 9;  // 0 to 8; any other value leaves 0.1 × the shelved input
    static constexpr int kEarlyTaps = 18;
    static constexpr int kRoomAllpasses = 6;
    static constexpr int kCombs = 8;
    static constexpr int kSpringLowAllpasses = 25;
    static constexpr int kSpringHighAllpasses = 50;
    // Longest tank line delay (4453 samples and an excursion of 25) and longest tank tap
    // (3627 × 2.1 samples) at 44.1 kHz, each with room for the interpolation partner: the tank
    // records hold at least these below 44.1 kHz; above it the tenth of two seconds they take
    // holds them stretched with the rate (rate / 5 against rate / 5.79 for the taps).
    static constexpr int kTankLineMinLength = 4480;
    static constexpr int kTankAllpassMinLength = 7620;

    // Records for the sample rate; algorithm 0.
    explicit QXDigiVerb(float sampleRate);
    ~QXDigiVerb() override;

    // The records for the new rate (made before the old ones go), then reset. A rate that is not
    // finite and positive keeps the current one.
    void prepare(float sampleRate, int maxFrames) override;
    // Clears every line, filter and FIR history in place and sets the algorithm back to 0; the
    // settings, smoothed values, LFO phases, hold values and spring feedback stay.
    void reset() override;
    // In place allowed; the tempo is not used. A null input or output, or frames <= 0, does nothing.
    void runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                   float tempo) override;
    using QXDSPEffect::runEffect;

    // Makes every record for the current rate (all zeroed), clears the early-reflection index and
    // sets the algorithm to 0. Everything new is made first: a failed allocation keeps the old set.
    void initBuffers();
    // Releases every record.
    void freeBuffers();

    // Holds the settings to their ranges, non-finite ones to their construction values; runEffect
    // calls it at the start of each block.
    void holdSettings();

    // Advances both LFO phases and computes this frame's taps from them.
    void runLFO();

    // Stages: one stereo sample in, two out.
    void doLowShelf(float left, float right, float* outLeft, float* outRight);
    void doHighShelf(float left, float right, float* outLeft, float* outRight);
    void doPreDelay(float left, float right, float* outLeft, float* outRight);
    void doAllpass(float left, float right, float* outLeft, float* outRight, int count);
    void doPostFilter(float left, float right, float* outLeft, float* outRight);
    void doPreFilter(float left, float right, float* outLeft, float* outRight);  // does nothing

    // Tanks (QXDigiVerbTanks.cpp).
    void doDatorro(float left, float right, float* outLeft, float* outRight);
    void doResoVerb(float left, float right, float* outLeft, float* outRight);
    void doEchoVerb(float left, float right, float* outLeft, float* outRight);
    void doEarlyReflections(float left, float right, float* outLeft, float* outRight);
    float doSpringLF(float input);
    float doSpringHF(float input);
    // The spring's dispersion chains keep their 44.1 kHz delays in time at every rate: the delay the
    // low chain's runSIAP steps take (10/3 at 44.1 kHz, each step two frames), and the high chain's
    // whole samples (1 at 44.1 kHz, rate / 44.1 kHz rounded elsewhere).
    static float springLowDelay(float rate);
    static int springHighDelay(float rate);
    // The spring network of algorithm 5 on the shelved input; evenFrame is true on the first frame
    // of a half-rate pair, counted from the reset on.
    void doSpring(float left, float right, bool evenFrame, float* outLeft, float* outRight);
    // doSpring over frames frames of a sub-block (frames <= kSubBlock) whose first frame is frame
    // firstFrame of the block: the same as doSpring(inLeft[n], inRight[n],
    // ((firstFrame + n + halfRateParity) & 1) == 0, &outLeft[n], &outRight[n]) for each n in turn
    // with the members holding frame n's values.
    // Frame n's values are read from frameValues at index n: preDelay[n] (smoothedPreDelay),
    // decay[n] (smoothedDecay), width[n] (smoothedWidth), lfo2SinA[n], lfo2SinB[n] and
    // lfo2Spring[n]; the settings (size, diffusion, algorithm, the rates) hold over the sub-block.
    // It may leave the scalar smoothed members and LFO taps at any value: runEffect sets them to
    // the sub-block's last frame afterwards. Inputs are the shelved input, outputs the network's
    // output before the tremolo; in place is not allowed.
    void doSpringBlock(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                       int firstFrame);

    // Tables, copied from constant data at construction.
    std::int32_t earlyTapIncrements[kEarlyTaps];
    float earlyGains[kEarlyTaps];
    float combDelays[10];     // seconds; comb i takes entry i + 1
    float allpassDelays[10];  // seconds; 0 to 5 the room allpasses, 6 to 9 the tanks' input diffusers
    float springFIRCoefficients[fir::kLength49];  // at 44.1 kHz; the records hold the rate's design
    float firCoefficients[fir::kLength113];
    // The half-rate room's FIR folded over its input pairs: an output on a pair's first frame meets
    // the pair's value with h[0] and each earlier pair with the two taps it spans; on the second
    // frame each pair meets two taps and the oldest h[112] alone. Entry k weighs the pair k back.
    static constexpr int kHalfRateTaps = (fir::kLength113 + 1) / 2;
    float halfRateFirst[kHalfRateTaps];
    float halfRateSecond[kHalfRateTaps];

    // Settings.
    std::int32_t algorithm = 0;
    float highShelfFrequency = 500.0f;  // Hz
    float diffusion = 0.5f;
    float decay = 0.5f;      // 0 to 1
    float preDelay = 80.0f;  // ms, below 2000
    float damping = 0.0f;    // 0 to 1
    float size = 0.25f;      // 0 to 1
    float mixAmount = 0.5f;  // 0 to 1
    float width = 0.0f;      // 0 to 1
    float modDepth = 0.0f;   // 0 to 1
    float modRate = 0.2f;    // Hz
    float earlyLevel = 1.0f;
    float reverbLevel = 1.0f;
    float dryLevel = 1.0f;
    float lowShelfGain = 0.0f;   // dB
    float highShelfGain = 0.0f;  // dB

    // A FIR state that owns its history.
    struct FIR {
        FIRState state{};
        FIR() = default;
        FIR(FIR&& other) noexcept : state(other.state) { other.state = FIRState{}; }
        FIR& operator=(FIR&& other) noexcept {
            if (this != &other) {
                releaseFIR(&state);
                state = other.state;
                other.state = FIRState{};
            }
            return *this;
        }
        ~FIR() { releaseFIR(&state); }
    };
    struct CombDeleter {
        void operator()(CombLine* line) const { freeComb(line); }
    };
    using CombPtr = std::unique_ptr<CombLine, CombDeleter>;

    // Every delay and FIR record, all owned; the one-pole records are plain state.
    struct Records {
        std::vector<float> early;  // early-reflection buffer: 2 × the rate
        fxsupport::UniCombPtr preDelay[2];
        fxsupport::UniCombPtr diffusion[2][kRoomAllpasses];
        fxsupport::UniCombPtr parallel[2][kRoomAllpasses];
        CombPtr comb[2][kCombs];
        fxsupport::UniCombPtr echo[2];  // the echo line of algorithm 6 and the spring's lines
        fxsupport::UniCombPtr chorus[2];
        fxsupport::UniCombPtr tankLine[4];        // A1, A2, B1, B2
        fxsupport::AllpassPtr tankAllpass[4];     // A1, A2, B1, B2
        fxsupport::AllpassPtr diffuser[4];
        fxsupport::AllpassPtr springLow[kSpringLowAllpasses];
        fxsupport::AllpassPtr springHigh[kSpringHighAllpasses];
        fxsupport::AllpassPtr lowShelf[2];
        fxsupport::AllpassPtr highShelf[2];
        // the spring FIR's taps designed for the rate (springfir::design), its state, and the taps
        // folded for the low chain's pairs (springrun::foldPairs)
        std::vector<float> springTaps;
        FIR springFIR;
        std::vector<float> springPairsOnFirst, springPairsOnSecond;
        // the half-rate room's FIR history per channel: its last kHalfRateTaps pair values, oldest first
        float halfRatePairs[2][kHalfRateTaps]{};
    };
    enum { kTankA1, kTankA2, kTankB1, kTankB2 };
    Records records;
    _tpt1p postFilter[2]{};
    _tpt1p inputLowpass[2]{};  // the tanks use the right one
    _tpt1p dampingFilter[2]{};

    // Frames runEffect works out together, stage by stage.
    static constexpr int kSubBlock = 64;
    // Per-frame values of the current sub-block, index n for its frame n: each glide after frame
    // n's steps (the mod depth after all of them: algorithms 1, 2, 3, 6 and 8, and 4 on the first
    // frame of each pair, glide it twice a frame) and frame n's LFO taps.
    struct FrameValues {
        float size[kSubBlock], modDepth[kSubBlock], preDelay[kSubBlock], decay[kSubBlock], width[kSubBlock];
        float mix[kSubBlock];
        float lfo1SinA[kSubBlock], lfo1SinB[kSubBlock], lfo2SinA[kSubBlock], lfo2SinB[kSubBlock];
        float lfo2Spring[kSubBlock];
    };
    FrameValues frameValues{};
    FrameValues evenValues{};  // the half-rate room's: the values of the sub-block's pairs' first frames

    // Internal state.
    std::int32_t earlyWriteIndex = 0;
    float lfo1Phase = 0.0f, lfo2Phase = 0.0f;  // radians
    // Comb constants: size scale A, size offset B, decay offset C, decay scale D; algorithm 1's
    // until another algorithm writes its own, so algorithm 8 run first has defined ones.
    float combSizeScale = 3.0f, combSizeOffset = 0.3f, combDecayOffset = 0.3f, combDecayScale = 5.0f;
    float holdLeft = 0.0f, holdRight = 0.0f;
    // 1 when the block's first frame is the second of a half-rate pair: the frames are counted from
    // the reset on, across blocks, so the half-rate room and the spring render alike at any block size
    int halfRateParity = 0;
    float springFeedbackA = 0.0f, springFeedbackB = 0.0f;
    float k250 = 0.0f, k10 = 0.0f;
    float smoothedSize, smoothedModDepth = 0.0f, smoothedDecay, smoothedWidth, smoothedPreDelay, smoothedMix;
    float halfSampleRate, samplePeriod;  // of the constructor's rate
    // This frame's LFO taps: sin(LFO 1 phase ∓ width · π), sin(LFO 2 phase ∓ width · π) and the
    // spring's sin(π × LFO 2 phase).
    float lfo1SinA = 0.0f, lfo1SinB = 0.0f, lfo2SinA = 0.0f, lfo2SinB = 0.0f, lfo2Spring = 0.0f;
    plat::Drand48 random;

    // A shelf's coefficients, worked out again when its gain, frequency or the rate moves.
    struct ShelfCoefficients {
        float gain, frequency, rate;  // what they were worked out for; NaN before the first
        float h;                      // (g − 1) / 2
        float a;                      // allpass coefficient
    };
    static constexpr float kUnset = std::numeric_limits<float>::quiet_NaN();
    ShelfCoefficients lowShelfCoefficients{kUnset, kUnset, kUnset, 0.0f, 0.0f};
    ShelfCoefficients highShelfCoefficients{kUnset, kUnset, kUnset, 0.0f, 0.0f};

private:
    // Scratch of one sub-block: the dry input, the shelved input, the chain, a delay per frame, a
    // comb's taps, the combs' scaled inputs and sums, and the comb lanes (frame-major, both
    // channels' combs side by side).
    static constexpr int kCombLanes = 2 * kCombs;
    struct Scratch {
        float dryL[kSubBlock], dryR[kSubBlock], xL[kSubBlock], xR[kSubBlock], wL[kSubBlock], wR[kSubBlock];
        float seconds[kSubBlock], delay[kSubBlock], tap[kSubBlock], write[kSubBlock];
        int index[kSubBlock], next[kSubBlock];
        float blend[kSubBlock], power[kSubBlock], row[kSubBlock];
        float combInL[kSubBlock], combInR[kSubBlock], sumL[kSubBlock], sumR[kSubBlock];
        float tapped[kSubBlock * kCombLanes], feedback[kSubBlock * kCombLanes], store[kSubBlock * kCombLanes];
        float out[kSubBlock * kCombLanes];
    };
    Scratch scratch{};

    // The per-frame loop of the unknown algorithms: a tenth of the shelved input, post-filtered.
    void runFrames(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames);
    // One sub-block of the algorithms that run stage by stage; firstFrame counts within the block.
    void runSubBlock(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                     int firstFrame);
    // The glides and LFO taps of frames frames into frameValues; the members end at the last frame's.
    void glideSubBlock(int frames, int firstFrame);
    // Both shelves over the dry scratch into the shelved scratch; exact takes runAP's steps.
    void shelveSubBlock(int frames, bool exact);
    // doPostFilter's low-passes over the chain scratch, in place.
    void postFilterSubBlock(float* left, float* right, int frames);
    // Sub-block stages on the chain scratch, in place.
    void preDelaySubBlock(float* left, float* right, int frames);
    void allpassSubBlock(float* left, float* right, int frames, int count);
    void parallelAllpassSubBlock(float* left, float* right, int frames);
    // The first count combs over frames frames at v's values, at rate r with the interpolation
    // given; modulated moves their delays with LFO 1.
    void combSubBlock(const FrameValues& v, float* left, float* right, int frames, int count, bool modulated, float r,
                      int interpolation);
    void chorusSubBlock(float* left, float* right, int frames);
    void tremoloSubBlock(float* left, float* right, int frames);
    // Sub-block tanks on the chain scratch, in place: the plate (algorithm 0) and the resonator (7),
    // the same steps as doDatorro and doResoVerb frame by frame.
    void plateSubBlock(float* left, float* right, int frames);
    void resonatorSubBlock(float* left, float* right, int frames);
    // The input diffusers over frames samples of x in place.
    void diffuseSubBlock(float* x, int frames, float g1, float g2);
    // True when every tank line's write position is its write index, as the steps leave them.
    bool tanksAtIndex() const;
    // doPreDelay's steps over frames frames, frame n at v's pre-delay n.
    void preDelayFramesSubBlock(const FrameValues& v, float* left, float* right, int frames);
    // The room chain over frames frames (the pre-delay, then the first allpasses serially, then the
    // first combs in parallel), frame n at v's values n: the echo room and the half-rate room.
    void roomFramesSubBlock(const FrameValues& v, float* left, float* right, int frames, int allpasses, int combs);
    // The half-rate room's FIR over a sub-block of frames frames: the count new pair values of each
    // channel in, frame by frame outputs into left and right; second is 1 when the sub-block's first
    // frame is the second of a pair.
    void halfRateSubBlock(const float* pairsLeft, const float* pairsRight, int count, int frames, int second,
                          float* left, float* right);
    // The echo room's echo line and chorus over a sub-block, in place.
    void echoChorusSubBlock(float* left, float* right, int frames);
    // runUniComb over frames frames of line with frame n's delay in seconds[n], in place.
    void uniCombSubBlock(UniCombLine* line, float* samples, int frames, const float* seconds, float blend,
                         float feedback, float feedForward, float rate);

    // The shelf coefficients for the current settings, worked out again when they moved.
    const ShelfCoefficients& updateLowShelf();
    const ShelfCoefficients& updateHighShelf();

    Records makeRecords(float rate) const;
    // Clears the one-pole filters for the current rate, the early-reflection index and the half-rate
    // frame count, and sets the algorithm to 0.
    void restart();
};
