// The product audio unit through its render block, as a host drives it: transport playing, a
// musical context at 120 bpm, a looping MIDI phrase scheduled into the calls, and the unit's MIDI
// output generator on (tempo-clocked notes and all three control-change streams) with a host
// MIDI output block. Reports the real-time factor at 1, 64, 256 and 1024 frames per call, with one
// and with two voices, with the echo and reverb sends at 0 (the default patch) and at 40, and the
// worst call, and fails when the render block, MIDI output included, allocates. A second benchmark times every call of the first five seconds after the
// render resources are allocated, where first touches of memory would show, and reports the
// worst as a fraction of the call's duration.
#include "audiounit/TZ1Unit.h"
#include "bench/BenchSupport.h"
#include "engine/core/QXDSPInstrument.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/RenderEventListBuilder.h"
#include "platform/audio/RenderTimestamp.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/alloc/CountingAllocator.h"
#include "tools/stress/RandomMIDI.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>
#include <tuple>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

constexpr double kRate = 44100.0;
constexpr double kPhraseSeconds = 4.0;
constexpr double kFirstSeconds = 5.0;

// Page faults the calling thread has taken: a first touch of memory on the render thread shows
// here whatever the machine's load.
long threadPageFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// CPU seconds the calling thread has used: a call's own cost, without time the thread waited for
// a core on a busy machine.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Rig {
    explicit Rig(std::uint32_t frames, int voices = 1, float sends = 0.0f)
        : output(static_cast<int>(frames)), frames(frames) {
        unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
        unit->setMaximumFramesToRender(frames);
        unit->allocateRenderResources();
        for (const auto& [identifier, value] : std::vector<std::pair<const char*, float>>{
                 {"voiceNumber", static_cast<float>(voices)}, {"midiOutEnabled", 1}, {"midiOutRate", 8}, {"midiOutNoteSource", 0}, {"midiOutEnv1Enabled", 1},
                 {"midiOutEnv1Amount", 100}, {"midiOutEnv2Enabled", 1}, {"midiOutEnv2Amount", 100},
                 {"midiOutLFOEnabled", 1}, {"midiOutLFOAmount", 100}, {"delaySend", sends}, {"reverbSend", sends}})
            unit->parameterTree()->parameterForKeyPath(std::string("tessaryn.") + identifier)->setValue(value);
        unit->setTransportStateBlock([](plat::HostTransportFlags* f, double* p, double*, double*) {
            if (f) *f = plat::HostTransport::Moving;
            if (p) *p = 1.0;
            return true;
        });
        unit->setMusicalContextBlock([](double* tempo, double*, std::int64_t*, double*, std::int64_t*, double*) {
            if (tempo) *tempo = 120.0;
            return true;
        });
        unit->setMIDIOutputEventBlock([this](plat::EventSampleTime, std::uint8_t, std::int64_t, const std::uint8_t*) {
            ++midiSent;
            return plat::AudioError::NoError;
        });
        block = unit->internalRenderBlock();

        // A phrase of eighth notes at 120 bpm over four seconds, cut into the calls as a host
        // would; each call's list is built here, before any timing.
        const auto calls = static_cast<std::size_t>(kPhraseSeconds * kRate / frames);
        for (std::size_t i = 0; i < calls; ++i) lists.push_back(std::make_unique<plat::RenderEventListBuilder>());
        const int phrase[] = {45, 52, 57, 60, 64, 62, 60, 57};
        const double eighth = 0.25 * kRate;
        for (int k = 0; k < static_cast<int>(kPhraseSeconds * 4); ++k) {
            const int note = phrase[k % 8];
            const auto on = static_cast<std::size_t>(k * eighth);
            const auto off = static_cast<std::size_t>((k + 0.8) * eighth);
            if (on / frames < calls) lists[on / frames]->noteOn(0, note, 100, static_cast<plat::EventSampleTime>(on));
            if (off / frames < calls) lists[off / frames]->noteOff(0, note, 0, static_cast<plat::EventSampleTime>(off));
        }
        heads.reserve(calls);
        for (auto& list : lists) heads.push_back(list->head());
    }

    // One call of the phrase, looping; the sample time runs on.
    plat::AudioStatus render() {
        plat::RenderActionFlags flags = 0;
        const plat::RenderEvent* events = heads[call];
        call = (call + 1) % heads.size();
        const auto timestamp = plat::RenderTimestamp::atSample(sampleTime);
        sampleTime += frames;
        return block(flags, timestamp, frames, 0, output.list, events, nullptr);
    }

    bench::QuietDiagnostics quiet;
    std::shared_ptr<TZ1Unit> unit;
    plat::RenderBlock block;
    bench::StereoOutput output;
    std::vector<std::unique_ptr<plat::RenderEventListBuilder>> lists;
    std::vector<const plat::RenderEvent*> heads;
    std::uint32_t frames;
    std::size_t call = 0;
    double sampleTime = 0.0;
    std::uint64_t midiSent = 0;
};

void BM_UnitRenderBlock(benchmark::State& state) {
    plat::MainQueue::main().useVirtualClock();
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    Rig rig(frames, static_cast<int>(state.range(1)), static_cast<float>(state.range(2)));
    for (std::size_t i = 0; i < rig.heads.size(); ++i) rig.render();  // warm: one whole pass of the phrase
    plat::MainQueue::main().runPending();
    rig.midiSent = 0;

    double worst = 0.0;
    double total = 0.0;
    std::uint64_t allocated = 0;
    {
        testing_alloc::AllocationScope allocations;
        for (auto _ : state) {
            const auto start = bench::Clock::now();
            const plat::AudioStatus status = rig.render();
            const double seconds = bench::secondsSince(start);
            benchmark::DoNotOptimize(status);
            benchmark::DoNotOptimize(rig.output.left.data());
            worst = std::max(worst, seconds);
            total += seconds;
        }
        allocated = allocations.count();
    }
    const double audioSeconds = static_cast<double>(state.iterations()) * frames / kRate;
    state.counters["realtime_x"] = total > 0.0 ? audioSeconds / total : 0.0;
    state.counters["worst_us"] = worst * 1e6;
    state.counters["midi_per_s"] = audioSeconds > 0.0 ? static_cast<double>(rig.midiSent) / audioSeconds : 0.0;
    state.SetItemsProcessed(state.iterations() * frames);
    // What the render thread queued for the main thread is handled off the clock.
    plat::MainQueue::main().takeDroppedRenderTasks();
    plat::MainQueue::main().useVirtualClock();
    bench::reportAllocations(state, allocated, "the render block allocated");
}

