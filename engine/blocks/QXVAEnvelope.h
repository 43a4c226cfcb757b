// ADSR envelope computed block-wise from precomputed tables: the attack and decay (linear or
// exponential) live in one table, the release in a second, and each block multiplies its buffer
// by a slice of a table or by the sustain level. Decisions (end of decay, loop restart) fall on
// block boundaries. Runs as a modulation source of a voice's matrix.
#pragma once

#include "engine/core/QXDSPEntity.h"
#include "platform/runtime/RenderLimits.h"

#include <cstdint>
#include <memory>

class QXDSPModMatrix;

class QXVAEnvelope : public QXDSPEntity {
public:
    static constexpr int kMaxFrames = plat::kMaxRenderFrames;  // the sustain region after the decay covers a block this long

    QXVAEnvelope(float sampleRate, int blockSize);
    ~QXVAEnvelope() override;

    // Fills this envelope's source buffer with 1 and applies the envelope to it; nothing without
    // an attached matrix.
    virtual void runGenerator(int frames, float tempo);

    // Registers the envelope as a local, not public source with an empty name.
    void setModMatrix(QXDSPModMatrix* matrix);
    void setGate(int gate);
    // Rebuilds the tables when the segment lengths or the sustain changed, unless the attack or
    // decay is playing.
    void updateEnvelope();
    void reset();
    void runAndApplyEnvelope(float* buffer, int frames, float tempo);

    std::int32_t curve = 0;  // 0 linear, 1 exponential
    std::int32_t blockSize = 0;
    float attack = 0.01f;  // seconds
    float decay = 0.5f;    // seconds
    float sustain = 1.0f;  // level
    float release = 0.1f;  // seconds
    float amount = 1.0f;   // peak level
    bool loop = false;
    bool flag = false;  // no meaning
    bool sync = false;  // with loop: restart on the quarter-note grid
    QXDSPModMatrix* modMatrix = nullptr;
    std::int32_t matrixSourceIndex = 0;
    std::unique_ptr<float[]> attackTable;
    std::unique_ptr<float[]> releaseTable;
    std::int32_t attackSamples = 0;
    std::int32_t decaySamples = 0;
    std::int32_t releaseSamples = 0;
    std::int32_t tableKey = INT32_MIN;  // no table built yet
    float level = 0.0f;
    std::int32_t gate = 0;
    std::int32_t position = 0;
    std::int32_t releasePosition = 0;

    // Entries of each segment table (5 s at the construction rate); the attack table holds
    // kMaxFrames more for the sustain region.
    const std::int32_t tableSamples;

private:
    std::int32_t idlePosition() const { return tableSamples; }
};
