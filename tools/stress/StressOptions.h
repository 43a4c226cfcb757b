// Command line of tessaryn-stress: how long to run and the seed of every random choice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stress {

struct StressOptionsResult;

struct StressOptions {
    static constexpr double kDefaultSeconds = 10.0;
    static constexpr double kMaxSeconds = 86400.0;

    double seconds = kDefaultSeconds;
    std::uint64_t seed = 0;
    bool seedGiven = false;  // without --seed the program picks one and prints it
    bool showHelp = false;
    // --slow-calls: after the summary, a line for each of the slowest timed calls at 256 and 64 frames.
    bool slowCalls = false;
    // --probe-machine: alongside the run, a fixed chunk of arithmetic again and again on a thread
    // scheduled as the render thread, reported as the machine's own stalls.
    bool probeMachine = false;
    // --store-processes N: N processes store --store-presets user presets and settings each in
    // one home at once, then the survivors are counted (0: not run).
    int storeProcesses = 0;
    int storePresets = 30;
    // --store-writer I: this process is writer I of such a check (started by the check itself).
    std::optional<int> storeWriter;

    // Arguments after the program name: "--seconds N", "--seed S", "--store-processes N",
    // "--store-presets K" (also "--name=value"), "--slow-calls", "--probe-machine",
    // "--help".
    static StressOptionsResult parse(const std::vector<std::string>& arguments);
    static StressOptionsResult parse(int argc, const char* const* argv);
    static std::string usage(std::string_view program = "tessaryn-stress");
};

struct StressOptionsResult {
    std::optional<StressOptions> options;
    std::string error;

    explicit operator bool() const noexcept { return options.has_value(); }
};

}  // namespace stress
