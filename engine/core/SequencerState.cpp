/*
 * Builds, frees and serialises the sequencer's state. Each created state keeps its records in one
 * zeroed heap block: a small head, then patterns, rows and steps at offsets that layoutFor
 * computes, with construct starting the objects there and fillRows linking rows to their steps.
 * The state holds plain pointers into that block and keeps its address in storage, so one free
 * releases everything and the pointers die with it. Separately, a step converts to and from a
 * fixed byte record.
 */
#include "engine/core/SequencerState.h"

#include <cstdlib>
#include <memory>

namespace {

// Head of a state's block; patterns, rows and steps follow, each suitably aligned.
struct StateBlock {
    std::int32_t rowsPerPattern;
    std::int32_t stepsPerRow;
};

// Byte offsets from the block's start, and the total size to allocate.
struct Layout {
    std::size_t patterns = 0;
    std::size_t rows = 0;
    std::size_t steps = 0;
    std::size_t bytes = 0;
};

// Rounds n up to a multiple of a: 20 with alignment 8 gives 27 / 8 * 8 = 24, while 16 stays 16.
std::size_t alignUp(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }

// True when the product fits; the builtin reports overflow, hence the negation.
bool multiply(std::size_t a, std::size_t b, std::size_t* out) { return !__builtin_mul_overflow(a, b, out); }

// Offsets of the parts of a block with the given counts; false when the sizes overflow.
bool layoutFor(std::size_t patterns, std::size_t rows, std::size_t steps, Layout* layout) {
    std::size_t patternBytes, rowBytes, stepBytes;
    if (!multiply(patterns, sizeof(sequencerPattern), &patternBytes) || !multiply(rows, sizeof(sequencerRow), &rowBytes) ||
        !multiply(steps, sizeof(sequencerStep), &stepBytes))
        return false;
    layout->patterns = alignUp(sizeof(StateBlock), alignof(sequencerPattern));
    layout->rows = alignUp(layout->patterns + patternBytes, alignof(sequencerRow));
    layout->steps = alignUp(layout->rows + rowBytes, alignof(sequencerStep));
    return !__builtin_add_overflow(layout->steps, stepBytes, &layout->bytes);
}

// A negative count becomes 0 here; cast directly it would turn into a huge size.
std::size_t count(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

template <class T>
T* construct(void* block, std::size_t offset, std::size_t n) {
    T* first = reinterpret_cast<T*>(static_cast<char*>(block) + offset);
    // Starts the objects' lifetimes in the raw memory. Their destructors are not run when the
    // block is freed, so the record types must not come to own anything.
    std::uninitialized_value_construct_n(first, n);
    return first;
}

// Rows numbered 0..numRows-1 whose steps carry their row's index; the other fields stay 0.
void fillRows(sequencerRow* rows, int numRows, sequencerStep* steps, int numSteps) {
    for (int r = 0; r < numRows; ++r) {
        sequencerRow& row = rows[r];
        row.rowIndex = r;
        row.activeStep = 0;
        row.numSteps = numSteps;
        // Row r owns the steps from r * numSteps on: with 16 steps, row 2 starts at step 32. The
        // product is taken in size_t so that it cannot overflow int.
        row.steps = steps + static_cast<std::size_t>(r) * count(numSteps);
        for (int s = 0; s < numSteps; ++s) row.steps[s].row = r;
    }
}

void writeLE32(std::uint8_t* p, std::int32_t v) {
    // Shifting the unsigned form gives the same bytes on every host, negative values included: -2
    // is written as FE FF FF FF.
    const auto u = static_cast<std::uint32_t>(v);
    p[0] = static_cast<std::uint8_t>(u);
    p[1] = static_cast<std::uint8_t>(u >> 8);
    p[2] = static_cast<std::uint8_t>(u >> 16);
    p[3] = static_cast<std::uint8_t>(u >> 24);
}

std::int32_t readLE32(const std::uint8_t* p) {
    // Each byte is widened before its shift; as a promoted int, a high byte shifted by 24 could
    // reach the sign bit.
    const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                            static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    return static_cast<std::int32_t>(u);
}

}  // namespace

// The form without patterns: the rows hang directly off the state. When the sizes overflow or
// memory runs out, the state comes back as default-constructed.
sequencerState createSequencerState(int numRows, int numSteps, int) {
    sequencerState state;
    const std::size_t rows = count(numRows), stepsPerRow = count(numSteps);
    std::size_t steps;
    Layout layout;
    if (!multiply(rows, stepsPerRow, &steps) || !layoutFor(0, rows, steps, &layout)) return state;
    void* block = std::calloc(1, layout.bytes);
    if (!block) return state;
    *construct<StateBlock>(block, 0, 1) = {static_cast<std::int32_t>(rows), static_cast<std::int32_t>(stepsPerRow)};
    sequencerRow* rowRecords = construct<sequencerRow>(block, layout.rows, rows);
    sequencerStep* stepRecords = construct<sequencerStep>(block, layout.steps, steps);
    fillRows(rowRecords, static_cast<int>(rows), stepRecords, static_cast<int>(stepsPerRow));
    state.numRows = static_cast<std::int32_t>(rows);
    state.numSteps = static_cast<std::int32_t>(stepsPerRow);
    state.rows = rowRecords;
    state.storage = block;
    return state;
}

// Puts the state record itself on the heap, to be released with freeSequencerState. Null means the
// record could not be allocated; if only the block failed, the record is still returned, without
// rows.
sequencerState* initSequencerState(int numRows, int numSteps, int unused) {
    void* record = std::calloc(1, sizeof(sequencerState));
    if (!record) return nullptr;
    sequencerState* state = construct<sequencerState>(record, 0, 1);
    *state = createSequencerState(numRows, numSteps, unused);
    // Only the state's own count is cleared; the rows and the block's head keep the real one.
    state->numSteps = 0;
    return state;
}

// The form with patterns: a row has a * b steps, and a is also the pattern's length. With 2
// patterns, a = 4, 8 rows and b = 16, a row has 64 steps and the block holds 16 rows and 1024
// steps.
sequencerState createSequencerState(int patterns, int a, int numRows, int b, int) {
    sequencerState state;
    const std::size_t patternCount = count(patterns), rowsPerPattern = count(numRows);
    std::size_t stepsPerRow, rows, steps;
    Layout layout;
    // The steps per row are stored as 32-bit signed values, so a larger product is refused before
    // anything is allocated.
    if (!multiply(count(a), count(b), &stepsPerRow) || stepsPerRow > INT32_MAX ||
        !multiply(patternCount, rowsPerPattern, &rows) || !multiply(rows, stepsPerRow, &steps) ||
        !layoutFor(patternCount, rows, steps, &layout))
        return state;
    void* block = std::calloc(1, layout.bytes);
    if (!block) return state;
    *construct<StateBlock>(block, 0, 1) = {static_cast<std::int32_t>(rowsPerPattern),
                                           static_cast<std::int32_t>(stepsPerRow)};
    sequencerPattern* patternRecords = construct<sequencerPattern>(block, layout.patterns, patternCount);
    sequencerRow* rowRecords = construct<sequencerRow>(block, layout.rows, rows);
    sequencerStep* stepRecords = construct<sequencerStep>(block, layout.steps, steps);
    const int n = static_cast<int>(stepsPerRow);
    for (std::size_t p = 0; p < patternCount; ++p) {
        sequencerPattern& pattern = patternRecords[p];
        pattern.activeStep = 0;
        pattern.nextPattern = -1;
        pattern.length = count(a) > 0 ? a : 0;
        pattern.numRows = static_cast<std::int32_t>(rowsPerPattern);
        pattern.numSteps = n;
        pattern.rows = rowRecords + p * rowsPerPattern;
        // Row indices restart at 0 in each pattern. In the example above, pattern 1 takes rows
        // from 8 and steps from 1 * 8 * 64 = 512.
        fillRows(pattern.rows, pattern.numRows, stepRecords + p * rowsPerPattern * stepsPerRow, n);
    }
    state.numSteps = n;
    state.currentPattern = 0;
    state.nextPattern = -1;
    state.numPatterns = static_cast<std::int32_t>(patternCount);
    state.patterns = patternRecords;
    state.storage = block;
    return state;
}

void destroySequencerState(sequencerState& state) {
    if (!state.storage) return;
    std::free(state.storage);
    // Leaves no pointers into the freed block behind in the caller's state.
    state = sequencerState{};
}

void freeSequencerState(sequencerState* state) {
    if (!state) return;
    destroySequencerState(*state);
    std::free(state);
}

// Answers from the block's head, not from the state's fields: after initSequencerState(8, 16, 0)
// it gives 8 and 16 although numSteps is 0. For a state with patterns the rows are those of one
// pattern.
sequencerCapacity sequencerStateCapacity(const sequencerState& state) {
    if (!state.storage) return {};
    const auto* block = static_cast<const StateBlock*>(state.storage);
    return {block->rowsPerPattern, block->stepsPerRow};
}

// Writes kSequencerStepBytes bytes: the gate at 0, the note at 4 to 7, the row at 24 to 27. The
// rest are zeroed first, so equal values give equal bytes.
void packSequencerStep(const sequencerStep& step, std::uint8_t* bytes) {
    for (std::size_t i = 0; i < kSequencerStepBytes; ++i) bytes[i] = 0;
    bytes[0] = step.gate;
    writeLE32(bytes + 4, step.note);
    writeLE32(bytes + 24, step.row);
}

// Reads back those three fields; the other bytes are ignored and the step's remaining fields keep
// their defaults.
sequencerStep unpackSequencerStep(const std::uint8_t* bytes) {
    sequencerStep step;
    step.gate = bytes[0];
    step.note = readLE32(bytes + 4);
    step.row = readLE32(bytes + 24);
    return step;
}
