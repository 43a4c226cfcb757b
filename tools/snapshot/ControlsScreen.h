// The "controls" snapshot screen: a gallery of the library's controls bound to a real product
// unit: both knob looks at minimum, middle and maximum on parameters of every kind, the three
// editor modes (one knob with a mapped CC), the fader styles with their meters, the status label
// showing a knob's text, and below them the sections of the other controls, stacked in one tall
// canvas.
#pragma once

#include "platform/ui/view/View.h"

#include <memory>

namespace snapshot {

class ControlsScreen {
public:
    static constexpr plat::Size kDefaultSize{1320, 2186};
    static std::shared_ptr<plat::View> build(plat::Size size);
};

}  // namespace snapshot
