#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace stress {

// One MIDI message of at most three bytes, as a flood of a careless controller sends them. Rng gives
// between(lo, hi) (whole, inclusive), chance(p) and byte().
template <typename Rng>
std::uint16_t randomMIDI(Rng& rng, std::uint8_t* bytes) {
    const auto channel = static_cast<std::uint8_t>(rng.between(0, 15));
    const auto data = [&rng] { return static_cast<std::uint8_t>(rng.between(0, 127)); };
    const auto edgeNote = [&rng, &data] {
        static constexpr std::array<std::uint8_t, 6> kEdges{0, 1, 2, 125, 126, 127};
        return rng.chance(0.5) ? kEdges[static_cast<std::size_t>(rng.between(0, 5))] : data();
    };
    switch (rng.between(0, 13)) {
        case 0:  // anything at all
            bytes[0] = rng.byte();
            bytes[1] = rng.byte();
            bytes[2] = rng.byte();
            return static_cast<std::uint16_t>(rng.between(1, 3));
        case 1:
        case 2:
        case 3:  // note on, notes at the ends of the range
            bytes[0] = static_cast<std::uint8_t>(0x90 | channel);
            bytes[1] = edgeNote();
            bytes[2] = rng.chance(0.2) ? 0 : (rng.chance(0.3) ? 127 : data());
            return 3;
        case 4:
        case 5:
            bytes[0] = static_cast<std::uint8_t>(0x80 | channel);
            bytes[1] = edgeNote();
            bytes[2] = data();
            return 3;
        case 6: {  // pitch bend, extremes first
            static constexpr std::array<std::array<std::uint8_t, 2>, 4> kBends{
                {{0x00, 0x00}, {0x7F, 0x7F}, {0x00, 0x40}, {0x7F, 0x3F}}};
            const auto& bend = kBends[static_cast<std::size_t>(rng.between(0, 3))];
            bytes[0] = static_cast<std::uint8_t>(0xE0 | channel);
            bytes[1] = rng.chance(0.7) ? bend[0] : data();
            bytes[2] = rng.chance(0.7) ? bend[1] : data();
            return 3;
        }
        case 7:  // control changes, channel mode messages included
            bytes[0] = static_cast<std::uint8_t>(0xB0 | channel);
            bytes[1] = rng.chance(0.3) ? static_cast<std::uint8_t>(rng.between(120, 127)) : data();
            bytes[2] = data();
            return 3;
        case 8:  // program change: the preset's sound set on its frame from the unit's program table
            bytes[0] = static_cast<std::uint8_t>(0xC0 | channel);
            bytes[1] = data();
            return rng.chance(0.1) ? 1 : 2;
        case 9:  // pressure
            bytes[0] = static_cast<std::uint8_t>((rng.chance(0.5) ? 0xA0 : 0xD0) | channel);
            bytes[1] = data();
            bytes[2] = data();
            return static_cast<std::uint16_t>(bytes[0] >= 0xD0 ? 2 : 3);
        case 10:  // truncated channel messages
            bytes[0] = static_cast<std::uint8_t>(0x80 | (rng.between(0, 6) << 4) | channel);
            bytes[1] = data();
            return static_cast<std::uint16_t>(rng.between(1, 2));
        case 11:  // running status: data bytes alone
            bytes[0] = data();
            bytes[1] = data();
            bytes[2] = data();
            return static_cast<std::uint16_t>(rng.between(1, 3));
        case 12: {  // system common and real time
            static constexpr std::array<std::uint8_t, 12> kSystem{0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5,
                                                                  0xF6, 0xF7, 0xF8, 0xFA, 0xFC, 0xFF};
            bytes[0] = kSystem[static_cast<std::size_t>(rng.between(0, 11))];
            bytes[1] = data();
            bytes[2] = data();
            return static_cast<std::uint16_t>(rng.between(1, 3));
        }
        default:  // a length a MIDI event cannot have
            bytes[0] = static_cast<std::uint8_t>(0x90 | channel);
            bytes[1] = data();
            bytes[2] = data();
            return rng.chance(0.5) ? 0 : static_cast<std::uint16_t>(rng.between(4, 0xFFFF));
    }
}

}  // namespace stress
