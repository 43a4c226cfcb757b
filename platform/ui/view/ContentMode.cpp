/*
 * Computes the rectangle in which content of a given size is shown. Modes that stretch return the
 * bounds, aspect modes scale both sides by one factor around the centre, and the others keep the
 * content's size and choose x and y separately.
 */
#include "platform/ui/view/ContentMode.h"

#include <algorithm>
#include <cmath>

namespace plat {

Rect contentRect(ContentMode mode, Size size, const Rect& bounds) {
    const bool usable = std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0.0 && size.height > 0.0;
    if (!usable) return bounds;
    const double w = size.width, h = size.height;
    switch (mode) {
        case ContentMode::scaleToFill:
        case ContentMode::redraw: return bounds;
        case ContentMode::scaleAspectFit:
        case ContentMode::scaleAspectFill: {
            // Content of 200 by 100 in bounds of 100 by 100 has the factors 0.5 and 1. Fit takes
            // the smaller and gives 100 by 50, with bands above and below; fill takes the larger
            // and gives 200 by 100, running 50 past each side.
            const double sx = bounds.width() / w, sy = bounds.height() / h;
            const double s = mode == ContentMode::scaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
            return {bounds.midX() - w * s / 2.0, bounds.midY() - h * s / 2.0, w * s, h * s};
        }
        default: break;
    }
    // Unscaled: placed by the side or corner the mode names, centred along the other axes.
    double x = bounds.midX() - w / 2.0, y = bounds.midY() - h / 2.0;
    // Content 40 wide in bounds from 0 to 100 starts at 0 for left, 60 for right and 30 otherwise.
    switch (mode) {
        case ContentMode::left:
        case ContentMode::topLeft:
        case ContentMode::bottomLeft: x = bounds.x(); break;
        case ContentMode::right:
        case ContentMode::topRight:
        case ContentMode::bottomRight: x = bounds.maxX() - w; break;
        default: break;
    }
    switch (mode) {
        case ContentMode::top:
        case ContentMode::topLeft:
        case ContentMode::topRight: y = bounds.y(); break;
        case ContentMode::bottom:
        case ContentMode::bottomLeft:
        case ContentMode::bottomRight: y = bounds.maxY() - h; break;
        default: break;
    }
    return {x, y, w, h};
}

}  // namespace plat
