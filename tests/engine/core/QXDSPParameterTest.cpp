/*
 * Pins down how a parameter rounds, normalizes, copies and reports changes of its value. Assigning
 * a float to the parameter also refreshes its stored normalized field, while writing the value
 * member leaves that field as it was, and several tests depend on this difference. Rounding is
 * checked with a table, with a sweep of bit patterns against lround, and with inputs that no int
 * can hold. The switch count is read before and after each write, so only its change matters.
 */
#include "engine/core/QXDSPParameter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// The bounds go in before the value, because the assignment divides by the maximum in force at
// that moment.
QXDSPParameter ranged(float minimum, float maximum, float value) {
    QXDSPParameter p;
    p.minimum = minimum;
    p.maximum = maximum;
    p = value;
    return p;
}

}  // namespace

TEST(QXDSPParameterTest, DefaultConstructedIsEmptyWithValueZero) {
    const QXDSPParameter p;
    EXPECT_TRUE(p.identifier.empty());
    EXPECT_TRUE(p.name.empty());
    EXPECT_TRUE(p.valueNames.empty());
    EXPECT_EQ(p.value, 0.0f);
}

TEST(QXDSPParameterTest, IntValueRoundsHalvesAwayFromZero) {
    struct Case {
        float value;
        int expected;
    };
    const Case cases[] = {
        {2.5f, 3},   {-2.5f, -3}, {2.49f, 2},  {-2.49f, -2}, {0.5f, 1},     {-0.5f, -1},
        {1.5f, 2},   {0.49f, 0},  {-0.0f, 0},  {3.0f, 3},    {4.999f, 5},   {-127.5f, -128},
        {0.49999997f, 0}, {-0.49999997f, 0}, {8388607.5f, 8388608}, {-8388607.5f, -8388608},
        {2147483520.0f, 2147483520}, {-2147483648.0f, std::numeric_limits<int>::min()},
    };
    // 0.49999997 catches rounding done by adding 0.5 in float: the sum rounds up to 1.0 and would
    // give 1 instead of 0. 2147483520 is the largest float below 2^31, so it is the last positive
    // value that fits an int.
    for (const Case& c : cases) {
        QXDSPParameter p;
        p.value = c.value;
        EXPECT_EQ(p.intValue(), c.expected) << "value " << c.value;
    }
}

// Every exponent, both signs, many fractions: the library's rounding of each value inside int.
TEST(QXDSPParameterTest, IntValueRoundsAsTheLibraryDoesAcrossTheRange) {
    int checked = 0;
    // 0x4F000000 is the bit pattern of 2^31, so each value and its negative fit an int after
    // rounding. The odd step of 997 varies the low fraction bits as well as the exponent.
    for (std::uint32_t bits = 0; bits < 0x4F000000u; bits += 997u) {
        for (const float v : {std::bit_cast<float>(bits), -std::bit_cast<float>(bits)}) {
            QXDSPParameter p;
            p.value = v;
            ASSERT_EQ(p.intValue(), static_cast<int>(std::lround(v))) << "value " << v;
            ++checked;
        }
    }
    // The sweep makes about 2.66 million checks; this bound fails if a changed step or limit thins
    // it out.
    EXPECT_GT(checked, 2000000);
}

TEST(QXDSPParameterTest, IntValueOfUnrepresentableValuesIsBoundedNotUndefined) {
    struct Case {
        float value;
        int expected;
    };
    // A plain cast of these to int is undefined in C++. The expected results saturate by sign, and
    // NaN goes to the smallest int.
    const Case cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<int>::min()},
        {std::numeric_limits<float>::infinity(), std::numeric_limits<int>::max()},
        {-std::numeric_limits<float>::infinity(), std::numeric_limits<int>::min()},
        {1e20f, std::numeric_limits<int>::max()},
        {-1e20f, std::numeric_limits<int>::min()},
    };
    for (const Case& c : cases) {
        QXDSPParameter p;
        p.value = c.value;
        EXPECT_EQ(p.intValue(), c.expected) << "value " << c.value;
    }
}

TEST(QXDSPParameterTest, NormalizedIsValueOverMaximumNotOverRange) {
    // Dividing by the range would give (-0.5 + 1) / 2 = 0.25 here. This line checks the computed
    // result, the next one the stored field.
    EXPECT_FLOAT_EQ(ranged(-1.0f, 1.0f, -0.5f).normalizedValue(), -0.5f);
    EXPECT_FLOAT_EQ(ranged(-1.0f, 1.0f, -0.5f).normalized, -0.5f);
    // a range of 20..20000 at 220 is 0.011, not (220 - 20) / 19980
    EXPECT_FLOAT_EQ(ranged(20.0f, 20000.0f, 220.0f).normalized, 0.011f);
    // nothing clamps: values outside the range pass through
    EXPECT_FLOAT_EQ(ranged(0.0f, 1.0f, 3.0f).normalized, 3.0f);
}

