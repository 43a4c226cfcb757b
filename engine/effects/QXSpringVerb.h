// Spring reverb: the stereo input summed to mono joins the recirculated signal of 256 frames
// before, the stage gain sends it to the wet sum, and a chain of one hundred interpolated
// allpasses and a short saturating delay turns it into the recirculation 256 frames on. The loop's
// length is the ring's, not the caller's block: the tail is the same in calls of any length.
#pragma once

#include "engine/core/QXDSPEffect.h"
#include "engine/effects/EffectSupport.h"

#include <vector>

class QXSpringVerb : public QXDSPEffect {
public:
    static constexpr int kAllpasses = 100;
    static constexpr int kAllpassLength = 1024;
    static constexpr int kMinCapacity = 4096;  // frames of the scratch buffers
    // Frames the recirculation waits in its ring before it joins the input again.
    static constexpr int kRecirculationFrames = 256;
    // Entries of each allpass line the chain reads: its tap sits seven behind the write slot.
    static constexpr int kLiveEntries = 8;
    // Shorter blocks run the allpasses one after the other; longer ones as a wavefront.
    static constexpr int kWavefrontFrames = 8;

    // Records at the sample rate, buffers for kMinCapacity frames.
    explicit QXSpringVerb(float sampleRate);
    ~QXSpringVerb() override;

    // Buffers for max(maxFrames, kMinCapacity) frames, the delay line at the new rate, then reset.
    void prepare(float sampleRate, int maxFrames) override;
    // In place allowed; the tempo is not used. A null input or output, or frames <= 0, does nothing.
    void runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                   float tempo) override;
    using QXDSPEffect::runEffect;
    // Clears every record: the recirculation starts from silence.
    void reset() override;

    void doLF(const float* input, float* output, int frames);
    void doHF(const float* input, float* output, int frames);

    // Read: bypass (truncated), mix, feedback and stage gain (normalized). The rest take no part.
    QXDSPParameter springBypass;
    QXDSPParameter springMix;
    QXDSPParameter springSize;
    QXDSPParameter springFeedback;
    QXDSPParameter springTension;
    QXDSPParameter springDamping;
    QXDSPParameter springGain;
    QXDSPParameter springTone;
    QXDSPParameter springDrip;
    QXDSPParameter springWidth;
    QXDSPParameter springPreDelay;
    QXDSPParameter springLowCut;
    QXDSPParameter springHighCut;
    QXDSPParameter springModulation;

    std::vector<float> mono;
    std::vector<float> stage;  // the recirculation ring, kRecirculationFrames long
    std::vector<float> wet;
    fxsupport::UniCombPtr stageLine;
    // The allpasses' lines and interpolator states; while blocks run as a wavefront, their live
    // entries and states are held in its columns, and go back to the lines before a short block.
    fxsupport::AllpassPtr springs[kAllpasses];

private:
    void renderSlice(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames);
    void runSprings(float* samples, int frames);
    void runStageLine(float* samples, int frames, float recirculation);
    // The lines' live entries and states into the wavefront's columns, and back.
    void takeLines();
    void giveBackLines();

    // The wavefront's working state, one column per allpass: the live entries in rows by time,
    // the interpolator states, and the samples passed from each allpass to the next.
    struct Wavefront {
        alignas(32) float entries[kLiveEntries][kAllpasses];
        alignas(32) float state[kAllpasses];
        alignas(32) float passed[2][kAllpasses + 1];
        int firstRow = 0;  // row of the next frame of the first allpass
        int advance = 0;   // frames run since the lines were taken, modulo their length
    };
    Wavefront front_{};
    bool frontHoldsLines_ = false;
    int ringPosition_ = 0;  // ring frame of the next frame rendered
};
