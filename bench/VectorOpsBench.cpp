// The transcendental vector routines over the signals the render passes them: ns per element.
#include "platform/dsp/VectorOps.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr int kVectorOpsBenchLength = 1 << 16;

// A sine of the given peak whose period is not a multiple of the block, so the blocks' contents vary.
std::vector<float> sineOfPeak(float peak) {
    std::vector<float> x(kVectorOpsBenchLength);
    for (int i = 0; i < kVectorOpsBenchLength; ++i) x[i] = peak * std::sin(0.0123f * static_cast<float>(i));
    return x;
}

// vtanh over blocks of `frames` from a sine of peak `peak` / 100: 50 stays below the polynomial's
// limit, 100 crosses it for part of each cycle, 400 lies mostly above it.
void BM_Tanh(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    const auto x = sineOfPeak(static_cast<float>(state.range(1)) / 100.0f);
    std::vector<float> y(x.size());
    long elements = 0;
    int at = 0;
    for (auto _ : state) {
        if (at + frames > kVectorOpsBenchLength) at = 0;
        plat::vtanh(x.data() + at, y.data() + at, frames);
        benchmark::DoNotOptimize(y[static_cast<std::size_t>(at)]);
        at += frames;
        elements += frames;
    }
    state.SetItemsProcessed(elements);
}

}  // namespace

BENCHMARK(BM_Tanh)->ArgNames({"frames", "peak"})->ArgsProduct({{256, 61}, {50, 100, 400}});
