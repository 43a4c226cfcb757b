// One automatable DSP parameter: identity, range, unit and the current value. The value is a
// relaxed atomic float, so any thread may write it while the render thread reads it.
#pragma once

#include "platform/audio/ParameterTypes.h"
#include "platform/runtime/AtomicFloat.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

using QXDSPParameterUnit = plat::ParameterUnit;
using QXDSPParameterFlags = plat::ParameterFlags;

// Readable | writable | can ramp: what initParameter gives every parameter.
inline constexpr QXDSPParameterFlags kQXDSPParameterStandardFlags = 0xC2000000u;
// Display-exponential alone, which some constructors put in place of the standard flags.
inline constexpr QXDSPParameterFlags kQXDSPParameterExponentialFlags = 0x50000u;

// Counts switches of what turns render-thread work on or off: a watched value moving between zero
// and non-zero, a routing's active flag. A reader that loads the count, then reads the switches,
// and later finds the count unchanged knows that what it read still holds.
struct QXDSPSwitchCount {
    static std::uint64_t current() noexcept { return count_.load(std::memory_order_acquire); }
    // Called after the switch is stored.
    static void advance() noexcept { count_.fetch_add(1, std::memory_order_release); }

private:
    static inline std::atomic<std::uint64_t> count_{0};
};

// Counts the writes that change a parameter's value (to the bit), whichever thread or path writes
// it. A reader that loads the count, then reads values, and later finds the count unchanged knows
// that none of the values it read moved since.
struct QXDSPWriteCount {
    static std::uint64_t current() noexcept { return count_.load(std::memory_order_acquire); }
    // Called after the value is stored.
    static void advance() noexcept { count_.fetch_add(1, std::memory_order_release); }

private:
    static inline std::atomic<std::uint64_t> count_{0};
};

// A parameter's value: a relaxed atomic float any thread may write. A watched value (a routing's
// depth, whose zero switches the routing off) advances the switch count when a write moves it
// between zero and non-zero (NaN counts as non-zero). A write that moves the value's bits advances
// the write count; one of the bits already held stores nothing. Copying copies the value alone.
class QXDSPParameterValue {
public:
    constexpr QXDSPParameterValue(float v = 0.0f) noexcept : v_(v) {}
    QXDSPParameterValue(const QXDSPParameterValue& other) noexcept : v_(other.load()) {}
    QXDSPParameterValue& operator=(const QXDSPParameterValue& other) noexcept {
        store(other.load());
        return *this;
    }
    QXDSPParameterValue& operator=(float v) noexcept {
        store(v);
        return *this;
    }

    float load() const noexcept { return v_.load(std::memory_order_relaxed); }
    void store(float v) noexcept {
        if (!watched_.load(std::memory_order_relaxed)) {
            if (sameBits(v_.load(std::memory_order_relaxed), v)) return;
            v_.store(v, std::memory_order_relaxed);
            QXDSPWriteCount::advance();
            return;
        }
        // the exchange orders concurrent writes, so each sees the value it replaces
        const float old = v_.exchange(v, std::memory_order_relaxed);
        if (!sameBits(old, v)) QXDSPWriteCount::advance();
        if ((old != 0.0f) != (v != 0.0f)) QXDSPSwitchCount::advance();
    }
    operator float() const noexcept { return load(); }

    QXDSPParameterValue& operator+=(float d) noexcept { return *this = load() + d; }
    QXDSPParameterValue& operator-=(float d) noexcept { return *this = load() - d; }
    QXDSPParameterValue& operator*=(float d) noexcept { return *this = load() * d; }

    void watch() noexcept { watched_.store(true, std::memory_order_relaxed); }
    bool watched() const noexcept { return watched_.load(std::memory_order_relaxed); }

private:
    static bool sameBits(float a, float b) noexcept {
        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    }

    std::atomic<float> v_;
    std::atomic<bool> watched_{false};
};

struct QXDSPParameter {
    std::string identifier;
    std::string name;
    std::int32_t address = 0;
    float minimum = 0.0f;
    float maximum = 0.0f;
    std::vector<std::string> valueNames;
    QXDSPParameterUnit unit = QXDSPParameterUnit::Generic;
    QXDSPParameterFlags flags = 0;
    QXDSPParameterValue value = 0.0f;
    plat::RelaxedFloat normalized = 0.0f;  // value / maximum, refreshed by assignment (before the value)

    // value rounded to nearest, halves away from zero; NaN reads as the integer-indefinite value
    // (outside every index range, as a plain conversion gives on x86), values beyond int saturate
    int intValue() const noexcept {
        const float v = value;
        if (!(v == v)) return kIndefinite;
        if (v >= 2147483647.0f) return 2147483647;
        if (v <= -2147483648.0f) return kIndefinite;
        // inline for the render loops, without the library's lround: the fraction v - trunc(v) is
        // exact in float, so this rounds as lround does
        const int whole = static_cast<int>(v);
        const float fraction = v - static_cast<float>(whole);
        return whole + (fraction >= 0.5f ? 1 : 0) - (fraction <= -0.5f ? 1 : 0);
    }
    float normalizedValue() const { return value / maximum; }

    static constexpr int kIndefinite = -2147483647 - 1;

    // The normalized value goes first: the write count the value's store advances covers both.
    QXDSPParameter& operator=(float v) {
        normalized = v / maximum;
        value = v;
        return *this;
    }
};
