// ADSR or AD envelope with fixed times and an optional start delay, run as a modulation source:
// every block it writes one level per frame into its own source buffer of a voice's matrix.
// The per-sample state machines of EnvelopeRoutines do the shaping; this class adds the velocity
// level, the AD curves, the start delay and the callbacks a voice's trigger network hangs on.
#pragma once

#include "engine/core/QXDSPEntity.h"

#include <cstdint>
#include <functional>

class QXDSPModMatrix;

class QXBasicEnvelope final : public QXDSPEntity {
public:
    using Callback = std::function<int(void*)>;

    QXBasicEnvelope(float sampleRate, int blockSize, int* addressCounter, int index = 0);
    ~QXBasicEnvelope() override = default;

    // Writes frames levels into this envelope's source buffer; nothing without an attached matrix.
    virtual void runGenerator(int frames, float tempo);

    // Registers the envelope as a local, public source named after the entity.
    void setModMatrix(QXDSPModMatrix* matrix);
    void runAndApplyEnvelope(float* out, int frames, float tempo);
    // The last runGenerator left its source buffer as it was: the one level the block before
    // held there, over at least as many frames.
    bool keptSource() const { return keptSource_; }
    void setGate(int gate, float velocity);
    void trigger();
    int state() const { return stage; }
    void reset() {}

    // Settings the owning voice writes, typically once per block.
    std::int32_t mode = 0;   // 0 ADSR, any other value AD
    std::int32_t curve = 0;  // AD only: 0 linear, 1 fourth power, 2 square root
    std::int32_t blockSize = 0;  // the constructor's block size, kept and not used
    float attack = 0.01f;  // seconds
    float decay = 0.5f;
    float sustain = 1.0f;  // taken over at every gate-on
    float release = 0.1f;
    float amount = 1.0f;  // level factor from the velocity at gate-on
    float delay = 0.0f;   // start delay as a fraction of maxDelay
    bool loop = false;
    bool sync = false;

    QXDSPParameter envGate;
    QXDSPParameter envMax;
    QXDSPParameter envVelocity;

    QXDSPModMatrix* modMatrix = nullptr;
    Callback triggerCallback;
    Callback completeCallback;
    Callback riseCallback;
    void* callbackContext = nullptr;

    // Running state.
    float level = 0.0f;         // last output divided by amount
    float sustainLevel = 0.0f;  // sustain of the running envelope; the release start during release
    float startLevel = 0.0f;
    std::int32_t stage = 0;
    std::int32_t gate = 0;
    std::int32_t counter = 44100;
    std::int32_t lastStage = 0;
    std::int32_t maxDelay = 5;  // seconds
    std::int32_t delaySamples = 0;
    std::int32_t delayCounter = 0;

private:
    void render(float* out, int frames, float tempo, bool ownSource);
    // What a holding block last left in the source buffer (one level over frames 0 .. frames - 1,
    // under the matrix's layout count; frames 0: nothing known) and the state it held in: while
    // that state holds, the next block holds alike.
    struct HeldSource {
        const QXDSPModMatrix* matrix = nullptr;
        const float* out = nullptr;
        std::uint32_t layout = 0;
        int frames = 0;
        float value = 0.0f;  // the level written
        std::int32_t stage = 0;
        std::int32_t mode = 0;
        std::int32_t curve = 0;
        float sustainLevel = 0.0f;
        float amount = 0.0f;
        float level = 0.0f;  // the envelope's level after the block
    };
    HeldSource heldSource_;
    bool holdsAsBefore(int frames);
    bool keptSource_ = false;
};
