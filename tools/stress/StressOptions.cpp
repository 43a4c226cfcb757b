/*
 * Turns the command line into either a filled StressOptions or one error text, and holds the help
 * text. The argc/argv form copies its arguments into a vector and hands them to the other parse,
 * which walks them once from left to right and stops at the first bad one. The number helpers
 * answer only with a value or nothing, so the wording of each error stays in parse.
 */
#include "tools/stress/StressOptions.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace stress {

namespace {

// The empty optional is what makes the result test false, so a caller must check it before reading
// options.
StressOptionsResult fail(std::string message) { return StressOptionsResult{std::nullopt, std::move(message)}; }

std::optional<double> parseSeconds(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it can't use, so "10s" leaves end short of the text's
    // end and is refused. It also reads "inf" and "nan" and turns "1e999" into infinity, which the
    // finite test catches. The upper bound itself, 86400, is accepted.
    if (end != text.c_str() + text.size() || !std::isfinite(value) || value <= 0.0 ||
        value > StressOptions::kMaxSeconds)
        return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parseSeed(const std::string& text) {
    std::uint64_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // from_chars takes no leading blank or plus sign, and no minus for an unsigned type. "12x"
    // stops before last, and 18446744073709551616, one above the largest value, sets ec.
    if (text.empty() || ec != std::errc() || ptr != last) return std::nullopt;
    return value;
}

// Both bounds are inclusive. A minus sign parses here because the type is signed, so "-1" is
// refused by the low bound and not by the parser.
std::optional<int> parseCount(const std::string& text, int low, int high) {
    int value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

}  // namespace

StressOptionsResult StressOptions::parse(const std::vector<std::string>& arguments) {
    StressOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            // Parsing goes on after a help request, so a bad argument later in the list still
            // gives an error instead of the help.
            options.showHelp = true;
            continue;
        }
        // The flags are matched whole: "--slow-calls=1" does not match here and ends as an unknown
        // argument further down.
        if (argument == "--slow-calls") {
            options.slowCalls = true;
            continue;
        }
        if (argument == "--probe-machine") {
            options.probeMachine = true;
            continue;
        }
        std::string name = argument;
        std::optional<std::string> value;
        // Splits at the first equals sign: "--seed=7" gives the name "--seed" and the value "7".
        // "--seed=" gives an empty value that still counts as present, so the next argument is not
        // taken and the number parser refuses the empty text.
        if (const std::size_t equals = argument.find('='); argument.starts_with("--") && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        // Names are checked before a value is fetched, so an unknown last argument is reported as
        // unknown and not as lacking a value.
        if (name != "--seconds" && name != "--seed" && name != "--store-processes" &&
            name != "--store-presets" && name != "--store-writer")
            return fail("unknown argument '" + argument + "'");
        if (!value) {
            if (i + 1 >= arguments.size()) return fail(name + " needs a value");
            // Takes the next argument whatever it looks like: "--seed --help" tries "--help" as
            // the seed and fails. Advancing i keeps the loop from reading the value again as an
            // option.
            value = arguments[++i];
        }
        if (name == "--seconds") {
            const auto seconds = parseSeconds(*value);
            // The 86400 in this text is typed by hand and must follow kMaxSeconds.
            if (!seconds) return fail("--seconds: '" + *value + "' is not a number of seconds above 0 and at most 86400");
            options.seconds = *seconds;
        } else if (name == "--store-processes" || name == "--store-presets" || name == "--store-writer") {
            // Writers are numbered from 0, while a count of processes or presets starts at 1. So
            // "--store-writer 0" passes and "--store-processes 0" is refused, although 0 is that
            // field's default.
            const auto count = parseCount(*value, name == "--store-writer" ? 0 : 1, 1000);
            if (!count) return fail(name + ": '" + *value + "' is not a whole number from " +
                                    (name == "--store-writer" ? "0" : "1") + " to 1000");
            if (name == "--store-processes") options.storeProcesses = *count;
            if (name == "--store-presets") options.storePresets = *count;
            if (name == "--store-writer") options.storeWriter = *count;
        } else {
            const auto seed = parseSeed(*value);
            if (!seed) return fail("--seed: '" + *value + "' is not a whole number from 0 to 18446744073709551615");
            options.seed = *seed;
            // Tells an explicit "--seed 0" from the default seed, which is also 0.
            options.seedGiven = true;
        }
    }
    // A repeated option overwrites the earlier value, so the last one wins.
    return StressOptionsResult{options, {}};
}

StressOptionsResult StressOptions::parse(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return parse(arguments);
}

std::string StressOptions::usage(std::string_view program) {
    std::string text = "Usage: ";
    text += program;
    // The defaults and limits in this text are literals; a change to kDefaultSeconds or
    // storePresets must be repeated here by hand.
    text += " [--seconds N] [--seed S] [--slow-calls] [--probe-machine] [--store-processes N [--store-presets K]]\n"
            "Abuses the instrument unit as a careless host would, for N seconds (default 10): random block\n"
            "sizes, parameter writes from a second thread, state and preset cycling, render-resource changes,\n"
            "MIDI floods and tempo and transport jumps. Checks every block for non-finite or loud samples and\n"
            "for allocations on the render thread, prints one summary line and exits non-zero on a failure,\n"
            "naming the seed that reproduces it. Runs in a temporary home of its own, whatever TESSARYN_HOME\n"
            "says, and removes it at the end.\n"
            "The render thread runs as a host's audio thread: real-time (first in, first out, priority 40) where\n"
            "the system allows it and a second core is free, memory locked, its stack touched, and the calls of\n"
            "a warm-up (a tenth of the run, at most 0.5 s) not timed. Each call is timed in wall-clock and in the\n"
            "thread's CPU time; a call is preempted when the thread was switched out involuntarily or its CPU\n"
            "time fell short of the wall time by over 10 us and a tenth. The summary gives the worst calls at\n"
            "256 and 64 frames with and without the preempted ones, and how many calls not preempted took over\n"
            "half their block; --slow-calls lists the five slowest at each, with the render thread's page faults\n"
            "during the call and its start on the monotonic clock (to find it in a profile). --probe-machine runs\n"
            "a fixed chunk of arithmetic again and again alongside the run, on a thread scheduled as the render\n"
            "thread, and reports its median, its worst and how many runs took over twice the median: where the\n"
            "machine reports no stolen time, a thread's CPU time also counts the machine's own stalls, as its\n"
            "worst shows.\n"
            "--store-processes N then starts N processes that store K user presets each (default 30) through\n"
            "the preset library's and the save menu's screens, with K settings, learned CCs and K keyboard\n"
            "mappings, in that one home at the same time, and fails unless all N x K of each survive; again\n"
            "with kills mid-write, and once with a write that fails;\n"
            "then it stores a preset on top of a library just under the settings reader's 16 MiB limit and\n"
            "fails unless the library stays readable with every preset.\n";
    return text;
}

}  // namespace stress
