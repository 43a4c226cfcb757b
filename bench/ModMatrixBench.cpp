// Modulation matrix pass under the product voice's load: a grid of 440 routings whose depths rest
// at 0 (11 source outputs onto 40 destinations) plus 19 fixed rows that run every block. Measures
// runMatrix against the straightforward reference pass, per frame, and proves it allocates nothing.
// The "AtRest" load has the wheel, pitch wheel, pressure and slide sources at 0, as when no
// controller moves; the "FullGrid" load has every grid routing live.
#include "bench/BenchSupport.h"
#include "engine/core/QXDSPModMatrix.h"
#include "platform/alloc/CountingAllocator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include <unistd.h>

namespace {

struct FixedRow {
    int source;
    int destination;
    bool hasDepth;
    float amount;
    int transform;
};

// Source outputs of the grid (LFOs, envelopes, sequencer rows, oscillator 2, wheel, slide,
// pressure, velocity) with their transforms, and its 40 destination addresses.
constexpr int kGridSources[] = {15, 17, 20, 21, 26, 27, 13, 3, 6, 5, 2};
constexpr int kGridTransforms[] = {2, 2, 0, 0, 0, 0, 2, 5, 5, 5, 5};
constexpr int kGridDestinations[] = {126, 115, 116, 119, 127, 139, 128, 129, 132, 140, 141, 145, 150, 154,
                                     165, 166, 170, 171, 101, 100, 105, 104, 43,  45,  44,  72,  73,  80,
                                     186, 50,  92,  93,  94,  95,  96,  52,  90,  91,  86,  87};
constexpr FixedRow kFixedRows[] = {
    {11, 99, false, 0.8f, 0},  {13, 103, false, 0.8f, 0}, {24, 176, false, 1.0f, 0}, {25, 177, false, 1.0f, 0},
    {15, 182, false, 1.0f, 2}, {19, 178, false, 1.0f, 0}, {1, 115, false, 1.0f, 0},  {1, 128, false, 1.0f, 0},
    {4, 115, false, 1.0f, 0},  {4, 128, false, 1.0f, 0},  {3, 141, true, 10.0f, 7},  {3, 178, true, 1.0f, 7},
    {13, 123, false, 0.1f, 0}, {20, 172, false, 1.0f, 3}, {21, 172, false, 1.0f, 3}, {21, 173, false, 0.0f, 3},
    {8, 172, false, 1.0f, 0},  {2, 164, true, 1.0f, 5},   {2, 169, true, 1.0f, 5},
};

class ProductLoad {
public:
    // Sources that hold one value over a block while a note sustains: note, velocity, the smoothed
    // gate, the gate envelope and both envelopes.
    static constexpr int kHeldNoteSources[] = {1, 2, 8, 19, 20, 21};

    explicit ProductLoad(bool controllersAtRest = false, float gridDepth = 0.0f, bool heldNote = false) {
        QXDSPModMatrix::initSingleton();
        matrix = std::make_unique<QXDSPModMatrix>(QXDSPModMatrix::kBlockSize);
        matrix->setMatrixCore(QXDSPModMatrix::sharedMatrix()->getMatrixCore());
        matrix->shareUnfedDestinations = true;  // as the product voice's matrix
        for (int s = 11; s <= 27; ++s) matrix->registerSource(nullptr, false, true, "");
        for (int s = 0; s <= 27; ++s) {
            float* b = matrix->sourceBuffers[s];
            if (!b) continue;
            for (int i = 0; i < QXDSPModMatrix::kBlockSize; ++i)
                b[i] = std::sin(0.001f * static_cast<float>((s + 1) * i)) * (s < 11 ? 100.0f : 1.0f);
        }
        if (controllersAtRest)
            for (int s : {3, 4, 5, 6})
                for (int i = 0; i < QXDSPModMatrix::kBlockSize; ++i) matrix->sourceBuffers[s][i] = 0.0f;
        if (heldNote)
            for (int s : kHeldNoteSources)
                for (int i = 0; i < QXDSPModMatrix::kBlockSize; ++i) matrix->sourceBuffers[s][i] = 0.5f;
        for (std::size_t k = 0; k < std::size(kGridSources); ++k)
            for (int d : kGridDestinations) addRow(kGridSources[k], d, true, 1.0f, kGridTransforms[k], gridDepth);
        for (const FixedRow& r : kFixedRows) addRow(r.source, r.destination, r.hasDepth, r.amount, r.transform, 0.5f);
    }

