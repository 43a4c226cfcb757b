/*
 * Checks a map whose int keys run from 0 up to a fixed bound: overwriting, lookup with a fallback,
 * visiting in ascending key order, and ignoring keys outside the range.
 */
#include "engine/core/FixedKeyMap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(FixedKeyMapTest, BehavesAsAnOrderedMapOverItsKeyRange) {
    FixedKeyMap<int, 16> m;
    m.set(9, 90);
    m.set(0, 0);  // a stored 0 is present
    m.set(3, 30);
    m.set(9, 91);
    EXPECT_EQ(m.size(), 3);
    EXPECT_TRUE(m.contains(0));
    EXPECT_EQ(m.get(9, -1), 91);
    EXPECT_EQ(m.get(4, -1), -1);
    std::vector<int> keys;
    m.forEach([&keys](int k, int) { keys.push_back(k); });
    EXPECT_EQ(keys, (std::vector<int>{0, 3, 9}));
    m.erase(3);
    // The second erase finds no entry, so the size drops only once, from 3 to 2.
    m.erase(3);
    EXPECT_EQ(m.size(), 2);
    m.clear();
    EXPECT_TRUE(m.empty());
}

TEST(FixedKeyMapTest, KeysOutsideTheRangeAreNeverStored) {
    FixedKeyMap<int, 16> m;
    m.set(-1, 1);
    m.set(16, 1);
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.find(16), nullptr);
    m.erase(-5);
    EXPECT_EQ(m.size(), 0);
}

}  // namespace