// Arguments: frames per call, voices played ("voiceNumber"), both send levels.
BENCHMARK(BM_UnitRenderBlock)->ArgNames({"frames", "voices", "sends"})->ArgsProduct({{1, 64, 256, 1024}, {1, 2}, {0, 40}});

// A host's start: the unit made, its render resources allocated and what that queued for the main
// thread run (the program table, when program changes can come). construct_ms is the making,
// start_ms the rest; with programs 0 the host said none will come, as the render tool says for a
// file without one.
void BM_UnitStartUp(benchmark::State& state) {
    const bench::ScratchHome home;
    plat::MainQueue& main = plat::MainQueue::main();
    main.useVirtualClock();
    const bool programs = state.range(0) != 0;
    double construct = 0.0, start = 0.0;
    for (auto _ : state) {
        const auto made = bench::Clock::now();
        auto unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
        construct += bench::secondsSince(made);
        const auto started = bench::Clock::now();
        unit->setAwaitsProgramChanges(programs);
        unit->setMaximumFramesToRender(256);
        unit->allocateRenderResources();
        main.runPending();
        start += bench::secondsSince(started);
        state.PauseTiming();
        unit.reset();
        main.runPending();
        state.ResumeTiming();
    }
    const double n = std::max<double>(1.0, static_cast<double>(state.iterations()));
    state.counters["construct_ms"] = 1e3 * construct / n;
    state.counters["start_ms"] = 1e3 * start / n;
    main.takeDroppedRenderTasks();
}

BENCHMARK(BM_UnitStartUp)->ArgName("programs")->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

// Each iteration: a fresh unit, its render resources allocated, then five seconds of the
// phrase with every call timed. worst_fraction is the worst call over all iterations divided
// by the duration of one call's audio; a real-time host has that whole duration at most.
// worst_cpu_fraction is the same for the render thread's CPU time, which waiting for a core on a
// busy machine does not inflate; worst_cpu_call is the index of that call. first_call_cpu_fraction
// is the worst CPU time of call 0 alone, where cold memory and first-run work would show apart from
// a busy machine's stray slow calls; later_calls_worst_cpu_fraction the worst of every call after it.
void BM_UnitFirstSeconds(benchmark::State& state) {
    plat::MainQueue::main().useVirtualClock();
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const auto calls = static_cast<std::size_t>(kFirstSeconds * kRate / frames);
    double worst = 0.0;
    double worstCpu = 0.0;
    double worstLaterCpu = 0.0;
    std::size_t worstCpuCall = 0;
    double firstCallCpu = 0.0;
    double total = 0.0;
    long firstCallFaults = 0;
    long laterFaults = 0;
    std::size_t callsOverHalf = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<Rig>(frames);
        state.ResumeTiming();
        for (std::size_t i = 0; i < calls; ++i) {
            const long faultsStart = threadPageFaults();
            const double cpuStart = threadCpuSeconds();
            const auto start = bench::Clock::now();
            const plat::AudioStatus status = rig->render();
            const double seconds = bench::secondsSince(start);
            const double cpu = threadCpuSeconds() - cpuStart;
            const long faults = threadPageFaults() - faultsStart;
            if (i == 0) {
                firstCallCpu = std::max(firstCallCpu, cpu);
                firstCallFaults = std::max(firstCallFaults, faults);
            } else {
                worstLaterCpu = std::max(worstLaterCpu, cpu);
                laterFaults += faults;
                if (cpu > 0.5 * frames / kRate) ++callsOverHalf;
            }
            if (cpu > worstCpu) {
                worstCpu = cpu;
                worstCpuCall = i;
            }
            benchmark::DoNotOptimize(status);
            benchmark::DoNotOptimize(rig->output.left.data());
            worst = std::max(worst, seconds);
            total += seconds;
        }
        state.PauseTiming();
        rig.reset();
        plat::MainQueue::main().takeDroppedRenderTasks();
        plat::MainQueue::main().useVirtualClock();
        state.ResumeTiming();
    }
    const double callSeconds = frames / kRate;
    state.counters["worst_us"] = worst * 1e6;
    state.counters["worst_fraction"] = worst / callSeconds;
    state.counters["worst_cpu_fraction"] = worstCpu / callSeconds;
    state.counters["worst_cpu_call"] = static_cast<double>(worstCpuCall);  // index in the first seconds
    state.counters["first_call_cpu_fraction"] = firstCallCpu / callSeconds;
    state.counters["later_calls_worst_cpu_fraction"] = worstLaterCpu / callSeconds;  // every call after the first
    // calls after the first whose CPU time passed half the call's duration, over all iterations
    state.counters["later_calls_over_half"] = static_cast<double>(callsOverHalf);
    state.counters["first_call_page_faults"] = static_cast<double>(firstCallFaults);
    // page faults of every call after the first, over all iterations: 0 when nothing is first touched late
    state.counters["later_calls_page_faults"] = static_cast<double>(laterFaults);
    state.counters["mean_fraction"] =
        total / (static_cast<double>(state.iterations()) * static_cast<double>(calls)) / callSeconds;
}

BENCHMARK(BM_UnitFirstSeconds)->Arg(64)->Arg(256)->Iterations(3)->Unit(benchmark::kMillisecond);


// The unit the cost rigs play: two voices, both sends at 40, ready for calls of up to `frames`
// at `rate`.
std::shared_ptr<TZ1Unit> twoVoicesWithSends(std::uint32_t frames, double rate = kRate) {
    auto unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    unit->setOutputBusFormat(0, plat::AudioFormat(rate, 2));
    unit->setMaximumFramesToRender(frames);
    unit->allocateRenderResources();
    for (const auto& [identifier, value] : std::vector<std::pair<const char*, float>>{
             {"voiceNumber", 2}, {"delaySend", 40}, {"reverbSend", 40}})
        unit->parameterTree()->parameterForKeyPath(std::string("tessaryn.") + identifier)->setValue(value);
    return unit;
}

// The unit's own cost per frame, without the MIDI output generator: two voices, both sends at 40,
// either holding no note (twenty seconds after the last, so every tail has died away) or holding a
// two-note chord. Each run renders the same 51200 frames whatever the call size, so the
// instruction counts of runs under callgrind compare directly (--toggle-collect='*costCalls*'):
// idle against chord is what silence costs, 1, 16 and 64 frames against 256 a call's fixed cost.
struct CostRig {
    CostRig(std::uint32_t frames, bool chord) : output(static_cast<int>(frames)), frames(frames) {
        unit = twoVoicesWithSends(frames);
        block = unit->internalRenderBlock();
        plat::RenderEventListBuilder notes;
        notes.noteOn(0, 60, 100).noteOn(0, 67, 100);
        render(notes.head());
        if (!chord) {
            plat::RenderEventListBuilder offs;
            offs.noteOff(0, 60, 0).noteOff(0, 67, 0);
            render(offs.head());
        }
        for (double t = 0.0; t < kSettleSeconds * kRate; t += frames) render(nullptr);
    }

