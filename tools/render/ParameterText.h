// Parameter values as the render tool reads and lists them. A number is the value itself (on a
// stepped parameter only a whole number of steps from its minimum); a value
// name is the value it stands for on the parameter's range: a stepped parameter's names are its
// steps from the minimum up, a continuous one's mark points spread evenly from the minimum to the
// maximum (LP, NOTCH, HP on 0 to 1 are 0, 0.5 and 1), as the editor shows them; names past the
// range name no value and are neither listed nor taken. The values of the product's wave
// parameters, whose names are icon glyphs, also go by the word of the wave they render ("square"),
// which the listing shows beside the glyph; other voices' waves go by their own names.
#pragma once

#include "platform/audio/ParameterTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace render {

struct ParameterText {
    std::string identifier;
    std::string displayName;
    float minimum = 0.0f;
    float maximum = 0.0f;
    float value = 0.0f;  // the value now, listed as the default
    plat::ParameterUnit unit = plat::ParameterUnit::Generic;
    std::string unitName;  // shown in place of the unit's own text when set
    const std::vector<std::string>* names = nullptr;
    std::optional<std::uint64_t> address;  // the unit tree's address, by which the MIDI CC map names it

    // The value the name at index stands for.
    float valueOfName(std::size_t index) const;
    // Whether that value lies in the range.
    bool nameInRange(std::size_t index) const;
    // The word that also stands for the name at index: a wave word for an icon glyph, else empty.
    std::string_view wordOfName(std::size_t index) const;
    // A number, else a value name or a glyph's word; nothing when the text is neither.
    std::optional<float> valueFromText(std::string_view text) const;
    // identifier | name | range | unit | default | values, then "| address N" when it has one, with
    // "|" and "," in names escaped.
    std::string listingLine() const;
};

// The heading of a listing: what each column holds.
std::string parameterListingHeading();
// The word of the wave that value index of parameter identifier renders; empty for a parameter
// without wave words.
std::string_view waveWord(std::string_view identifier, std::size_t index);
// A name on one line: backslashes, the given separators and control characters escaped, C style.
std::string escapedName(std::string_view name, std::string_view separators = {});
// A name on one line of a listing: control characters, backslashes, "|" and "," escaped.
std::string listedName(std::string_view name);

}  // namespace render
