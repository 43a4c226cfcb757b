/*
 * Checks a list of audio buffer records in three roles: with storage of its own that needs no
 * heap, as a copy with separate records, and as a view over records held elsewhere. The list never
 * owns samples here, so a copied list has its own records while both still point to the same
 * sample memory.
 */
#include "platform/audio/BufferList.h"
#include "platform/alloc/CountingAllocator.h"

#include <gtest/gtest.h>

#include <vector>

using plat::BufferList;
using plat::FixedBufferList;

TEST(BufferListTest, FixedListHoldsItsCapacityWithoutAllocating) {
    // Counting starts here, so both lists are built inside the scope and the final zero covers
    // their construction and resizing.
    testing_alloc::AllocationScope scope;
    FixedBufferList<2> list;
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list.capacity(), 2u);
    for (const BufferList::Buffer& b : list) {
        EXPECT_EQ(b.channels, 1u);
        EXPECT_EQ(b.byteSize, 0u);
        EXPECT_EQ(b.data, nullptr);
    }
    EXPECT_FALSE(list.resize(3));
    EXPECT_EQ(list.size(), 2u);
    EXPECT_TRUE(list.resize(1));
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list.samples(1), nullptr) << "buffer past the count";

    FixedBufferList<4> clamped(9);
    EXPECT_EQ(clamped.size(), 4u);
    EXPECT_EQ(scope.count(), 0u);
}

TEST(BufferListTest, CopyOwnsItsRecords) {
    float left[4] = {};
    FixedBufferList<2> original;
    original[0].data = left;
    original[0].byteSize = sizeof left;

    FixedBufferList<2> copy = original;
    // Different addresses show that the copy does not point back into the original's records.
    EXPECT_NE(copy.begin(), original.begin());
    EXPECT_EQ(copy[0].data, left);
    copy[0].data = nullptr;
    copy[1].byteSize = 64;
    EXPECT_EQ(original[0].data, left);
    EXPECT_EQ(original[1].byteSize, 0u);

    FixedBufferList<2> assigned(1);
    assigned = original;
    EXPECT_EQ(assigned.size(), 2u);
    EXPECT_NE(assigned.begin(), original.begin());
    EXPECT_EQ(assigned.samples(0), left);
}

TEST(BufferListTest, ViewsRecordsItDoesNotOwnAndCountsFrames) {
    std::vector<float> samples(4096);
    BufferList::Buffer records[3] = {{1, 4096 * 4, samples.data()}, {2, 4096 * 4, samples.data()}, {0, 16, nullptr}};
    BufferList view(records, 3, 3);
    EXPECT_EQ(view.samples(0), samples.data());
    // 4096 * 4 bytes at 4 bytes a float make 4096 frames for one channel.
    EXPECT_EQ(view[0].frames(), 4096u);
    EXPECT_EQ(view[1].frames(), 2048u) << "two interleaved channels share the bytes";
    EXPECT_EQ(view[2].frames(), 0u) << "no channels, no frames";
    view[2].channels = 1;
    EXPECT_EQ(records[2].channels, 1u) << "a view writes through to the records";
}