    plat::AudioStatus render(const plat::RenderEvent* events) {
        plat::RenderActionFlags flags = 0;
        const auto timestamp = plat::RenderTimestamp::atSample(sampleTime);
        sampleTime += frames;
        return block(flags, timestamp, frames, 0, output.list, events, nullptr);
    }

    static constexpr double kSettleSeconds = 20.0;  // past the tails and the echo's 5 s line
    bench::QuietDiagnostics quiet;
    std::shared_ptr<TZ1Unit> unit;
    plat::RenderBlock block;
    bench::StereoOutput output;
    std::uint32_t frames;
    double sampleTime = 0.0;
};

constexpr int kCostFrames = 51200;

// The timed calls, kept out of line so that callgrind can count them alone.
[[gnu::noinline]] void costCalls(CostRig& rig, int calls) {
    for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize(rig.render(nullptr));
}

void BM_UnitCost(benchmark::State& state) {
    plat::MainQueue::main().useVirtualClock();
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    CostRig rig(frames, state.range(1) != 0);
    const int calls = kCostFrames / static_cast<int>(frames);
    double total = 0.0;
    std::uint64_t allocated = 0;
    {
        testing_alloc::AllocationScope allocations;
        for (auto _ : state) {
            const auto start = bench::Clock::now();
            costCalls(rig, calls);
            total += bench::secondsSince(start);
            benchmark::DoNotOptimize(rig.output.left.data());
        }
        allocated = allocations.count();
    }
    const double renderedFrames = static_cast<double>(state.iterations()) * calls * frames;
    state.counters["ns_per_frame"] = bench::nsPer(total, renderedFrames);
    state.counters["realtime_x"] = total > 0.0 ? renderedFrames / kRate / total : 0.0;
    state.SetItemsProcessed(static_cast<std::int64_t>(renderedFrames));
    plat::MainQueue::main().takeDroppedRenderTasks();
    plat::MainQueue::main().useVirtualClock();
    bench::reportAllocations(state, allocated, "the render block allocated");
}

// Arguments: frames per call, whether a chord is held.
BENCHMARK(BM_UnitCost)->ArgNames({"frames", "chord"})->ArgsProduct({{1, 16, 64, 256}, {0, 1}})->Unit(benchmark::kMillisecond);

// What silence costs against a held chord, as one ratio: the idle and the chord rig of BM_UnitCost
// take turns on the render thread's CPU clock, so a load that drifts weighs on both alike.
// silence_ratio is idle over chord (0.25: a quarter). Under callgrind the two count apart
// (--toggle-collect='*idleCalls*' or '*chordCalls*').
[[gnu::noinline, gnu::no_icf]] void idleCalls(CostRig& rig, int calls) { costCalls(rig, calls); }
[[gnu::noinline, gnu::no_icf]] void chordCalls(CostRig& rig, int calls) { costCalls(rig, calls); }

void BM_UnitSilenceCost(benchmark::State& state) {
    plat::MainQueue::main().useVirtualClock();
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    CostRig idle(frames, false), chord(frames, true);
    const int calls = kCostFrames / static_cast<int>(frames);
    double idleCpu = 0.0, chordCpu = 0.0;
    std::uint64_t allocated = 0;
    {
        testing_alloc::AllocationScope allocations;
        for (auto _ : state) {
            double start = threadCpuSeconds();
            idleCalls(idle, calls);
            idleCpu += threadCpuSeconds() - start;
            start = threadCpuSeconds();
            chordCalls(chord, calls);
            chordCpu += threadCpuSeconds() - start;
        }
        allocated = allocations.count();
    }
    const double renderedFrames = static_cast<double>(state.iterations()) * calls * frames;
    state.counters["idle_ns_per_frame"] = bench::nsPer(idleCpu, renderedFrames);
    state.counters["chord_ns_per_frame"] = bench::nsPer(chordCpu, renderedFrames);
    state.counters["silence_ratio"] = chordCpu > 0.0 ? idleCpu / chordCpu : 0.0;
    plat::MainQueue::main().takeDroppedRenderTasks();
    plat::MainQueue::main().useVirtualClock();
    bench::reportAllocations(state, allocated, "the render block allocated");
}

// Argument: frames per call.
BENCHMARK(BM_UnitSilenceCost)->ArgName("frames")->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);


// Fills one event list a call (`frames` a call over `totalFrames`) with `notes` (frame, note, on)
// and, at `perSecond` events a second (0: none), the modulation wheel (CC1) and channel pressure
// in turn, each sweeping its range up and down; at one frame note-offs come first, then note-ons,
// wheel and pressure.
void scheduleNotesAndStream(std::vector<std::unique_ptr<plat::RenderEventListBuilder>>& lists, std::uint32_t frames,
                            std::uint32_t totalFrames, const std::vector<std::tuple<double, int, bool>>& notes,
                            double perSecond) {
    const std::size_t calls = totalFrames / frames;
    for (std::size_t i = 0; i < calls; ++i) lists.push_back(std::make_unique<plat::RenderEventListBuilder>());
    struct Event {
        double frame;
        int kind;  // 0 note off, 1 note on, 2 wheel, 3 pressure
        int data;
    };
    std::vector<Event> events;
    for (const auto& [frame, note, on] : notes) events.push_back({frame, on ? 1 : 0, note});
    if (perSecond > 0.0) {
        const double step = kRate / perSecond;
        for (int k = 0; k * step < totalFrames; ++k) {
            const int sweep = (k / 2) % 254;
            events.push_back({std::floor(k * step), k % 2 == 0 ? 2 : 3, sweep < 127 ? sweep : 254 - sweep});
        }
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.frame < b.frame || (a.frame == b.frame && a.kind < b.kind);
    });
    for (const Event& e : events) {
        plat::RenderEventListBuilder& list = *lists[std::min(static_cast<std::size_t>(e.frame) / frames, calls - 1)];
        const auto t = static_cast<plat::EventSampleTime>(e.frame);
        switch (e.kind) {
            case 0: list.noteOff(0, e.data, 0, t); break;
            case 1: list.noteOn(0, e.data, 100, t); break;
            case 2: list.controlChange(0, 1, e.data, t); break;
            default: list.channelPressure(0, e.data, t); break;
        }
    }
}