    int rowCount() const { return matrix->numRows; }
    // The grid's depth parameters and the fixed rows' ones, in the order of their rows.
    const std::vector<std::unique_ptr<QXDSPParameter>>& depths() const { return depths_; }

    std::unique_ptr<QXDSPModMatrix> matrix;

private:
    void addRow(int source, int destination, bool hasDepth, float amount, int transform, float depthValue) {
        QXDSPParameter* depth = nullptr;
        if (hasDepth) {
            depths_.push_back(std::make_unique<QXDSPParameter>());
            depth = depths_.back().get();
            depth->maximum = 1.0f;
            depth->minimum = -1.0f;
            *depth = depthValue;
        }
        matrix->addRow(source, destination, depth, amount, transform);
    }

    std::vector<std::unique_ptr<QXDSPParameter>> depths_;
};

template <bool Reference, bool AtRest = false, bool FullGrid = false>
void runPass(benchmark::State& state) {
    ProductLoad load(AtRest, FullGrid ? 0.25f : 0.0f);
    QXDSPModMatrix& m = *load.matrix;
    const int frames = static_cast<int>(state.range(0));
    if (load.rowCount() != 459) {
        state.SkipWithError("product load did not build 459 rows");
        return;
    }
    // first pass outside the measurement: the destinations start in their steady state
    Reference ? m.runMatrixReference(frames) : m.runMatrix(frames);

    testing_alloc::AllocationScope allocations;
    for (auto _ : state) {
        if constexpr (Reference)
            m.runMatrixReference(frames);
        else
            m.runMatrix(frames);
        benchmark::DoNotOptimize(m.destinationBuffers[172][0]);
        benchmark::ClobberMemory();
    }
    const auto allocated = allocations.count();
    // inverted rate of frames: seconds per frame, printed with its SI prefix (n = nanoseconds)
    state.counters["per_frame"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    bench::reportAllocations(state, allocated, "runMatrix allocated on the render path", "allocations");
}

void BM_RunMatrix(benchmark::State& state) { runPass<false>(state); }
void BM_RunMatrixReference(benchmark::State& state) { runPass<true>(state); }
void BM_RunMatrixAtRest(benchmark::State& state) { runPass<false, true>(state); }
void BM_RunMatrixReferenceAtRest(benchmark::State& state) { runPass<true, true>(state); }
// Every one of the 440 grid routings live (depth 0.25).
void BM_RunMatrixFullGrid(benchmark::State& state) { runPass<false, false, true>(state); }
void BM_RunMatrixReferenceFullGrid(benchmark::State& state) { runPass<true, false, true>(state); }

// The voice's three passes of a block at the product load, controllers at rest: the default patch
// (grid depths 0) or a full grid (every grid routing live). Live: the passes run the list of live
// routings, rebuilt only when a routing switches; EveryRow: each pass looks at every row and reads
// every destination, as runMatrix does. Time per block.
template <bool Live, bool FullGrid = false, bool HeldNote = false>
void voicePasses(benchmark::State& state) {
    ProductLoad load(true, FullGrid ? 0.25f : 0.0f, HeldNote);
    QXDSPModMatrix& m = *load.matrix;
    m.trustZeroMarks = Live;
    const int frames = static_cast<int>(state.range(0));
    m.prepareBuffers(frames);
    m.rerunMatrix(frames);
    testing_alloc::AllocationScope allocations;
    for (auto _ : state) {
        m.rerunMatrix(frames);
        for (int pass = 0; pass < 2; ++pass) m.rerunLiveRoutings(frames);
        benchmark::DoNotOptimize(m.destinationBuffers[172][0]);
        benchmark::ClobberMemory();
    }
    bench::reportAllocations(state, allocations.count(), "the passes allocated on the render path", "allocations");
}
void BM_VoicePassesLive(benchmark::State& state) { voicePasses<true>(state); }
void BM_VoicePassesEveryRow(benchmark::State& state) { voicePasses<false>(state); }
void BM_VoicePassesLiveFullGrid(benchmark::State& state) { voicePasses<true, true>(state); }
void BM_VoicePassesEveryRowFullGrid(benchmark::State& state) { voicePasses<false, true>(state); }
// A sustained note: the note, velocity, gate and envelope sources hold one value over the block.
void BM_VoicePassesLiveHeldNote(benchmark::State& state) { voicePasses<true, false, true>(state); }
void BM_VoicePassesLiveHeldNoteFullGrid(benchmark::State& state) { voicePasses<true, true, true>(state); }

// The voice's three passes of a block after a routing switched, as an event flood's parameter
// changes switch them, one slice after another: half the grid's routings live (depth 0.25, the
// rest 0), and before each block one grid depth moves between 0 and 0.25, so each block looks at
// every row again. Time per block.
void BM_VoicePassesAfterSwitch(benchmark::State& state) {
    ProductLoad load(true, 0.25f);
    QXDSPModMatrix& m = *load.matrix;
    const auto& depths = load.depths();
    const std::size_t grid = std::size(kGridSources) * std::size(kGridDestinations);
    std::mt19937 rng(5u);
    for (std::size_t k = 0; k < grid; ++k)
        if (rng() % 2 == 0) *depths[k] = 0.0f;
    const int frames = static_cast<int>(state.range(0));
    m.prepareBuffers(frames);
    m.rerunMatrix(frames);
    std::size_t next = 0;
    testing_alloc::AllocationScope allocations;
    for (auto _ : state) {
        QXDSPParameter& depth = *depths[next];
        next = (next + 7) % grid;
        depth = depth.value == 0.0f ? 0.25f : 0.0f;
        m.rerunMatrix(frames);
        for (int pass = 0; pass < 2; ++pass) m.rerunLiveRoutings(frames);
        benchmark::DoNotOptimize(m.destinationBuffers[172][0]);
        benchmark::ClobberMemory();
    }
    bench::reportAllocations(state, allocations.count(), "the passes allocated on the render path", "allocations");
}

// Resident pages of this process, in bytes.
double residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0;
    long long resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Memory one voice matrix keeps resident at the largest block: built at the product load, readied
// for 4096-frame calls as a voice's prepare does, then a block's three passes. Reported as the
// growth of the process's resident memory (resident_MB), default patch or full grid.
template <bool FullGrid>
void matrixMemory(benchmark::State& state) {
    double grown = 0.0;
    for (auto _ : state) {
        const double before = residentBytes();
        {
            ProductLoad load(true, FullGrid ? 0.25f : 0.0f);
            QXDSPModMatrix& m = *load.matrix;
            m.prepareBuffers(QXDSPModMatrix::kBlockSize);
            m.rerunMatrix(QXDSPModMatrix::kBlockSize);
            for (int pass = 0; pass < 2; ++pass) m.rerunLiveRoutings(QXDSPModMatrix::kBlockSize);
            grown = residentBytes() - before;
            benchmark::DoNotOptimize(m.destinationBuffers[172][0]);
        }
    }
    state.counters["resident_MB"] = grown / 1e6;
}
void BM_MatrixMemory(benchmark::State& state) { matrixMemory<false>(state); }
void BM_MatrixMemoryFullGrid(benchmark::State& state) { matrixMemory<true>(state); }

}  // namespace

BENCHMARK(BM_VoicePassesLive)->Arg(1)->Arg(64)->Arg(256);
BENCHMARK(BM_VoicePassesEveryRow)->Arg(1)->Arg(64)->Arg(256);
BENCHMARK(BM_VoicePassesLiveFullGrid)->Arg(1)->Arg(64)->Arg(256);
BENCHMARK(BM_VoicePassesEveryRowFullGrid)->Arg(1)->Arg(64)->Arg(256);
BENCHMARK(BM_VoicePassesLiveHeldNote)->Arg(1)->Arg(64)->Arg(256);
BENCHMARK(BM_VoicePassesLiveHeldNoteFullGrid)->Arg(1)->Arg(64)->Arg(256);
BENCHMARK(BM_VoicePassesAfterSwitch)->Arg(1)->Arg(64);
BENCHMARK(BM_MatrixMemory)->Iterations(1);
BENCHMARK(BM_MatrixMemoryFullGrid)->Iterations(1);
BENCHMARK(BM_RunMatrix)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096);
BENCHMARK(BM_RunMatrixReference)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096);
BENCHMARK(BM_RunMatrixAtRest)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096);
BENCHMARK(BM_RunMatrixReferenceAtRest)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096);
BENCHMARK(BM_RunMatrixFullGrid)->Arg(1)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(BM_RunMatrixReferenceFullGrid)->Arg(64)->Arg(256);
