// The "controls" snapshot screen: a gallery of the library's controls bound to a real product
// unit: both knob looks at minimum, middle and maximum on parameters of every kind, the three
// editor modes (one knob with a mapped CC), the fader styles with their meters, and the status
// label showing a knob's text.
#pragma once

#include "platform/ui/view/View.h"

#include <memory>

namespace snapshot {

class ControlsScreen {
public:
    // The buttons' section and the knobs' section (ControlsGalleryKnobs::kHeight) below the first rows.
    static constexpr plat::Size kDefaultSize{1320, 1698};
    static std::shared_ptr<plat::View> build(plat::Size size);
};

}  // namespace snapshot