// The unit (two voices, both sends at 40) and one event list a call: notes and, with `stream`, the
// wheel and pressure stream of 960 events a second.
struct StreamRig {
    static constexpr double kStreamPerSecond = 960.0;

    // `notes`: (frame, note, on); `setup` runs on the fresh unit before anything renders.
    StreamRig(std::uint32_t frames, std::uint32_t passFrames, const std::vector<std::tuple<double, int, bool>>& notes,
              bool stream, const std::function<void(TZ1Unit&)>& setup)
        : output(static_cast<int>(frames)), frames(frames) {
        unit = twoVoicesWithSends(frames);
        if (setup) setup(*unit);
        block = unit->internalRenderBlock();
        scheduleNotesAndStream(lists, frames, passFrames, notes, stream ? kStreamPerSecond : 0.0);
        for (auto& list : lists) heads.push_back(list->head());
    }

    // One pass; the host's sample time starts again with it, on the control grid.
    void pass() {
        for (std::size_t i = 0; i < heads.size(); ++i) {
            plat::RenderActionFlags flags = 0;
            const auto timestamp = plat::RenderTimestamp::atSample(static_cast<double>(i) * frames);
            benchmark::DoNotOptimize(block(flags, timestamp, frames, 0, output.list, heads[i], nullptr));
        }
    }

    std::uint64_t slices() const { return unit->instrument()->slicesRendered; }

    bench::QuietDiagnostics quiet;
    std::shared_ptr<TZ1Unit> unit;
    plat::RenderBlock block;
    bench::StereoOutput output;
    std::vector<std::unique_ptr<plat::RenderEventListBuilder>> lists;
    std::vector<const plat::RenderEvent*> heads;
    std::uint32_t frames;
};

constexpr std::uint32_t kPhraseFrames = 688 * 256;  // whole control periods, about four seconds

// Two overlapping lines over kPhraseFrames: a new note every beat at 120 bpm, held a beat and a half.
std::vector<std::tuple<double, int, bool>> phraseNotes() {
    std::vector<std::tuple<double, int, bool>> notes;
    const int low[] = {45, 48, 52, 50}, high[] = {64, 67, 69, 72, 71, 67};
    const double beat = 0.5 * kRate;
    for (int b = 0; b * beat < kPhraseFrames; ++b) {
        const int note = b % 2 == 0 ? low[(b / 2) % 4] : high[(b / 2) % 6];
        notes.emplace_back(b * beat, note, true);
        notes.emplace_back(std::min((b + 1.5) * beat, kPhraseFrames - 1.0), note, false);
    }
    return notes;
}

// What a dense controller stream adds to a phrase: the unit (two voices, both sends at 40, no MIDI
// output) plays two overlapping lines, a new note every beat at 120 bpm held a beat and a half,
// alone and under a stream of 960 events a second, the modulation wheel (CC1) and channel
// pressure in turn, each sweeping its range up and down. Each iteration plays the phrase once each
// way (alternated, on the render thread's CPU clock); stream_cost is the stream's share of cost
// over the plain phrase's (0.15: it adds 15 %). Under callgrind the passes count apart
// (--toggle-collect='*plainPass*' or '*densePass*').
[[gnu::noinline, gnu::no_icf]] void plainPass(StreamRig& rig) { rig.pass(); }
[[gnu::noinline, gnu::no_icf]] void densePass(StreamRig& rig) { rig.pass(); }

void BM_UnitEventCost(benchmark::State& state) {
    plat::MainQueue::main().useVirtualClock();
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const auto notes = phraseNotes();
    StreamRig plain(frames, kPhraseFrames, notes, false, nullptr), dense(frames, kPhraseFrames, notes, true, nullptr);
    plainPass(plain);  // warm
    densePass(dense);
    double plainCpu = 0.0, denseCpu = 0.0;
    std::uint64_t allocated = 0;
    {
        testing_alloc::AllocationScope allocations;
        for (auto _ : state) {
            double start = threadCpuSeconds();
            plainPass(plain);
            plainCpu += threadCpuSeconds() - start;
            start = threadCpuSeconds();
            densePass(dense);
            denseCpu += threadCpuSeconds() - start;
        }
        allocated = allocations.count();
    }
    const double passFrames = static_cast<double>(state.iterations()) * kPhraseFrames;
    state.counters["plain_ns_per_frame"] = bench::nsPer(plainCpu, passFrames);
    state.counters["dense_ns_per_frame"] = bench::nsPer(denseCpu, passFrames);
    state.counters["stream_cost"] = plainCpu > 0.0 ? denseCpu / plainCpu - 1.0 : 0.0;
    plat::MainQueue::main().takeDroppedRenderTasks();
    plat::MainQueue::main().useVirtualClock();
    bench::reportAllocations(state, allocated, "the render block allocated");
}

// Argument: frames per call.
BENCHMARK(BM_UnitEventCost)->ArgName("frames")->Arg(64)->Arg(256)->Iterations(2)->Unit(benchmark::kMillisecond);

