/*
 * Runs posted tasks, delayed performs, timers and display links one at a time on whichever thread
 * drives the loop. Ordinary posts and scheduled entries go into State under its mutex, while
 * render posts go through a lock-free ring; one shared post counter lets a task round merge both
 * kinds of post into a single order. advanceBy, runPending and run each claim the driving flag,
 * run task rounds, then take entries from the time-ordered schedule through fireNextDue. Callbacks
 * run with neither mutex held, so they may post, schedule or cancel themselves.
 */
#include "platform/foundation/MainQueue.h"

#include "platform/foundation/CallGate.h"
#include "platform/runtime/BoundedRing.h"
#include "platform/runtime/Diagnostics.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace plat {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// Far enough to mean "never" without overflowing the clock's 64-bit nanoseconds.
constexpr double kLongestDelaySeconds = 1.0e9;
// Render-thread posts cannot wake the loop, so a waiting real-clock loop looks this often.
constexpr auto kRenderPollInterval = std::chrono::milliseconds(4);

// Positive infinity becomes the longest delay, while NaN and negative infinity become 0. The clamp
// caps the result at 10^18 ns, which leaves room in 64 bits to add the current clock time. For
// example 0.25 gives 250,000,000.
std::int64_t toNanos(double seconds) {
    if (!std::isfinite(seconds)) seconds = seconds > 0 ? kLongestDelaySeconds : 0.0;
    seconds = std::clamp(seconds, 0.0, kLongestDelaySeconds);
    return std::llround(seconds * static_cast<double>(kNanosPerSecond));
}

double toSeconds(std::int64_t nanos) {
    return static_cast<double>(nanos) / static_cast<double>(kNanosPerSecond);
}

enum class Kind { Perform, Timer, DisplayLink };

// One scheduled item, shared by the schedule, its cancellation token and the turn that is running
// it. While the map holds it, due, latest and order must not change, because its map key is
// recomputed from them to find it again.
struct Entry {
    Kind kind = Kind::Perform;
    MainQueue::Task task;
    MainQueue::DisplayLinkHandler displayHandler;
    const void* target = nullptr;
    std::string selector;
    bool repeats = false;
    std::int64_t interval = 0;  // timers, nanoseconds
    int frameInterval = 1;      // display links
    double refreshRate = MainQueue::kDefaultDisplayRefreshRate;
    std::int64_t frame = 0;     // display links: the display frame of the next call
    std::uint64_t order = 0;    // scheduling order, kept across repeats
    std::int64_t due = 0;
    std::int64_t latest = 0;  // a perform with a tolerance: due at `due`, woken for at `latest`
    bool scheduled = false;
    CallGate gate;

    // Each frame time is computed from the frame number, so rounding never accumulates. At 60 Hz
    // frame 1 falls at 16,666,667 ns and frame 3 at exactly 50,000,000, where adding the rounded
    // step three times would give 50,000,001.
    std::int64_t frameTime(std::int64_t f) const {
        return std::llround(static_cast<double>(f) * static_cast<double>(kNanosPerSecond) / refreshRate);
    }
};

using ScheduleKey = std::pair<std::int64_t, std::uint64_t>;

struct PostedTask {
    std::uint64_t order;
    MainQueue::Task task;
};

}  // namespace

// Tokens hold this weakly, so they may outlive the queue. The mutex guards every other field, and
// the methods here expect the caller to hold it already.
struct MainQueue::State {
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool virtualClock = false;
    std::int64_t virtualNow = 0;
    std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
    // Keyed by wake time and then scheduling order. Orders are not reused, so keys are unique and
    // entries with equal times run in the order they were scheduled.
    std::map<ScheduleKey, std::shared_ptr<Entry>> schedule;
    std::deque<PostedTask> tasks;
    std::uint64_t nextScheduleOrder = 0;
    // While this is zero, nextBy can skip its walk over the whole schedule.
    std::size_t tolerant = 0;  // scheduled performs that may run later than due
    double refreshRate = kDefaultDisplayRefreshRate;
    std::shared_ptr<const std::function<void()>> wakeHandler;
    bool driving = false;
    bool stopRequested = false;

