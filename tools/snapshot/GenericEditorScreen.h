// The generic editor's scene over a real product unit after a rendered note; optionally with the
// preset browser panel in front.
#pragma once

#include "platform/ui/graphics/Geometry.h"
#include "platform/ui/view/View.h"

#include <memory>

namespace snapshot {

class GenericEditorScreen {
public:
    static constexpr plat::Size kDefaultSize{960, 600};
    static std::shared_ptr<plat::View> build(plat::Size size, bool presetsInFront);
};

}  // namespace snapshot
