// How a view shows content whose size differs from its bounds: an image view's image, or the
// view's own drawing after its bounds changed without a redraw. redraw draws again at the new
// size (and otherwise fills the bounds like scaleToFill).
#pragma once

#include "platform/ui/graphics/Geometry.h"

namespace plat {

enum class ContentMode {
    scaleToFill,
    scaleAspectFit,
    scaleAspectFill,
    redraw,
    center,
    top,
    bottom,
    left,
    right,
    topLeft,
    topRight,
    bottomLeft,
    bottomRight,
};

// Where content of contentSize goes in bounds under mode. Empty content, or an aspect mode with a
// zero-sized side, fills the bounds.
Rect contentRect(ContentMode mode, Size contentSize, const Rect& bounds);

}  // namespace plat
