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

    // Arguments after the program name: "--seconds N", "--seed S" (also "--name=value"), "--help".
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
