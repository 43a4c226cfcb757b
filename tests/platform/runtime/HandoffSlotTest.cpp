#include "platform/runtime/HandoffSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Counts the objects alive; each knows whether it is whole.
struct Table {
    static inline std::atomic<int> alive{0};
    explicit Table(int v) : a(v), b(-v) { alive.fetch_add(1); }
    ~Table() {
        a = b = 1;  // a freed table read by mistake reads torn
        alive.fetch_sub(1);
    }
    int a;
    int b;
};

TEST(HandoffSlot, AHeldObjectOutlivesItsReplacementUntilTheHoldEnds) {
    plat::HandoffSlot<Table> slot;
    EXPECT_FALSE(plat::HandoffSlot<Table>::Hold(slot));
    slot.publish(std::make_unique<const Table>(1));
    {
        const plat::HandoffSlot<Table>::Hold hold(slot);
        ASSERT_TRUE(hold);
        slot.publish(std::make_unique<const Table>(2));
        slot.publish(std::make_unique<const Table>(3));
        // the one held stays and can still be found; the one never held is gone
        EXPECT_EQ(hold->a, 1);
        EXPECT_EQ(slot.retiredCount(), 1u);
        EXPECT_EQ(slot.find([](const Table& t) { return t.a == 1; }), hold.get());
        EXPECT_EQ(Table::alive.load(), 2);
    }
    slot.collect();
    EXPECT_EQ(slot.retiredCount(), 0u);
    EXPECT_EQ(Table::alive.load(), 1);
    EXPECT_EQ(slot.current()->a, 3);
    EXPECT_EQ(plat::HandoffSlot<Table>::Hold(slot)->a, 3);
}

TEST(HandoffSlot, AReaderNeverSeesAFreedObjectWhileTheOwnerPublishes) {
    // Under ThreadSanitizer and AddressSanitizer this also proves the hand-over ordered.
    {
        plat::HandoffSlot<Table> slot;
        slot.publish(std::make_unique<const Table>(0));
        std::atomic<bool> stop{false};
        std::atomic<int> torn{0};
        std::thread reader([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                const plat::HandoffSlot<Table>::Hold hold(slot);
                if (!hold || hold->a != -hold->b) torn.fetch_add(1);
            }
        });
        for (int i = 1; i <= 20000; ++i) slot.publish(std::make_unique<const Table>(i));
        stop.store(true);
        reader.join();
        EXPECT_EQ(torn.load(), 0);
        EXPECT_LE(slot.retiredCount(), 1u);
    }
    EXPECT_EQ(Table::alive.load(), 0);
}

}  // namespace
