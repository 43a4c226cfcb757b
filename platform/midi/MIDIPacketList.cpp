/*
 * Builds the packet list in place: add() appends a packet at used_ and then raises the count
 * stored in the first four bytes, which is the only place the count is kept.
 */
#include "platform/midi/MIDIPacketList.h"

namespace plat {

namespace {
void midiPacketListWriteLE(std::uint8_t* p, std::uint64_t v, int bytes) noexcept {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
}  // namespace

void MIDIPacketList::clear() noexcept {
    midiPacketListWriteLE(storage_.data(), 0, 4);
    used_ = kHeaderBytes;
}

bool MIDIPacketList::add(std::uint64_t timeStamp, std::span<const std::uint8_t> bytes) noexcept {
    // Testing the room left avoids overflow, as used_ never exceeds the capacity. An empty list
    // has 1024 - 4 = 1020 bytes left, so its largest packet carries 1010 data bytes.
    if (bytes.size() > 0xFFFF || kCapacityBytes - used_ < kPacketHeaderBytes + bytes.size()) return false;
    std::uint8_t* p = storage_.data() + used_;
    midiPacketListWriteLE(p, timeStamp, 8);
    midiPacketListWriteLE(p + 8, bytes.size(), 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) p[kPacketHeaderBytes + i] = bytes[i];
    // A three-byte message in an empty list moves used_ from 4 to 17.
    used_ += kPacketHeaderBytes + bytes.size();
    midiPacketListWriteLE(storage_.data(), count() + 1, 4);
    return true;
}

std::uint32_t MIDIPacketList::count() const noexcept {
    return static_cast<std::uint32_t>(readLE(storage_.data(), 4));
}

}  // namespace plat
