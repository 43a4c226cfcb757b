// A shared pointer that any thread may replace while others take copies of it. A spin lock is
// held only for the copy or the swap (a reference-count increment), taken with acquire and given
// back with release by readers and writers alike, so every access to the pointer is ordered; the
// value replaced is released after the lock is given back.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

namespace plat {

template <class T>
class SharedSlot {
public:
    SharedSlot() = default;
    explicit SharedSlot(std::shared_ptr<T> value) : value_(std::move(value)) {}
    SharedSlot(const SharedSlot&) = delete;
    SharedSlot& operator=(const SharedSlot&) = delete;

    std::shared_ptr<T> load() const noexcept {
        lock();
        std::shared_ptr<T> copy = value_;
        unlock();
        return copy;
    }

    void store(std::shared_ptr<T> value) noexcept {
        lock();
        value_.swap(value);
        unlock();
    }

private:
    void lock() const noexcept {
        for (int spins = 0; busy_.test_and_set(std::memory_order_acquire); ++spins)
            if (spins >= 64) std::this_thread::yield();  // the holder was preempted
    }
    void unlock() const noexcept { busy_.clear(std::memory_order_release); }

    mutable std::atomic_flag busy_;
    std::shared_ptr<T> value_;
};

}  // namespace plat
