// Names and values as the render tool's messages show them: in single quotes.
#pragma once

#include <string>
#include <string_view>

namespace render {

// Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on "'" + std::string(text) + "'" at -O3.
inline std::string quotedText(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    quoted += text;
    quoted += '\'';
    return quoted;
}

}  // namespace render
