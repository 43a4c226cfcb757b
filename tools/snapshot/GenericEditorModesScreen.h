// The generic editor over the product unit with one of its interaction modes at work: the info
// popover, the MIDI-learn popover or the routing menu open over a knob, the value list over an
// LCD control, or the x-ray rings after a modulated note.
#pragma once

#include "platform/ui/graphics/Geometry.h"
#include "platform/ui/view/View.h"

#include <memory>

namespace snapshot {

class GenericEditorModesScreen {
public:
    enum class Mode { info, learn, routing, values, xray };
    static constexpr plat::Size kDefaultSize{960, 600};
    static std::shared_ptr<plat::View> build(plat::Size size, Mode mode);
};

}  // namespace snapshot
