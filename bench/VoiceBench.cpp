// The product kernel rendering the product voice: one and two voices, echo and reverb sends on,
// a held note, optionally every one of the 440 grid routings at a non-zero depth. Reports the
// real-time factor and nanoseconds per frame, and fails when the render path allocates.
#include "audiounit/TessarynDSPKernel.h"
#include "engine/core/QXDSPInstrument.h"
#include "engine/voice/QXTessarynVoice.h"
#include "platform/audio/BufferList.h"
#include "platform/audio/RenderEventListBuilder.h"
#include "platform/audio/RenderTimestamp.h"
#include "platform/runtime/DenormalGuard.h"
#include "platform/runtime/Diagnostics.h"
#include "tests/support/CountingAllocator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr int kMaxFrames = 4096;
constexpr int kFirstDepth = 189;
constexpr int kLastDepth = 628;
constexpr int kDelaySend = 92;
constexpr int kReverbSend = 95;

struct Rig {
    Rig(int voices, bool fullGrid) : left(kMaxFrames), right(kMaxFrames) {
        plat::Diagnostics::setSink([](const std::string&) {});
        kernel.init(2, kRate, kMaxFrames);
        kernel.prepare(static_cast<float>(kRate), kMaxFrames);
        output[0] = {1, kMaxFrames * 4u, left.data()};
        output[1] = {1, kMaxFrames * 4u, right.data()};
        kernel.setBuffers(nullptr, &output);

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
    ~Rig() {
        plat::Diagnostics::drain();
        plat::Diagnostics::setSink({});
    }

    plat::AudioStatus render(int frames, const plat::RenderEvent* events) {
        const plat::AudioStatus status =
            kernel.processWithEvents(&timestamp, static_cast<plat::FrameCount>(frames), events);
        timestamp.sampleTime += frames;
        return status;
    }

    TessarynDSPKernel kernel;
    std::vector<float> left, right;
    plat::FixedBufferList<2> output;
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
        const auto start = std::chrono::steady_clock::now();
        const plat::AudioStatus status = rig.render(frames, nullptr);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(rig.left.data());
        benchmark::ClobberMemory();
    }
    const auto allocated = allocations.count();
    const double renderedFrames = static_cast<double>(state.iterations()) * frames;
    state.counters["realtime_x"] = total > 0.0 ? renderedFrames / kRate / total : 0.0;
    state.counters["ns_per_frame"] = renderedFrames > 0.0 ? total * 1e9 / renderedFrames : 0.0;
    state.counters["allocs"] = static_cast<double>(allocated);
    state.SetItemsProcessed(static_cast<std::int64_t>(renderedFrames));
    state.SetLabel(std::to_string(voices) + (voices == 1 ? " voice" : " voices") +
                   (fullGrid ? ", 440 routings" : ", held note"));
    if (allocated != 0) state.SkipWithError("the render path allocated");
}

BENCHMARK(BM_Voice)
    ->ArgNames({"frames", "voices", "grid"})
    ->ArgsProduct({{64, 256, 1024, 4096}, {1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
