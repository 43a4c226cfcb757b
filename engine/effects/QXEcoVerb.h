// Plate reverb of the figure-of-eight kind: a filtered input, four diffusion allpasses on the
// left input, and a tank of two cross-coupled halves (modulated allpass, saturating delay,
// low-pass, decay gain, allpass, delay); ten taps on the tank's allpass lines form the wet pair,
// mixed with the dry input at equal power.
#pragma once

#include "engine/blocks/QXBiquadFilter.h"
#include "engine/blocks/TPTRoutines.h"
#include "engine/core/QXDSPEffect.h"
#include "engine/effects/AllpassLine.h"
#include "engine/effects/DelayLineIndex.h"
#include "engine/effects/UniCombLine.h"
#include "platform/runtime/RenderLimits.h"

#include <memory>
#include <vector>

class QXEcoVerb : public QXDSPEffect {
public:
    static constexpr int kMaxFrames = plat::kMaxRenderFrames;  // longer blocks run in slices of this size

    // Lines of one second at the sample rate. A sample rate that is not finite and positive, or
    // too large for a line, throws std::invalid_argument.
    explicit QXEcoVerb(float sampleRate);
    ~QXEcoVerb() override;

    // In place (out == in) is allowed; the tempo is not used; a null right input is silence.
    // A null left input or output, or frames <= 0, does nothing.
    void runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                   float tempo) override;
    using QXDSPEffect::runEffect;
    // Clears the tank (LA, LB, OA, OB, A1, A2, B1, B2); diffusion lines, filters, low-pass states
    // and the LFO phase stay.
    void reset() override;
    // Stands in for `frames` frames of input and output the owner knows to be silent and does not
    // render: the lines take zeros and move on, and so does the LFO, so that a resumed plate
    // sounds as one rendered all along whose tail had died away. The tempo is not used. A line
    // idled over its whole length since the last render or reset is known clear and only moves
    // on: nothing but the plate writes its lines.
    void idle(int frames, float tempo);

    // Tank gain √(1.1 × decay): 0.7416 at 0.5, 1.0488 at 1; 0 for a negative or NaN decay.
    static float tankGain(float decay);

    QXDSPParameter size;
    QXDSPParameter decay;
    QXDSPParameter spread;
    QXDSPParameter modAmount;
    QXDSPParameter modFrequency;  // Hz
    QXDSPParameter highpass;      // 0 to 1: the variable high-pass sits at 1 + 5000 × value Hz

    float diffusionTimes[4] = {0.0032f, 0.0024f, 0.0085f, 0.0062f};  // seconds
    // Factor on the tank's delays, excursions and taps, which count samples: 1 keeps them N
    // samples at any rate; an owner that wants the tank's times to hold sets rate / 44100.
    float delayScale = 1.0f;

    std::unique_ptr<QXBiquadFilter> inputLowPass;       // 15000 Hz
    std::unique_ptr<QXBiquadFilter> inputHighPass;      // 100 Hz
    std::unique_ptr<QXBiquadFilter> variableHighPass;   // follows "highpass"

    struct AllpassDeleter {
        void operator()(AllpassLine* line) const { freeAP(line); }
    };
    struct CombDeleter {
        void operator()(UniCombLine* line) const { deleteUniComb(line); }
    };
    using AllpassPtr = std::unique_ptr<AllpassLine, AllpassDeleter>;
    using CombPtr = std::unique_ptr<UniCombLine, CombDeleter>;

    AllpassPtr d1, d2, d3, d4;  // input diffusion
    AllpassPtr a1, a2;          // tank half A: modulated allpass, allpass
    AllpassPtr b1, b2;          // tank half B
    CombPtr la, lb;             // saturating tank delays of half A and B
    CombPtr oa, ob;             // output lines of half A and B

    _tpt1p lowPassA{};
    _tpt1p lowPassB{};

    float lfoPhase = 0.0f;  // radians

private:
    // The settings a slice's set-up depends on, compared bit for bit as sixteen lanes in this order.
    struct SetupKey {
        float diffusion[4];
        float scale, rate, size, decay, spread, modFrequency, mix;
        int tankLength;
        int diffusionLength[4];
    };
    // What a slice derives from those settings alone.
    struct Setup {
        float gain;     // tank gain
        float dphi;     // LFO step, radians
        float offset;   // LFO phase offset of the halves, radians
        float dryGain, wetGain;
        delayline::SlotRead diffusionRead[4];
        int diffusionLimit[4];
        int diffusionJointLimit;  // the shortest of the four
        // The lowest slot from which the four lines, all at one slot and of one length, read their
        // stretches and store in place for a run without the per-line checks (while the run ends
        // three entries before the lines' end); INT_MAX when they cannot.
        int diffusionFirst;
        delayline::SlotRead readOA, readOB, readLA, readLB, readA2, readB2;
        int tankLimit;  // the run limit of the unmodulated reads
        // The same for the tank's eight lines and its unmodulated reads.
        int tankFirst;
        float tapsLeft[5], tapsRight[5];  // held inside the line
        bool tapsBehind;
    };
    // Where each output tap reads over a stretch of write slots: a tap whose run of slots from..end
    // lies in its window [first, last] reads entries from + offset on at one fraction, as
    // tapStretch over the whole window found (a window is a fact about the tap's delay and the
    // line's length alone). [jointFirst, jointLast] is where all ten hold. A new set-up empties them.
    static constexpr int kTapCount = 10;
    struct TapWindows {
        int jointFirst, jointLast;
        int first[kTapCount];
        int last[kTapCount];
        int offset[kTapCount];
        double fraction[kTapCount];
    };
    static constexpr unsigned kAllTaps = (1u << kTapCount) - 1;
    void clearTapWindows();
    // Opens a window on each tap whose run leaves its own where it can; the taps whose windows
    // hold the run, one bit each (kAllTaps for all).
    unsigned openTapWindows(const float* const* buffers, int length, int from, int end, const float* delays);

    // The set-up for the present settings, redone only when one of them changed.
    const Setup& setup();
    // Whether the set-up was made for the present settings.
    bool setupHolds() const;

    void renderSlice(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames);
    // A block longer than the slices, slice by slice.
    [[gnu::noinline]] void renderSlices(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                        int frames);
    // renderSlice for the short calls of the fixed sizes 16 and 64 frames, and for the one-frame
    // slices a host's dense events cut.
    void renderShortSlice(const float* inLeft, const float* inRight, float* outLeft, float* outRight);
    void renderMediumSlice(const float* inLeft, const float* inRight, float* outLeft, float* outRight);
    void renderOneFrame(const float* inLeft, const float* inRight, float* outLeft, float* outRight);
    // The slice's body; Frames is int or a std::integral_constant.
    template <typename Frames>
    void renderFrames(const float* inLeft, const float* inRight, float* outLeft, float* outRight, Frames frames);

    SetupKey setupKey_{};
    Setup setup_{};
    bool setupValid_ = false;

    int idleFrames_ = 0;  // frames idled since the last render or reset, held at the int's largest

    std::vector<float> scratchLeft_;
    std::vector<float> scratchRight_;
    std::vector<float> silence_;  // the right input when none is given
    // the tank's delay modulation of the block, in samples: half A's frames, then half B's
    std::vector<float> modulation_;
    TapWindows tapWindows_{};
};
