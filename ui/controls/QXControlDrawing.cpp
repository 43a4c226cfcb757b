/*
 * Picks image scales and turns numbers into text for the controls, checking a caller's format
 * before it reaches snprintf. formatNumber asks formatHasOneFloatConversion first, because an
 * extra or wrong conversion would make snprintf read an argument that was never passed. No
 * function here keeps state between calls.
 */
#include "ui/controls/QXControlDrawing.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qxcontrols {

plat::Image namedImageForWidth(std::string_view name, double width, double contentScale) {
    const plat::Image unit = plat::Image::named(name, 1.0);
    if (!unit || unit.size().width <= 0.0 || !(width > 0.0)) return unit;
    // A unit image 60 points wide, drawn 100 wide at scale 2, needs 3.33 and is asked for at 3.5.
    const double scale = std::max(contentScale, 1.0) * width / unit.size().width;
    // Rounded to quarter steps so a few sizes share the image cache.
    return plat::Image::named(name, std::ceil(scale * 4.0) / 4.0);
}

namespace {
bool formatHasOneFloatConversion(std::string_view f) {
    int conversions = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') continue;
        ++i;
        if (i < f.size() && f[i] == '%') continue;
        while (i < f.size() && std::string_view("-+ #0").find(f[i]) != std::string_view::npos) ++i;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
        if (i < f.size() && f[i] == '.') {
            ++i;
            while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
        }
        // Length modifiers and '*' fail here too, since neither is a listed letter.
        if (i >= f.size() || std::string_view("feEgGaA").find(f[i]) == std::string_view::npos) return false;
        ++conversions;
    }
    return conversions == 1;
}
}  // namespace

std::string formatNumber(std::string_view format, double value) {
    const std::string f = formatHasOneFloatConversion(format) ? std::string(format) : std::string("%g");
    char text[128];
    std::snprintf(text, sizeof text, f.c_str(), value);
    // A value just below zero rounds to "-0.0": a centred pan or detune reads "0.0".
    std::string shown = text;
    // With one decimal -0.04 prints as "-0.0" and loses its sign; "-inf" holds no 0 and keeps it.
    if (shown.size() > 1 && shown[0] == '-' && shown.find_first_of("123456789") == std::string::npos &&
        shown.find('0') != std::string::npos)
        shown.erase(0, 1);
    return shown;
}

std::string formatInteger(double value) {
    if (!std::isfinite(value)) return "0";
    const double t = std::trunc(value);
    // Converting a double beyond the int range is undefined, so the clamp comes before the cast:
    // 3e9 shows 2147483647.
    const double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    char text[32];
    std::snprintf(text, sizeof text, "%i", static_cast<int>(std::clamp(t, lo, hi)));
    return text;
}

std::string upperCased(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

}  // namespace qxcontrols
