/*
 * Checks how prepareOutputBufferList fits a host's buffer list to the bus: entries without memory
 * get the bus's own channel, entries with memory keep it, and lists the bus cannot serve are
 * refused. Resources must be allocated before a list is prepared.
 */
#include "engine/core/BufferedOutputBus.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Output {
    Output() {
        bus.init(plat::AudioFormat(44100.0, 2), 2);
        bus.allocateRenderResources(1024);
    }
    BufferedOutputBus bus;
};

TEST(BufferedOutputBusTest, EmptyHostBuffersBorrowTheBusMemoryAndAreZeroed) {
    Output o;
    float* own0 = o.bus.originalAudioBufferList->samples(0);
    float* own1 = o.bus.originalAudioBufferList->samples(1);
    // A stale sample in the bus memory, which must be cleared before the host sees it.
    own0[10] = 3.0f;
    std::vector<float> host(1024, 7.0f);
    plat::FixedBufferList<2> list;
    list[0] = {1, 0, nullptr};
    list[1] = {1, 1024 * 4, host.data()};
    ASSERT_EQ(o.bus.prepareOutputBufferList(&list, 256, true), plat::AudioError::NoError);
    EXPECT_EQ(list[0].samples(), own0);
    EXPECT_NE(list[0].samples(), own1);
    EXPECT_EQ(list[1].samples(), host.data());
    // Sizes are set to the frames asked for, 256 * 4 = 1024 bytes, even where the host offered
    // 4096.
    EXPECT_EQ(list[0].byteSize, 256u * 4u);
    EXPECT_EQ(list[1].byteSize, 256u * 4u);
    EXPECT_EQ(own0[10], 0.0f);
    EXPECT_EQ(host[255], 0.0f);
    EXPECT_EQ(host[256], 7.0f) << "only frameCount samples are cleared";
}

TEST(BufferedOutputBusTest, RefusesListsTheBusCannotServe) {
    Output o;
    std::vector<float> a(2048), b(2048), c(2048);
    plat::FixedBufferList<3> list(3);
    list[0] = {1, 2048 * 4, a.data()};
    list[1] = {1, 2048 * 4, b.data()};
    list[2] = {1, 2048 * 4, c.data()};
    EXPECT_NE(o.bus.prepareOutputBufferList(&list, 256, true), plat::AudioError::NoError) << "more buffers than channels";
    list.resize(2);
    // The host buffers do hold 2048 frames; the limit is the 1024 the bus was allocated for.
    EXPECT_EQ(o.bus.prepareOutputBufferList(&list, 2048, true), plat::AudioError::TooManyFrames);
    list.resize(0);
    EXPECT_EQ(o.bus.prepareOutputBufferList(&list, 256, true), plat::AudioError::InvalidArgument);
    EXPECT_EQ(o.bus.prepareOutputBufferList(nullptr, 256, true), plat::AudioError::InvalidArgument);

    BufferedOutputBus idle;
    idle.init(plat::AudioFormat(44100.0, 2), 2);
    list.resize(2);
    EXPECT_NE(idle.prepareOutputBufferList(&list, 256, true), plat::AudioError::NoError) << "no render resources";
}

}  // namespace