// How the calls' times spread over a minute of the phrase, each call timed on the wall clock: p50,
// p99.9 and max are percentages of the call's block (64 frames at 44.1 kHz: 1.45 ms), over_half counts the calls
// past half their block, and worst_same_place is the largest share of the slowest 0.1 % of calls
// that start at one place modulo 1024 frames (about 1/16 at 64 frames when nothing ties the slow
// calls to the frame position; 1 when they all fall on it). Back to back by default; with
// TESSARYN_BENCH_PACED=1 each call starts at its block's time as a device's would (a real minute,
// the thread at real-time priority and the process's memory locked where the system allows it:
// realtime 1, memory_locked 1).
void BM_UnitCallTimeSpread(benchmark::State& state) {
    plat::MainQueue::main().useVirtualClock();
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const char* pacedSetting = std::getenv("TESSARYN_BENCH_PACED");
    const bool paced = pacedSetting && std::string(pacedSetting) == "1";
    // Only for the paced minute: a locked process that outgrows its limit fails to allocate.
    const bool locked = paced && mlockall(MCL_CURRENT | MCL_FUTURE) == 0;
    bool realtime = false;
    if (paced) {
        sched_param priority{};
        priority.sched_priority = 40;
        realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
    }
    StreamRig rig(frames, kPhraseFrames, phraseNotes(), false, nullptr);
    rig.pass();  // warm
    constexpr int kPasses = 15;  // 60 s of audio
    const double blockSeconds = frames / kRate;
    std::vector<std::pair<double, std::uint32_t>> calls;  // (share of the block, first frame mod 1024)
    calls.reserve(kPasses * rig.heads.size());
    for (auto _ : state) {
        calls.clear();
        const auto runStart = bench::Clock::now();
        std::size_t n = 0;
        for (int p = 0; p < kPasses; ++p) {
            for (std::size_t i = 0; i < rig.heads.size(); ++i, ++n) {
                plat::RenderActionFlags flags = 0;
                const double at = static_cast<double>(i) * frames;
                const auto timestamp = plat::RenderTimestamp::atSample(at);
                if (paced)
                    std::this_thread::sleep_until(runStart + std::chrono::duration_cast<bench::Clock::duration>(
                                                                 std::chrono::duration<double>(n * blockSeconds)));
                const auto start = bench::Clock::now();
                benchmark::DoNotOptimize(rig.block(flags, timestamp, frames, 0, rig.output.list, rig.heads[i], nullptr));
                calls.emplace_back(bench::secondsSince(start) / blockSeconds,
                                   static_cast<std::uint32_t>(static_cast<std::uint64_t>(at) % 1024));
            }
        }
    }
    if (realtime) {
        sched_param normal{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    }
    if (locked) munlockall();
    std::vector<double> shares;
    for (const auto& c : calls) shares.push_back(c.first);
    std::sort(shares.begin(), shares.end());
    const auto at = [&](double q) { return shares[std::min(shares.size() - 1, static_cast<std::size_t>(q * shares.size()))]; };
    const double p999 = at(0.999);
    std::array<int, 1024> places{};
    int slow = 0;
    for (const auto& c : calls) {
        if (c.first < p999) continue;
        ++places[c.second];
        ++slow;
    }
    state.counters["p50_pct"] = 100.0 * at(0.5);
    state.counters["p99.9_pct"] = 100.0 * p999;
    state.counters["max_pct"] = 100.0 * shares.back();
    state.counters["over_half"] = static_cast<double>(std::count_if(shares.begin(), shares.end(), [](double x) { return x > 0.5; }));
    state.counters["worst_same_place"] = slow > 0 ? static_cast<double>(*std::max_element(places.begin(), places.end())) / slow : 0.0;
    state.counters["memory_locked"] = locked ? 1.0 : 0.0;
    state.counters["realtime"] = realtime ? 1.0 : 0.0;
    plat::MainQueue::main().takeDroppedRenderTasks();
    plat::MainQueue::main().useVirtualClock();
}

// Argument: frames per call.
BENCHMARK(BM_UnitCallTimeSpread)->ArgName("frames")->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);

// What a dense controller stream costs over what the unit plays without it, as ratios of CPU time
// on the render thread's clock (the plain and the streamed rig take turns, so a load that drifts
// weighs on both alike). The stream is 960 events a second: the modulation wheel (CC1) and channel
// pressure in turn, each sweeping its range up and down. slices_per_period counts the render's
// slices (the instrument's rendered slices) over the control periods played: 1 when no event cuts
// the render. Under callgrind the passes count apart (--toggle-collect='*plainStreamPass*' or
// '*denseStreamPass*').
[[gnu::noinline, gnu::no_icf]] void plainStreamPass(StreamRig& rig) { rig.pass(); }
[[gnu::noinline, gnu::no_icf]] void denseStreamPass(StreamRig& rig) { rig.pass(); }


// The routings of the stream cases, by the depth parameters' names.
std::function<void(TZ1Unit&)> routed(std::vector<std::pair<std::string, float>> depths) {
    return [depths](TZ1Unit& unit) {
        for (const auto& [name, value] : depths)
            for (plat::Parameter* p : unit.parameterTree()->allParameters())
                if (p->displayName() == name) p->setValue(value);
    };
}

// Plays `passes` passes of each rig in turn (one warm pass first) and returns the CPU seconds of
// each, the least of the passes: a stray stall of a shared machine leaves the least alone.
std::pair<double, double> alternate(StreamRig& plain, StreamRig& dense, int passes) {
    plainStreamPass(plain);
    denseStreamPass(dense);
    double plainCpu = std::numeric_limits<double>::infinity(), denseCpu = plainCpu;
    for (int k = 0; k < passes; ++k) {
        double start = threadCpuSeconds();
        plainStreamPass(plain);
        plainCpu = std::min(plainCpu, threadCpuSeconds() - start);
        start = threadCpuSeconds();
        denseStreamPass(dense);
        denseCpu = std::min(denseCpu, threadCpuSeconds() - start);
    }
    return {plainCpu, denseCpu};
}

// A two-note chord held (two voices, both sends at 40) with and without the stream, in 256-frame
// calls: stream_ratio is the streamed chord's CPU time over the plain chord's. Cases: 0 nothing
// routed, 1 the wheel routed to the filter and pressure to brightness, 2 LFO 1 routed to the filter.
void BM_UnitChordStreamCost(benchmark::State& state) {
    plat::MainQueue::main().useVirtualClock();
    constexpr std::uint32_t kFrames = 256;
    constexpr std::uint32_t kPassFrames = 86 * 256;  // about half a second
    constexpr int kPasses = 8;
    const std::function<void(TZ1Unit&)> setups[] = {
        {},
        routed({{"WHEEL > Filter", 0.5f}, {"PRESS > Brightness 1", 0.5f}}),
        routed({{"LFO 1 > Filter", 0.5f}}),
    };
    const auto& setup = setups[static_cast<std::size_t>(state.range(0))];
    const std::vector<std::tuple<double, int, bool>> chord = {{0.0, 60, true}, {0.0, 67, true}};
    StreamRig plain(kFrames, kPassFrames, {}, false, setup), dense(kFrames, kPassFrames, {}, true, setup);
    // the chord sounds from before the passes on
    for (StreamRig* rig : {&plain, &dense}) {
        StreamRig start(kFrames, kFrames, chord, false, {});
        plat::RenderActionFlags flags = 0;
        rig->block(flags, plat::RenderTimestamp::atSample(0.0), kFrames, 0, rig->output.list, start.heads[0], nullptr);
    }
    double plainCpu = 0.0, denseCpu = 0.0;
    std::uint64_t allocated = 0, slices = 0, periods = 0;
    {
        testing_alloc::AllocationScope allocations;
        for (auto _ : state) {
            const std::uint64_t before = dense.slices();
            const auto [p, d] = alternate(plain, dense, kPasses);
            slices += dense.slices() - before;
            periods += (kPasses + 1) * kPassFrames / 256;  // the warm pass and the timed ones
            plainCpu += p;
            denseCpu += d;
        }
        allocated = allocations.count();
    }
    state.counters["stream_ratio"] = plainCpu > 0.0 ? denseCpu / plainCpu : 0.0;
    state.counters["slices_per_period"] = periods > 0 ? static_cast<double>(slices) / static_cast<double>(periods) : 0.0;
    plat::MainQueue::main().takeDroppedRenderTasks();
    plat::MainQueue::main().useVirtualClock();
    bench::reportAllocations(state, allocated, "the render block allocated");
}

