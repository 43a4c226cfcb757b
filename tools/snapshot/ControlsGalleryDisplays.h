// The displays section of the "controls" gallery: a scope tracing a note the unit rendered and a
// paused one, level meters fed from the same audio (one mirrored), a text fader, bipolar sliders
// of each curve bound to modulation amounts in an opaque stack, an XY pad with a recorded loop's
// preview, a legend view joining knobs, and a scroll view holding a page of controls.
#pragma once

#include "platform/ui/view/View.h"

class TZ1Unit;

namespace snapshot {

// The height the section takes.
constexpr double kDisplaysGalleryHeight = 482.0;

// Adds the section's panels to root inside area; bound controls use unit's parameters.
void buildDisplaysGallery(plat::View& root, TZ1Unit& unit, plat::Rect area);

}  // namespace snapshot
