// A bounded lock-free ring of preallocated slots, from any number of producers to one consumer
// at a time. A producer claims a slot with one compare-exchange and fills it in place; the
// consumer reads slots in claiming order. A push to a full ring fails at once and is counted as
// dropped. Neither side allocates, locks or waits; only construction allocates.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace plat {

template <class T>
class BoundedRing {
public:
    // Capacity is rounded up to a power of two, at least 2.
    explicit BoundedRing(std::size_t capacity)
        : mask_(roundUpToPowerOfTwo(capacity) - 1), cells_(std::make_unique<Cell[]>(mask_ + 1)) {
        // A cell is free for the producer whose position equals its sequence, and readable
        // once the sequence is that position + 1.
        for (std::size_t i = 0; i <= mask_; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
    }
    BoundedRing(const BoundedRing&) = delete;
    BoundedRing& operator=(const BoundedRing&) = delete;

    std::size_t capacity() const noexcept { return mask_ + 1; }

    // Any thread. fill(T&) writes the claimed slot before it is published; it must not throw.
    // False (and one more drop) when the ring is full.
    template <class Fill>
    bool pushWith(Fill&& fill) noexcept {
        std::size_t position = head_.load(std::memory_order_relaxed);
        Cell* cell;
        for (;;) {
            cell = &cells_[position & mask_];
            const std::size_t sequence = cell->sequence.load(std::memory_order_acquire);
            const auto difference = static_cast<std::ptrdiff_t>(sequence - position);
            if (difference == 0) {
                if (head_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) break;
            } else if (difference < 0) {
                dropped_.fetch_add(1, std::memory_order_relaxed);
                return false;
            } else {
                position = head_.load(std::memory_order_relaxed);
            }
        }
        fill(cell->value);
        cell->sequence.store(position + 1, std::memory_order_release);
        return true;
    }
    bool push(const T& value) noexcept {
        return pushWith([&value](T& slot) { slot = value; });
    }

    // The consumer (one at a time). Whether the next slot in order is published.
    bool ready() const noexcept {
        return cells_[tail_ & mask_].sequence.load(std::memory_order_acquire) == tail_ + 1;
    }
    // take(T&) reads the next slot in place, then the slot is freed. False when none is ready.
    template <class Take>
    bool popWith(Take&& take) {
        Cell& cell = cells_[tail_ & mask_];
        if (cell.sequence.load(std::memory_order_acquire) != tail_ + 1) return false;
        take(cell.value);
        cell.sequence.store(tail_ + mask_ + 1, std::memory_order_release);
        ++tail_;
        return true;
    }
    bool pop(T& value) noexcept {
        return popWith([&value](T& slot) { value = slot; });
    }

    // Pushes refused because the ring was full since the last call.
    std::size_t takeDropped() noexcept { return dropped_.exchange(0, std::memory_order_relaxed); }

private:
    struct Cell {
        std::atomic<std::size_t> sequence;
        T value;
    };

    static std::size_t roundUpToPowerOfTwo(std::size_t n) noexcept {
        std::size_t size = 2;
        while (size < n) size <<= 1;
        return size;
    }

    std::size_t mask_;
    std::unique_ptr<Cell[]> cells_;
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::size_t tail_ = 0;
    std::atomic<std::size_t> dropped_{0};
};

}  // namespace plat
