// A MIDI packet list in the platform's byte layout: a 32-bit packet count, then packets of a
// 64-bit time stamp, a 16-bit length and that many data bytes (little-endian, packed). Storage
// is fixed, so building one on an input thread never allocates; a packet that does not fit is
// refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace plat {

struct MIDIPacketView {
    std::uint64_t timeStamp = 0;
    const std::uint8_t* data = nullptr;
    std::uint16_t length = 0;
};

class MIDIPacketList {
public:
    static constexpr std::size_t kCapacityBytes = 1024;
    static constexpr std::size_t kHeaderBytes = 4;
    static constexpr std::size_t kPacketHeaderBytes = 10;

    MIDIPacketList() noexcept { clear(); }

    void clear() noexcept;
    // False when the packet does not fit (the list is unchanged).
    bool add(std::uint64_t timeStamp, std::span<const std::uint8_t> bytes) noexcept;

    std::uint32_t count() const noexcept;
    // The packet list as its bytes, for readers that walk the layout themselves.
    std::span<const std::uint8_t> bytes() const noexcept { return {storage_.data(), used_}; }

    // Walks a packet list in this layout; stops at a packet that runs past the bytes given.
    template <class Visit>
    static void forEachPacket(std::span<const std::uint8_t> list, Visit&& visit) {
        if (list.size() < kHeaderBytes) return;
        const std::uint32_t packets = readLE(list.data(), 4);
        std::size_t at = kHeaderBytes;
        for (std::uint32_t i = 0; i < packets; ++i) {
            if (list.size() - at < kPacketHeaderBytes) return;
            MIDIPacketView packet;
            packet.timeStamp = readLE(list.data() + at, 8);
            packet.length = static_cast<std::uint16_t>(readLE(list.data() + at + 8, 2));
            at += kPacketHeaderBytes;
            if (list.size() - at < packet.length) return;
            packet.data = list.data() + at;
            at += packet.length;
            visit(packet);
        }
    }
    template <class Visit>
    void forEachPacket(Visit&& visit) const {
        forEachPacket(bytes(), static_cast<Visit&&>(visit));
    }

private:
    static std::uint64_t readLE(const std::uint8_t* p, int bytes) noexcept {
        std::uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
        return v;
    }

    std::array<std::uint8_t, kCapacityBytes> storage_{};
    std::size_t used_ = 0;
};

}  // namespace plat
