// Step-sequencer pattern records shared by the per-voice sequencer, the instrument's sequencer
// and the saved state, with the routines that build and release them and the 28-byte stored form
// of a step. A state made here owns one block holding its rows and steps; `storage` points at it
// and destroySequencerState releases it, whatever later writes did to the counts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

struct sequencerStep {
    std::uint8_t gate = 0;  // bit 0 set: the step plays
    std::uint8_t padding[3] = {};
    std::int32_t note = 0;
    std::int32_t reserved[4] = {};
    std::int32_t row = 0;
};

inline constexpr std::size_t kSequencerStepBytes = 28;
static_assert(sizeof(sequencerStep) == kSequencerStepBytes, "a step is stored as 28 raw bytes");
static_assert(offsetof(sequencerStep, note) == 4 && offsetof(sequencerStep, row) == 24);

struct sequencerRow {
    std::int32_t rowIndex = 0;
    std::int32_t activeStep = 0;
    std::int32_t numSteps = 0;      // steps allocated
    std::int32_t clockDivider = 0;  // the row moves on every clockDivider-th clock
    std::int32_t firstStep = 0;
    std::int32_t lastStep = 0;      // the row plays steps 0..lastStep
    float noteScale = 0.0f;         // step note / noteScale = the row's modulation value
    std::int32_t reverse = 0;       // pendulum direction: 1 downwards
    sequencerStep* steps = nullptr;
};

struct sequencerPattern {
    std::int32_t activeStep = 0;
    std::int32_t nextPattern = -1;
    std::int32_t length = 0;
    std::int32_t numRows = 0;
    std::int32_t numSteps = 0;
    sequencerRow* rows = nullptr;
};

struct sequencerState {
    std::int32_t activeStep = 0;
    std::int32_t numRows = 0;
    std::int32_t numSteps = 0;
    sequencerRow* rows = nullptr;
    std::int32_t currentPattern = 0;
    std::int32_t nextPattern = 0;
    std::int32_t numPatterns = 0;
    sequencerPattern* patterns = nullptr;
    void* storage = nullptr;  // the block the routines below allocated; null for states built elsewhere
};

// Rows and steps per row that a state's block holds (per pattern for the pattern form);
// zero for a state not made by the routines below.
struct sequencerCapacity {
    std::int32_t rows = 0;
    std::int32_t steps = 0;
};

// A state of numRows rows of numSteps steps: rows numbered, steps with gate 0, note 0 and their
// row's index, every other field 0. The third argument is not used. Negative counts count as 0.
sequencerState createSequencerState(int numRows, int numSteps, int unused);
// The same in a record of its own (its numSteps left 0); release it with freeSequencerState.
sequencerState* initSequencerState(int numRows, int numSteps, int unused);
// A state of `patterns` patterns of numRows rows of a x b steps each, without rows of its own.
sequencerState createSequencerState(int patterns, int a, int numRows, int b, int unused);
// Releases the rows, steps and patterns of a state made above and empties it; a state built
// elsewhere (no storage) is left alone.
void destroySequencerState(sequencerState& state);
// Releases a record made by initSequencerState with everything it holds.
void freeSequencerState(sequencerState* state);
sequencerCapacity sequencerStateCapacity(const sequencerState& state);

struct sequencerStateDeleter {
    void operator()(sequencerState* state) const noexcept { freeSequencerState(state); }
};
using sequencerStatePtr = std::unique_ptr<sequencerState, sequencerStateDeleter>;

// The stored form: gate byte at 0, note at 4, row at 24, little-endian; padding and reserved
// bytes are written as zeros and not read.
void packSequencerStep(const sequencerStep& step, std::uint8_t* bytes);
sequencerStep unpackSequencerStep(const std::uint8_t* bytes);

// Fields that the render thread writes and other threads read (or the other way round: the
// editor writes gate and note) go through relaxed atomic accesses on the plain record.
template <class T>
inline T sequencerLoad(T& field) noexcept {
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}
template <class T>
inline void sequencerStore(T& field, T value) noexcept {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
