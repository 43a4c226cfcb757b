// Map from a small integer key (0 to Capacity - 1) to a value, held in place: lookups, inserts
// and erases never allocate, so note and channel bookkeeping can live on the render thread.
// Iteration visits keys in ascending order, as an ordered map would. A key outside the range
// is never stored: inserting it does nothing and looking it up finds nothing.
#pragma once

#include <array>
#include <cstdint>

template <typename Value, int Capacity>
class FixedKeyMap {
public:
    static_assert(Capacity > 0);
    static constexpr int kCapacity = Capacity;

    static constexpr bool inRange(int key) noexcept { return key >= 0 && key < Capacity; }

    int size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    bool contains(int key) const noexcept { return inRange(key) && present_[static_cast<unsigned>(key)]; }

    // Pointer to the value under key, or nullptr when the key is absent.
    Value* find(int key) noexcept { return contains(key) ? &values_[static_cast<unsigned>(key)] : nullptr; }
    const Value* find(int key) const noexcept {
        return contains(key) ? &values_[static_cast<unsigned>(key)] : nullptr;
    }
    // The value under key, or fallback when the key is absent.
    Value get(int key, Value fallback) const noexcept {
        const Value* v = find(key);
        return v ? *v : fallback;
    }

    void set(int key, const Value& value) noexcept {
        if (!inRange(key)) return;
        const auto k = static_cast<unsigned>(key);
        if (!present_[k]) {
            present_[k] = true;
            ++count_;
        }
        values_[k] = value;
    }

    void erase(int key) noexcept {
        if (!contains(key)) return;
        const auto k = static_cast<unsigned>(key);
        present_[k] = false;
        values_[k] = Value{};
        --count_;
    }

    void clear() noexcept {
        present_.fill(false);
        values_.fill(Value{});
        count_ = 0;
    }

    // Calls f(key, value) for every entry in ascending key order.
    template <typename F>
    void forEach(F&& f) const {
        for (int k = 0; k < Capacity; ++k)
            if (present_[static_cast<unsigned>(k)]) f(k, values_[static_cast<unsigned>(k)]);
    }

private:
    std::array<Value, Capacity> values_{};
    std::array<bool, Capacity> present_{};
    int count_ = 0;
};
