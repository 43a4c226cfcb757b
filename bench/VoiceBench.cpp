// The product kernel rendering the product voice: one and two voices, echo and reverb sends on,
// a held note, optionally every one of the 440 grid routings at a non-zero depth. Reports the
// real-time factor and nanoseconds per frame, and fails when the render path allocates.
#include "audiounit/TessarynDSPKernel.h"
#include "bench/BenchSupport.h"
#include "engine/core/QXDSPInstrument.h"
#include "engine/voice/QXTessarynVoice.h"
#include "platform/audio/RenderEventListBuilder.h"
#include "platform/audio/RenderTimestamp.h"
#include "platform/runtime/DenormalGuard.h"
#include "platform/runtime/RenderLimits.h"
#include "tests/support/CountingAllocator.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr double kRate = 44100.0;
constexpr int kMaxFrames = plat::kMaxRenderFrames;
constexpr int kFirstDepth = 189;
constexpr int kLastDepth = 628;
constexpr int kDelaySend = 92;
constexpr int kReverbSend = 95;

struct Rig {
    Rig(int voices, bool fullGrid) : output(kMaxFrames) {
        kernel.init(2, kRate, kMaxFrames);
        kernel.prepare(static_cast<float>(kRate), kMaxFrames);
        kernel.setBuffers(nullptr, &output.list);

        plat::RenderEventListBuilder setup;
        setup.parameter(static_cast<plat::ParameterAddress>(kernel.instrument->voiceNumber.address),
                        static_cast<float>(voices));
        setup.parameter(kDelaySend, 40.0f).parameter(kReverbSend, 40.0f);
        // small depths keep the modulated sound usable while every row runs
        if (fullGrid)
            for (int a = kFirstDepth; a <= kLastDepth; ++a)
                setup.parameter(static_cast<plat::ParameterAddress>(a), (a % 2 ? 0.02f : -0.02f));
        setup.noteOn(0, 57, 100);
        render(256, setup.head());
    }

    plat::AudioStatus render(int frames, const plat::RenderEvent* events) {
        const plat::AudioStatus status =
            kernel.processWithEvents(&timestamp, static_cast<plat::FrameCount>(frames), events);
        timestamp.sampleTime += frames;
        return status;
    }

    bench::QuietDiagnostics quiet;
    TessarynDSPKernel kernel;
    bench::StereoOutput output;
    plat::RenderTimestamp timestamp = plat::RenderTimestamp::atSample(0.0);
};

void BM_Voice(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    const int voices = static_cast<int>(state.range(1));
    const bool fullGrid = state.range(2) != 0;
    plat::DenormalGuard denormals;
    Rig rig(voices, fullGrid);
    rig.render(frames, nullptr);

    double total = 0.0;
    testing_alloc::AllocationScope allocations;
    for (auto _ : state) {
        const auto start = bench::Clock::now();
        const plat::AudioStatus status = rig.render(frames, nullptr);
        total += bench::secondsSince(start);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(rig.output.left.data());
        benchmark::ClobberMemory();
    }
    const auto allocated = allocations.count();
    const double renderedFrames = static_cast<double>(state.iterations()) * frames;
    state.counters["realtime_x"] = total > 0.0 ? renderedFrames / kRate / total : 0.0;
    state.counters["ns_per_frame"] = bench::nsPer(total, renderedFrames);
    state.SetItemsProcessed(static_cast<std::int64_t>(renderedFrames));
    state.SetLabel(std::to_string(voices) + (voices == 1 ? " voice" : " voices") +
                   (fullGrid ? ", 440 routings" : ", held note"));
    bench::reportAllocations(state, allocated, "the render path allocated");
}

BENCHMARK(BM_Voice)
    ->ArgNames({"frames", "voices", "grid"})
    ->ArgsProduct({{64, 256, 1024, 4096}, {1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
