// Names and values as the render tool's messages show them: in single quotes, a long one cut.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace render {

// Bytes of a value a message shows; a longer one is cut (on a character boundary) and its length said.
inline constexpr std::size_t kLongestShownText = 160;

inline std::string shownText(std::string_view text) {
    if (text.size() <= kLongestShownText) return std::string(text);
    std::size_t cut = kLongestShownText;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::string shown(text.substr(0, cut));
    shown += "... (";
    shown += std::to_string(text.size());
    shown += " bytes)";
    return shown;
}

// Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on "'" + std::string(text) + "'" at -O3.
inline std::string quotedText(std::string_view text) {
    std::string quoted;
    quoted.reserve(std::min(text.size(), kLongestShownText + 24) + 2);
    quoted += '\'';
    quoted += shownText(text);
    quoted += '\'';
    return quoted;
}

}  // namespace render