BENCHMARK(BM_UnitChordStreamCost)->ArgName("routing")->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

// Every factory preset playing a phrase (a new note every beat at 120 bpm, held a beat and a half)
// with and without the stream, in 256-frame calls: stream_cost is the streamed phrase's CPU time
// over the plain one's, less 1, per preset; the run reports the median and the worst over the
// presets, and the worst preset's place in the list.
void BM_UnitPresetStreamCost(benchmark::State& state) {
    plat::MainQueue::main().useVirtualClock();
    constexpr std::uint32_t kFrames = 256;
    constexpr std::uint32_t kPassFrames = 344 * 256;  // about two seconds
    std::vector<std::tuple<double, int, bool>> phrase;
    const int low[] = {45, 48, 52, 50}, high[] = {64, 67, 69, 72, 71, 67};
    const double beat = 0.5 * kRate;
    for (int b = 0; b * beat < kPassFrames; ++b) {
        const int note = b % 2 == 0 ? low[(b / 2) % 4] : high[(b / 2) % 6];
        phrase.push_back({b * beat, note, true});
        phrase.push_back({std::min((b + 1.5) * beat, kPassFrames - 1.0), note, false});
    }
    // TESSARYN_BENCH_PRESET names one preset to play alone (for a profiler)
    const char* only = std::getenv("TESSARYN_BENCH_PRESET");
    std::vector<std::string> names;
    for (const plat::AudioUnitPreset& p : std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription)->factoryPresets())
        if (!only || !*only || p.name == only) names.push_back(p.name);
    std::vector<double> costs(names.size(), 0.0);
    for (auto _ : state) {
        for (std::size_t k = 0; k < names.size(); ++k) {
            const auto preset = [&name = names[k]](TZ1Unit& unit) {
                unit.selectPresetWithName(name);
                plat::MainQueue::main().runPending();
                unit.unmute();
            };
            StreamRig plain(kFrames, kPassFrames, phrase, false, preset), dense(kFrames, kPassFrames, phrase, true, preset);
            const auto [p, d] = alternate(plain, dense, 3);
            costs[k] = p > 0.0 ? d / p - 1.0 : 0.0;
            plat::MainQueue::main().takeDroppedRenderTasks();
        }
    }
    std::vector<double> sorted = costs;
    std::sort(sorted.begin(), sorted.end());
    const auto worst = static_cast<std::size_t>(std::max_element(costs.begin(), costs.end()) - costs.begin());
    state.counters["median_cost"] = sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
    state.counters["worst_cost"] = sorted.empty() ? 0.0 : sorted.back();
    state.counters["best_cost"] = sorted.empty() ? 0.0 : sorted.front();
    state.counters["worst_preset"] = static_cast<double>(worst);
    state.counters["presets"] = static_cast<double>(costs.size());
    if (const char* list = std::getenv("TESSARYN_BENCH_LIST_PRESETS"); list && *list)
        for (std::size_t k = 0; k < names.size(); ++k) std::fprintf(stderr, "%+.3f %s\n", costs[k], names[k].c_str());
    plat::MainQueue::main().useVirtualClock();
}

BENCHMARK(BM_UnitPresetStreamCost)->Iterations(1)->Unit(benchmark::kMillisecond);

