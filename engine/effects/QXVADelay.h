// Delay with three programs ("Analog", "Tape", "VintageDigital"), a time in milliseconds or
// locked to the tempo, a left/right offset, feedback, a dry/wet mix and optional eight-fold
// oversampling with decimation. "Tape" is a mono tape echo: a ten-second line read at a gliding
// delay with wow and flutter, hum and hiss on the input, and a band-limited saturating feedback
// path. "Analog" runs a bucket-brigade line per channel, "VintageDigital" a saturating comb per
// channel whose echo rolls off gently above 8 kHz; program 3 is silent.
//
// Oversampling: the delay memory for the eight-fold rate is made off the render thread (by the
// first write that turns "oversample" on, or by prepare when it is on) and handed over; the
// switch itself clears memory in place and allocates nothing.
#pragma once

#include "engine/blocks/FIRKernels.h"
#include "engine/blocks/QXBiquadFilter.h"
#include "engine/blocks/TPTRoutines.h"
#include "engine/core/QXDSPEffect.h"
#include "engine/effects/EffectSupport.h"
#include "platform/runtime/RenderLimits.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QXVADelay : public QXDSPEffect {
public:
    static constexpr int kFactor = 8;
    static constexpr int kSlice = plat::kMaxRenderFrames;  // longer blocks run in slices of this size
    static constexpr float kTapeSeconds = 10.0f;
    static constexpr float kBBDSeconds = 5.0f;
    // The vintage-digital echo's band: the whole low end, a gentle second-order roll-off from
    // 8 kHz (lower when the rate leaves no room for it).
    static constexpr float kVintageDigitalCorner = 8000.0f;
    static float vintageDigitalCorner(float rate) { return std::min(kVintageDigitalCorner, 0.4f * rate); }

    explicit QXVADelay(float sampleRate);
    ~QXVADelay() override;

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
    fxsupport::Drand48Run random;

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
    void renderSlice(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                     float targetLeft, float targetRight);
    // The tape over m working-rate samples of the held input x (NaN already read as 0), stage by
    // stage: the glides, noise and phases in one pass, the read positions and tape input in a
    // second, then the reads and band filters, and the saturated writes last when no read of the
    // chunk can reach one of its writes (else read and write sample by sample).
    void runTapeChunk(const float* x, int first, int m, float targetLeft, float targetRight, float* wet);

    int factor_ = 1;
    std::unique_ptr<Lines> single_;
    std::unique_ptr<Lines> eightfoldOwner_;
    std::atomic<Lines*> eightfold_{nullptr};
    std::mutex eightfoldMutex_;  // writers only, never the render thread

    // Working-rate samples the tape runs stage by stage.
    static constexpr int kChunk = 256;
    struct TapeChunk {
        float delay[kChunk];     // smoothed delay, then the read distance in samples
        float noise[kChunk];     // low-passed noise of the delay
        float sines[3 * kChunk];  // phases of the flutter, wow and hum, then their sines
        float hiss[kChunk];
        float feedback[kChunk];
        float input[kChunk];     // held input, then the tape's input with hum and hiss
        float write[kChunk];     // the eight-fold phase grid, then the saturation's argument and result
    };

    std::vector<float> wetLeft_, wetRight_;          // kSlice × kFactor
    std::vector<float> historyLeft_, historyRight_;  // wet: BL8x + kSlice × kFactor
    // The mixed eight-fold signal, decimated while the decimator's window still holds samples
    // mixed at another mix than now.
    std::vector<float> mixedLeft_, mixedRight_;      // BL8x + kSlice × kFactor
    double mixNow_ = 0.0;
    int mixAge_ = 0;                                 // working-rate samples mixed at mixNow_
    // Held dry input at the plain rate: its share of the decimator runs on the sums of the taps
    // each input sample is held over (85 of them).
    static constexpr int kDryTaps = 85;
    std::vector<float> dryLeft_, dryRight_;          // kDryTaps + kSlice
    std::vector<float> input_;                       // kSlice: the tape's input, NaN read as 0
    std::unique_ptr<TapeChunk> chunk_;
};
