/*
 * Checks how a list of command-line arguments becomes the options of a stress run. A parse result
 * converts to true when it carries options, and to false when it carries an error text instead.
 * The first test covers an empty list, values given as a separate argument or after an equals
 * sign, and switches that stay off unless given. The second runs a table of lists that must be
 * refused.
 */
#include "tools/stress/StressOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using stress::StressOptions;

TEST(StressOptions, DefaultsAndBothForms) {
    const auto none = StressOptions::parse(std::vector<std::string>{});
    ASSERT_TRUE(none);
    EXPECT_EQ(none.options->seconds, StressOptions::kDefaultSeconds);
    EXPECT_FALSE(none.options->seedGiven);

    // The seed is 2^64 - 1, the largest unsigned 64-bit value. Parsing it through a double would
    // round it to 2^64, so this also proves that seeds are read as integers.
    const auto given = StressOptions::parse({"--seconds", "2.5", "--seed=18446744073709551615"});
    ASSERT_TRUE(given) << given.error;
    EXPECT_DOUBLE_EQ(given.options->seconds, 2.5);
    EXPECT_TRUE(given.options->seedGiven);
    EXPECT_EQ(given.options->seed, 18446744073709551615ull);
    EXPECT_TRUE(StressOptions::parse({"--help"}).options->showHelp);
    EXPECT_FALSE(none.options->slowCalls);
    EXPECT_TRUE(StressOptions::parse({"--seed", "7", "--slow-calls"}).options->slowCalls);
    EXPECT_FALSE(none.options->probeMachine) << "the machine probe runs only when asked";
    EXPECT_TRUE(StressOptions::parse({"--probe-machine", "--seconds", "1"}).options->probeMachine);
    EXPECT_EQ(none.options->storeProcesses, 0) << "the store check runs only when asked";

    const auto store = StressOptions::parse({"--store-processes", "3", "--store-presets=30"});
    ASSERT_TRUE(store) << store.error;
    EXPECT_EQ(store.options->storeProcesses, 3);
    EXPECT_EQ(store.options->storePresets, 30);
    EXPECT_FALSE(store.options->storeWriter);
    // Zero is a valid value here, although --store-processes refuses it below.
    const auto writer = StressOptions::parse({"--store-writer", "0", "--store-presets", "5"});
    ASSERT_TRUE(writer) << writer.error;
    EXPECT_EQ(writer.options->storeWriter, 0);
}

TEST(StressOptions, RefusesBadArguments) {
    // The limits are probed from just outside: 18446744073709551616 is one more than the seed
    // accepted above. A switch such as --probe-machine takes no value, so the equals form is
    // refused.
    const std::vector<std::vector<std::string>> cases{
        {"--seconds"},         {"--seconds", "0"},  {"--seconds", "-1"},          {"--seconds", "nan"},
        {"--seconds", "inf"},  {"--seconds=1e9"},   {"--seconds", "3x"},          {"--seed", "-1"},
        {"--seed", "1.5"},     {"--seed="},         {"--seed", "18446744073709551616"},
        {"--frobnicate"},      {"extra"},           {"--store-processes", "0"},   {"--store-presets", "-3"},
        {"--store-writer", "x"}, {"--store-processes=1001"}, {"--probe-machine=1"},
    };
    for (const auto& arguments : cases) {
        const auto parsed = StressOptions::parse(arguments);
        EXPECT_FALSE(parsed) << arguments[0];
        EXPECT_FALSE(parsed.error.empty());
    }
}

}  // namespace
