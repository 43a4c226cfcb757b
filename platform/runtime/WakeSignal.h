// Wakes one waiting thread. post() may come from any thread, the render thread included: it
// neither locks nor allocates, and makes a system call only when the waiter sleeps. wait()
// sleeps in the kernel at once, without spinning or yielding first. Posts that come while the
// waiter is busy fold into one: the next wait() returns at once, and the waiter then takes
// everything that is queued.
#pragma once

#include <atomic>
#include <cstdint>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace plat {

class WakeSignal {
public:
    WakeSignal() = default;
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void post() noexcept {
        if (state_.exchange(kPosted, std::memory_order_acq_rel) == kSleeping) wakeWaiter();
    }

    // One thread waits at a time.
    void wait() noexcept {
        for (;;) {
            if (state_.exchange(kIdle, std::memory_order_acq_rel) == kPosted) break;
            int expected = kIdle;
            // A post between the two steps: take it on the next turn.
            if (!state_.compare_exchange_strong(expected, kSleeping, std::memory_order_acq_rel)) continue;
            sleepWhileSleeping();
        }
        wakes_.fetch_add(1, std::memory_order_relaxed);
    }

    // How often wait() has returned.
    std::uint64_t wakes() const noexcept { return wakes_.load(std::memory_order_relaxed); }

private:
    static constexpr int kIdle = 0, kPosted = 1, kSleeping = 2;
    static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);

#if defined(__linux__)
    int* word() noexcept { return reinterpret_cast<int*>(&state_); }
    void wakeWaiter() noexcept { syscall(SYS_futex, word(), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }
    // Returns when the state left kSleeping, or spuriously (the caller looks again).
    void sleepWhileSleeping() noexcept { syscall(SYS_futex, word(), FUTEX_WAIT_PRIVATE, kSleeping, nullptr, nullptr, 0); }
#else
    void wakeWaiter() noexcept { state_.notify_one(); }
    void sleepWhileSleeping() noexcept { state_.wait(kSleeping, std::memory_order_acquire); }
#endif

    std::atomic<int> state_{kIdle};
    std::atomic<std::uint64_t> wakes_{0};
};

}  // namespace plat
