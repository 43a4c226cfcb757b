/*
 * Builds colours from several notations and converts back to hue, saturation and brightness. The
 * factories store what they are given without clamping, except hsb, which brings hue, saturation
 * and brightness into range first and passes alpha through. Named lookups end in hex, and toHSB
 * works on a clamped copy, so out-of-range components are tolerated until a conversion needs them.
 */
#include "platform/ui/graphics/Color.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

namespace plat {

namespace {

// Infinity gives 0 as NaN does, not 1: std::clamp alone would let NaN through.
double clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

struct NamedColor {
    std::string_view name;
    unsigned rgb;
};

// The look's colour table: one place for every named colour.
constexpr std::array kNamedColors{
    NamedColor{"background", 0x16181C}, NamedColor{"bg", 0x16181C},
    NamedColor{"panel", 0x202328},      NamedColor{"panelEdge", 0x2E3239},
    NamedColor{"legend", 0xC8CCD2},     NamedColor{"dimLegend", 0x7C828C},
    NamedColor{"mainColor", 0xE8A33D},  NamedColor{"accentColor", 0xF2C46D},
    NamedColor{"superRed", 0xE0483E},   NamedColor{"lcdBackground", 0x0E1012},
    NamedColor{"lcdUnlit", 0x3A2A12},   NamedColor{"whiteKey", 0xE9EAEC},
    NamedColor{"blackKey", 0x2A2D33},   NamedColor{"knobBodyLight", 0x2A2D33},
    NamedColor{"knobBodyDark", 0x1E2126}, NamedColor{"ledOff", 0x3A3D44},
    NamedColor{"monoMainColor", 0xD0D3D8}, NamedColor{"monoAccentColor", 0xF0F1F3},
};

}  // namespace

Color Color::rgb(double r, double g, double b, double a) { return {r, g, b, a}; }

Color Color::white(double w, double a) { return {w, w, w, a}; }

Color Color::hex(unsigned rgb, double a) {
    // 0xE8A33D splits into 232, 163 and 61, about 0.91, 0.64 and 0.24. Bits above the low 24 are
    // masked off.
    return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, a};
}

Color Color::hsb(double hue, double saturation, double brightness, double a) {
    // Hue wraps by whole turns: 1.25 and -0.75 both become 0.25, so h is 1.5.
    const double h = clamp01(hue - std::floor(hue)) * 6.0;
    const double s = clamp01(saturation), v = clamp01(brightness);
    // A tiny negative hue can round up to a full turn, making h exactly 6; the cap keeps it in the
    // last sector, where f = 1 gives the same red as hue 0.
    const int sector = std::min(static_cast<int>(h), 5);
    const double f = h - sector;
    const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (sector) {
        case 0: return {v, t, p, a};
        case 1: return {q, v, p, a};
        case 2: return {p, v, t, a};
        case 3: return {p, q, v, a};
        case 4: return {t, p, v, a};
        default: return {v, p, q, a};
    }
}

std::optional<Color> Color::named(std::string_view name) {
    for (const auto& entry : kNamedColors) {
        if (entry.name == name) return hex(entry.rgb);
    }
    return std::nullopt;
}

HSB Color::toHSB() const {
    const Color c = clamped();
    const double maxC = std::max({c.red, c.green, c.blue});
    const double minC = std::min({c.red, c.green, c.blue});
    const double delta = maxC - minC;
    HSB out{0.0, maxC > 0.0 ? delta / maxC : 0.0, maxC, c.alpha};
    // Greys have no hue, so it stays 0 and the divisions by delta are skipped.
    if (delta > 0.0) {
        double h;
        if (maxC == c.red) h = (c.green - c.blue) / delta;
        else if (maxC == c.green) h = 2.0 + (c.blue - c.red) / delta;
        else h = 4.0 + (c.red - c.green) / delta;
        h /= 6.0;
        // Red with more blue than green comes out negative: (1, 0, 0.5) gives -1/12, which wraps
        // to 11/12.
        out.hue = h < 0.0 ? h + 1.0 : h;
    }
    return out;
}

Color Color::clamped() const { return {clamp01(red), clamp01(green), clamp01(blue), clamp01(alpha)}; }

}  // namespace plat
