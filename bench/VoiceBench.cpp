// The product kernel rendering the product voice: one and two voices, echo and reverb sends on,
// a held note, optionally every one of the 440 grid routings at a non-zero depth. Reports the
// real-time factor and nanoseconds per frame, and fails when the render path allocates.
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
    state.SetLabel(std::to_string(voices) + (voices == 1 ? " voice" : " voices") +
                   (fullGrid ? ", 440 routings" : ", held note"));
    bench::timeKernelRender(state, rig, frames, kRate);
}

BENCHMARK(BM_Voice)
    ->ArgNames({"frames", "voices", "grid"})
    ->ArgsProduct({{1, 64, 256, 1024, 4096}, {1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
