// An RGBA colour with components in 0..1 (not premultiplied), made from RGB, white or
// hue-saturation-brightness, and the named colours of the look in one table.
#pragma once

#include <optional>
#include <string_view>

namespace plat {

struct HSB {
    double hue = 0.0;         // 0..1, a full turn
    double saturation = 0.0;  // 0..1
    double brightness = 0.0;  // 0..1
    double alpha = 1.0;
};

struct Color {
    double red = 0.0, green = 0.0, blue = 0.0, alpha = 1.0;
    friend bool operator==(const Color&, const Color&) = default;

    static Color rgb(double r, double g, double b, double a = 1.0);
    static Color white(double w, double a = 1.0);
    // From 0xRRGGBB.
    static Color hex(unsigned rgb, double a = 1.0);
    static Color hsb(double hue, double saturation, double brightness, double a = 1.0);
    static Color black() { return {0, 0, 0, 1}; }
    static Color clear() { return {0, 0, 0, 0}; }
    static Color whiteColor() { return {1, 1, 1, 1}; }
    static Color lightGray() { return white(2.0 / 3.0); }
    static Color systemCyan() { return rgb(50 / 255.0, 173 / 255.0, 230 / 255.0); }

    // The named colours of the look ("mainColor", "accentColor", "superRed", "background",
    // "panel", ...); nothing for an unknown name.
    static std::optional<Color> named(std::string_view name);

    Color withAlpha(double a) const { return {red, green, blue, a}; }
    HSB toHSB() const;
    // Brightness of the colour as a grey (Rec. 601 weights).
    double luminance() const { return 0.299 * red + 0.587 * green + 0.114 * blue; }
    // Components clamped to 0..1, non-finite ones as 0.
    Color clamped() const;
};

}  // namespace plat
