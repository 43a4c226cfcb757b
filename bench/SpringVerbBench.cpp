// The spring reverb over blocks from one frame to a slice: the allpass chain runs line by line
// below the wavefront's block length and as a wavefront from it on.
#include "bench/EffectTiming.h"
#include "engine/effects/QXSpringVerb.h"
#include "platform/runtime/DenormalGuard.h"

#include <benchmark/benchmark.h>


namespace {

constexpr float kRate = 48000.0f;

// Arg: frames per call. Each iteration runs 4096 frames of noise in calls of that many frames.
void BM_SpringVerbBlock(benchmark::State& state) {
    const plat::DenormalGuard guard;
    constexpr int kFrames = 4096;
    const int block = static_cast<int>(state.range(0));
    QXSpringVerb spring(kRate);
    spring.springMix = 100.0f;
    bench::timeEffectOnNoise(state, spring, kFrames, block);
}
BENCHMARK(BM_SpringVerbBlock)->ArgName("frames")->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(256)->Arg(1024);

}  // namespace