    std::int64_t now() const {
        if (virtualClock) return virtualNow;
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - epoch).count();
    }

    // The schedule runs in the order of the times the loop wakes for: a tolerant perform's latest.
    static std::int64_t wakeTime(const Entry& entry) { return std::max(entry.due, entry.latest); }

    void insert(const std::shared_ptr<Entry>& entry) {
        entry->scheduled = true;
        if (entry->latest > entry->due) ++tolerant;
        schedule.emplace(ScheduleKey{wakeTime(*entry), entry->order}, entry);
    }

    // Does nothing for an entry that has already run or been cancelled, so a token can be
    // cancelled late without harm.
    void unschedule(Entry& entry) {
        if (!entry.scheduled) return;
        if (const auto it = schedule.find(ScheduleKey{wakeTime(entry), entry.order}); it != schedule.end()) erase(it);
    }

    std::map<ScheduleKey, std::shared_ptr<Entry>>::iterator erase(std::map<ScheduleKey, std::shared_ptr<Entry>>::iterator it) {
        // The count and the flag are updated first because erasing invalidates the iterator.
        if (it->second->latest > it->second->due) --tolerant;
        it->second->scheduled = false;
        return schedule.erase(it);
    }

    // The next entry to run: a tolerant perform already due by `reached` (it joins the turn under
    // way), else the first the loop wakes for, by `limit`.
    std::map<ScheduleKey, std::shared_ptr<Entry>>::iterator nextBy(std::int64_t limit, std::int64_t reached) {
        // The map is sorted by wake time, so a tolerant perform that is already due can sit behind
        // other entries and needs a search. With a perform due at 100 ms and 50 ms of tolerance,
        // its key is 150; once a timer at 120 has moved the clock there, this walk finds the
        // perform and runs it at 120.
        if (tolerant > 0)
            for (auto it = schedule.begin(); it != schedule.end(); ++it)
                if (it->second->latest > it->second->due && it->second->due <= reached) return it;
        const auto first = schedule.begin();
        return first != schedule.end() && first->first.first <= limit ? first : schedule.end();
    }
};

// The render thread's posts: a bounded lock-free ring (producers never lock or allocate); the
// loop is its one consumer, under consumerMutex.
struct MainQueue::RenderRing {
    struct Slot {
        std::uint64_t order = 0;
        Invoke invoke = nullptr;
        // Aligned for any closure asyncFromRender accepts, so the copied bytes can be called in
        // place. Copying a whole slot is valid because those closures are trivially copyable.
        alignas(std::max_align_t) unsigned char payload[kRenderPayloadBytes];
    };
    using Taken = Slot;

    BoundedRing<Slot> slots{kRenderSlots};
    std::mutex consumerMutex;  // consumers only; producers never take it
    std::vector<Taken> heldBack;  // taken from the ring but not yet due to run

    bool readyLocked() const { return slots.ready(); }

    // Appends to out, so render tasks already held back keep their place. The caller holds
    // consumerMutex, since the ring allows a single consumer.
    void takeAllLocked(std::vector<Taken>& out) {
        while (slots.popWith([&out](const Slot& slot) { out.push_back(slot); })) {
        }
    }
};

MainQueue::MainQueue()
    : state_(std::make_shared<State>()), ring_(std::make_unique<RenderRing>()),
      mainThread_(std::this_thread::get_id()) {}

MainQueue::~MainQueue() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // A token that has just locked the weak state can still reach unschedule after this; the
    // cleared flag makes it return at once.
    for (auto& [key, entry] : state_->schedule) entry->scheduled = false;
    state_->schedule.clear();
}

MainQueue& MainQueue::main() {
    static MainQueue queue;
    return queue;
}

namespace {
// Built before main so that the render thread's first post finds the ring ready.
[[maybe_unused]] const MainQueue& mainQueueAtLoad = MainQueue::main();
}  // namespace

void MainQueue::useVirtualClock() {
    std::vector<RenderRing::Taken> discarded;
    {
        // consumerMutex and the state mutex are taken one after the other, never nested, here as
        // in runTaskRound and tasksWaiting, so no lock order between them has to be kept.
        std::lock_guard<std::mutex> consumer(ring_->consumerMutex);
        ring_->takeAllLocked(discarded);
        ring_->heldBack.clear();
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (auto& [key, entry] : state_->schedule) entry->scheduled = false;
    state_->schedule.clear();
    state_->tasks.clear();
    state_->virtualClock = true;
    state_->virtualNow = 0;
}

void MainQueue::useRealClock() {
    // Borrows the other switch to discard pending work. It must run before the lock below, because
    // it takes the same non-recursive mutex.
    useVirtualClock();
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->virtualClock = false;
    state_->epoch = std::chrono::steady_clock::now();
}

bool MainQueue::usesVirtualClock() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->virtualClock;
}

