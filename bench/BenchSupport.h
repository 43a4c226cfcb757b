// What the benchmark programs share: deterministic noise blocks, a wall-clock timer, the
// per-sample and allocation reports, a quiet diagnostics sink and a stereo host output.
#pragma once

#include "platform/audio/BufferList.h"
#include "platform/foundation/Paths.h"
#include "platform/runtime/Diagnostics.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// length samples in [-1, 1) from a small linear congruential generator: the same seed gives the
// same block.
inline std::vector<float> noise(std::size_t length, unsigned seed) {
    std::vector<float> x(length);
    for (auto& v : x) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<float>((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
    }
    return x;
}

// Nanoseconds per unit of `seconds` spent on `units` samples or frames; 0 when none ran.
inline double nsPer(double seconds, double units) { return units > 0.0 ? seconds * 1e9 / units : 0.0; }

// Reports the allocations counted over the timed loop under `counter` and fails the run with
// `message` when there were any.
inline void reportAllocations(benchmark::State& state, std::uint64_t allocated, const char* message,
                              const char* counter = "allocs") {
    state.counters[counter] = static_cast<double>(allocated);
    if (allocated != 0) state.SkipWithError(message);
}

// ns per sample of `seconds` over the state's iterations of `frames` samples, the items
// processed, and the allocation check of a render loop.
inline void reportPerSample(benchmark::State& state, double seconds, int frames, std::uint64_t allocated) {
    const double samples = static_cast<double>(state.iterations()) * frames;
    state.counters["ns_per_sample"] = nsPer(seconds, samples);
    state.SetItemsProcessed(state.iterations() * frames);
    reportAllocations(state, allocated, "rendering allocated");
}

// Swallows diagnostics while a rig lives; what is left in the ring is drained at its end.
class QuietDiagnostics {
public:
    QuietDiagnostics() { plat::Diagnostics::setSink([](const std::string&) {}); }
    ~QuietDiagnostics() {
        plat::Diagnostics::drain();
        plat::Diagnostics::setSink({});
    }
    QuietDiagnostics(const QuietDiagnostics&) = delete;
    QuietDiagnostics& operator=(const QuietDiagnostics&) = delete;
};

// Two one-channel host buffers of `frames` floats and the buffer list that points at them.
struct StereoOutput {
    explicit StereoOutput(int frames)
        : left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames)) {
        const auto bytes = static_cast<std::uint32_t>(frames) * 4u;
        list[0] = {1, bytes, left.data()};
        list[1] = {1, bytes, right.data()};
    }
    StereoOutput(const StereoOutput&) = delete;
    StereoOutput& operator=(const StereoOutput&) = delete;

    std::vector<float> left, right;
    plat::FixedBufferList<2> list;
};

// A home root of its own for as long as it lives, removed after: what a benchmark stores (presets,
// settings, favourites) never reaches the user's.
class ScratchHome {
public:
    ScratchHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaryn-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
        plat::Paths::setHomeRoot(path_);
    }
    ~ScratchHome() {
        plat::Paths::setHomeRoot(std::nullopt);
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

private:
    std::string path_;
};

}  // namespace bench
