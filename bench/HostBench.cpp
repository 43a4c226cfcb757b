// The standalone host's device callback: the audio engine with the product unit (limited to 256
// frames per render call) on a manual device, stepped with device buffers of 64, 256 and 1024
// frames, meters on, the 1024-frame tap gathered and handed through its ring to the tap work
// (Link commit, transport count), a held chord and the unit's MIDI output going to a connected
// destination through the sender ring. Reports the real-time factor and ns per frame, and fails
// when the device callback or the tap work allocates.
#include "app/QXAudioEngine.h"
#include "audiounit/QXMidiMapper.h"
#include "audiounit/TZ1Unit.h"
#include "bench/BenchSupport.h"
#include "platform/audio/ComponentRegistry.h"
#include "platform/audioengine/ManualAudioDevice.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Paths.h"
#include "platform/midi/InMemoryMIDIBackend.h"
#include "platform/alloc/CountingAllocator.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

struct HostBenchRig {
    bench::ScratchHome home;
    bench::QuietDiagnostics quiet;
    plat::AudioSession session;
    plat::ComponentRegistry registry;
    plat::ManualAudioDevice* device = nullptr;
    std::unique_ptr<QXMidiEngine> midi;
    std::unique_ptr<QXMidiMapper> mapper;
    std::unique_ptr<QXAudioEngine> engine;

    explicit HostBenchRig(std::uint32_t bufferFrames) {
        plat::MainQueue::main().useVirtualClock();
        plat::linkUseLocalSessions(true);
        session.setDeviceFactory([this] {
            auto d = std::make_unique<plat::ManualAudioDevice>("Bench", 2);
            device = d.get();
            return d;
        });
        registry.registerUnit<TZ1Unit>(TZ1Unit::kComponentDescription, TZ1Unit::kComponentName, 1);
        auto layer = std::make_unique<plat::InMemoryMIDIBackend>();
        auto* backend = layer.get();
        midi = std::make_unique<QXMidiEngine>(std::move(layer));
        mapper = std::make_unique<QXMidiMapper>();
        engine = std::make_unique<QXAudioEngine>(*midi, session, registry, *mapper);
        engine->setManualTapDelivery(true);
        engine->configureWithDelegate(nullptr, TZ1Unit::kComponentDescription, "");
        midi->connectMidiDestination(backend->plugDestination("Bench Out"));
        for (const auto& [identifier, value] : std::vector<std::pair<const char*, float>>{
                 {"midiOutEnabled", 1}, {"midiOutTriggerSource", 0}, {"midiOutRate", 8}, {"midiOutLFOEnabled", 1},
                 {"midiOutLFOAmount", 100}})
            if (auto* p = engine->auUnit()->parameterTree()->parameterForKeyPath(std::string("tessaryn.") + identifier))
                p->setValue(value);
        plat::linkSetEnabled(engine->linkRef(), true);
        engine->startPlayback();
        for (int note : {48, 55, 60}) engine->midiModuleDidReceiveStatus(0x90, note, 100, 0);
        // Settle: first touches of memory and lazy state before the timed loop.
        for (int i = 0; i < 200; ++i) step(bufferFrames);
        plat::MainQueue::main().runPending();
    }
    ~HostBenchRig() {
        engine.reset();
        plat::linkUseLocalSessions(false);
    }
    void step(std::uint32_t frames) {
        device->step(frames);
        engine->engine()->drainTap();
    }
};

void BM_HostDeviceCallback(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    HostBenchRig rig(frames);
    std::uint64_t allocated = 0;
    double seconds = 0.0;
    std::int64_t buffers = 0;
    for (auto _ : state) {
        testing_alloc::AllocationScope scope;
        const auto start = bench::Clock::now();
        rig.step(frames);
        seconds += bench::secondsSince(start);
        allocated += scope.count();
        ++buffers;
        benchmark::DoNotOptimize(rig.device->output(0)[0]);
    }
    const double audioSeconds = static_cast<double>(buffers) * frames / 44100.0;
    state.counters["realtime_x"] = seconds > 0.0 ? audioSeconds / seconds : 0.0;
    state.counters["ns_per_frame"] = bench::nsPer(seconds, static_cast<double>(buffers) * frames);
    state.counters["midi_dropped"] = static_cast<double>(rig.midi->takeDroppedOutput());
    bench::reportAllocations(state, allocated, "the device callback or the tap work allocated");
}
BENCHMARK(BM_HostDeviceCallback)->Arg(64)->Arg(256)->Arg(1024);

}  // namespace