double MainQueue::now() const { return toSeconds(clockNow()); }

std::int64_t MainQueue::clockNow() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->now();
}

// --- Posting --------------------------------------------------------------------------------

void MainQueue::async(Task task) {
    if (!task) return;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Drawing the number and pushing the task must share one lock. Otherwise a round could
        // read a bound above a task not yet in the deque, and run a later render task from the
        // same thread ahead of it.
        state_->tasks.push_back({postOrder_.fetch_add(1, std::memory_order_relaxed), std::move(task)});
    }
    state_->wake.notify_one();
    wakeFromOtherThread();
}

void MainQueue::setWakeHandler(std::function<void()> handler) {
    // An empty handler is stored as null, which removes the current one.
    auto shared = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->wakeHandler = std::move(shared);
}

void MainQueue::wakeFromOtherThread() {
    // The loop's own thread looks at what it posted before it waits again.
    if (isMainThread()) return;
    std::shared_ptr<const std::function<void()>> handler;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Only the pointer is copied under the lock. The call comes after release, so the handler
        // may use the queue, and replacing it meanwhile does not destroy the one being called.
        handler = state_->wakeHandler;
    }
    if (handler) (*handler)();
}

bool MainQueue::postFromRender(Invoke invoke, const void* closure, std::size_t size) noexcept {
    // asyncFromRender checks at compile time that the closure fits, so size cannot exceed the
    // payload. The number comes from the counter that async uses, which is what makes the two
    // paths comparable.
    return ring_->slots.pushWith([&](RenderRing::Slot& slot) {
        slot.order = postOrder_.fetch_add(1, std::memory_order_relaxed);
        slot.invoke = invoke;
        std::memcpy(slot.payload, closure, size);
    });
}

std::size_t MainQueue::takeDroppedRenderTasks() noexcept {
    return ring_->slots.takeDropped();
}

// --- Delayed performs -----------------------------------------------------------------------

void MainQueue::performAfter(double delay, const void* target, std::string selector, Task task) {
    performAfter(delay, 0.0, target, std::move(selector), std::move(task));
}

void MainQueue::performAfter(double delay, double tolerance, const void* target, std::string selector, Task task) {
    if (!task) return;
    auto entry = std::make_shared<Entry>();
    entry->kind = Kind::Perform;
    entry->task = std::move(task);
    entry->target = target;
    entry->selector = std::move(selector);
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        entry->order = state_->nextScheduleOrder++;
        entry->due = state_->now() + toNanos(delay);
        // With the clock at 10 s, a delay of 0.5 and a tolerance of 0.25, due is 10.5 and latest
        // 10.75, and the entry is keyed at 10.75. The finite check matters because toNanos would
        // turn an infinite tolerance into the longest delay; here it counts as none.
        entry->latest = entry->due + (std::isfinite(tolerance) && tolerance > 0.0 ? toNanos(tolerance) : 0);
        state_->insert(entry);
    }
    state_->wake.notify_one();
    wakeFromOtherThread();
}

namespace {

// Takes the schedule's entries that match out of it and closes their gates, outside the lock.
template <class State, class Match>
void cancelScheduledPerforms(State& state, Match match) {
    // State is a template parameter because a free function cannot name MainQueue's private type.
    // The vector keeps the entries alive past the lock, so their closures are not destroyed while
    // it is held.
    std::vector<std::remove_reference_t<decltype(state.schedule.begin()->second)>> cancelled;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        for (auto it = state.schedule.begin(); it != state.schedule.end();) {
            // A perform that fireNextDue has already taken out is no longer in the schedule, so it
            // is not matched here.
            if (match(*it->second)) {
                cancelled.push_back(it->second);
                it = state.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& entry : cancelled) entry->gate.close();
}

}  // namespace

void MainQueue::cancelPerforms(const void* target, std::string_view selector) {
    // The target is compared only as an address, so it may already be destroyed when its performs
    // are cancelled.
    cancelScheduledPerforms(*state_, [&](const Entry& e) {
        return e.kind == Kind::Perform && e.target == target && e.selector == selector;
    });
}

void MainQueue::cancelPerforms(const void* target) {
    cancelScheduledPerforms(*state_, [&](const Entry& e) { return e.kind == Kind::Perform && e.target == target; });
}

std::size_t MainQueue::pendingPerformCount() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return static_cast<std::size_t>(std::count_if(state_->schedule.begin(), state_->schedule.end(),
                                                  [](const auto& item) { return item.second->kind == Kind::Perform; }));
}

