/*
 * Checks the byte layout of a packet list by adding packets and walking the raw bytes back, then
 * feeds the walker damaged bytes to see that it stops at the end of the input.
 */
#include "platform/midi/MIDIPacketList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using plat::MIDIPacketList;

// Walks raw bytes rather than a list object, so tests can pass altered or shortened copies.
std::vector<std::vector<std::uint8_t>> packetListTestCollect(std::span<const std::uint8_t> list) {
    std::vector<std::vector<std::uint8_t>> packets;
    MIDIPacketList::forEachPacket(list, [&](const plat::MIDIPacketView& p) {
        packets.emplace_back(p.data, p.data + p.length);
    });
    return packets;
}

TEST(MIDIPacketList, KeepsPacketsInOrderInThePlatformLayout) {
    MIDIPacketList list;
    const std::uint8_t note[] = {0x90, 60, 100};
    const std::uint8_t clock[] = {0xF8};
    ASSERT_TRUE(list.add(7, note));
    ASSERT_TRUE(list.add(9, clock));
    EXPECT_EQ(list.count(), 2u);
    // count (4) + two headers of 10 + 3 + 1 data bytes
    ASSERT_EQ(list.bytes().size(), 4u + 10 + 3 + 10 + 1);
    EXPECT_EQ(list.bytes()[4], 7);   // first time stamp, little-endian
    // The length follows the 4 count bytes and the 8 bytes of time stamp, hence offset 12.
    EXPECT_EQ(list.bytes()[12], 3);  // first length
    const auto packets = packetListTestCollect(list.bytes());
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0], (std::vector<std::uint8_t>{0x90, 60, 100}));
    EXPECT_EQ(packets[1], (std::vector<std::uint8_t>{0xF8}));
}

TEST(MIDIPacketList, RefusesWhatDoesNotFitAndStopsAtTruncatedInput) {
    MIDIPacketList list;
    // The data alone equals the whole capacity, leaving no room for the count and the packet
    // header.
    std::vector<std::uint8_t> big(MIDIPacketList::kCapacityBytes, 0xF0);
    EXPECT_FALSE(list.add(0, big));
    EXPECT_EQ(list.count(), 0u);

    const std::uint8_t note[] = {0x90, 60, 100};
    ASSERT_TRUE(list.add(0, note));
    std::vector<std::uint8_t> bytes(list.bytes().begin(), list.bytes().end());
    // The count is little-endian, so changing its low byte is enough.
    bytes[0] = 5;  // claims five packets but holds one
    EXPECT_EQ(packetListTestCollect(bytes).size(), 1u);
    bytes.pop_back();  // the one packet now runs past the end
    EXPECT_TRUE(packetListTestCollect(bytes).empty());
    // Two bytes cannot even hold the 4-byte count.
    EXPECT_TRUE(packetListTestCollect(std::span<const std::uint8_t>(bytes.data(), 2)).empty());
}

}  // namespace
