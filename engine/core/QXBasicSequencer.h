// Per-voice step sequencer: walks the rows of an owner's pattern in time with the host tempo,
// reports gated steps and clock ticks through a callback, and publishes one modulation source
// per row holding the current step's note scaled down.
#pragma once

#include "engine/core/QXDSPEntity.h"
#include "engine/core/QXDSPParameter.h"
#include "engine/core/SequencerState.h"
#include "platform/runtime/Random.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

class QXDSPModMatrix;

class QXBasicSequencer : public QXDSPEntity {
public:
    // Step orders by the value of "seqMode".
    enum Mode : int { FWD = 0, BWD, PEND1, PEND2, RND };

    static constexpr int kMaxDivision = 9;
    static constexpr int kMaxMode = RND;
    // Length of a clock in thirty-second notes, by the value of "seqClockDivision".
    static constexpr int kDivisionThirtySeconds[kMaxDivision + 1] = {128, 64, 32, 16, 8, 6, 4, 3, 2, 1};

    // (kind, value, context): kind 0 with value 1 is a clock, kind r + 1 a gated step of row r
    // with the step's note as value.
    using StepCallback = std::function<int(int kind, int value, void* context)>;
    // (row number from 1, step, gate, note, context), before a row moves.
    using RowCallback = std::function<int(int row, int step, int gate, int note, void* context)>;

    QXBasicSequencer(float sampleRate, int maxFrames, int* addressCounter);
    // The rate, the row smoothing and the default clock length that follow it.
    void setSampleRate(float rate);
    ~QXBasicSequencer() override = default;

    // The host timeline restarted: the next block clocks at once and every row starts over.
    virtual void resetTimeline(int sampleTime);

    // Registers one source per row of the installed state (install the state first) and makes
    // the rows' division parameters.
    void setModMatrix(QXDSPModMatrix* matrix, bool global, bool isPublic);
    // One render block; at most one clock happens per call. Allocates nothing.
    void runSequencer(int unused);
    // Whole frames from currentTime until the next clock: 0 when one is due (or none has been
    // planned since the timeline restarted), at most kFramesToNoClock. Inline: a voice asks every
    // slice.
    static constexpr int kFramesToNoClock = 1 << 30;
    int framesToNextStep() const {
        if (nextStepTime == 0.0) return 0;
        const double d = nextStepTime - currentTime;
        if (!(d > 0.0)) return 0;
        if (!(d < kFramesToNoClock)) return kFramesToNoClock;
        // the ceiling of d (at most kFramesToNoClock), without the library's rounding call on the
        // baseline instruction set
        const int whole = static_cast<int>(d);
        return whole + (static_cast<double>(whole) < d ? 1 : 0);
    }
    void advanceSequencerRow(sequencerRow* row);
    void advanceAllSequencerRows();
    void advanceSequencer();
    void resetRow(int rowIndex);

    float tempo = 120.0f;
    QXDSPParameter seqEnabled;
    QXDSPParameter seqMode;
    QXDSPParameter seqClockDivision;
    QXDSPParameter seqVariation;
    QXDSPParameter seqVariationType;
    QXDSPParameter seqGateLength;
    std::int32_t singleRowMode = 0;
    // The clock division's modulation, held by the owner in place of the matrix's buffer. Unset,
    // the clock reads the buffer's first frame.
    bool divisionModulationHeld = false;
    float divisionModulation = 0.0f;
    std::deque<QXDSPParameter> rowDivisionParameters;  // stable addresses: the registry points at them
    sequencerState* state = nullptr;
    float stepSamples = 0.0f;
    double currentTime = 0.0;
    double nextStepTime = 0.0;
    std::int32_t sequenceStep = 0;
    std::int32_t pendulumDirection = 0;
    std::int32_t activeRow = 0;
    StepCallback stepCallback;
    RowCallback rowCallback;
    void* callbackContext = nullptr;
    QXDSPModMatrix* modMatrix = nullptr;
    float lastValue = 0.0f;
    float smoothingCoefficient = 0.0f;
    std::vector<float> targetValues;
    std::vector<float> smoothedValues;
    std::vector<std::int32_t> clockCounters;
    std::int32_t randomStep = -1;
    plat::CRandom random;  // the sequencer's rand()

private:
    int _rowsInUse() const;
    float _modulation(const QXDSPParameter& parameter) const;
    int _modulatedIndex(const QXDSPParameter& parameter, float modulation, int highest) const;
    sequencerStep* _currentStep(sequencerRow& row) const;
    std::int32_t _move(int mode, int length, std::int32_t step, std::int32_t& reverse, std::int32_t drawn);
    void _publishRowValues();
};