// --- Timers and display links ---------------------------------------------------------------

RegistrationToken MainQueue::tokenFor(std::shared_ptr<void> opaque) {
    std::weak_ptr<State> weakState = state_;
    auto entry = std::static_pointer_cast<Entry>(opaque);
    // The entry is held strongly, so its gate can be closed even after the queue is gone.
    // Unscheduling keeps later turns from picking the entry, and closing the gate is for a turn
    // that has picked it but not yet entered.
    return RegistrationToken([weakState, entry] {
        if (auto state = weakState.lock()) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->unschedule(*entry);
        }
        entry->gate.close();
    });
}

RegistrationToken MainQueue::scheduleTimer(double interval, bool repeats, Task task) {
    if (!task) return {};
    // Written as a negated comparison so that NaN takes the minimum as well.
    if (!(interval > 0.0)) interval = kMinimumTimerInterval;
    auto entry = std::make_shared<Entry>();
    entry->kind = Kind::Timer;
    entry->task = std::move(task);
    entry->repeats = repeats;
    // Intervals below half a nanosecond round to 0, and a zero interval would divide by zero in
    // fireNextDue's catch-up.
    entry->interval = std::max<std::int64_t>(1, toNanos(interval));
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        entry->order = state_->nextScheduleOrder++;
        entry->due = state_->now() + entry->interval;
        state_->insert(entry);
    }
    state_->wake.notify_one();
    wakeFromOtherThread();
    return tokenFor(entry);
}

RegistrationToken MainQueue::addDisplayLink(int frameInterval, DisplayLinkHandler handler) {
    if (!handler) return {};
    auto entry = std::make_shared<Entry>();
    entry->kind = Kind::DisplayLink;
    entry->displayHandler = std::move(handler);
    entry->repeats = true;
    entry->frameInterval = std::max(1, frameInterval);
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Copied into the entry, so a later change of rate does not shift the frames of existing
        // links.
        entry->refreshRate = state_->refreshRate;
        // Tolerance absorbs the rounding of frame times to whole nanoseconds.
        const double currentFrame =
            std::floor(toSeconds(state_->now()) * entry->refreshRate + 1.0e-6);
        // Frames are counted from clock time 0. At 60 Hz and 33,333,333 ns the product is
        // 1.99999998, which the tolerance lifts to frame 2; with an interval of 2 the first call
        // is frame 4, at 66,666,667 ns.
        entry->frame = static_cast<std::int64_t>(currentFrame) + entry->frameInterval;
        entry->due = entry->frameTime(entry->frame);
        entry->order = state_->nextScheduleOrder++;
        state_->insert(entry);
    }
    state_->wake.notify_one();
    wakeFromOtherThread();
    return tokenFor(entry);
}

RegistrationToken MainQueue::addDisplayLinkAtRate(double framesPerSecond, DisplayLinkHandler handler) {
    return addDisplayLink(frameIntervalForRate(framesPerSecond), std::move(handler));
}

void MainQueue::setDisplayRefreshRate(double framesPerSecond) {
    if (!std::isfinite(framesPerSecond) || framesPerSecond <= 0.0) {
        diag("MainQueue: refresh rate %g ignored\n", framesPerSecond);
        return;
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->refreshRate = framesPerSecond;
}

double MainQueue::displayRefreshRate() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->refreshRate;
}

int MainQueue::frameIntervalForRate(double framesPerSecond) const {
    const double refresh = displayRefreshRate();
    if (!std::isfinite(framesPerSecond) || framesPerSecond <= 0.0 || framesPerSecond >= refresh) return 1;
    // Rounds to the nearest whole interval, halves upwards: at 60 Hz a request for 25 gives 2.4
    // and so 2, while 24 gives 2.5 and so 3, an actual rate of 20.
    return std::max(1, static_cast<int>(std::lround(refresh / framesPerSecond)));
}

// --- Driving the loop -----------------------------------------------------------------------

bool MainQueue::beginDriving(const char* what) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Also refuses a callback that tries to drive the loop it is running on.
    if (state_->driving) {
        diag("MainQueue: %s ignored while the loop is already running\n", what);
        return false;
    }
    state_->driving = true;
    // Stays in place after endDriving, so this thread counts as the main one until another thread
    // drives the loop.
    mainThread_.store(std::this_thread::get_id());
    return true;
}

