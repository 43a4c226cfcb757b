// The object queue: first in, first out through its serial queue; counting never races a put.
#include "audiounit/QXQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <malloc.h>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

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

// Bytes the heap holds now (the sanitizer's own count under AddressSanitizer).
std::size_t qxQueueTestLiveHeap() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

TEST(QXQueueTest, DestroyedWithPendingPutsDropsThem) {
    constexpr std::size_t kObjectBytes = 64 * 1024;
    constexpr int kPuts = 100;
    const std::size_t before = qxQueueTestLiveHeap();
    auto queue = std::make_unique<QXQueue>();
    for (int i = 0; i < kPuts; ++i) queue->putObject(plat::PlistValue(std::string(kObjectBytes, 'x')));
    queue.reset();  // returns, and frees every object whether its append ran or not
    const std::size_t after = qxQueueTestLiveHeap();
    EXPECT_LT(after, before + kObjectBytes * kPuts / 10) << "of " << kObjectBytes * kPuts << " bytes put, "
                                                         << after - std::min(after, before) << " are still held";
}
