/*
 * Runs a TZ1Unit under load from three threads at once and writes what went wrong into a
 * StressReport. The render thread calls the unit with random sizes, events and timelines and
 * checks each result; the automation thread writes parameter values; the main thread cycles
 * states, presets, settings and allocation. Each thread draws from its own stream of one seed.
 * Main and render share a pause handshake that guards the output setup, and atomics carry the
 * rest. StressHost::run wraps it all in a watchdog, and findings are collected after both threads
 * have joined.
 */
#include "tools/stress/StressHost.h"

#include "tools/stress/MachineProbe.h"
#include "tools/stress/RandomMIDI.h"
#include "tools/stress/Watchdog.h"

#include "audiounit/TZ1Unit.h"
#include "engine/core/QXDSPInstrument.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/ComponentRegistry.h"
#include "platform/audio/Parameter.h"
#include "platform/audio/RenderEvent.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' own allocator count (their headers are not always installed).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
// Makes liveHeapBytes ask the sanitizer, which replaces the allocator and so keeps its own count.
#define TESSARYN_SANITIZER_HEAP 1
#endif
#include "platform/runtime/Diagnostics.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// Clang answers through __has_feature, GCC through the __SANITIZE_ macros below; either one turns
// memory locking off in lockMemory.
#define TESSARYN_STRESS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A compiler that satisfies both tests meets two identical definitions, which the preprocessor
// accepts.
#define TESSARYN_STRESS_SANITIZED 1
#endif

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <malloc.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace stress {

namespace {

using Clock = std::chrono::steady_clock;
// Seconds a run may last past its own length (or four times its length, when longer) before it
// ends as starved; a stuck thread ends it as soon as the watchdog sees it.
constexpr double kOverrunSeconds = 300.0;
// A thread is stuck when it uses this much CPU time, or sleeps this long while no watched thread
// waits for a core, without finishing a step (the longest step under a sanitizer takes about a second).
constexpr StallJudge::Limits kStallLimits{30.0, 60.0};

// Seconds of CPU time the calling thread has used: a render call's cost without the time the
// thread waited for a core.
double threadCpuSeconds() noexcept {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1.0e-9;
}

// The render thread runs as a host's audio thread does: first-in-first-out real-time scheduling
// at a moderate priority (where the system allows it and a second core is left for the rest),
// memory locked, its stack touched before the first call, and a warm-up whose calls are not timed.
constexpr std::size_t kStackPrefaultBytes = 256 * 1024;
// The warm-up is a tenth of the run up to this length: a 2 s run warms up for 0.2 s, a run of 5 s
// or more for 0.5 s.
constexpr double kLongestWarmUpSeconds = 0.5;

// Kept out of line so that the array has a frame of its own; the pages it touched stay mapped
// after the return, and later calls on this thread find them without a first-touch fault.
[[gnu::noinline]] void prefaultStack() {
    unsigned char stack[kStackPrefaultBytes];
    // One write per 1024 bytes, 256 in all, is closer than the usual page size, so no page of the
    // array is skipped.
    for (std::size_t i = 0; i < kStackPrefaultBytes; i += 1024) stack[i] = 1;
    asm volatile("" : : "r"(stack) : "memory");  // the writes stay
}

// Locks the process's memory, now and as it grows; not under the sanitizers, whose shadow
// memory is far larger than the machine's.
bool lockMemory() {
#if defined(TESSARYN_STRESS_SANITIZED)
    // False makes execute skip the unlock and the report say that memory was not locked.
    return false;
#else
    // MCL_FUTURE also covers what is mapped later, such as the stacks of threads started
    // afterwards. Where the system refuses, the run goes on unlocked.
    return mlockall(MCL_CURRENT | MCL_FUTURE) == 0;
#endif
}

// The calling thread's involuntary context switches and page faults so far.
struct ThreadCounts {
    // These are running totals since the thread began, so renderOnce takes them before and after a
    // call and uses the differences.
    std::int64_t involuntarySwitches = 0;
    std::int64_t minorFaults = 0;
    std::int64_t majorFaults = 0;
};

ThreadCounts threadCounts() noexcept {
    rusage usage{};
    // RUSAGE_THREAD limits the counts to the caller; the process-wide figures would mix in the
    // switches and faults of the main and automation threads.
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_nivcsw, usage.ru_minflt, usage.ru_majflt};
}

// The largest maximum that reallocate asks for. The output memory holds one frame more, because
// renderOnce also tries a call one past the maximum.
constexpr plat::FrameCount kFrameLimit = plat::AudioUnitBase::kMaximumFramesLimit;
// Render events per call: a flood is a few hundred, as a sequencer track full of controllers.
constexpr std::size_t kMaxRenderEvents = 512;
// The longest random system exclusive message. The events of one call share a single buffer of
// this size, which stays put for the length of the call.
constexpr std::size_t kSysExBytes = 300;
// Fills the output before a call that must be refused. It is exactly representable as a float, so
// an untouched sample compares equal.
constexpr float kSentinel = 12345.0f;
constexpr std::array<double, 8> kCommonRates{22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};

// Bytes the heap holds for the program now (the sanitizer's count under AddressSanitizer).
std::uint64_t liveHeapBytes() noexcept {
#if defined(TESSARYN_SANITIZER_HEAP)
    // Counts the whole process, so the growth judged in collect covers all threads.
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// A long run may hold more memory than a short one only by this much once warmed up.
constexpr std::uint64_t kAllowedGrowthBytes = 32ull << 20;
// Program-change checks after the unmute delay: the unit plays again.
constexpr double kUnmuteSlack = 0.01;

// What the main thread is doing, for the slow calls' record.
enum class MainAction : std::uint8_t {
    // The order is part of the meaning: the values index the two string tables below, so a new
    // action needs its text at the same place in both.
    Idle,
    StateCycle,
    DamagedState,
    FactoryPreset,
    UserPreset,
    Reallocation,
    ProgramChange,
    ScheduledMIDI,
    ProgramSettings
};

// Returns a string literal, so the render thread can name the action without allocating.
const char* mainActionDuring(MainAction action) {
    static constexpr const char* kDuring[] = {"idle",
                                              "during a state cycle",
                                              "during a damaged state",
                                              "during a factory preset",
                                              "during a user preset",
                                              "during a reallocation",
                                              "during a program change",
                                              "during scheduled MIDI",
                                              "during a change of favourites or the program-change target"};
    return kDuring[static_cast<std::size_t>(action)];
}

// The counterpart for an action that ended between two render calls and may still have left work
// behind.
const char* mainActionAfter(MainAction action) {
    static constexpr const char* kAfter[] = {"idle",
                                             "after a state cycle",
                                             "after a damaged state",
                                             "after a factory preset",
                                             "after a user preset",
                                             "after a reallocation",
                                             "after a program change",
                                             "after scheduled MIDI",
                                             "after a change of favourites or the program-change target"};
    return kAfter[static_cast<std::size_t>(action)];
}

// splitmix64: independent streams for each thread from one seed.
std::uint64_t streamSeed(std::uint64_t seed, std::uint64_t stream) {
    // Adding one to the stream number keeps stream 0 from starting at the bare seed. The host uses
    // 0 for the main thread, 1 for rendering and 2 for automation; the shifts and multiplications
    // then spread neighbouring inputs far apart.
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * (stream + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A seeded generator with the few shapes of randomness the host needs; never allocates.
class Rng {
public:
    // The same seed gives the same sequence of draws, yet how the threads interleave still differs
    // from run to run.
    explicit Rng(std::uint64_t seed) : engine_(seed) {}

    std::uint64_t next() { return engine_(); }
    // Whole number in [lo, hi].
    std::int64_t between(std::int64_t lo, std::int64_t hi) {
        // The remainder by the number of values keeps both ends reachable: between(0, 15) divides
        // by 16. It needs lo <= hi; between(0, -1), an index into an empty list, would divide by
        // zero, so callers test for empty first.
        return lo + static_cast<std::int64_t>(engine_() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
    // The top 53 bits scaled by 2^-53 fill a double's precision exactly, which gives [0, 1) with 1
    // never reached. A chance of 1 therefore holds for each draw and a chance of 0 for none.
    double unit() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
    bool chance(double p) { return unit() < p; }
    std::uint8_t byte() { return static_cast<std::uint8_t>(engine_()); }

    // A value for a parameter of range [lo, hi]: mostly inside, often at or past its ends, and
    // the values no host should send.
    float parameterValue(float lo, float hi) {
        // A range so wide that hi - lo overflows to infinity, or one with a non-finite end, gets a
        // span of 1, so that the multiplications below don't turn the in-range and overshoot cases
        // into infinities by themselves.
        const float span = std::isfinite(hi - lo) ? hi - lo : 1.0f;
        // Sixteen equal draws: 0 to 10 pick one special value each, and 11 to 15 (5 in 16) fall to
        // the default, a value spread evenly over the range.
        switch (between(0, 15)) {
            case 0: return std::numeric_limits<float>::quiet_NaN();
            case 1: return std::numeric_limits<float>::infinity();
            case 2: return -std::numeric_limits<float>::infinity();
            case 3: return std::numeric_limits<float>::max();
            case 4: return -std::numeric_limits<float>::max();
            case 5: return lo;
            case 6: return hi;
            // Up to a thousand spans below the range: for [0, 1] a value between -1000 and 0. The
            // next case mirrors it above.
            case 7: return lo - span * static_cast<float>(uniform(0.0, 1000.0));
            case 8: return hi + span * static_cast<float>(uniform(0.0, 1000.0));
            case 9: return std::numeric_limits<float>::denorm_min();
            case 10: return static_cast<float>(uniform(-1.0e9, 1.0e9));
            default: return lo + span * static_cast<float>(unit());
        }
    }

private:
    std::mt19937_64 engine_;
};

// What the render thread knows of the host it plays: timeline, transport, tempo and the
// output configuration. The host blocks read it during render calls on the same thread.
struct HostClock {
    // The timestamp given to render. It advances by each successful call's frames whether or not
    // the transport moves, and now and then jumps.
    double sampleTime = 0.0;
    // The transport's place in samples, kept apart from sampleTime: it advances only while the
    // Moving flag is set.
    double position = 0.0;
    plat::HostTransportFlags flags = plat::HostTransport::Moving;
    // May become zero, negative, infinite or not a number, so what the musical context block
    // derives from it may be non-finite too.
    double tempo = 120.0;
    double numerator = 4.0;
    std::int64_t denominator = 4;
};

// The output configuration the main thread sets while the render thread is paused.
struct OutputSetup {
    // These defaults are the first setup, which makeUnit asks the unit for; reallocate replaces
    // all three together.
    double sampleRate = 44100.0;
    plat::FrameCount maximumFrames = kFrameLimit;
    plat::ChannelCount channels = 2;
};

// Written by the render thread, read by the main thread after joining it or while it is paused.
struct RenderFindings {
    // Counts calls the unit answered without error; refused calls go to the next field and any
    // other status ends the run.
    std::uint64_t blocks = 0;
    std::uint64_t refusedBlocks = 0;
    std::uint64_t renderEvents = 0;
    std::uint64_t midiOutput = 0;
    std::uint64_t nonFiniteSamples = 0;
    std::uint64_t loudSamples = 0;
    std::uint64_t allocations = 0;
    // Percent of the time the call's audio lasts: 256 frames at 48000 Hz last 5.33 ms, so a call
    // of 1 ms counts 18.75. The figure from CPU time below leaves out the time spent waiting for a
    // core.
    double worstPercent = 0.0;
    plat::FrameCount worstFrames = 0;
    double worstCpuPercent = 0.0;
    // Calls after the warm-up; the preempted ones are a part of them.
    std::uint64_t timedBlocks = 0;
    std::uint64_t preemptedBlocks = 0;
    // Timed calls of one size a live host uses, 256 and 64 frames; calm: not preempted.
    struct AtSize {
        static constexpr std::size_t kSlowCalls = 5;
        std::uint64_t blocks = 0;
        double worstPercent = 0.0;
        double worstCpuPercent = 0.0;
        std::uint64_t calmBlocks = 0;
        double calmPercent = 0.0;
        double calmCpuPercent = 0.0;
        std::uint64_t calmOverHalf = 0;
        std::array<StressReport::SlowCall, kSlowCalls> slow{};  // slowest first
        std::size_t slowCount = 0;

        // Updates the maxima and keeps the slowest calls in a fixed, sorted array, so it neither
        // allocates nor sorts on the render thread.
        void add(const StressReport::SlowCall& call) noexcept {
            ++blocks;
            worstPercent = std::max(worstPercent, call.percent);
            worstCpuPercent = std::max(worstCpuPercent, call.cpuPercent);
            if (!call.preempted) {
                ++calmBlocks;
                calmPercent = std::max(calmPercent, call.percent);
                calmCpuPercent = std::max(calmCpuPercent, call.cpuPercent);
                // Over half of the time the audio lasts, with no preemption to explain it.
                if (call.percent > 50.0) ++calmOverHalf;
            }
            // With the list full, a call no slower than its last entry changes nothing, so on a
            // tie the earlier call stays.
            if (slowCount == kSlowCalls && call.percent <= slow[kSlowCalls - 1].percent) return;
            // A list with room grows by one slot; a full one gives up its last entry, the least
            // slow.
            std::size_t at = slowCount < kSlowCalls ? slowCount++ : kSlowCalls - 1;
            // Moves slower-ranked entries down until the call fits. With 90, 70, 50, 30, 10
            // stored, a call of 60 moves 30 and 50 down one place, drops 10 and leaves 90, 70, 60,
            // 50, 30.
            for (; at > 0 && slow[at - 1].percent < call.percent; --at) slow[at] = slow[at - 1];
            slow[at] = call;
        }
    };
    AtSize at256;
    AtSize at64;
    float peak = 0.0f;
    // The first failure, formatted after the run (no formatting on the render thread).
    enum class Failure { None, Status, RefusedCallRendered, NoOutput, NonFinite, Loud, Allocation, BadMIDIOutput };
    // Holds the first failure alone; the counters above go on counting later ones within the same
    // call.
    Failure failure = Failure::None;
    std::uint64_t failureBlock = 0;
    plat::FrameCount failureFrames = 0;
    // Its meaning follows the kind of failure: a status code, a frame index, a buffer index or a
    // number of allocations. collect puts it into the matching sentence.
    std::int64_t failureDetail = 0;
    float failureValue = 0.0f;
};

// One run of the unit from creation to teardown. The thread that calls execute is the main thread;
// the render and automation threads live inside that call. Fields without atomics belong to one
// thread, or change hands at a pause or a join.
class Run {
public:
    // Keeps references to all three arguments, so they must outlive the Run. The main thread's
    // generator takes stream 0 here; the other two threads make theirs when they start.
    Run(const StressHost::Config& config, StressReport& report, Watchdog& watchdog)
        : config_(config), report_(report), watchdog_(watchdog), mainRng_(streamSeed(config.seed, 0)) {}

    void execute();

private:
    // --- setup -------------------------------------------------------------------------------
    bool makeUnit();
    void installHostBlocks();
    // --- render thread -----------------------------------------------------------------------
    void renderLoop();
    void prepareRenderThread();
    void renderOnce(Rng& rng);
    void moveClock(Rng& rng);
    const plat::RenderEvent* buildEvents(Rng& rng, plat::FrameCount frames, std::size_t& count);
    void checkOutput(const plat::BufferList& list, plat::FrameCount frames);
    void renderFailure(RenderFindings::Failure failure, plat::FrameCount frames, std::int64_t detail, float value);
    bool waitWhilePaused();
    // --- automation thread -------------------------------------------------------------------
    void automationLoop();
    // --- main thread -------------------------------------------------------------------------
    void mainStep();
    void followRenderedTime();
    void checkProgramChange();
    void changeProgramSettings();
    void sampleMemory(double fraction);
    void cycleState();
    void offerDamagedState();
    void damageInside(plat::PlistDictionary& state);
    void selectFactoryPreset();
    void cycleUserPreset();
    void scheduleMIDI();
    void reallocate();
    void pauseRender();
    void resumeRender();
    void collect();

    bool enoughActivity() const;

    const StressHost::Config& config_;
    StressReport& report_;
    Watchdog& watchdog_;
    Rng mainRng_;

    std::shared_ptr<TZ1Unit> unit_;
    // Parallel to addresses_: the same index is the same parameter in both. Filled in makeUnit
    // before the threads start and not changed afterwards, so the render and automation threads
    // read them without a lock.
    std::vector<plat::Parameter*> parameters_;
    std::vector<plat::ParameterAddress> addresses_;
    // Gives each user preset written a new number, even when the name is used again.
    std::uint64_t userPresetCounter_ = 0;

    // Set by the main thread after its loop; the other two threads test it once per round.
    std::atomic<bool> stop_{false};
    // Set by the render thread just before it leaves for good. pauseRender watches it as well,
    // since a thread that has left acknowledges no pause.
    std::atomic<bool> renderFailed_{false};
    // Start of the latest render call as a whole number, with 0 for a non-finite time;
    // scheduleMIDI places its events around it.
    std::atomic<std::int64_t> renderSampleTime_{0};
    // Sum of frames over sample rate across the successful calls, written by the render thread
    // alone.
    std::atomic<double> renderedSeconds_{0.0};
    std::atomic<std::uint64_t> renderedBlocks_{0};  // findings_.blocks, for the main thread  // rendered time, which the main queue's clock follows
    // The rendered time already passed on to the main queue's clock. It never goes down.
    double clockFollowed_ = 0.0;
    // Filled by sampleMemory on the main thread; collect compares the first entry with the last.
    std::vector<std::uint64_t> heapSamples_;
    // The automation thread's running total, published after each burst and once more at its end.
    std::atomic<std::uint64_t> parameterWrites_{0};
    // The main thread's action in progress, the last one it ended and how many it ended.
    std::atomic<MainAction> mainAction_{MainAction::Idle};
    // Labels for the slow calls' record and no more: relaxed order is enough because no other data
    // is read on the strength of them.
    std::atomic<MainAction> lastMainAction_{MainAction::Idle};
    std::atomic<std::uint64_t> mainActionsEnded_{0};
    std::uint64_t mainActionsSeen_ = 0;  // render thread: ended before its last call
    // Pause handshake by generation: the main thread asks, the render thread acknowledges
    // between calls and waits until the main thread resumes that generation.
    std::atomic<std::uint64_t> pauseWanted_{0};
    std::atomic<std::uint64_t> pausedAt_{0};
    std::atomic<std::uint64_t> resumedAt_{0};
    // The main thread's own count of pauses. pauseWanted_ and resumedAt_ are set from it, and both
    // start at 0, so at first no pause is pending.
    std::uint64_t pauseGeneration_ = 0;
    OutputSetup setup_;  // main thread writes while paused; the render thread copies after resuming

    // Render thread only.
    OutputSetup renderSetup_;
    HostClock clock_;
    RenderFindings findings_;
    // Sized once in execute to kFrameLimit + 1 frames per channel; render calls of any setup fit
    // without a new allocation.
    std::array<std::vector<float>, 2> memory_;
    std::array<plat::BufferList::Buffer, 2> buffers_{};
    // A fixed array, reused by each call, so that building a flood of events doesn't allocate on
    // the render thread.
    std::array<plat::RenderEvent, kMaxRenderEvents> events_{};
    std::array<std::uint8_t, kSysExBytes> sysex_{};
    // Set inside the unit's render call by the MIDI output block and turned into a failure once
    // the call has returned.
    bool midiOutputBad_ = false;
    Clock::time_point timedFrom_{};  // calls before it are the warm-up
    std::string renderScheduling_;   // set by the render thread before its first call
    // Written by the main thread before the other two start.
    bool memoryLocked_ = false;
};

void Run::execute() {
    // The unit's delayed work (unmutes, note resets) runs on the main queue's clock, which this
    // host moves with the rendered time as a live host's moves with the audio.
    plat::MainQueue::main().useVirtualClock();
    // On failure the reason is already in the report, and no thread has been started that would
    // need joining.
    if (!makeUnit()) return;
    installHostBlocks();
    // Allocated before the render thread exists. The extra frame takes the call of maximum + 1
    // frames when the maximum is the limit itself.
    for (auto& channel : memory_) channel.assign(kFrameLimit + 1, 0.0f);
    // Comes before the threads, so that their stacks fall under the lock as well.
    memoryLocked_ = lockMemory();

    std::thread render([this] { renderLoop(); });
    std::thread automation([this] { automationLoop(); });
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(config_.seconds));
    const Clock::time_point began = Clock::now();
    // The run lasts its length, and longer while a starved machine has let it do less than the least
    // it must (a stuck thread is the watchdog's to find).
    std::optional<Clock::time_point> extendedFrom;
    // Ends early on a render failure or on the first fault the main thread reports. Otherwise both
    // the length and the minimum activity must be reached.
    while ((Clock::now() < end || !enoughActivity()) && !renderFailed_.load(std::memory_order_acquire) && report_.ok()) {
        // Remembers the first moment past the planned end, so that the report gives the extension
        // alone and not the whole run.
        if (!extendedFrom && Clock::now() >= end) extendedFrom = Clock::now();
        mainStep();
        watchdog_.slot(Watchdog::Main).advance();
        // The fraction passes 1 while the run is extended, and memory goes on being sampled at the
        // same spacing.
        sampleMemory(std::chrono::duration<double>(Clock::now() - began).count() / config_.seconds);
    }
    if (extendedFrom) report_.extendedSeconds = std::chrono::duration<double>(Clock::now() - *extendedFrom).count();
    // Told to stop, the threads finish their current round. The main thread resumes each pause
    // before its step ends, so the render thread can't be asleep in the handshake here.
    stop_.store(true, std::memory_order_release);
    // The main thread takes no steps while it sits in the joins, so it is marked as waiting for
    // the watchdog until they return.
    watchdog_.slot(Watchdog::Main).setWaiting(true);
    automation.join();
    render.join();
    watchdog_.slot(Watchdog::Main).setWaiting(false);
    if (memoryLocked_) munlockall();
    // Work the last step or the threads left on the main queue runs while the unit still has its
    // render resources and host blocks.
    plat::MainQueue::main().runPending();
    // The joins above hand the render thread's plain fields to this thread; reading them earlier
    // would be a data race.
    collect();

    // The blocks capture this Run. Clearing them leaves the unit no pointer to it, even where
    // another owner keeps the unit alive after the Run is gone.
    unit_->setMusicalContextBlock({});
    unit_->setTransportStateBlock({});
    unit_->setMIDIOutputEventBlock({});
    unit_->deallocateRenderResources();
    // A second pass, for what was put on the queue by the first one or by the deallocation.
    plat::MainQueue::main().runPending();
    plat::Diagnostics::drain();
}

bool Run::enoughActivity() const {
    // The main thread counts its own steps in the plain report field; the blocks come through an
    // atomic because the render thread is still counting them.
    return report_.mainSteps >= StressReport::kMinimumMainSteps &&
           renderedBlocks_.load(std::memory_order_relaxed) >= StressReport::kMinimumBlocks;
}

// Makes the unit through the component registry and brings it to a state where it can render. Each
// failure writes its reason into the report, and false means that execute stops before any thread
// starts.
bool Run::makeUnit() {
    plat::ComponentRegistry& registry = plat::ComponentRegistry::shared();
    TZ1Unit::registerComponent(registry);
    const plat::ComponentRegistry::Instantiation made = registry.instantiate(TZ1Unit::kComponentDescription);
    // Null both when the registry gave no unit and when it gave one of another type, so the single
    // test below covers the two; the status in the message tells them apart.
    unit_ = std::dynamic_pointer_cast<TZ1Unit>(made.unit);
    if (!unit_) {
        report_.fail(std::string("the unit could not be made (") + plat::audioStatusName(made.status) + ")");
        return false;
    }
    if (const auto& tree = unit_->parameterTree())
        for (plat::Parameter* p : tree->allParameters()) {
            parameters_.push_back(p);
            addresses_.push_back(p->address());
        }
    // Doesn't return at once; the report is no longer ok, so the last line of the function answers
    // false.
    if (parameters_.empty()) report_.fail("the unit has no parameters");

    // Format and maximum come before allocation, the same order that reallocate keeps.
    if (unit_->setOutputBusFormat(0, plat::AudioFormat(setup_.sampleRate, setup_.channels)) != plat::AudioError::NoError ||
        unit_->setMaximumFramesToRender(setup_.maximumFrames) != plat::AudioError::NoError) {
        report_.fail("the unit refuses 44100 Hz stereo at 4096 frames");
        return false;
    }
    if (const plat::AudioStatus status = unit_->allocateRenderResources(); status != plat::AudioError::NoError) {
        report_.fail(std::string("the unit could not allocate (") + plat::audioStatusName(status) + ")");
        return false;
    }
    // Copied directly, since no render thread runs yet. Later setups reach it through
    // waitWhilePaused.
    renderSetup_ = setup_;
    return report_.ok();
}

void Run::installHostBlocks() {
    // Called on the render thread inside render calls: read the render thread's clock only.
    unit_->setMusicalContextBlock([this](double* tempo, double* numerator, std::int64_t* denominator, double* beat,
                                         std::int64_t* offsetToNextBeat, double* downbeat) {
        // At 44100 Hz and 120 beats per minute this is 22050 samples; a position of 33075 is then
        // beat 1.5. A tempo of zero or a non-finite one gives values that go to the unit as they
        // come.
        const double samplesPerBeat = renderSetup_.sampleRate * 60.0 / clock_.tempo;
        const double b = clock_.position / samplesPerBeat;
        // The unit may ask for a part of the answer, so each pointer is tested before it is
        // written.
        if (tempo) *tempo = clock_.tempo;
        if (numerator) *numerator = clock_.numerator;
        if (denominator) *denominator = clock_.denominator;
        if (beat) *beat = b;
        if (offsetToNextBeat) {
            // From beat 1.5 the next beat is half of 22050 samples away, 11025. Exactly on a beat,
            // ceil(b) equals b and the distance is 0. The test after it matters because converting
            // a non-finite or oversized double to an integer is undefined.
            const double offset = (std::ceil(b) - b) * samplesPerBeat;
            *offsetToNextBeat = std::isfinite(offset) && std::fabs(offset) < 1.0e15 ? static_cast<std::int64_t>(offset)
                                                                                    : 0;
        }
        // Counts in groups of four beats whatever the numerator says: beat 5.5 gives 4.
        if (downbeat) *downbeat = std::floor(b / 4.0) * 4.0;
        return true;
    });
    unit_->setTransportStateBlock([this](plat::HostTransportFlags* flags, double* position, double* cycleStart,
                                         double* cycleEnd) {
        // Answers from the clock as moveClock left it for this call. The cycle range is a fixed 0
        // to 16 even when the Cycling flag is clear.
        if (flags) *flags = clock_.flags;
        if (position) *position = clock_.position;
        if (cycleStart) *cycleStart = 0.0;
        if (cycleEnd) *cycleEnd = 16.0;
        return true;
    });
    unit_->setMIDIOutputEventBlock([this](plat::EventSampleTime, std::uint8_t, std::int64_t length,
                                          const std::uint8_t* bytes) {
        ++findings_.midiOutput;
        // A message must have 1 to 3 bytes and begin with a status byte, whose top bit is set:
        // 0x90 0x3C 0x64 passes, one beginning with 0x3C doesn't. The block only sets a flag and
        // still answers NoError, so the unit finishes its call first.
        if (!bytes || length < 1 || length > 3 || (bytes[0] & 0x80) == 0) midiOutputBad_ = true;
        return plat::AudioError::NoError;
    });
}

// --- Render thread -----------------------------------------------------------------------------

void Run::prepareRenderThread() {
    // Scheduling and stack belong to the calling thread, so this has to run on the render thread
    // itself.
    renderScheduling_ = takeRealtimeScheduling();
    prefaultStack();
    const double warmUp = std::min(kLongestWarmUpSeconds, 0.1 * config_.seconds);
    // Reckoned from now, after scheduling and stack are ready. renderOnce compares each call's
    // start with it.
    timedFrom_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(warmUp));
}

void Run::renderLoop() {
    Watchdog::Slot& slot = watchdog_.slot(Watchdog::Render);
    slot.enter();
    prepareRenderThread();
    // Made on this thread and handed down by reference, so the render thread's draws don't depend
    // on how many the others take.
    Rng rng(streamSeed(config_.seed, 1));
    while (!stop_.load(std::memory_order_acquire)) {
        // After a pause the loop begins again, so that stop_ and a newer pause request are seen
        // before the next render call.
        if (waitWhilePaused()) continue;
        renderOnce(rng);
        slot.advance();
        if (findings_.failure != RenderFindings::Failure::None) {
            // The findings are complete before this store. The main thread ends its loop when it
            // sees the flag, and a pause in progress stops waiting.
            renderFailed_.store(true, std::memory_order_release);
            break;
        }
    }
    slot.leave();
}

// Paused, the thread sleeps until the main thread resumes it: a real-time thread that spun here
// would hold its core from the main thread it waits for, whenever the two shared one.
bool Run::waitWhilePaused() {
    const std::uint64_t wanted = pauseWanted_.load(std::memory_order_acquire);
    // Equal generations mean that the latest request has been served already, so this costs two
    // loads in the usual case.
    if (wanted == pausedAt_.load(std::memory_order_relaxed)) return false;
    Watchdog::Slot& slot = watchdog_.slot(Watchdog::Render);
    slot.setWaiting(true);
    // Tells the main thread that no render call is in progress and none will begin; the release
    // makes this thread's earlier writes visible to it.
    pausedAt_.store(wanted, std::memory_order_release);
    // The atomic wait may return while resumedAt_ still holds another generation, so the value is
    // loaded and compared again each time. Pause 3 ends when resumedAt_ reads 3.
    for (std::uint64_t resumed = resumedAt_.load(std::memory_order_acquire); resumed != wanted;
         resumed = resumedAt_.load(std::memory_order_acquire))
        resumedAt_.wait(resumed, std::memory_order_acquire);
    slot.setWaiting(false);
    slot.advance();
    // Comes after the acquiring load of resumedAt_, which pairs with the release in resumeRender,
    // so the main thread's new setup is seen whole.
    renderSetup_ = setup_;
    return true;
}

void Run::renderFailure(RenderFindings::Failure failure, plat::FrameCount frames, std::int64_t detail, float value) {
    // The first failure wins, since later ones in the same call often follow from it. Callers may
    // therefore report freely without checking first.
    if (findings_.failure != RenderFindings::Failure::None) return;
    findings_.failure = failure;
    findings_.failureBlock = findings_.blocks;
    findings_.failureFrames = frames;
    findings_.failureDetail = detail;
    findings_.failureValue = value;
}

// Runs before each render call, also one that will be refused. A change lasts until the next draw
// of its kind: tempo jumps come about once in 20 calls, timeline jumps once in 200.
void Run::moveClock(Rng& rng) {
    // tempo jumps: ordinary tempos mostly, then the ones no host should send
    if (rng.chance(0.05)) {
        // Draws 0 to 5 give one odd tempo each; 6 to 9 give an ordinary one between 20 and 400.
        switch (rng.between(0, 9)) {
            case 0: clock_.tempo = 0.0; break;
            case 1: clock_.tempo = -rng.uniform(1.0, 300.0); break;
            case 2: clock_.tempo = std::numeric_limits<double>::quiet_NaN(); break;
            case 3: clock_.tempo = std::numeric_limits<double>::infinity(); break;
            case 4: clock_.tempo = rng.uniform(1.0e6, 1.0e300); break;
            case 5: clock_.tempo = rng.uniform(0.001, 1.0); break;
            default: clock_.tempo = rng.uniform(20.0, 400.0); break;
        }
        if (rng.chance(0.3)) {
            static constexpr std::array<double, 6> kNumerators{0.0, -3.0, 1.0, 7.0, 1.0e9, 4.0};
            clock_.numerator = kNumerators[static_cast<std::size_t>(rng.between(0, 5))];
            // When the draw isn't the plain 4, the denominator may come out zero or negative as
            // well.
            clock_.denominator = rng.chance(0.5) ? 4 : rng.between(-16, 64);
        }
    }
    // transport: start, stop, locate anywhere (also to nonsense), record and cycle flags
    if (rng.chance(0.03)) {
        // Announces the change for one call; the branch below takes the flag away at the next call
        // that brings no new change.
        plat::HostTransportFlags flags = plat::HostTransport::Changed;
        if (rng.chance(0.7)) flags |= plat::HostTransport::Moving;
        if (rng.chance(0.1)) flags |= plat::HostTransport::Recording;
        if (rng.chance(0.1)) flags |= plat::HostTransport::Cycling;
        // Random bits over all flags, so Changed and Moving may be missing and undefined bits set.
        if (rng.chance(0.05)) flags = static_cast<plat::HostTransportFlags>(rng.next());
        clock_.flags = flags;
        switch (rng.between(0, 7)) {
            case 0: clock_.position = 0.0; break;
            case 1: clock_.position = -rng.uniform(1.0, 1.0e6); break;
            case 2: clock_.position = std::numeric_limits<double>::quiet_NaN(); break;
            case 3: clock_.position = rng.uniform(1.0e12, 1.0e18); break;
            default: clock_.position = rng.uniform(0.0, 1.0e7); break;
        }
    } else if (clock_.flags & plat::HostTransport::Changed) {
        // Applies even while the transport is stopped: the flag marks the change, not the
        // movement.
        clock_.flags &= ~plat::HostTransport::Changed;
    }
    // the timeline itself jumps now and then (a host that restarted its clock)
    if (rng.chance(0.005)) {
        // The jump goes up to 1e19, past what a 64-bit signed integer holds, so code that converts
        // sampleTime bounds it first. A time that is not a number stays so, whatever frames are
        // added, until the next jump.
        switch (rng.between(0, 3)) {
            case 0: clock_.sampleTime = 0.0; break;
            case 1: clock_.sampleTime = -rng.uniform(1.0, 1.0e6); break;
            case 2: clock_.sampleTime = rng.uniform(1.0e12, 1.0e19); break;
            default: clock_.sampleTime = std::numeric_limits<double>::quiet_NaN(); break;
        }
    }
}

// Fills events_ with a linked list for one call and returns its head, or null with a count of 0.
// The list and its system exclusive bytes live in members that the next call overwrites, so they
// are valid for the one render call.
const plat::RenderEvent* Run::buildEvents(Rng& rng, plat::FrameCount frames, std::size_t& count) {
    count = 0;
    // Four calls in ten carry no events, five carry 1 to 16 and one carries a flood of 17 to 512.
    const double r = rng.unit();
    const std::size_t wanted = r < 0.4 ? 0 : r < 0.9 ? static_cast<std::size_t>(rng.between(1, 16))
                                                      : static_cast<std::size_t>(rng.between(17, kMaxRenderEvents));
    if (wanted == 0) return nullptr;
    // a careless host sends times outside the call and out of order; most keep to the rules
    const bool careless = rng.chance(0.05);
    const double t = clock_.sampleTime;
    // Events are timed from the call's start. A start that is not finite or lies at 1e18 or beyond
    // becomes 0, as the conversion could otherwise be undefined.
    const std::int64_t start = std::isfinite(t) && std::fabs(t) < 1.0e18 ? static_cast<std::int64_t>(t) : 0;
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < wanted; ++i) {
        plat::RenderEvent& e = events_[i];
        // Clears what the previous call left in this slot; the branches below set just the fields
        // of their own kind.
        e = plat::RenderEvent{};
        if (careless) {
            // From 100000 samples before the call to one call length past its end, with no order
            // kept between events.
            e.head.sampleTime = start + rng.between(-100000, 2 * static_cast<std::int64_t>(frames));
        } else {
            // The offset never goes down, which keeps the list in time order: draws of 40, 12 and
            // 200 give 40, 40 and 200. Three times in ten the draw counts as 0, so the event
            // shares the time of the one before.
            offset = std::max<std::int64_t>(offset, rng.between(0, frames - 1) * (rng.chance(0.3) ? 0 : 1));
            offset = std::min<std::int64_t>(offset, frames - 1);
            e.head.sampleTime = start + offset;
        }
        const double kind = rng.unit();
        // Seven events in ten are short MIDI messages, one in twenty is system exclusive, and the
        // remaining quarter sets or ramps parameters.
        if (kind < 0.7) {
            e.midi.type = plat::RenderEventType::MIDI;
            e.midi.cable = rng.chance(0.9) ? 0 : rng.byte();
            e.midi.length = randomMIDI(rng, e.midi.data);
        } else if (kind < 0.75) {
            const auto length = static_cast<std::uint32_t>(rng.between(0, kSysExBytes));
            for (std::uint32_t b = 0; b < length; ++b) sysex_[b] = rng.chance(0.9) ? rng.byte() & 0x7F : rng.byte();
            // 0xF0 opens and 0xF7 closes a system exclusive message. Either may be left out, so
            // the unit also meets unframed and unfinished ones.
            if (length > 0 && rng.chance(0.8)) sysex_[0] = 0xF0;
            if (length > 1 && rng.chance(0.5)) sysex_[length - 1] = 0xF7;
            e.sysex.type = plat::RenderEventType::MIDISysEx;
            e.sysex.cable = 0;
            e.sysex.length = length;
            // Now and then no data at all, though the length may say otherwise.
            e.sysex.data = rng.chance(0.05) ? nullptr : sysex_.data();
        } else {
            const bool ramp = rng.chance(0.3);
            e.parameter.type = ramp ? plat::RenderEventType::ParameterRamp : plat::RenderEventType::Parameter;
            // One in five goes to an address drawn at random, with an assumed range of 0 to 1, as
            // there is no parameter to ask.
            const bool known = rng.chance(0.8) && !addresses_.empty();
            std::size_t index = 0;
            if (known) index = static_cast<std::size_t>(rng.between(0, static_cast<std::int64_t>(addresses_.size()) - 1));
            e.parameter.address = known ? addresses_[index] : rng.next();
            const float lo = known ? parameters_[index]->minValue() : 0.0f;
            const float hi = known ? parameters_[index]->maxValue() : 1.0f;
            e.parameter.value = rng.parameterValue(lo, hi);
            // One ramp in ten takes any duration that fits the type, zero and enormous ones
            // included; the others last 1 to 44100 frames. A plain parameter event has none.
            e.parameter.rampDuration =
                ramp ? (rng.chance(0.1) ? static_cast<plat::FrameCount>(rng.next()) : static_cast<plat::FrameCount>(rng.between(1, 44100)))
                     : 0;
        }
        // Linked in array order. The last event ends the list with null, which also hides slots
        // left over from a longer list.
        e.head.next = i + 1 < wanted ? &events_[i + 1] : nullptr;
    }
    count = wanted;
    return &events_[0];
}

// Makes one render call: picks the size, moves the clock, builds buffers and events, measures
// around the call, then judges the result. A refused call or an error status returns before the
// clock advances.
void Run::renderOnce(Rng& rng) {
    const plat::FrameCount maximum = renderSetup_.maximumFrames;
    plat::FrameCount frames = 0;
    // Of a hundred calls about 2 are one frame too long, 5 use the maximum, 13 use 256 frames, 5
    // use 64, 5 use 16 or fewer and 70 any size. A size above the maximum falls through to the
    // next test: a draw of 0.1 with a maximum of 64 gives 64 frames.
    const double r = rng.unit();
    if (r < 0.02)
        frames = maximum + 1;  // one past the maximum: refused, nothing touched
    else if (r < 0.07)
        frames = maximum;
    else if (r < 0.2 && maximum >= 256)
        frames = 256;
    else if (r < 0.25 && maximum >= 64)
        frames = 64;
    else if (r < 0.3)
        frames = static_cast<plat::FrameCount>(rng.between(1, std::min<plat::FrameCount>(maximum, 16)));
    else
        frames = static_cast<plat::FrameCount>(rng.between(1, maximum));
    const bool refused = frames > maximum;
    moveClock(rng);

    // Output memory from the host, or none (the unit points the buffers at its own).
    const bool hostMemory = refused || rng.chance(0.9);
    for (std::uint32_t c = 0; c < renderSetup_.channels; ++c) {
        // The size is stated even when the pointer is null, so checkOutput can hold the unit to
        // both. Calls to be refused get host memory in any case, as the sentinel needs somewhere
        // to be.
        buffers_[c] = {1, frames * plat::kBytesPerSample, hostMemory ? memory_[c].data() : nullptr};
        if (refused) std::fill_n(memory_[c].data(), frames, kSentinel);
    }
    plat::BufferList list(buffers_.data(), static_cast<std::uint32_t>(buffers_.size()), renderSetup_.channels);

    std::size_t eventCount = 0;
    const plat::RenderEvent* events = buildEvents(rng, frames, eventCount);
    // Clamped before the conversion, because the timeline may lie beyond the integer's range.
    renderSampleTime_.store(std::isfinite(clock_.sampleTime) ? static_cast<std::int64_t>(std::clamp(clock_.sampleTime, -1.0e18, 1.0e18)) : 0,
                            std::memory_order_relaxed);

    plat::RenderActionFlags actionFlags = 0;
    const plat::RenderTimestamp timestamp = plat::RenderTimestamp::atSample(clock_.sampleTime);
    // Without a counter in the configuration both readings are 0, and the allocation check finds
    // nothing.
    const std::uint64_t allocationsBefore = config_.countAllocations ? config_.countAllocations() : 0;
    // Taken before and after the call, since an action on the main thread may begin, end, or do
    // both while the unit renders.
    const MainAction actionAtStart = mainAction_.load(std::memory_order_relaxed);
    const std::uint64_t actionsEnded = mainActionsEnded_.load(std::memory_order_relaxed);
    // The probes are nested: thread counts outermost, then CPU time, then the wall clock next to
    // the call. The cost of reading the other probes stays out of the wall time.
    const ThreadCounts countsBefore = threadCounts();
    const std::uint64_t slicesBefore = unit_->instrument()->slicesRendered;
    const double cpuBegan = threadCpuSeconds();
    const Clock::time_point began = Clock::now();
    const plat::AudioStatus status = unit_->render(actionFlags, timestamp, frames, 0, list, events, nullptr);
    const Clock::time_point ended = Clock::now();
    // This interval encloses the wall clock's, so on a fast, undisturbed call it can come out
    // slightly longer.
    const double cpuSeconds = threadCpuSeconds() - cpuBegan;
    const ThreadCounts countsAfter = threadCounts();
    const std::uint64_t slices = unit_->instrument()->slicesRendered - slicesBefore;
    const std::int64_t switches = countsAfter.involuntarySwitches - countsBefore.involuntarySwitches;
    const MainAction actionAtEnd = mainAction_.load(std::memory_order_relaxed);
    // an action in progress during the call, else one ended since the last call
    const char* mainThread = actionAtStart != MainAction::Idle ? mainActionDuring(actionAtStart)
                             : actionAtEnd != MainAction::Idle ? mainActionDuring(actionAtEnd)
                             : actionsEnded != mainActionsSeen_
                                 ? mainActionAfter(lastMainAction_.load(std::memory_order_relaxed))
                                 : "idle";
    // Keeps the count from before the call, so an action that ended during it is still new to the
    // next call.
    mainActionsSeen_ = actionsEnded;
    const std::uint64_t allocations = config_.countAllocations ? config_.countAllocations() - allocationsBefore : 0;

    if (allocations > 0) {
        // Every allocation is added to the total, while the failure record keeps the first call
        // that made any.
        findings_.allocations += allocations;
        renderFailure(RenderFindings::Failure::Allocation, frames, static_cast<std::int64_t>(allocations), 0.0f);
    }
    if (midiOutputBad_) renderFailure(RenderFindings::Failure::BadMIDIOutput, frames, 0, 0.0f);

    if (refused) {
        ++findings_.refusedBlocks;
        // The refusal must carry this very status; success and any other error both fail the run.
        if (status != plat::AudioError::TooManyFrames)
            renderFailure(RenderFindings::Failure::Status, frames, status, 0.0f);
        for (std::uint32_t c = 0; c < renderSetup_.channels; ++c)
            for (plat::FrameCount i = 0; i < frames; ++i)
                if (memory_[c][i] != kSentinel) {
                    // The break leaves the frame loop alone, and the next channel is still
                    // scanned, but renderFailure keeps the first hit.
                    renderFailure(RenderFindings::Failure::RefusedCallRendered, frames, i, memory_[c][i]);
                    break;
                }
        // The timeline stays where it was, so the next call follows on as if this one had not been
        // made. Refused calls aren't timed either.
        return;
    }
    if (status != plat::AudioError::NoError) {
        renderFailure(RenderFindings::Failure::Status, frames, status, 0.0f);
        return;
    }
    ++findings_.blocks;
    renderedBlocks_.store(findings_.blocks, std::memory_order_relaxed);
    findings_.renderEvents += eventCount;
    checkOutput(list, frames);

    // Warm-up calls are counted and their samples checked, but their times are left out, as
    // first-use costs would decide the worst case.
    if (began >= timedFrom_) {
        const double seconds = std::chrono::duration<double>(ended - began).count();
        // Time used over time rendered: 0.5 ms for 64 frames at 48000 Hz, which last 1.33 ms,
        // makes 37.5. At 100 the call takes as long as its audio plays.
        const double percent = 100.0 * seconds * renderSetup_.sampleRate / frames;
        const double cpuPercent = 100.0 * cpuSeconds * renderSetup_.sampleRate / frames;
        // Preempted: the kernel switched the thread out, or its CPU time fell short of the wall time
        // (interrupts, a virtual machine's stolen time where the guest accounts it).
        const double waited = seconds - cpuSeconds;
        // Without a counted switch, the missing CPU time must exceed both a fixed slack and a
        // tenth of the call, so neither clock granularity on short calls nor a small loss on long
        // ones counts as preemption.
        const bool preempted =
            switches > 0 || (waited > StressReport::kPreemptionSlackSeconds && waited > 0.1 * seconds);
        ++findings_.timedBlocks;
        if (preempted) ++findings_.preemptedBlocks;
        if (percent > findings_.worstPercent) {
            findings_.worstPercent = percent;
            findings_.worstFrames = frames;
        }
        findings_.worstCpuPercent = std::max(findings_.worstCpuPercent, cpuPercent);
        // Filled for each timed call, though just the two sizes below keep it, and those only for
        // their slowest few.
        const StressReport::SlowCall call{percent,
                                          cpuPercent,
                                          frames,
                                          renderSetup_.sampleRate,
                                          eventCount,
                                          slices,
                                          switches,
                                          preempted,
                                          mainThread,
                                          countsAfter.minorFaults - countsBefore.minorFaults,
                                          countsAfter.majorFaults - countsBefore.majorFaults,
                                          std::chrono::duration<double>(began.time_since_epoch()).count()};
        // The size decides, not how it was drawn: a random length that happens to be 256 or 64
        // counts as well.
        if (frames == 256) findings_.at256.add(call);
        if (frames == 64) findings_.at64.add(call);
    }
    clock_.sampleTime += frames;
    // The transport's position stands still when stopped, while sampleTime above runs on, as a
    // host's timeline does.
    if (clock_.flags & plat::HostTransport::Moving) clock_.position += frames;
    // A load and a store will do in place of an atomic addition because this thread is the sole
    // writer. 441 frames at 44100 Hz add 0.01 s.
    renderedSeconds_.store(renderedSeconds_.load(std::memory_order_relaxed) + frames / renderSetup_.sampleRate,
                           std::memory_order_relaxed);
}

// Reads the list after the call, since the unit may have pointed the buffers at its own memory. It
// scans all samples even after a failure, so the totals in the report are complete for the call.
void Run::checkOutput(const plat::BufferList& list, plat::FrameCount frames) {
    for (std::uint32_t c = 0; c < list.size(); ++c) {
        const float* samples = list.samples(c);
        // Catches a buffer that was given as null and left so, and one whose stated size no longer
        // covers the frames. Its samples can't be read, so the check ends there.
        if (!samples || list[c].byteSize < frames * plat::kBytesPerSample) {
            renderFailure(RenderFindings::Failure::NoOutput, frames, c, 0.0f);
            return;
        }
        for (plat::FrameCount i = 0; i < frames; ++i) {
            const float x = samples[i];
            if (!std::isfinite(x)) {
                ++findings_.nonFiniteSamples;
                renderFailure(RenderFindings::Failure::NonFinite, frames, i, x);
                // Skips the level tests, so the peak stays a finite number.
                continue;
            }
            const float magnitude = std::fabs(x);
            findings_.peak = std::max(findings_.peak, magnitude);
            if (magnitude > config_.sampleBound) {
                ++findings_.loudSamples;
                renderFailure(RenderFindings::Failure::Loud, frames, i, x);
            }
        }
    }
}

// --- Automation thread -------------------------------------------------------------------------

void Run::automationLoop() {
    Watchdog::Slot& slot = watchdog_.slot(Watchdog::Automation);
    slot.enter();
    Rng rng(streamSeed(config_.seed, 2));
    const auto& tree = unit_->parameterTree();
    std::uint64_t writes = 0;
    while (!stop_.load(std::memory_order_acquire) && !parameters_.empty()) {
        const auto burst = rng.between(1, 64);
        for (std::int64_t i = 0; i < burst; ++i) {
            plat::Parameter* p = nullptr;
            if (rng.chance(0.9)) {
                p = parameters_[static_cast<std::size_t>(rng.between(0, static_cast<std::int64_t>(parameters_.size()) - 1))];
            } else {
                // an address the host made up: the tree has no parameter there, or by chance one
                p = tree->parameterWithAddress(rng.chance(0.5) ? rng.next() : static_cast<std::uint64_t>(rng.between(0, 4096)));
                // No parameter at that address: nothing is written or counted, though the try uses
                // up one place of the burst.
                if (!p) continue;
            }
            // The value is drawn from the parameter's own range, so the overshoots are in
            // proportion to it.
            p->setValue(rng.parameterValue(p->minValue(), p->maxValue()));
            if (rng.chance(0.05)) (void)p->value();
            ++writes;
        }
        parameterWrites_.store(writes, std::memory_order_relaxed);
        slot.advance();
        // Up to 2 ms between bursts leaves the core to the other threads and varies how writes
        // meet render calls.
        std::this_thread::sleep_for(std::chrono::microseconds(rng.between(0, 2000)));
    }
    parameterWrites_.store(writes, std::memory_order_relaxed);
    slot.leave();
}

// --- Main thread -------------------------------------------------------------------------------

void Run::mainStep() {
    // Each limit is a running sum, so an action's share is the gap to the one before: state cycles
    // 30 in a hundred, damaged states 8, factory presets 12, user presets 8, reallocations 6,
    // program changes 2, settings 1 and scheduled MIDI the remaining 33.
    const double r = mainRng_.unit();
    const MainAction action = r < 0.30   ? MainAction::StateCycle
                              : r < 0.38 ? MainAction::DamagedState
                              : r < 0.50 ? MainAction::FactoryPreset
                              : r < 0.58 ? MainAction::UserPreset
                              : r < 0.64 ? MainAction::Reallocation
                              : r < 0.66 ? MainAction::ProgramChange
                              : r < 0.67 ? MainAction::ProgramSettings
                                         : MainAction::ScheduledMIDI;
    // Published before the work starts, so a slow render call during it can be laid to the right
    // action.
    mainAction_.store(action, std::memory_order_relaxed);
    switch (action) {
        case MainAction::StateCycle: cycleState(); break;
        case MainAction::DamagedState: offerDamagedState(); break;
        case MainAction::FactoryPreset: selectFactoryPreset(); break;
        case MainAction::UserPreset: cycleUserPreset(); break;
        case MainAction::Reallocation: reallocate(); break;
        case MainAction::ProgramChange: checkProgramChange(); break;
        case MainAction::ProgramSettings: changeProgramSettings(); break;
        default: scheduleMIDI(); break;
    }
    // Idle comes first, then the name and the count of the ended action. The render thread looks
    // at those two only when it finds no action in progress.
    mainAction_.store(MainAction::Idle, std::memory_order_relaxed);
    lastMainAction_.store(action, std::memory_order_relaxed);
    mainActionsEnded_.fetch_add(1, std::memory_order_relaxed);
    ++report_.mainSteps;
    // Work the action queued runs at the present time, before the clock moves on and delayed work
    // falls due.
    plat::MainQueue::main().runPending();
    followRenderedTime();
    plat::Diagnostics::drain();
    std::this_thread::sleep_for(std::chrono::microseconds(mainRng_.between(0, 3000)));
}

// Moves the main queue's virtual clock by what was rendered since the last step: with 2.0 s
// followed and 2.5 s rendered it advances 0.5 s. If nothing was rendered, delayed work doesn't
// come due here.
void Run::followRenderedTime() {
    const double rendered = renderedSeconds_.load(std::memory_order_relaxed);
    if (rendered > clockFollowed_) plat::MainQueue::main().advanceBy(rendered - clockFollowed_);
    clockFollowed_ = std::max(clockFollowed_, rendered);
}

// A selection by index mutes the unit while the preset loads and unmutes it after the delay on the
// main queue's clock. The render thread is held so that no program change of its own floods in.
void Run::checkProgramChange() {
    pauseRender();
    // The render thread has left, so there is nothing to check against; resuming still closes the
    // generation that pauseRender opened.
    if (renderFailed_.load(std::memory_order_acquire)) {
        resumeRender();
        return;
    }
    plat::MainQueue& main = plat::MainQueue::main();
    // Clears older work first, so that a mute or unmute from an earlier step isn't taken for this
    // one's.
    main.runPending();
    const auto count = static_cast<std::int64_t>(unit_->factoryPresets().size());
    if (count > 0) {
        unit_->setCurrentPresetWithIndex(static_cast<std::int32_t>(mainRng_.between(0, count - 1)));
        main.runPending();
        // Read before the clock moves. Once it has been advanced the unmute may already have run,
        // and a mute that did come would be missed.
        const bool mutedAtOnce = unit_->isMuted();
        // Steps just past the delay on the virtual clock, so the check costs no real waiting.
        // followRenderedTime works with differences, so this extra advance isn't taken back later.
        main.advanceBy(QXAudioUnit::kUnmuteDelay + kUnmuteSlack);
        if (!mutedAtOnce) report_.fail("a program change did not mute the unit while the preset loaded");
        if (unit_->isMuted())
            report_.fail("the unit was still muted " + std::to_string(QXAudioUnit::kUnmuteDelay + kUnmuteSlack) +
                         " s after a program change on the main queue's clock");
        ++report_.programChecks;
    }
    resumeRender();
}

// Live heap bytes after the first fifth of the run (warmed up) and then along it.
void Run::sampleMemory(double fraction) {
    // Caches and tables that fill up early in the run would otherwise look like growth.
    if (fraction < 0.2) return;
    // One sample is due for each fortieth of the run: 1 at 0.2, 2 at 0.225 and 33 at 1.0. A call
    // adds at most one, so after a long step the list catches up over the next calls.
    const std::size_t wanted = 1 + static_cast<std::size_t>((fraction - 0.2) * 40.0);
    if (heapSamples_.size() >= wanted) return;
    heapSamples_.push_back(liveHeapBytes());
}

// Saves and restores while rendering and automation go on. The test is that the unit accepts what
// it has just written, not that the two states compare equal.
void Run::cycleState() {
    const plat::PlistDictionary state = unit_->fullState();
    const plat::FullStateResult restored = unit_->setFullState(state);
    ++report_.stateCycles;
    if (!restored.ok()) report_.fail("the unit refused its own full state: " + restored.reason);
}

void Run::offerDamagedState() {
    plat::PlistDictionary state = unit_->fullState();
    // Copies of the keys: the state is changed below, and views into its entries could be left
    // dangling.
    std::vector<std::string> keys;
    for (const plat::PlistEntry& entry : state)
        if (const auto key = entry.key.asString()) keys.emplace_back(*key);
    if (keys.empty()) return;
    const std::string& key = keys[static_cast<std::size_t>(mainRng_.between(0, static_cast<std::int64_t>(keys.size()) - 1))];
    // Cases 0 to 3 remove the entry or put a value of another kind in its place. Draws 4 and 5
    // damage its bytes; if the entry holds no data, the state goes back as it was.
    switch (mainRng_.between(0, 5)) {
        case 0: state.erase(key); break;
        case 1: state.set(key, plat::PlistValue(mainRng_.uniform(-1.0e9, 1.0e9))); break;
        case 2: state.set(key, plat::PlistValue("not what was stored")); break;
        case 3: state.set(key, plat::PlistValue(plat::PlistDictionary{})); break;
        default:
            // data cut short or scribbled over
            if (plat::PlistValue* value = state.find(key))
                if (const auto data = value->asData()) {
                    // Works on a copy of the bytes, then stores it under the same key.
                    plat::PlistData bytes(data->begin(), data->end());
                    // Half the time the data is cut to a random shorter length, possibly none;
                    // else up to eight bytes at random places are overwritten and the length
                    // stays.
                    if (!bytes.empty() && mainRng_.chance(0.5))
                        bytes.resize(static_cast<std::size_t>(mainRng_.between(0, static_cast<std::int64_t>(bytes.size()) - 1)));
                    else
                        for (int i = 0; i < 8 && !bytes.empty(); ++i)
                            bytes[static_cast<std::size_t>(mainRng_.between(0, static_cast<std::int64_t>(bytes.size()) - 1))] = mainRng_.byte();
                    state.set(key, plat::PlistValue(std::move(bytes)));
                }
            break;
    }
    (void)unit_->setFullState(state);
    // Counted whether the unit took the state or refused it. Either answer is allowed; a crash or
    // a bad render call afterwards is what would show.
    ++report_.badStates;
    // and damage inside: parameter data records, matrix entries, the sequencer's archive
    plat::PlistDictionary inner = unit_->fullState();
    // Starts from a newly fetched state, as the damaged one above may have been taken in part or
    // whole.
    damageInside(inner);
    (void)unit_->setFullState(inner);
    ++report_.badStates;
}

void Run::damageInside(plat::PlistDictionary& state) {
    // The size must be at least 1; the callers below test for empty containers first.
    const auto pick = [this](std::size_t size) {
        return static_cast<std::size_t>(mainRng_.between(0, static_cast<std::int64_t>(size) - 1));
    };
    // A value of a wrong kind or range for where it is put: non-finite or huge numbers, text, an
    // archive reference that may point nowhere, or an empty array.
    const auto oddValue = [this]() -> plat::PlistValue {
        switch (mainRng_.between(0, 6)) {
            case 0: return plat::PlistValue(std::numeric_limits<double>::quiet_NaN());
            case 1: return plat::PlistValue(std::numeric_limits<double>::infinity());
            case 2: return plat::PlistValue(static_cast<std::int64_t>(mainRng_.next()));
            case 3: return plat::PlistValue(-static_cast<std::int64_t>(mainRng_.between(1, 1000000)));
            case 4: return plat::PlistValue("not what was stored");
            case 5: return plat::PlistValue(plat::PlistUID{mainRng_.next() % 100000});
            default: return plat::PlistValue(plat::PlistArray{});
        }
    };
    // One kind of damage per call. When the state has no fitting entry, it goes back to the unit
    // unchanged.
    switch (mainRng_.between(0, 2)) {
        case 0:  // a parameter record: the data keeps its length, a record inside it is scribbled over
            for (plat::PlistEntry& entry : state)
                if (const auto data = entry.value.asData(); data && data->size() >= 8) {
                    plat::PlistData bytes(data->begin(), data->end());
                    // Picks a whole group of four bytes: 10 bytes hold two groups, so the place is
                    // 0 or 4 and the last two bytes are left alone.
                    const std::size_t at = pick(bytes.size() / 4) * 4;
                    for (std::size_t i = at; i < std::min(bytes.size(), at + 4); ++i) bytes[i] = mainRng_.byte();
                    entry.value = plat::PlistValue(std::move(bytes));
                    // The first entry with at least 8 bytes of data is damaged, and no other.
                    break;
                }
            break;
        case 1:  // a matrix entry's field
            if (plat::PlistValue* matrix = state.find("modMatrixDict"))
                if (plat::PlistDictionary* rows = matrix->asDictionary(); rows && !rows->empty()) {
                    // One random row, and in it one random field. A row that isn't a dictionary,
                    // or is empty, is replaced as a whole.
                    plat::PlistValue& row = (rows->begin() + static_cast<long>(pick(rows->size())))->value;
                    if (plat::PlistDictionary* fields = row.asDictionary(); fields && !fields->empty())
                        (fields->begin() + static_cast<long>(pick(fields->size())))->value = oddValue();
                    else
                        row = oddValue();
                }
            break;
        default:  // an object of the sequencer's keyed archive
            if (plat::PlistValue* sequencer = state.find("sequencerState"))
                if (const auto data = sequencer->asData()) {
                    // The archive is a property list inside the state's data, so it has to be
                    // read, changed and written again. Each step below gives null if the one
                    // before it failed.
                    plat::PlistReadResult archive = plat::PropertyList::read(*data);
                    plat::PlistDictionary* root = archive ? archive.value.asDictionary() : nullptr;
                    plat::PlistValue* objects = root ? root->find("$objects") : nullptr;
                    plat::PlistArray* table = objects ? objects->asArray() : nullptr;
                    // Leaves the switch, and with it the state as it was.
                    if (!table || table->empty()) break;
                    // A keyed archive keeps its objects in one table and refers to them by index,
                    // so a change here reaches whatever refers to the object.
                    plat::PlistValue& object = (*table)[pick(table->size())];
                    if (plat::PlistDictionary* fields = object.asDictionary(); fields && !fields->empty())
                        (fields->begin() + static_cast<long>(pick(fields->size())))->value = oddValue();
                    else
                        object = oddValue();
                    const plat::PlistWriteResult written =
                        plat::PropertyList::write(archive.value, plat::PlistFormat::Binary);
                    // If the changed archive can't be written, the original bytes stay in the
                    // state.
                    if (written) *sequencer = plat::PlistValue(written.bytes);
                }
            break;
    }
}

void Run::selectFactoryPreset() {
    const std::vector<plat::AudioUnitPreset> presets = unit_->factoryPresets();
    const auto count = static_cast<std::int64_t>(presets.size());
    // Half the selections go by name when there are any presets. The others go by an index from
    // two below the list to past its end: with 10 presets, -2 to 12, where 0 to 9 exist.
    if (mainRng_.chance(0.5) && count > 0)
        unit_->setCurrentPresetWithName(presets[static_cast<std::size_t>(mainRng_.between(0, count - 1))].name);
    else
        unit_->setCurrentPresetWithIndex(static_cast<std::int32_t>(mainRng_.between(-2, count + 2)));
    ++report_.presetSelections;
}

void Run::cycleUserPreset() {
    // Six names in all, so that writing, selecting and deleting keep meeting the same presets,
    // among them names not yet written or already deleted.
    const std::string name = std::string(QXAudioUnit::kUserPresetMarker) + " stress " +
                             std::to_string(mainRng_.between(0, 5));
    const double r = mainRng_.unit();
    if (r < 0.4) {
        // Four in ten write, five select and one deletes. The growing number makes each write
        // differ from the last.
        unit_->writePresetWithName(name, 1000 + static_cast<std::int64_t>(userPresetCounter_++));
    } else if (r < 0.9) {
        unit_->setCurrentPresetWithName(name);
    } else {
        unit_->deletePresetWithName(name);
        // A deletion selects nothing, so it isn't counted as a selection.
        return;
    }
    ++report_.presetSelections;
}

// A favourite toggled or the program-change target switched, as the library and the settings
// panel do, while the render thread's program changes flow: the unit builds its table of programs
// again on the main queue.
void Run::changeProgramSettings() {
    plat::UserDefaults* suite = unit_->defaults();
    // Without a defaults store there is nothing to change, and the step isn't counted.
    if (!suite) return;
    if (mainRng_.chance(0.3)) {
        // A value not stored yet reads as 0, so the first switch stores 1.
        const bool favourites = suite->integerForKey(QXAudioUnit::kMIDIProgramChangeTargetKey).value_or(0) != 0;
        suite->setInteger(QXAudioUnit::kMIDIProgramChangeTargetKey, favourites ? 0 : 1);
    } else {
        const std::vector<plat::AudioUnitPreset> presets = unit_->factoryPresets();
        if (presets.empty()) return;
        const std::string& name = presets[static_cast<std::size_t>(
                                              mainRng_.between(0, static_cast<std::int64_t>(presets.size()) - 1))]
                                      .name;
        // Reads and rewrites the list inside one update call, so the new list is built from the
        // stored value handed in.
        suite->updateObject(QXAudioUnit::kFavsKey, [&name](plat::PlistValue& stored) {
            plat::PlistArray favs;
            // A stored value that isn't an array counts as an empty list and is replaced by a
            // proper one.
            if (const plat::PlistArray* a = stored.asArray()) favs = *a;
            const auto at = std::find_if(favs.begin(), favs.end(), [&name](const plat::PlistValue& v) {
                // An entry that isn't a string gives an empty optional, which is unequal to any
                // name; it is passed over and kept.
                return v.asString() == std::optional<std::string_view>(name);
            });
            if (at != favs.end())
                favs.erase(at);
            else
                favs.emplace_back(name);
            stored = plat::PlistValue(std::move(favs));
            return true;
        });
    }
    ++report_.programSettingChanges;
}

void Run::scheduleMIDI() {
    const auto count = mainRng_.between(1, 32);
    // May be a call old by the time it is used, which is why the offsets below reach to both sides
    // of it.
    const std::int64_t now = renderSampleTime_.load(std::memory_order_relaxed);
    for (std::int64_t i = 0; i < count; ++i) {
        std::array<std::uint8_t, 3> bytes{};
        const std::uint16_t length = randomMIDI(mainRng_, bytes.data());
        const plat::EventSampleTime time =
            mainRng_.chance(0.5) ? plat::kEventSampleTimeImmediate : now + mainRng_.between(-4096, 8192);
        // Bounds the span by the array, whatever length the generator answers.
        const std::size_t used = std::min<std::size_t>(length, bytes.size());
        // lengths the queue takes are 1 to 3; it refuses the rest (and a full queue) by status
        (void)unit_->scheduleMIDIEvent(time, 0, std::span<const std::uint8_t>(bytes.data(), used));
        // Counts what was offered, including events the queue refused.
        ++report_.scheduledMIDI;
    }
}

// The main thread sleeps in short steps until the render thread ends its call and acknowledges.
void Run::pauseRender() {
    ++pauseGeneration_;
    pauseWanted_.store(pauseGeneration_, std::memory_order_release);
    Watchdog::Slot& slot = watchdog_.slot(Watchdog::Main);
    // The wait may last as long as a render call, so it is marked for the watchdog as waiting and
    // not as a step that takes too long.
    slot.setWaiting(true);
    while (pausedAt_.load(std::memory_order_acquire) != pauseGeneration_ && !renderFailed_.load(std::memory_order_acquire))
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    slot.setWaiting(false);
}

void Run::resumeRender() {
    // The release publishes setup_ and all else the main thread changed during the pause. It has
    // to be the last step, since the render thread may call the unit right after it.
    resumedAt_.store(pauseGeneration_, std::memory_order_release);
    // The render thread sleeps in an atomic wait, so the store alone need not wake it.
    resumedAt_.notify_all();
}

void Run::reallocate() {
    pauseRender();
    if (renderFailed_.load(std::memory_order_acquire)) {
        resumeRender();
        return;
    }
    // The unit is configured while it has no render resources, and the pause makes sure that no
    // render call meets it in that state.
    unit_->deallocateRenderResources();
    const double rate = mainRng_.chance(0.7) ? kCommonRates[static_cast<std::size_t>(mainRng_.between(0, kCommonRates.size() - 1))]
                                             : std::round(mainRng_.uniform(22050.0, 192000.0));
    // Channel counts and frame counts the unit must refuse, keeping what it had.
    for (const plat::ChannelCount channels : {0u, 3u, 8u, 64u})
        if (unit_->setOutputBusFormat(0, plat::AudioFormat(rate, channels)) == plat::AudioError::NoError)
            report_.fail("the output bus took " + std::to_string(channels) + " channels");
    // Bus 0 is the one output, so index 1 must be named as an invalid element and not merely
    // refused.
    if (unit_->setOutputBusFormat(1, plat::AudioFormat(rate, 2)) != plat::AudioError::InvalidElement)
        report_.fail("the unit took a format for output bus 1, which it lacks");
    // Zero, negative and not-a-number rates, each with a valid channel count, so that the rate is
    // the one reason to refuse.
    for (const double bad : {0.0, -44100.0, std::numeric_limits<double>::quiet_NaN()})
        if (unit_->setOutputBusFormat(0, plat::AudioFormat(bad, 2)) == plat::AudioError::NoError)
            report_.fail("the output bus took a sample rate of " + std::to_string(bad));
    // Just outside the allowed range on both sides: nothing at all, and one more than the limit.
    for (const plat::FrameCount bad : {0u, kFrameLimit + 1})
        if (unit_->setMaximumFramesToRender(bad) == plat::AudioError::NoError)
            report_.fail("the unit took a maximum of " + std::to_string(bad) + " frames");

    // 1024 and 4096 stand twice and so come twice as often, 2 in 9 each. A maximum of 1 makes
    // renderOnce give single frames, or two for the call to be refused.
    static constexpr std::array<plat::FrameCount, 9> kMaxima{1, 64, 256, 512, 1024, 1024, 2048, 4096, 4096};
    const plat::FrameCount maximum = mainRng_.chance(0.8) ? kMaxima[static_cast<std::size_t>(mainRng_.between(0, kMaxima.size() - 1))]
                                                          : static_cast<plat::FrameCount>(mainRng_.between(1, kFrameLimit));
    const plat::ChannelCount channels = mainRng_.chance(0.1) ? 1 : 2;
    // Comes after the refused tries, so it also shows that they left the bus able to take a valid
    // format.
    if (const plat::AudioStatus s = unit_->setOutputBusFormat(0, plat::AudioFormat(rate, channels)); s != plat::AudioError::NoError)
        report_.fail("the output bus refused " + std::to_string(rate) + " Hz with " + std::to_string(channels) +
                     " channels (" + plat::audioStatusName(s) + ")");
    if (unit_->setMaximumFramesToRender(maximum) != plat::AudioError::NoError)
        report_.fail("the unit refused a maximum of " + std::to_string(maximum) + " frames");
    if (const plat::AudioStatus s = unit_->allocateRenderResources(); s != plat::AudioError::NoError)
        report_.fail(std::string("the unit could not allocate again (") + plat::audioStatusName(s) + ")");
    // Written while the render thread still sleeps; it copies this after the resume. Stored even
    // when a step above failed, in which case the report ends the run's loop.
    setup_ = OutputSetup{rate, maximum, channels};
    ++report_.reallocations;
    resumeRender();
}

// Moves the render thread's findings into the report, judges heap growth and puts the first render
// failure into words. It must run after the joins, as findings_ has no lock.
void Run::collect() {
    const RenderFindings& f = findings_;
    report_.blocks = f.blocks;
    report_.refusedBlocks = f.refusedBlocks;
    report_.renderEvents = f.renderEvents;
    report_.parameterWrites = parameterWrites_.load(std::memory_order_relaxed);
    report_.midiOutput = f.midiOutput;
    report_.worstRenderPercent = f.worstPercent;
    report_.worstRenderFrames = f.worstFrames;
    report_.worstRenderCpuPercent = f.worstCpuPercent;
    report_.worstRenderPercentAt256 = f.at256.worstPercent;
    report_.worstRenderCpuPercentAt256 = f.at256.worstCpuPercent;
    report_.blocksAt256 = f.at256.blocks;
    report_.worstRenderPercentAt64 = f.at64.worstPercent;
    report_.worstRenderCpuPercentAt64 = f.at64.worstCpuPercent;
    report_.blocksAt64 = f.at64.blocks;
    report_.calmPercentAt256 = f.at256.calmPercent;
    report_.calmCpuPercentAt256 = f.at256.calmCpuPercent;
    report_.calmBlocksAt256 = f.at256.calmBlocks;
    report_.calmPercentAt64 = f.at64.calmPercent;
    report_.calmCpuPercentAt64 = f.at64.calmCpuPercent;
    report_.calmBlocksAt64 = f.at64.calmBlocks;
    report_.calmOverHalfAt256 = f.at256.calmOverHalf;
    report_.calmOverHalfAt64 = f.at64.calmOverHalf;
    report_.timedBlocks = f.timedBlocks;
    report_.preemptedBlocks = f.preemptedBlocks;
    // The same formula as in prepareRenderThread; the two must change together for the report to
    // state the warm-up that was used.
    report_.warmUpSeconds = std::min(kLongestWarmUpSeconds, 0.1 * config_.seconds);
    report_.renderScheduling = renderScheduling_;
    report_.memoryLocked = memoryLocked_;
    // Takes just the filled slots, up to five for each size: those of 256 frames first, then those
    // of 64, slowest first within each.
    for (const RenderFindings::AtSize* size : {&f.at256, &f.at64})
        report_.slowCalls.insert(report_.slowCalls.end(), size->slow.begin(), size->slow.begin() + static_cast<long>(size->slowCount));
    report_.peak = f.peak;
    report_.nonFiniteSamples = f.nonFiniteSamples;
    report_.loudSamples = f.loudSamples;
    report_.allocations = f.allocations;
    // One sample alone, as from a run that ended early, has nothing to be compared with.
    if (heapSamples_.size() >= 2) {
        const std::uint64_t first = heapSamples_.front();
        const std::uint64_t last = heapSamples_.back();
        // Subtracts the smaller from the larger, as the unsigned difference would wrap round when
        // the heap shrank.
        report_.heapGrowthBytes = last > first ? static_cast<std::int64_t>(last - first) : -static_cast<std::int64_t>(first - last);
        // Both limits must be passed, more than 32 MiB and more than half of the first sample: 100
        // MiB growing to 140 is accepted, to 160 it fails.
        if (last > first + kAllowedGrowthBytes && last > first + first / 2)
            report_.fail("the heap grew from " + std::to_string(first >> 20) + " MiB to " + std::to_string(last >> 20) +
                         " MiB over the run once warmed up");
    }

    char where[160];
    // renderSetup_ still describes the failing call, because the render thread left its loop right
    // after it and copied no newer setup.
    std::snprintf(where, sizeof where, "render call %llu (%u frames at %.0f Hz, %u channels)",
                  static_cast<unsigned long long>(f.failureBlock + 1), f.failureFrames, renderSetup_.sampleRate,
                  renderSetup_.channels);
    char text[320];
    const long long detail = f.failureDetail;
    switch (f.failure) {
        // The usual end: the counters are in the report and there is no sentence to add.
        case RenderFindings::Failure::None: return;
        case RenderFindings::Failure::Status:
            std::snprintf(text, sizeof text, "%s answered status %lld", where, detail);
            break;
        case RenderFindings::Failure::RefusedCallRendered:
            std::snprintf(text, sizeof text, "%s was refused yet wrote frame %lld", where, detail);
            break;
        case RenderFindings::Failure::NoOutput:
            std::snprintf(text, sizeof text, "%s left buffer %lld without memory", where, detail);
            break;
        case RenderFindings::Failure::NonFinite:
            std::snprintf(text, sizeof text, "%s wrote a non-finite sample (%g) at frame %lld", where,
                          static_cast<double>(f.failureValue), detail);
            break;
        case RenderFindings::Failure::Loud:
            std::snprintf(text, sizeof text, "%s wrote %g at frame %lld, above the bound %g", where,
                          static_cast<double>(f.failureValue), detail, static_cast<double>(config_.sampleBound));
            break;
        case RenderFindings::Failure::Allocation:
            std::snprintf(text, sizeof text, "%s allocated %lld times on the render thread", where, detail);
            break;
        case RenderFindings::Failure::BadMIDIOutput:
            std::snprintf(text, sizeof text, "%s sent the host a malformed MIDI message", where);
            break;
    }
    report_.fail(text);
}

}  // namespace

// Runs the unit once under a watchdog and returns the report. The overall limit is the run's
// length plus the larger of 300 s and four times the length: 310 s for a run of 10 s, 500 s for
// one of 100 s.
StressReport StressHost::run() {
    StressReport report;
    report.seed = config_.seed;
    const Clock::time_point began = Clock::now();
    // Copied into locals for the watchdog's handler, which captures them by value and so holds no
    // pointer to this host.
    const unsigned long long seed = config_.seed;
    const double seconds = config_.seconds;
    // A stuck thread ends the run as a failure as soon as it is seen; a run the machine starves ends
    // past the overall limit with its own status, not as a failure of the program.
    Watchdog watchdog(kStallLimits, config_.seconds + std::max(kOverrunSeconds, 4.0 * config_.seconds),
                      [seed, seconds](const Watchdog::Verdict& verdict) {
                          // The one other ending, starved, means that the machine gave too little
                          // time; it gets an exit status of its own.
                          const bool stuck = verdict.kind == Watchdog::Verdict::Kind::Stuck;
                          std::fprintf(stderr, "tessaryn-stress: %s, seed %llu, a %.1f s run: %s%s\n",
                                       stuck ? "FAILED" : "STARVED", seed, seconds, verdict.text.c_str(),
                                       stuck ? "" : "; nothing wrong was found in what ran");
                          // _Exit doesn't flush the standard streams, so it is done here or the
                          // last output could be lost.
                          std::fflush(nullptr);
                          // Ends the process without destructors or joins, since a join would wait
                          // without end for a stuck thread.
                          std::_Exit(stuck ? 1 : StressHost::kStarvedExitStatus);
                      });
    // The main thread takes its slot before the watch starts. The other two enter theirs from
    // their own loops.
    watchdog.slot(Watchdog::Main).enter();
    watchdog.start();
    {
        // In a scope of its own, so that the unit's teardown is still watched and is over before
        // the watchdog stops.
        Run run(config_, report, watchdog);
        run.execute();
    }
    watchdog.slot(Watchdog::Main).leave();
    watchdog.stop();
    // Sums over all watched threads, read once the watchdog has stopped.
    for (std::size_t i = 0; i < Watchdog::kThreads; ++i) {
        report.threadQueuedSeconds += watchdog.queuedSeconds(i);
        report.threadCpuSeconds += watchdog.cpuSeconds(i);
    }
    report.queueingMeasured = watchdog.measuresQueueing();
    report.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    // Asked only of a run without faults: one that failed early has done little, and too little
    // activity would then say nothing new.
    if (report.ok()) report.requireActivity();
    return report;
}

}  // namespace stress
