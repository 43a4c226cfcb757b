// The buttons section of the "controls" gallery: buttons of each style as toggle and momentary in
// their states and modes, multi-option switches, LCD controls and plates, and panel boxes in
// each frame, background and title style with connection lines and routing mode.
#pragma once

#include "platform/ui/view/View.h"

#include <memory>

class QXLabel;
class TZ1Unit;

namespace snapshot {

// The height the section takes.
constexpr double kButtonsGalleryHeight = 516.0;

// Adds the section's panels to root inside area; bound controls use unit's parameters and
// report to the screen's status label.
void buildButtonsGallery(plat::View& root, TZ1Unit& unit, plat::Rect area, const std::shared_ptr<QXLabel>& status);

}  // namespace snapshot
