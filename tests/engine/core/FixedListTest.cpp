/*
 * Checks a list of fixed capacity: removal by value, what a push does when the list is full, and
 * stable sorting.
 */
#include "engine/core/FixedList.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

std::vector<int> items(const FixedList<int, 4>& l) { return std::vector<int>(l.begin(), l.end()); }

TEST(FixedListTest, RemovesEveryMatchAndKeepsOrder) {
    FixedList<int, 4> l;
    l.push_back(5);
    l.push_back(7);
    l.push_back(5);
    l.push_back(9);
    EXPECT_EQ(l.removeAll(5), 2);
    EXPECT_EQ(items(l), (std::vector<int>{7, 9}));
    EXPECT_TRUE(l.contains(9));
    EXPECT_FALSE(l.contains(5));
}

TEST(FixedListTest, FullListDropsItsOldestEntry) {
    FixedList<int, 4> l;
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(l.push_back(i));
    // The false result reports that an entry was lost, not that the push failed: 1 is dropped and
    // 5 is stored.
    EXPECT_FALSE(l.push_back(5));
    EXPECT_EQ(items(l), (std::vector<int>{2, 3, 4, 5}));
}

TEST(FixedListTest, SortIsStable) {
    FixedList<std::pair<int, int>, 8> l;
    // The second number is the insertion index, so equal first numbers must keep their indexes
    // ascending.
    for (auto p : {std::pair{3, 0}, {1, 1}, {3, 2}, {2, 3}, {1, 4}}) l.push_back(p);
    l.sort([](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int> order;
    for (const auto& p : l) order.push_back(p.second);
    EXPECT_EQ(order, (std::vector<int>{1, 4, 3, 0, 2}));
}

}  // namespace
