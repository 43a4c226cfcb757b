// Identity of an audio-unit component: type, subtype and manufacturer as four-character codes
// (first character in the most significant byte), plus flags and a flags mask. A query
// description matches a component when each of its non-zero codes equals the component's and
// the component's flags agree with the query's flags under the query's mask.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

using FourCharCode = std::uint32_t;

// fourCharCode("aumu") == 0x61756D75. Characters past the fourth are ignored; a shorter
// string leaves the low bytes zero.
constexpr FourCharCode fourCharCode(std::string_view text) noexcept {
    FourCharCode code = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto c = i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
        code = (code << 8) | c;
    }
    return code;
}

// "aumu" for printable codes; "0x0000ABCD" when a byte is not printable ASCII.
inline std::string fourCharCodeString(FourCharCode code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(code >> (24 - 8 * i));
        if (c < 0x20 || c > 0x7E) {
            char hex[11];
            static constexpr char kDigits[] = "0123456789ABCDEF";
            hex[0] = '0';
            hex[1] = 'x';
            for (int d = 0; d < 8; ++d) hex[2 + d] = kDigits[(code >> (28 - 4 * d)) & 0xF];
            hex[10] = '\0';
            return hex;
        }
        text[i] = static_cast<char>(c);
    }
    return text;
}

namespace ComponentType {
inline constexpr FourCharCode Output = fourCharCode("auou");
inline constexpr FourCharCode MusicDevice = fourCharCode("aumu");
inline constexpr FourCharCode MusicEffect = fourCharCode("aumf");
inline constexpr FourCharCode Effect = fourCharCode("aufx");
inline constexpr FourCharCode MIDIProcessor = fourCharCode("aumi");
inline constexpr FourCharCode Generator = fourCharCode("augn");
}  // namespace ComponentType

struct ComponentDescription {
    FourCharCode type = 0;
    FourCharCode subtype = 0;
    FourCharCode manufacturer = 0;
    std::uint32_t flags = 0;
    std::uint32_t flagsMask = 0;

    // Same type, subtype and manufacturer; flags do not take part in a component's identity.
    bool sameComponent(const ComponentDescription& other) const noexcept {
        return type == other.type && subtype == other.subtype && manufacturer == other.manufacturer;
    }
    // This component answers `query`: zero codes in the query match anything.
    bool matches(const ComponentDescription& query) const noexcept {
        return (query.type == 0 || query.type == type) && (query.subtype == 0 || query.subtype == subtype) &&
               (query.manufacturer == 0 || query.manufacturer == manufacturer) &&
               ((flags ^ query.flags) & query.flagsMask) == 0;
    }
    // "'aumu' 'tsry' 'Hlvr'" for logs and test messages.
    std::string text() const {
        std::string s = "'";
        s += fourCharCodeString(type);
        s += "' '";
        s += fourCharCodeString(subtype);
        s += "' '";
        s += fourCharCodeString(manufacturer);
        s += "'";
        return s;
    }

    friend bool operator==(const ComponentDescription&, const ComponentDescription&) = default;
};

}  // namespace plat
