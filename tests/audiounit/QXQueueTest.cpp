// The object queue: first in, first out through its serial queue; counting never races a put.
#include "audiounit/QXQueue.h"

#include <gtest/gtest.h>

#include <thread>

TEST(QXQueueTest, GetReturnsObjectsInPutOrderThenNull) {
    QXQueue queue;
    EXPECT_EQ(std::string(queue.label()).substr(queue.label().rfind('.') + 1), "midiQueue");
    EXPECT_TRUE(queue.getObject().isNull());
    queue.putObject(plat::PlistValue(plat::PlistArray{0x90, 60, 127}));
    queue.putObject(plat::PlistValue("second"));
    queue.putObject(plat::PlistValue(3));
    EXPECT_EQ(*queue.getObject().asArray(), (plat::PlistArray{0x90, 60, 127}));
    EXPECT_EQ(queue.getObject().asString(), "second");
    EXPECT_EQ(queue.count(), 1);
    EXPECT_EQ(queue.getObject().asInteger(), 3);
    EXPECT_TRUE(queue.getObject().isNull());
    EXPECT_TRUE(queue.isEmpty());
}

TEST(QXQueueTest, CountFromAnotherThreadNeverRacesPuts) {
    QXQueue queue;
    constexpr int kPuts = 2000;
    std::thread reader([&] {
        int last = 0;
        while (last < kPuts) {
            const int n = queue.count();
            EXPECT_GE(n, last);  // appends only: the count never goes back
            last = n;
        }
    });
    for (int i = 0; i < kPuts; ++i) queue.putObject(plat::PlistValue(i));
    reader.join();
    for (int i = 0; i < kPuts; ++i) ASSERT_EQ(queue.getObject().asInteger(), i);
}

TEST(QXQueueTest, DestroyedWithPendingPutsDropsThem) {
    auto queue = std::make_unique<QXQueue>();
    for (int i = 0; i < 100; ++i) queue->putObject(plat::PlistValue(i));
    queue.reset();  // no crash, no leak under the sanitizers
    SUCCEED();
}