void MainQueue::endDriving() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->driving = false;
}

bool MainQueue::isMainThread() const { return mainThread_.load() == std::this_thread::get_id(); }

std::size_t MainQueue::runTaskRound() {
    std::deque<PostedTask> posted;
    std::uint64_t bound;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // The swap empties the shared deque, so tasks posted by the tasks of this round wait for
        // the next one.
        posted.swap(state_->tasks);
        // Ordinary posts take their order under this lock, so every one below the bound is in hand.
        bound = postOrder_.load(std::memory_order_relaxed);
    }
    // A render task ordered after the bound waits for the next round: an ordinary task that its
    // thread posted before it may still be on the way.
    std::vector<RenderRing::Taken> fromRender;
    {
        std::lock_guard<std::mutex> consumer(ring_->consumerMutex);
        // With a bound of 7, render tasks numbered 5 and 6 run in this round, while one numbered
        // 7, pushed after the bound was read, stays in heldBack.
        ring_->takeAllLocked(ring_->heldBack);
        auto& held = ring_->heldBack;
        for (auto& taken : held)
            if (taken.order < bound) fromRender.push_back(taken);
        held.erase(std::remove_if(held.begin(), held.end(), [&](const auto& t) { return t.order < bound; }), held.end());
    }
    if (posted.empty() && fromRender.empty()) return 0;

    struct Item {
        std::uint64_t order;
        PostedTask* posted;
        RenderRing::Taken* render;
    };
    // Items point into posted and fromRender, so both must be complete by now; growing fromRender
    // later would move its elements.
    std::vector<Item> items;
    items.reserve(posted.size() + fromRender.size());
    for (auto& p : posted) items.push_back({p.order, &p, nullptr});
    for (auto& r : fromRender) items.push_back({r.order, nullptr, &r});
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.order < b.order; });
    for (const Item& item : items) {
        if (item.posted != nullptr) item.posted->task();
        else item.render->invoke(item.render->payload);
    }
    return items.size();
}

bool MainQueue::tasksWaiting() const {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!state_->tasks.empty()) return true;
    }
    std::lock_guard<std::mutex> consumer(ring_->consumerMutex);
    // Held-back tasks have left the ring but have not run, so they must count or advanceBy could
    // finish without them.
    return ring_->readyLocked() || !ring_->heldBack.empty();
}

// Runs at most one entry whose wake time is within limit, and returns false when there is none.
// moveClock is set only by advanceBy, whose limit may lie ahead of the clock.
bool MainQueue::fireNextDue(std::int64_t limit, bool moveClock) {
    std::shared_ptr<Entry> entry;
    DisplayFrame frame{};
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // When the clock is to be moved, limit is still in the future. Treating it as reached
        // would let tolerant performs run ahead of earlier entries.
        const std::int64_t reached = moveClock ? state_->virtualNow : limit;
        const auto next = state_->nextBy(limit, reached);
        if (next == state_->schedule.end()) return false;
        // This reference keeps the closure alive during the call, even if the callback cancels its
        // own token.
        entry = next->second;
        state_->erase(next);
        const std::int64_t due = entry->due;
        // a tolerant perform due by now runs in this turn; anything else when the loop wakes for it
        const bool joins = entry->latest > due && due <= reached;
        // A perform due at 100 ms with 50 ms of tolerance and nothing else to join moves the clock
        // to 150. The maximum keeps an overdue entry from turning the clock back.
        if (moveClock) state_->virtualNow = std::max(state_->virtualNow, joins ? reached : State::wakeTime(*entry));
        const std::int64_t now = state_->now();
        if (entry->kind == Kind::DisplayLink) {
            frame.timestamp = toSeconds(due);
            frame.duration = 1.0 / entry->refreshRate;
            frame.targetTimestamp = frame.timestamp + frame.duration;
            // A late loop skips the frames it missed, as a display does.
            do entry->frame += entry->frameInterval;
            while (entry->frameTime(entry->frame) <= now);
            // At 60 Hz with an interval of 1, if frame 3 (50 ms) is handled at 90 ms, frames 4 and
            // 5 are passed over and the next call is frame 6, at 100 ms.
            entry->due = entry->frameTime(entry->frame);
            // Put back before the callback runs and under the same lock as the removal, so a token
            // cancelled from inside the callback finds the entry and stops the repeats.
            state_->insert(entry);
        } else if (entry->kind == Kind::Timer && entry->repeats) {
            // A late repeating timer fires once and keeps its phase.
            std::int64_t next = due + entry->interval;
            // With an interval of 100, a due time of 300 and the clock at 650, next starts at 400
            // and gains (250 / 100 + 1) * 100 = 300, giving 700. The added 1 keeps it strictly
            // after now.
            if (next <= now) next += ((now - next) / entry->interval + 1) * entry->interval;
            entry->due = next;
            state_->insert(entry);
        }
    }
    // Another thread may cancel after the lock above is released. True is still returned, so the
    // driver moves on to the next entry instead of taking the schedule as finished.
    if (!entry->gate.enter()) return true;
    struct Leave {
        CallGate& gate;
        ~Leave() { gate.leave(); }
    } leave{entry->gate};
    if (entry->kind == Kind::DisplayLink) entry->displayHandler(frame);
    else entry->task();
    return true;
}

