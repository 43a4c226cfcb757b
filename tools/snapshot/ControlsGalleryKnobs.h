// The controls gallery's rows of modern knobs, the vintage knob and LEDs: every scale style and
// the stepped scales, bipolar and skewed laws, every cap style, the LED in a knob, positive and
// negative activity, the three editor modes, and LEDs off, half, full, over range, negative and
// highlighted.
#pragma once

#include "platform/ui/view/View.h"

class TZ1Unit;

namespace snapshot {

class ControlsGalleryKnobs {
public:
    // The height the section takes below its top edge.
    static constexpr double kHeight = 472;
    // Adds the section's panels to root in area (its width and top; kHeight tall).
    static void build(plat::View& root, TZ1Unit& unit, plat::Rect area);
};

}  // namespace snapshot
