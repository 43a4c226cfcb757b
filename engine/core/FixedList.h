// Ordered list of at most Capacity values held in place, for lists the render thread grows and
// shrinks (held notes, sustained voices): appending, removing and sorting never allocate.
// When the list is full, an append drops the oldest entry so the newest event still counts.
#pragma once

#include <array>
#include <cstdint>

template <typename T, int Capacity>
class FixedList {
public:
    static_assert(Capacity > 0);
    static constexpr int kCapacity = Capacity;

    int size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    bool full() const noexcept { return count_ == Capacity; }

    T& operator[](int i) noexcept { return items_[static_cast<unsigned>(i)]; }
    const T& operator[](int i) const noexcept { return items_[static_cast<unsigned>(i)]; }
    T& front() noexcept { return items_[0]; }
    T& back() noexcept { return items_[static_cast<unsigned>(count_ - 1)]; }
    const T& front() const noexcept { return items_[0]; }
    const T& back() const noexcept { return items_[static_cast<unsigned>(count_ - 1)]; }

    T* begin() noexcept { return items_.data(); }
    T* end() noexcept { return items_.data() + count_; }
    const T* begin() const noexcept { return items_.data(); }
    const T* end() const noexcept { return items_.data() + count_; }

    // Appends value; returns false when the oldest entry had to make room for it.
    bool push_back(const T& value) noexcept {
        bool kept = true;
        if (full()) {
            eraseAt(0);
            kept = false;
        }
        items_[static_cast<unsigned>(count_++)] = value;
        return kept;
    }

    void eraseAt(int i) noexcept {
        if (i < 0 || i >= count_) return;
        for (int k = i; k + 1 < count_; ++k) items_[static_cast<unsigned>(k)] = items_[static_cast<unsigned>(k + 1)];
        --count_;
        items_[static_cast<unsigned>(count_)] = T{};
    }

    // Removes every entry for which pred(entry) holds, keeping the order of the rest.
    template <typename Pred>
    int removeIf(Pred&& pred) noexcept {
        int kept = 0;
        for (int i = 0; i < count_; ++i)
            if (!pred(items_[static_cast<unsigned>(i)])) items_[static_cast<unsigned>(kept++)] = items_[static_cast<unsigned>(i)];
        const int removed = count_ - kept;
        for (int i = kept; i < count_; ++i) items_[static_cast<unsigned>(i)] = T{};
        count_ = kept;
        return removed;
    }

    int removeAll(const T& value) noexcept {
        return removeIf([&value](const T& x) { return x == value; });
    }

    template <typename Pred>
    const T* findIf(Pred&& pred) const noexcept {
        for (int i = 0; i < count_; ++i)
            if (pred(items_[static_cast<unsigned>(i)])) return &items_[static_cast<unsigned>(i)];
        return nullptr;
    }

    bool contains(const T& value) const noexcept {
        return findIf([&value](const T& x) { return x == value; }) != nullptr;
    }

    // Stable insertion sort by a strict ordering: equal entries keep their order, as a linked
    // list's merge sort would leave them.
    template <typename Less>
    void sort(Less&& less) noexcept {
        for (int i = 1; i < count_; ++i) {
            // an entry not below the one before stays where it is (a sorted list costs one pass)
            if (!less(items_[static_cast<unsigned>(i)], items_[static_cast<unsigned>(i - 1)])) continue;
            T x = items_[static_cast<unsigned>(i)];
            int j = i;
            for (; j > 0 && less(x, items_[static_cast<unsigned>(j - 1)]); --j)
                items_[static_cast<unsigned>(j)] = items_[static_cast<unsigned>(j - 1)];
            items_[static_cast<unsigned>(j)] = x;
        }
    }

    void clear() noexcept {
        for (int i = 0; i < count_; ++i) items_[static_cast<unsigned>(i)] = T{};
        count_ = 0;
    }

private:
    std::array<T, Capacity> items_{};
    int count_ = 0;
};
