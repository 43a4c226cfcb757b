// The main queue and its run loop: tasks posted from any thread, delayed performs that can be
// cancelled by target and selector, timers and display links, all run on the thread that
// drives the loop. Tests drive a virtual clock with advanceBy(); an application runs a real
// clock with run(). Work that falls due at the same moment runs in scheduling order.
//
// The render thread posts through asyncFromRender(): a lock-free multi-producer ring of
// preallocated fixed-size slots holding a small trivially copyable closure, so posting never
// allocates or locks. Other threads post any std::function through async().
#pragma once

#include "platform/foundation/RegistrationToken.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

namespace plat {

class MainQueue {
public:
    using Task = std::function<void()>;

    struct DisplayFrame {
        double timestamp;        // the display frame this call belongs to, in clock seconds
        double targetTimestamp;  // the next display frame
        double duration;         // one display frame
    };
    using DisplayLinkHandler = std::function<void(const DisplayFrame&)>;

    static constexpr std::size_t kRenderSlots = 1024;
    static constexpr std::size_t kRenderPayloadBytes = 48;
    static constexpr double kDefaultDisplayRefreshRate = 60.0;
    // What the platform's timers use for an interval of zero or less.
    static constexpr double kMinimumTimerInterval = 0.0001;

    MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;
    ~MainQueue();

    // The process-wide main queue; it starts on the real clock.
    static MainQueue& main();

    // Switches clocks. Either switch starts the clock at 0 and discards everything pending
    // (tasks, performs, timers, display links), so a test starts from a clean queue.
    void useVirtualClock();
    void useRealClock();
    bool usesVirtualClock() const;
    // Seconds on the current clock.
    double now() const;

    // --- Posting ------------------------------------------------------------------------
    // Any thread; tasks from one thread run in the order posted, also across both paths.
    void async(Task task);

    // Render-thread safe: copies f (trivially copyable, at most kRenderPayloadBytes) into a
    // preallocated slot. Returns false and counts a drop when the ring is full.
    template <class F>
    bool asyncFromRender(const F& f) noexcept {
        static_assert(std::is_trivially_copyable_v<F> && std::is_trivially_destructible_v<F>,
                      "a render-thread task must be trivially copyable (capture pointers and numbers)");
        static_assert(sizeof(F) <= kRenderPayloadBytes && alignof(F) <= alignof(std::max_align_t),
                      "a render-thread task must fit one slot");
        return postFromRender(&invokeCopied<F>, &f, sizeof(F));
    }
    // Render tasks dropped because the ring was full since the last call.
    std::size_t takeDroppedRenderTasks() noexcept;

    // --- Delayed performs ---------------------------------------------------------------
    // Runs task once after delay seconds (a negative or non-finite delay runs at the next
    // turn of the loop). target and selector only identify the request for cancelling.
    void performAfter(double delay, const void* target, std::string selector, Task task);
    // As above, but the task may run up to `tolerance` seconds late: the loop does not wake for it
    // before then, and it runs in the first turn after it is due (a display frame, a timer, an
    // event), so a change it makes is drawn with whatever else that turn draws.
    void performAfter(double delay, double tolerance, const void* target, std::string selector, Task task);
    void cancelPerforms(const void* target, std::string_view selector);
    void cancelPerforms(const void* target);
    std::size_t pendingPerformCount() const;

    // --- Timers and display links -------------------------------------------------------
    // First fires interval seconds from now; a repeating timer then every interval.
    [[nodiscard]] RegistrationToken scheduleTimer(double interval, bool repeats, Task task);
    // Fires on every frameInterval-th display frame (at least 1), first frameInterval frames
    // after the current one.
    [[nodiscard]] RegistrationToken addDisplayLink(int frameInterval, DisplayLinkHandler handler);
    // Preferred rate: the frame interval closest to refresh rate / framesPerSecond (a rate of
    // zero, negative or above the refresh rate means every frame).
    [[nodiscard]] RegistrationToken addDisplayLinkAtRate(double framesPerSecond, DisplayLinkHandler handler);
    // Applies to display links added afterwards. Ignores a non-finite or non-positive rate.
    void setDisplayRefreshRate(double framesPerSecond);
    double displayRefreshRate() const;
    int frameIntervalForRate(double framesPerSecond) const;

    // --- Driving the loop ---------------------------------------------------------------
    // Virtual clock only: moves time forward by seconds and runs everything that falls due
    // on the way, in order of due time and then of scheduling; posted tasks run before the
    // next due item. Ignored (with a diagnostic) on the real clock and inside a callback.
    void advanceBy(double seconds);
    // Runs the tasks posted so far and everything due now; returns how many callbacks ran.
    std::size_t runPending();
    // Seconds until the next due item, if any (0 when tasks are waiting).
    std::optional<double> nextDueIn() const;
    // Real clock: runs the loop on the calling thread until stop() (from any thread).
    void run();
    // For a loop that waits elsewhere (for window events): called on the posting thread after
    // another thread posts a task or schedules a timed item, so the loop wakes and looks again.
    // Render-thread posts never call it; such a loop looks at them when it wakes.
    void setWakeHandler(std::function<void()> handler);
    void stop();
    // True on the thread that drives the loop (the constructing thread until one does).
    bool isMainThread() const;

private:
    struct State;
    struct RenderRing;
    using Invoke = void (*)(void* payload);

    template <class F>
    static void invokeCopied(void* payload) {
        (*std::launder(reinterpret_cast<F*>(payload)))();
    }
    bool postFromRender(Invoke invoke, const void* closure, std::size_t size) noexcept;
    std::size_t runTaskRound();
    bool tasksWaiting() const;
    bool fireNextDue(std::int64_t limit, bool moveClock);
    std::int64_t clockNow() const;
    bool beginDriving(const char* what);
    void endDriving();
    RegistrationToken tokenFor(std::shared_ptr<void> entry);
    void wakeFromOtherThread();

    std::shared_ptr<State> state_;
    std::unique_ptr<RenderRing> ring_;
    std::atomic<std::uint64_t> postOrder_{0};
    std::atomic<std::thread::id> mainThread_;
};

}  // namespace plat
