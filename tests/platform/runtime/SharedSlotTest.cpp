#include "platform/runtime/SharedSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A value that knows whether it is whole: both fields are written together.
struct Pair {
    explicit Pair(int v) : a(v), b(-v) {}
    int a;
    int b;
};

TEST(SharedSlot, ReadersTakeWholeValuesWhileWritersReplaceThem) {
    // Under ThreadSanitizer this also proves every access ordered (the standard library's
    // atomic shared pointer of GCC 12 unlocks its readers relaxed and is reported).
    plat::SharedSlot<const Pair> slot(std::make_shared<const Pair>(0));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                const auto p = slot.load();
                if (!p || p->a != -p->b) torn.fetch_add(1);
            }
        });
    std::weak_ptr<const Pair> first;
    for (int i = 1; i <= 20000; ++i) {
        auto next = std::make_shared<const Pair>(i);
        if (i == 1) first = next;
        slot.store(std::move(next));
    }
    stop.store(true);
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(slot.load()->a, 20000);
    EXPECT_TRUE(first.expired()) << "a replaced value is released";

    slot.store(nullptr);
    EXPECT_EQ(slot.load(), nullptr);
}

}  // namespace
