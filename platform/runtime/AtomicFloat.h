// A float shared between a writer thread and the render thread without a lock: relaxed
// atomic loads and stores, which compile to plain moves on x86. Copying copies the value.
#pragma once

#include <atomic>

namespace plat {

class RelaxedFloat {
public:
    constexpr RelaxedFloat(float v = 0.0f) noexcept : v_(v) {}
    RelaxedFloat(const RelaxedFloat& other) noexcept : v_(other.load()) {}
    RelaxedFloat& operator=(const RelaxedFloat& other) noexcept {
        store(other.load());
        return *this;
    }
    RelaxedFloat& operator=(float v) noexcept {
        store(v);
        return *this;
    }

    float load() const noexcept { return v_.load(std::memory_order_relaxed); }
    void store(float v) noexcept { v_.store(v, std::memory_order_relaxed); }
    operator float() const noexcept { return load(); }

    RelaxedFloat& operator+=(float d) noexcept { return *this = load() + d; }
    RelaxedFloat& operator-=(float d) noexcept { return *this = load() - d; }
    RelaxedFloat& operator*=(float d) noexcept { return *this = load() * d; }

private:
    std::atomic<float> v_;
    static_assert(std::atomic<float>::is_always_lock_free);
};

}  // namespace plat
