/*
 * Sorts and limits the colour stops once, at construction, so that colorAt can walk them in order
 * and blend the two around a location.
 */
#include "platform/ui/graphics/Gradient.h"

#include <algorithm>
#include <cmath>

namespace plat {

Gradient::Gradient(std::vector<GradientStop> stops) : stops_(std::move(stops)) {
    // A NaN would pass through std::clamp and break the sort's ordering, so non-finite locations
    // become 0.
    for (GradientStop& s : stops_) s.location = std::isfinite(s.location) ? std::clamp(s.location, 0.0, 1.0) : 0.0;
    // Stops sharing a location keep their given order, which makes a hard edge there.
    std::stable_sort(stops_.begin(), stops_.end(),
                     [](const GradientStop& a, const GradientStop& b) { return a.location < b.location; });
}

Gradient Gradient::evenly(const std::vector<Color>& colors) {
    std::vector<GradientStop> stops;
    for (std::size_t i = 0; i < colors.size(); ++i) {
        stops.push_back({colors[i], colors.size() > 1 ? static_cast<double>(i) / (colors.size() - 1) : 0.0});
    }
    return Gradient(std::move(stops));
}

Color Gradient::colorAt(double t) const {
    if (stops_.empty()) return Color::clear();
    if (t <= stops_.front().location) return stops_.front().color;
    if (t >= stops_.back().location) return stops_.back().color;
    for (std::size_t i = 1; i < stops_.size(); ++i) {
        const GradientStop& a = stops_[i - 1];
        const GradientStop& b = stops_[i];
        if (t <= b.location) {
            // With stops at 0.2 and 0.6, t = 0.3 gives f = 0.25, a quarter of the way from a to b.
            const double f = b.location > a.location ? (t - a.location) / (b.location - a.location) : 1.0;
            auto mix = [f](double x, double y) { return x + (y - x) * f; };
            return {mix(a.color.red, b.color.red), mix(a.color.green, b.color.green), mix(a.color.blue, b.color.blue),
                    mix(a.color.alpha, b.color.alpha)};
        }
    }
    // Reached when t is NaN, as each comparison above is then false.
    return stops_.back().color;
}

}  // namespace plat
