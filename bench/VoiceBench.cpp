// The product kernel rendering the product voice: one and two voices, echo and reverb sends on,
// a held note, optionally every one of the 440 grid routings at a non-zero depth; and two voices
// whose note has ended, sends at 0 or 40, their tails died away. Reports the real-time factor and
// nanoseconds per frame, and fails when the render path allocates.
#include "audiounit/TessarynDSPKernel.h"
#include "bench/BenchSupport.h"
#include "bench/KernelRenderBench.h"
#include "engine/core/QXDSPInstrument.h"
#include "engine/voice/QXTessarynVoice.h"
#include "platform/audio/RenderEventListBuilder.h"
#include "platform/audio/RenderTimestamp.h"
#include "platform/runtime/DenormalGuard.h"
#include "platform/runtime/RenderLimits.h"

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
    Rig(int voices, bool fullGrid, float send = 40.0f, bool released = false) : output(kMaxFrames) {
        kernel.init(2, kRate, kMaxFrames);
        kernel.prepare(static_cast<float>(kRate), kMaxFrames);
        kernel.setBuffers(nullptr, &output.list);

        plat::RenderEventListBuilder setup;
        setup.parameter(static_cast<plat::ParameterAddress>(kernel.instrument->voiceNumber.address),
                        static_cast<float>(voices));
        setup.parameter(kDelaySend, send).parameter(kReverbSend, send);
        // small depths keep the modulated sound usable while every row runs
        if (fullGrid)
            for (int a = kFirstDepth; a <= kLastDepth; ++a)
                setup.parameter(static_cast<plat::ParameterAddress>(a), (a % 2 ? 0.02f : -0.02f));
        setup.noteOn(0, 57, 100);
        render(256, setup.head());
        if (!released) return;
        plat::RenderEventListBuilder release;
        release.noteOff(0, 57);
        render(256, release.head());
        // past the release and the sends' tails (the echo's lines hold 5 s)
        for (int done = 0; done < 8 * static_cast<int>(kRate); done += 256) render(256, nullptr);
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
    state.SetLabel(std::to_string(voices) + (voices == 1 ? " voice" : " voices") +
                   (fullGrid ? ", 440 routings" : ", held note"));
    bench::timeKernelRender(state, rig, frames, kRate);
}

BENCHMARK(BM_Voice)
    ->ArgNames({"frames", "voices", "grid"})
    ->ArgsProduct({{1, 64, 256, 1024, 4096}, {1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_SilentVoices(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    const float send = static_cast<float>(state.range(1));
    plat::DenormalGuard denormals;
    Rig rig(2, false, send, true);
    state.SetLabel("2 voices, note ended, sends at " + std::to_string(state.range(1)));
    bench::timeKernelRender(state, rig, frames, kRate);
}

BENCHMARK(BM_SilentVoices)->ArgNames({"frames", "send"})->ArgsProduct({{64, 256}, {0, 40}})->Unit(benchmark::kMicrosecond);

}  // namespace
