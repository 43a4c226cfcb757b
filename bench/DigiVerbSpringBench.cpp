// The digital reverb's spring algorithm alone, as the effect library sets it up (48 kHz, decay 0.7,
// mod depth and width 0.5), at 64, 256 and 1024 frames per call, with its size at the default
// (echo loops of several hundred frames) and near 0 (loops shorter than a sub-block, which run a
// frame at a time). Reports ns per sample; fails when rendering allocates.
#include "bench/EffectTiming.h"
#include "engine/effects/QXDigiVerb.h"
#include "platform/runtime/DenormalGuard.h"

#include <benchmark/benchmark.h>


namespace {

constexpr float kRate = 48000.0f;

// Args: frames per call, size in thousandths.
void BM_DigiVerbSpring(benchmark::State& state) {
    const plat::DenormalGuard guard;
    const int frames = static_cast<int>(state.range(0));
    QXDigiVerb verb(kRate);
    verb.prepare(kRate, 1024);
    verb.algorithm = 5;
    verb.decay = 0.7f;
    verb.modDepth = 0.5f;
    verb.width = 0.5f;
    verb.size = static_cast<float>(state.range(1)) / 1000.0f;
    bench::timeEffectOnNoise(state, verb, frames, frames);
}
BENCHMARK(BM_DigiVerbSpring)->ArgNames({"frames", "size"})->ArgsProduct({{64, 256, 1024}, {250, 10}});

}  // namespace
