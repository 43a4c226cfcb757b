// Hands immutable objects from the thread that makes them (the owner, e.g. the main thread) to one
// reading thread (the render thread) without a lock: the owner publishes with one atomic swap; the
// reader holds the current object through a single hazard pointer for as long as it reads it.
// Replaced objects are retired and freed on the owner's thread once the reader's hazard no longer
// names them, so the reader never frees, allocates or waits, and never sees a freed object.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace plat {

template <class T>
class HandoffSlot {
public:
    HandoffSlot() = default;
    HandoffSlot(const HandoffSlot&) = delete;
    HandoffSlot& operator=(const HandoffSlot&) = delete;
    // The reader no longer runs when the slot goes.
    ~HandoffSlot() { delete current_.load(std::memory_order_acquire); }

    // Reader: the current object (or null) until the hold ends. One hold at a time.
    class Hold {
    public:
        explicit Hold(const HandoffSlot& slot) noexcept : slot_(slot) {
            const T* seen = slot.current_.load(std::memory_order_seq_cst);
            for (;;) {
                slot.hazard_.store(seen, std::memory_order_seq_cst);
                // Published again meanwhile: the owner may have missed the hazard, so take the newer one.
                const T* again = slot.current_.load(std::memory_order_seq_cst);
                if (again == seen) break;
                seen = again;
            }
            object_ = seen;
        }
        ~Hold() { slot_.hazard_.store(nullptr, std::memory_order_release); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        const T* get() const noexcept { return object_; }
        const T* operator->() const noexcept { return object_; }
        explicit operator bool() const noexcept { return object_ != nullptr; }

    private:
        const HandoffSlot& slot_;
        const T* object_ = nullptr;
    };

    // Owner: makes `object` current and retires the one it replaces.
    void publish(std::unique_ptr<const T> object) {
        retired_.reserve(retired_.size() + 1);  // the swap below must not fail halfway
        const T* old = current_.exchange(object.release(), std::memory_order_seq_cst);
        if (old) retired_.emplace_back(old);
        collect();
    }

    // Owner: frees the retired objects the reader cannot hold any more.
    void collect() {
        const T* held = hazard_.load(std::memory_order_seq_cst);
        std::erase_if(retired_, [held](const std::unique_ptr<const T>& r) { return r.get() != held; });
    }

    // Owner: the current object (null before the first publish).
    const T* current() const noexcept { return current_.load(std::memory_order_acquire); }
    // Owner: the current object or a retired one still kept that `matches`; null when none.
    template <class Predicate>
    const T* find(Predicate matches) const {
        if (const T* c = current(); c && matches(*c)) return c;
        const auto kept = std::find_if(retired_.begin(), retired_.end(),
                                       [&matches](const std::unique_ptr<const T>& r) { return matches(*r); });
        return kept != retired_.end() ? kept->get() : nullptr;
    }
    std::size_t retiredCount() const noexcept { return retired_.size(); }

private:
    std::atomic<const T*> current_{nullptr};
    mutable std::atomic<const T*> hazard_{nullptr};
    std::vector<std::unique_ptr<const T>> retired_;  // owner's thread only
};

}  // namespace plat
