// A colour gradient: colour stops at locations 0..1, drawn linearly or radially by a drawing
// context with its own before-start and after-end extension.
#pragma once

#include "platform/ui/graphics/Color.h"

#include <vector>

namespace plat {

struct GradientStop {
    Color color;
    double location = 0.0;
    friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

// Whether a drawn gradient paints beyond its start and its end with the end colours.
struct GradientExtension {
    bool beforeStart = false;
    bool afterEnd = false;
    static GradientExtension none() { return {}; }
    static GradientExtension both() { return {true, true}; }
};

class Gradient {
public:
    Gradient() = default;
    // Stops are sorted by location; locations are clamped to 0..1.
    explicit Gradient(std::vector<GradientStop> stops);
    // Colours spread evenly from 0 to 1.
    static Gradient evenly(const std::vector<Color>& colors);

    const std::vector<GradientStop>& stops() const { return stops_; }
    // The colour at location t, between the stops (end colours outside them).
    Color colorAt(double t) const;

private:
    std::vector<GradientStop> stops_;
};

}  // namespace plat
