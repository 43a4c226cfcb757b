/*
 * Describes fonts as plain values and resolves names to families without opening any face. Both
 * factories repair the size, and named also records the requested name beside the family that
 * stands for it. Metrics are left to TextLayout, which is asked with the whole font.
 */
#include "platform/ui/graphics/Font.h"

#include "platform/ui/graphics/TextLayout.h"

#include <array>
#include <cmath>

namespace plat {

namespace {

constexpr const char* kSystemFamily = "Inter";

struct NamedFace {
    std::string_view name;
    const char* family;
    FontWeight weight;
};

// Named fonts and the faces that stand for them.
constexpr std::array kNamedFaces{
    NamedFace{"DB LCD Temp", "DSEG7 Classic", FontWeight::regular},
    NamedFace{"Dot Matrix", "DSEG14 Classic", FontWeight::regular},
    NamedFace{"dotmatrix", "DSEG14 Classic", FontWeight::regular},
    NamedFace{"DSEG7 Classic", "DSEG7 Classic", FontWeight::regular},
    NamedFace{"DSEG14 Classic", "DSEG14 Classic", FontWeight::regular},
    // The editor's wave and shape symbols: our face in the bundle's Fonts folder.
    NamedFace{"fontaudio", "fontaudio", FontWeight::regular},
    // A free bold display face for the panels' message titles.
    NamedFace{"Space Bd BT", "Inter Display", FontWeight::bold},
};

// Zero, negative and non-finite sizes become 12, so a Font always has a usable size.
double sanitizedSize(double size) { return std::isfinite(size) && size > 0.0 ? size : 12.0; }

}  // namespace

Font Font::systemFont(double size, FontWeight weight) {
    Font f;
    f.size_ = sanitizedSize(size);
    f.weight_ = weight;
    return f;
}

Font Font::named(std::string_view name, double size) {
    Font f;
    f.name_ = std::string(name);
    f.size_ = sanitizedSize(size);
    f.system_ = false;
    // Set before the search, so an unknown name keeps this family with the regular weight.
    // Matching is exact and case-sensitive.
    f.family_ = kSystemFamily;
    for (const auto& face : kNamedFaces) {
        if (face.name == name) {
            f.family_ = face.family;
            f.weight_ = face.weight;
        }
    }
    return f;
}

Font Font::withSize(double size) const {
    Font f = *this;
    f.size_ = sanitizedSize(size);
    return f;
}

// Relies on FontWeight's order, lightest first: regular is at index 3 and gives 400. Inserting or
// reordering weights would shift the numbers.
int Font::weightValue() const { return 100 * (static_cast<int>(weight_) + 1); }

double Font::ascender() const { return TextLayout::fontMetrics(*this).ascender; }
double Font::descender() const { return TextLayout::fontMetrics(*this).descender; }
double Font::lineHeight() const { return TextLayout::fontMetrics(*this).lineHeight; }

}  // namespace plat
