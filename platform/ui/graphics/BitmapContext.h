// An offscreen bitmap to draw into at a scale, for pictures rendered once and reused (a knob's
// scale, a fader's handle): draw through the context, then take the image.
#pragma once

#include "platform/ui/graphics/CairoContext.h"

namespace plat {

class BitmapContext : public CairoContext {
public:
    // A transparent bitmap of size points at scale pixels per point.
    BitmapContext(Size size, double scale);

    // A copy of the pixels drawn so far; later drawing does not change it.
    Image makeImage();
};

}  // namespace plat
