// Lays attributed text out with Pango: one shared Pango context at 72 dots per inch without
// hinting or rounding, so a text measures the same at every scale and in every back end.
#pragma once

#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/graphics/Geometry.h"

#include <cstdint>
#include <string>

typedef struct _cairo cairo_t;

namespace plat {

class TextLayout {
public:
    struct FontMetrics {
        double ascender = 0.0;
        double descender = 0.0;
        double lineHeight = 0.0;
    };

    static FontMetrics fontMetrics(const Font& font);
    // Logical size of the text wrapped to width (0 or infinite: unbounded lines).
    static Size measure(const AttributedString& text, double width);
    // What drawing the text into rect with alpha paints: a hash of everything the layout is
    // made from (equal keys, equal pixels for the same rect size), and the extent of what it
    // paints (glyphs, backgrounds) relative to rect's origin.
    struct Ink {
        std::uint64_t key = 0;
        Rect bounds;
    };
    static Ink ink(const AttributedString& text, const Rect& rect, double alpha);
    // Draws the text from the top-left of rect into the Cairo context, multiplying every
    // colour's alpha by alpha.
    static void draw(cairo_t* cr, const AttributedString& text, const Rect& rect, double alpha);
    // The family fontconfig picks for a font (tests check that the faces are installed).
    static std::string resolvedFamily(const Font& font);
};

}  // namespace plat
