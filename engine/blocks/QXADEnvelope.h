// Attack-decay envelope whose rise and fall times are parameters with modulation inputs, run as
// a modulation source of a voice's matrix. The times glide to their targets (50 ms to within
// 0.1 %) so modulating them cannot click; a positive sustain turns it into an ADS envelope whose
// peak glides to the sustain level in 5 ms.
#pragma once

#include "engine/core/QXDSPEntity.h"
#include "engine/core/UnfedZeros.h"

#include <array>
#include <cstdint>
#include <functional>

class QXADEnvelope final : public QXDSPEntity {
public:
    using Callback = std::function<int(void*)>;

    QXADEnvelope(float sampleRate, int blockSize, int* addressCounter, int index);
    // The rate and the time glide that follows it.
    void setSampleRate(float rate);
    ~QXADEnvelope() override = default;

    // Writes frames levels into this envelope's source buffer; nothing without an attached matrix.
    virtual void runGenerator(int frames, float tempo);

    // Registers the envelope as a local, public source named after the entity.
    void setModMatrix(QXDSPModMatrix* matrix);
    void runAndApplyEnvelope(float* out, int frames, float tempo);
    // The last block runAndApplyEnvelope wrote holds only zeros, known without looking at it.
    bool wroteOnlyZeros() const { return wroteOnlyZeros_; }
    // The last runGenerator left its source buffer as it was: the one level the block before
    // held there, over at least as many frames.
    bool keptSource() const { return keptSource_; }
    void setGate(int gate, float velocity);
    void trigger();
    // A trigger at a velocity of 0 to 1: the peak becomes (1 - e) + e x velocity, e the
    // envVelocity value, as a gate-on sets it.
    void trigger(float velocity);
    // The same trigger at a frame of the next block to render: the block runs to that frame in the
    // present state, triggers, and runs on. Triggers of one block come in frame order.
    void triggerAt(float velocity, int frame);
    // setGate at a frame of the next block to render, in order with the triggers placed there.
    void setGateAt(int gate, float velocity, int frame);
    void reset() { gate = 0; }

    // Settings the owning voice writes, typically once per block.
    std::int32_t attackCurve = 0;  // 0 linear, 1 fourth power, 2 square root
    std::int32_t decayCurve = 0;
    std::int32_t blockSize = 0;  // the constructor's block size, kept and not used
    // Set by an owner whose matrix's passes alone write the rise and fall modulation buffers: a
    // holding block then trusts a modulation it found 0 while no live routing fed either time,
    // without looking at it again, until a routing switches, the row table changes or the buffers
    // move (a pass only clears the destinations no live routing feeds).
    bool timeModulationByMatrixAlone = false;
    // Set by an owner that takes the times' modulation once a control period: the times then add
    // riseModulation and fallModulation, held through the block, in place of the matrix's buffers
    // (whose zeros are then not watched). Unset, both stay 0.
    bool timeModulationHeld = false;
    float riseModulation = 0.0f;
    float fallModulation = 0.0f;
    float sustain = 0.0f;  // 0: pure AD; above 0: ADS with this sustain level
    float amount = 1.0f;   // level factor from the velocity
    bool loop = false;
    bool sync = false;

    QXDSPParameter envGate;
    QXDSPParameter envMax;
    QXDSPParameter envVelocity;
    QXDSPParameter riseTime;
    QXDSPParameter fallTime;

    QXDSPModMatrix* modMatrix = nullptr;
    Callback triggerCallback;
    Callback completeCallback;
    Callback riseCallback;
    void* callbackContext = nullptr;
    // Frame of the running block at which a callback fires; -1 outside the block's render.
    std::int32_t callbackFrame = -1;

    // Running state.
    float level = 0.0f;         // last output divided by amount
    float releaseLevel = 0.0f;  // level at the last gate-off; informational
    float startLevel = 0.0f;
    std::int32_t stage = 0;
    std::int32_t gate = 0;
    std::int32_t counter = 44100;
    std::int32_t lastStage = 0;
    float smoothedRise = 0.0f;  // seconds
    float smoothedFall = 0.0f;
    float timeSmoothing = 0.0f;  // per-sample glide coefficient of the two times
    // The step from the peak to the sustain level, spread over a few milliseconds.
    float settleFrom = 0.0f;  // level (divided by amount) the step starts from
    std::int32_t settleFrame = 0;
    bool settling = false;

private:
    static constexpr int kTimeChunk = 256;  // frames whose smoothed times are formed at once
    static constexpr int kMaxPendingTriggers = 32;
    struct PendingTrigger {
        float velocity;
        int frame;
        int gate = kTrigger;  // a trigger, or the gate setGateAt sets
    };
    static constexpr int kTrigger = -1;
    void _place(const PendingTrigger& change);
    std::array<PendingTrigger, kMaxPendingTriggers> pending_{};
    int pendingCount_ = 0;
    bool wroteOnlyZeros_ = false;
    bool keptSource_ = false;
    // What a holding block last left in the source buffer (one level over frames 0 .. frames - 1,
    // under the matrix's layout count; frames 0: nothing known) and the state it held in: while
    // that state and the settled times' inputs hold, the next block holds alike.
    struct HeldSource {
        const QXDSPModMatrix* matrix = nullptr;
        const float* out = nullptr;
        std::uint32_t layout = 0;
        int frames = 0;
        float value = 0.0f;  // the level written
        std::int32_t stage = 0;
        float sustain = 0.0f;
        float amount = 0.0f;
        float level = 0.0f;  // the envelope's level after the block
        bool onlyZeros = false;
        const float* riseModulation = nullptr;
        const float* fallModulation = nullptr;
    };
    HeldSource heldSource_;
    bool holdsAsBefore(int frames);
    bool heldModulationHolds(int frames);
    [[gnu::noinline]] bool lookAtHeldModulation(int frames);
    UnfedZeros timeZeros_;  // the two times' modulation, while found 0 (see timeModulationByMatrixAlone)
    bool modulationHolds(const float* riseMod, const float* fallMod, int frames) const;
    // The time modulation buffers, looked up under the matrix's layout count.
    struct TimeModulation {
        const QXDSPModMatrix* matrix = nullptr;
        std::uint32_t layout = 0;
        const float* rise = nullptr;
        const float* fall = nullptr;
    };
    mutable TimeModulation timeModulation_;
    void render(float* out, int frames, float tempo, bool ownSource);
    [[gnu::noinline]] void applyPendingTriggers();
    void timeModulation(const float*& rise, const float*& fall) const;
    // The inputs of the last look at the times that found them settled (targets held over the
    // frames, each time mapped to itself by the step): while all still hold, the times stay put.
    struct SettledTimes {
        float riseValue = 0.0f;
        float fallValue = 0.0f;
        float riseModulation = 0.0f;
        float fallModulation = 0.0f;
        float smoothing = 0.0f;
        float rise = 0.0f;
        float fall = 0.0f;
        bool valid = false;
    };
    SettledTimes settled_;
    bool timesStaySettled(int frames) const;
    bool holdSettled(float* out, int frames, bool ownSource);  // built for wide vectors too
    bool holding() const;
    float heldLevel() const;
    void holdFrames(float* out, int m);
    void holdState(float v, int m);
    void runFrames(float* out, int begin, int end, float tempo);
    static constexpr double kSettleSeconds = 0.005;
    int settleFrames() const;
    const float* modulation(const QXDSPParameter& parameter) const;
    void smoothTimes(int start, int m, float* rise, float* fall);
    int decayRun(float* out, const float* rise, const float* fall, int m);
};
