// The scope's two hot paths: the render-thread append of a 256-frame block into a 2048-sample
// ring (with its lap hand-over every eighth call), and one waveform pass with the product's
// settings (framesToSkip 16) drawn into a 400 x 120-point bitmap. "allocs" counts the heap
// allocations of the appends: it must stay 0.
#include "platform/foundation/MainQueue.h"
#include "platform/ui/graphics/BitmapContext.h"
#include "platform/alloc/CountingAllocator.h"
#include "ui/controls/QXScopeView.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

struct ScopeBenchBlock {
    ScopeBenchBlock() : samples(256) {
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(std::sin(0.05 * i));
        list[0] = {1, static_cast<std::uint32_t>(samples.size() * sizeof(float)), samples.data()};
    }
    std::vector<float> samples;
    plat::FixedBufferList<1> list;
};

void BM_ScopeAppend256(benchmark::State& state) {
    plat::MainQueue::main().useVirtualClock();
    QXScopeView scope(2048, {0, 0, 400, 120});
    ScopeBenchBlock block;
    std::uint64_t allocations = 0, calls = 0;
    for (auto _ : state) {
        testing_alloc::AllocationScope counting;
        scope.setBuffer(&block.list, 256);
        allocations += counting.count();
        // The main queue drains the lap's redraw request now and then, as a running loop would.
        if ((++calls & 1023) == 0) {
            state.PauseTiming();
            plat::MainQueue::main().runPending();
            state.ResumeTiming();
        }
    }
    state.counters["allocs"] = static_cast<double>(allocations);
}
BENCHMARK(BM_ScopeAppend256);

void BM_ScopeWaveformPass(benchmark::State& state) {
    plat::MainQueue::main().useVirtualClock();
    QXScopeView scope(2048, {0, 0, 400, 120});
    scope.setLineColor(plat::Color::hex(0xE8A33D));
    ScopeBenchBlock block;
    for (int i = 0; i < 8; ++i) scope.setBuffer(&block.list, 256);
    plat::BitmapContext ctx({400, 120}, 1.0);
    for (auto _ : state) scope.drawInContext(ctx);
}
BENCHMARK(BM_ScopeWaveformPass);

}  // namespace