void MainQueue::advanceBy(double seconds) {
    if (!usesVirtualClock()) {
        diag("MainQueue: advanceBy needs the virtual clock\n");
        return;
    }
    if (!beginDriving("advanceBy")) return;
    struct End {
        MainQueue& q;
        ~End() { q.endDriving(); }
    } end{*this};
    // A zero, negative or non-finite step leaves the clock where it is but still runs what is due.
    const std::int64_t target = clockNow() + (std::isfinite(seconds) && seconds > 0.0 ? toNanos(seconds) : 0);
    for (;;) {
        // Rounds repeat until nothing is posted, so work posted by a callback runs at that
        // callback's virtual time, before the clock moves on.
        while (runTaskRound() > 0) {
        }
        if (fireNextDue(target, true)) continue;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->virtualNow = std::max(state_->virtualNow, target);
        }
        // Another thread may have posted since the last empty round, so look once more before
        // ending.
        if (!tasksWaiting()) break;
    }
}

std::size_t MainQueue::runPending() {
    if (!beginDriving("runPending")) return 0;
    struct End {
        MainQueue& q;
        ~End() { q.endDriving(); }
    } end{*this};
    std::size_t count = runTaskRound();
    // Read once, after the task round: on the real clock, an entry that falls due while these
    // callbacks run waits for the next call.
    const std::int64_t limit = clockNow();
    while (fireNextDue(limit, false)) ++count;
    return count;
}

std::optional<double> MainQueue::nextDueIn() const {
    if (tasksWaiting()) return 0.0;
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->schedule.empty()) return std::nullopt;
    // The key is the wake time, so a perform due in 10 ms with 50 ms of tolerance reports 0.06.
    // Overdue entries report 0.
    return toSeconds(std::max<std::int64_t>(0, state_->schedule.begin()->first.first - state_->now()));
}

void MainQueue::run() {
    if (usesVirtualClock()) {
        diag("MainQueue: run needs the real clock\n");
        return;
    }
    if (!beginDriving("run")) return;
    struct End {
        MainQueue& q;
        ~End() { q.endDriving(); }
    } end{*this};
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Cleared on entry, so a stop() made before run() has no effect on it.
        state_->stopRequested = false;
    }
    for (;;) {
        runTaskRound();
        const std::int64_t limit = clockNow();
        while (fireNextDue(limit, false)) {
        }
        // Held from these checks into wait_for, which releases it atomically, so a post or stop in
        // between cannot be missed. On break it is released before end is destroyed, which
        // endDriving needs because it takes the same mutex.
        std::unique_lock<std::mutex> lock(state_->mutex);
        if (state_->stopRequested) break;
        if (!state_->tasks.empty()) continue;
        // The poll interval is the upper limit: an entry 10 ms away still gives a wait of 4 ms,
        // one 1 ms away gives 1 ms.
        auto wait = std::chrono::nanoseconds(kRenderPollInterval);
        if (!state_->schedule.empty())
            wait = std::min(wait, std::chrono::nanoseconds(
                                      std::max<std::int64_t>(0, state_->schedule.begin()->first.first - state_->now())));
        state_->wake.wait_for(lock, wait);
        if (state_->stopRequested) break;
    }
}

void MainQueue::stop() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Set under the mutex so the loop cannot miss it between its check and its wait. Work
        // still pending is left in the queue.
        state_->stopRequested = true;
    }
    state_->wake.notify_all();
}

}  // namespace plat