TEST(QXDSPParameterTest, AssignmentRefreshesNormalizedButDirectValueWritesDoNot) {
    QXDSPParameter p = ranged(0.0f, 4.0f, 1.0f);
    QXDSPParameter& result = (p = 2.0f);
    EXPECT_EQ(&result, &p);
    EXPECT_EQ(p.value, 2.0f);
    EXPECT_EQ(p.normalized, 0.5f);

    // A direct write leaves normalized at 2 / 4 = 0.5, while normalizedValue() works from the
    // current value and gives 4 / 4 = 1.
    p.value = 4.0f;
    EXPECT_EQ(p.normalized, 0.5f);
    EXPECT_EQ(p.normalizedValue(), 1.0f);
}

// Nothing guards the division: 1 / 0 gives infinity and 0 / 0 gives NaN, so code reading
// normalized has to cope with both when the maximum is zero.
TEST(QXDSPParameterTest, ZeroMaximumGivesNonFiniteNormalizedWithoutFailing) {
    EXPECT_TRUE(std::isinf(ranged(0.0f, 0.0f, 1.0f).normalized));
    EXPECT_TRUE(std::isnan(ranged(0.0f, 0.0f, 0.0f).normalized));
}

namespace {

// Expects the parameter built in the next test; the literal flags also pin the value of
// kQXDSPParameterStandardFlags.
void expectOscWave(const QXDSPParameter& q) {
    EXPECT_EQ(q.identifier, "oscWave");
    EXPECT_EQ(q.name, "OSC Wave");
    EXPECT_EQ(q.address, 17);
    EXPECT_EQ(q.minimum, 0.0f);
    EXPECT_EQ(q.maximum, 4.0f);
    EXPECT_EQ(q.valueNames, (std::vector<std::string>{"Sin", "Saw"}));
    EXPECT_EQ(q.unit, QXDSPParameterUnit::Indexed);
    EXPECT_EQ(q.flags, 0xC2000000u);
    EXPECT_EQ(q.value, 3.0f);
    EXPECT_EQ(q.normalized, 0.75f);
}

}  // namespace

TEST(QXDSPParameterTest, CopyAndMoveCarryEveryField) {
    QXDSPParameter p;
    p.identifier = "oscWave";
    p.name = "OSC Wave";
    p.address = 17;
    p.minimum = 0.0f;
    p.maximum = 4.0f;
    p.valueNames = {"Sin", "Saw"};
    p.unit = QXDSPParameterUnit::Indexed;
    p.flags = kQXDSPParameterStandardFlags;
    // Comes after the maximum is set, so normalized becomes 3 / 4 = 0.75.
    p = 3.0f;

    QXDSPParameter copy = p;
    expectOscWave(copy);
    // Moves from the copy and not from p, which is still needed intact as the source of the
    // assignment below.
    QXDSPParameter moved = std::move(copy);
    expectOscWave(moved);
    QXDSPParameter assigned;
    assigned = p;
    expectOscWave(assigned);

    p = 1.0f;
    EXPECT_EQ(assigned.value, 3.0f) << "a copy is independent of its source";
}

// A watched value advances the switch count exactly when a write moves it between zero and
// non-zero (NaN is non-zero, -0 is zero), whatever the way of writing; an unwatched one never does.
TEST(QXDSPParameterTest, WatchedValueCountsSwitchesThroughZero) {
    struct Case {
        float from, to;
        bool switches;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0.0f, 0.5f, true},  {0.5f, 0.0f, true},   {0.5f, -1.0f, false}, {0.0f, -0.0f, false},
        {-0.0f, 1e-30f, true}, {0.0f, nan, true},  {nan, 0.25f, false},  {nan, 0.0f, true},
    };
    for (const Case& c : cases) {
        // to_string prints six decimals, so the 1e-30 case appears as 0.000000 in a failure
        // message.
        SCOPED_TRACE(std::to_string(c.from) + " > " + std::to_string(c.to));
        QXDSPParameter watched = ranged(-1.0f, 1.0f, c.from);
        QXDSPParameter plain = ranged(-1.0f, 1.0f, c.from);
        watched.value.watch();
        // The three ways are assigning to the parameter, assigning to its value member, and
        // calling store.
        for (int way = 0; way < 3; ++way) {
            // Both start values are restored before the count is read, so a switch caused by the
            // reset itself is not counted.
            watched.value.store(c.from);
            plain.value.store(c.from);
            const std::uint64_t before = QXDSPSwitchCount::current();
            if (way == 0) {
                watched = c.to;
                plain = c.to;
            } else if (way == 1) {
                watched.value = c.to;
                plain.value = c.to;
            } else {
                watched.value.store(c.to);
                plain.value.store(c.to);
            }
            // Both parameters were written since the first reading, so a difference of 1 also
            // shows that the unwatched one added nothing. Going from 0.5 to -1 expects 0, because
            // a change of sign alone is no switch.
            EXPECT_EQ(QXDSPSwitchCount::current() - before, c.switches ? 1u : 0u) << "way " << way;
        }
    }
    // a copy carries the value, not the watch
    QXDSPParameter watched = ranged(-1.0f, 1.0f, 0.5f);
    watched.value.watch();
    const QXDSPParameter copy = watched;
    EXPECT_EQ(copy.value, 0.5f);
    EXPECT_FALSE(copy.value.watched());
}