// The stress host's generator's draws, for its MIDI messages.
struct FloodRng {
    std::int64_t between(std::int64_t lo, std::int64_t hi) {
        return lo + static_cast<std::int64_t>(engine() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    double unit() { return static_cast<double>(engine() >> 11) * 0x1.0p-53; }
    bool chance(double p) { return unit() < p; }
    std::uint8_t byte() { return static_cast<std::uint8_t>(engine()); }

    std::mt19937_64 engine;
};

// The unit under event floods, as the stress host's careful host sends them: the unit of
// BM_UnitCost (two voices, both sends at 40, a chord held) at 192 kHz in 64-frame calls, each
// carrying 200 to 500 events at non-decreasing frames: 70 % MIDI messages of every kind on every
// channel (malformed ones too), 5 % system-exclusive messages, 25 % parameter changes and ramps on
// the tree's parameters at values in their ranges. The floods come from a fixed seed and are built
// before any timing; each pass plays them once from sample time 0. block_pct is a call's CPU time
// over its block's duration, in percent, as the stress host reports it. Under callgrind the passes
// count alone (--toggle-collect='*floodCalls*').
struct FloodRig {
    static constexpr double kFloodRate = 192000.0;
    static constexpr std::uint32_t kFrames = 64;
    static constexpr std::size_t kCalls = 128;  // 8192 frames: whole control periods
    static constexpr std::size_t kSysExBytes = 300;
    static constexpr std::uint64_t kSeed = 20261214;

    FloodRig() : output(static_cast<int>(kFrames)), sysex(kSysExBytes) {
        unit = twoVoicesWithSends(kFrames, kFloodRate);
        block = unit->internalRenderBlock();
        plat::RenderEventListBuilder notes;
        notes.noteOn(0, 60, 100).noteOn(0, 67, 100);
        render(notes.head(), 0.0);

        std::vector<plat::Parameter*> parameters = unit->parameterTree()->allParameters();
        FloodRng rng{std::mt19937_64(kSeed)};
        std::mt19937_64& engine = rng.engine;
        const auto between = [&rng](std::int64_t lo, std::int64_t hi) { return rng.between(lo, hi); };
        const auto fraction = [&rng] { return rng.unit(); };
        for (auto& b : sysex) b = static_cast<std::uint8_t>(fraction() < 0.9 ? engine() & 0x7F : engine());
        sysex[0] = 0xF0;
        sysex[kSysExBytes - 1] = 0xF7;

        std::vector<std::size_t> counts(kCalls);
        for (auto& n : counts) n = static_cast<std::size_t>(between(200, 500));
        std::size_t total = 0;
        for (std::size_t n : counts) total += n;
        events.assign(total, plat::RenderEvent{});
        std::size_t at = 0;
        for (std::size_t call = 0; call < kCalls; ++call) {
            heads.push_back(&events[at]);
            const auto start = static_cast<std::int64_t>(call * kFrames);
            std::int64_t offset = 0;
            for (std::size_t i = 0; i < counts[call]; ++i, ++at) {
                plat::RenderEvent& e = events[at];
                offset = std::max<std::int64_t>(offset, between(0, kFrames - 1) * (fraction() < 0.3 ? 0 : 1));
                e.head.sampleTime = start + offset;
                const double kind = fraction();
                if (kind < 0.7) {
                    e.midi.type = plat::RenderEventType::MIDI;
                    e.midi.cable = fraction() < 0.9 ? 0 : static_cast<std::uint8_t>(engine());
                    e.midi.length = stress::randomMIDI(rng, e.midi.data);
                } else if (kind < 0.75) {
                    e.sysex.type = plat::RenderEventType::MIDISysEx;
                    e.sysex.length = static_cast<std::uint32_t>(between(0, static_cast<std::int64_t>(kSysExBytes)));
                    e.sysex.data = fraction() < 0.05 ? nullptr : sysex.data();
                } else {
                    const plat::Parameter& p = *parameters[static_cast<std::size_t>(
                        between(0, static_cast<std::int64_t>(parameters.size()) - 1))];
                    const bool ramp = fraction() < 0.3;
                    e.parameter.type = ramp ? plat::RenderEventType::ParameterRamp : plat::RenderEventType::Parameter;
                    e.parameter.address = p.address();
                    e.parameter.value = p.minValue() + (p.maxValue() - p.minValue()) * static_cast<float>(fraction());
                    e.parameter.rampDuration = ramp ? static_cast<plat::FrameCount>(between(1, 44100)) : 0;
                }
                e.head.next = i + 1 < counts[call] ? &events[at + 1] : nullptr;
            }
        }
    }

    plat::AudioStatus render(const plat::RenderEvent* events, double sampleTime) {
        plat::RenderActionFlags flags = 0;
        const auto timestamp = plat::RenderTimestamp::atSample(sampleTime);
        return block(flags, timestamp, kFrames, 0, output.list, events, nullptr);
    }

    // Every flood once, the host's sample time starting again at 0.
    void pass() {
        for (std::size_t i = 0; i < kCalls; ++i)
            benchmark::DoNotOptimize(render(heads[i], static_cast<double>(i * kFrames)));
    }

    bench::QuietDiagnostics quiet;
    std::shared_ptr<TZ1Unit> unit;
    plat::RenderBlock block;
    bench::StereoOutput output;
    std::vector<std::uint8_t> sysex;
    std::vector<plat::RenderEvent> events;
    std::vector<const plat::RenderEvent*> heads;
};

[[gnu::noinline]] void floodCalls(FloodRig& rig) { rig.pass(); }

void BM_UnitFloodCost(benchmark::State& state) {
    plat::MainQueue::main().useVirtualClock();
    FloodRig rig;
    rig.pass();  // warm
    double cpu = 0.0;
    std::uint64_t allocated = 0;
    {
        testing_alloc::AllocationScope allocations;
        for (auto _ : state) {
            const double start = threadCpuSeconds();
            floodCalls(rig);
            cpu += threadCpuSeconds() - start;
            benchmark::DoNotOptimize(rig.output.left.data());
        }
        allocated = allocations.count();
    }
    const double calls = static_cast<double>(state.iterations()) * FloodRig::kCalls;
    const double blockSeconds = FloodRig::kFrames / FloodRig::kFloodRate;
    state.counters["block_pct"] = calls > 0.0 ? 100.0 * cpu / calls / blockSeconds : 0.0;
    state.counters["events_per_call"] = static_cast<double>(rig.events.size()) / FloodRig::kCalls;
    plat::MainQueue::main().takeDroppedRenderTasks();
    plat::MainQueue::main().useVirtualClock();
    bench::reportAllocations(state, allocated, "the render block allocated");
}

BENCHMARK(BM_UnitFloodCost)->Unit(benchmark::kMillisecond);

// The flood's heaviest call, free of the machine's own stalls: on a shared machine a fixed chunk of
// arithmetic now and then takes many times its usual CPU time, which the stress host's worst call
// counts along with the unit's. Each iteration builds the rig afresh and plays its warm pass and then
// the timed pass, so every replay meets the same states and events; a call's cost is the least of
// its replays. worst_call_pct is the heaviest call's over its block, median_call_pct the median's,
// and worst_call_events the heaviest call's event count. Under callgrind,
// --toggle-collect='*floodReplayCall*' counts the timed calls alone.
[[gnu::noinline]] plat::AudioStatus floodReplayCall(FloodRig& rig, std::size_t call) {
    return rig.render(rig.heads[call], static_cast<double>(call * FloodRig::kFrames));
}

void BM_UnitFloodWorstCall(benchmark::State& state) {
    plat::MainQueue::main().useVirtualClock();
    std::vector<double> least(FloodRig::kCalls, std::numeric_limits<double>::infinity());
    std::vector<std::size_t> counts(FloodRig::kCalls, 0);
    for (auto _ : state) {
        state.PauseTiming();
        FloodRig rig;
        rig.pass();  // warm
        state.ResumeTiming();
        for (std::size_t call = 0; call < FloodRig::kCalls; ++call) {
            const double start = threadCpuSeconds();
            benchmark::DoNotOptimize(floodReplayCall(rig, call));
            least[call] = std::min(least[call], threadCpuSeconds() - start);
        }
        state.PauseTiming();
        for (std::size_t call = 0; call < FloodRig::kCalls; ++call) {
            counts[call] = 0;
            for (const plat::RenderEvent* e = rig.heads[call]; e; e = e->head.next) ++counts[call];
        }
        plat::MainQueue::main().takeDroppedRenderTasks();
        plat::MainQueue::main().useVirtualClock();
        state.ResumeTiming();
    }
    const double blockSeconds = FloodRig::kFrames / FloodRig::kFloodRate;
    const auto worst = static_cast<std::size_t>(std::max_element(least.begin(), least.end()) - least.begin());
    std::vector<double> sorted = least;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    state.counters["worst_call_pct"] = 100.0 * least[worst] / blockSeconds;
    state.counters["median_call_pct"] = 100.0 * sorted[sorted.size() / 2] / blockSeconds;
    state.counters["worst_call_events"] = static_cast<double>(counts[worst]);
}

BENCHMARK(BM_UnitFloodWorstCall)->Iterations(9)->Unit(benchmark::kMillisecond);

// A program change on a call's first frame: the render thread sets the factory preset's whole
// sound there (every parameter, the matrix rows, the pattern, the echoes restarted, every note
// ended). change_us is the CPU time a 64-frame call with a change to program 0 takes over the
// same call without one; selected_us the same for the first call after the main thread selected
// preset 1 again (what any change of the whole sound costs the render); table_ms is
// the main thread's rebuild of the program table after the favourites change (every preset's
// state read and worked out again).
void BM_UnitProgramChange(benchmark::State& state) {
    const bench::ScratchHome home;
    plat::MainQueue& main = plat::MainQueue::main();
    main.useVirtualClock();
    Rig rig(64, 2, 40.0f);
    main.runPending();  // the allocation's program table
    const std::vector<plat::AudioUnitPreset> presets = rig.unit->factoryPresets();
    if (presets.size() < 2) {
        state.SkipWithError("fewer than two presets to change between");
        return;
    }
    // program 0 from preset 1, then preset 1 selected again: each change replaces the whole sound
    plat::RenderEventListBuilder change;
    change.programChange(0, 0).noteOn(0, 57, 100);
    plat::RenderEventListBuilder note;
    note.noteOn(0, 57, 100);
    double sampleTime = 0.0;
    const auto call = [&](const plat::RenderEvent* events) {
        plat::RenderActionFlags flags = 0;
        const auto timestamp = plat::RenderTimestamp::atSample(sampleTime);
        sampleTime += rig.frames;
        const double start = threadCpuSeconds();
        benchmark::DoNotOptimize(rig.block(flags, timestamp, rig.frames, 0, rig.output.list, events, nullptr));
        return threadCpuSeconds() - start;
    };
    for (int warm = 0; warm < 64; ++warm) call(warm % 8 == 0 ? change.head() : nullptr);
    main.runPending();

    double changed = 0.0, plain = 0.0, selected = 0.0, table = 0.0;
    std::uint64_t allocated = 0;
    std::size_t round = 0;
    for (auto _ : state) {
        {
            testing_alloc::AllocationScope allocations;
            changed += call(change.head());
            for (int k = 0; k < 7; ++k) call(nullptr);
            plain += call(note.head());
            for (int k = 0; k < 7; ++k) call(nullptr);
            allocated += allocations.count();
        }
        state.PauseTiming();
        main.runPending();
        rig.unit->selectPresetWithName(presets[1].name);
        main.runPending();
        rig.unit->unmute();
        selected += call(note.head());
        for (int k = 0; k < 7; ++k) call(nullptr);
        // every preset a favourite, listed in one order or the other: the same programs, a new table
        plat::PlistArray favs;
        for (const plat::AudioUnitPreset& p : presets) favs.emplace_back(p.name);
        if (round % 2) std::reverse(favs.begin(), favs.end());
        rig.unit->defaults()->setInteger(QXAudioUnit::kMIDIProgramChangeTargetKey, 1);
        rig.unit->defaults()->setArray(QXAudioUnit::kFavsKey, favs);
        const auto start = bench::Clock::now();
        main.runPending();
        table += bench::secondsSince(start);
        ++round;
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["change_us"] = n > 0.0 ? 1e6 * (changed - plain) / n : 0.0;
    state.counters["selected_us"] = n > 0.0 ? 1e6 * (selected - plain) / n : 0.0;
    state.counters["table_ms"] = n > 0.0 ? 1e3 * table / n : 0.0;
    state.counters["presets"] = static_cast<double>(presets.size());
    main.takeDroppedRenderTasks();
    main.useVirtualClock();
    bench::reportAllocations(state, allocated, "a program change allocated on the render thread");
}

BENCHMARK(BM_UnitProgramChange)->Iterations(200)->Unit(benchmark::kMillisecond);

// A burst of 50 program changes, one a call, with a library of 1,800 user presets (about 15 MB of
// settings, near the reader's limit): burst_ms is the main thread's time following them (each
// selection stored as "lastPreset"), writes the times the settings file was replaced from the
// burst's start until the store's later write is done (0.6 s after it).
void BM_UnitProgramChangeBurst(benchmark::State& state) {
    constexpr int kLibraryPresets = 1800;
    constexpr int kBurst = 50;
    const bench::ScratchHome home;
    plat::MainQueue& main = plat::MainQueue::main();
    main.useVirtualClock();
    Rig rig(64, 2, 40.0f);
    main.runPending();
    plat::UserDefaults* suite = rig.unit->defaults();
    if (!suite) {
        state.SkipWithError("the unit has no settings suite");
        return;
    }
    {
        // stored as another process would, so the unit lists the library at once
        const plat::PlistValue sound(rig.unit->fullState());
        plat::PlistDictionary library;
        for (int n = 0; n < kLibraryPresets; ++n) library.set("[USER]_BS_Bench " + std::to_string(n), sound);
        if (!plat::UserDefaults::openSuite(rig.unit->groupIdentifier())->setDictionary(QXAudioUnit::kPresetsKey, library)) {
            state.SkipWithError("the library could not be stored");
            return;
        }
    }
    main.runPending();  // the program table of the new library
    const std::string path = suite->filePath();
    const auto inode = [&path] {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    std::vector<std::unique_ptr<plat::RenderEventListBuilder>> changes;
    for (int p = 0; p < kBurst; ++p) {
        changes.push_back(std::make_unique<plat::RenderEventListBuilder>());
        changes.back()->programChange(0, static_cast<std::uint8_t>(p));
    }
    double sampleTime = 0.0;
    double following = 0.0;
    std::uint64_t writes = 0;
    for (auto _ : state) {
        ino_t seen = inode();
        const auto count = [&] {
            if (const ino_t now = inode(); now != seen) {
                ++writes;
                seen = now;
            }
        };
        for (const auto& change : changes) {
            plat::RenderActionFlags flags = 0;
            const auto timestamp = plat::RenderTimestamp::atSample(sampleTime);
            sampleTime += rig.frames;
            benchmark::DoNotOptimize(rig.block(flags, timestamp, rig.frames, 0, rig.output.list, change->head(), nullptr));
            const auto start = bench::Clock::now();
            main.runPending();
            following += bench::secondsSince(start);
            count();
        }
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        count();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["burst_ms"] = n > 0.0 ? 1e3 * following / n : 0.0;
    state.counters["writes"] = n > 0.0 ? static_cast<double>(writes) / n : 0.0;
    state.counters["settings_mb"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    main.takeDroppedRenderTasks();
    main.useVirtualClock();
}

BENCHMARK(BM_UnitProgramChangeBurst)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
