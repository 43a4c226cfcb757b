// The "platform" snapshot screen: a sheet of what the UI layer draws, in the look of the
// instrument: every face and weight, gradients with their extensions, the blend modes, the
// three kinds of clip, named images at scale 1 and 2, and a knob to drag.
#pragma once

#include "platform/ui/view/View.h"

#include <memory>

namespace snapshot {

class PlatformScreen {
public:
    static constexpr plat::Size kDefaultSize{1000, 640};
    static std::shared_ptr<plat::View> build(plat::Size size);
    // Tag of the draggable knob in the tree that build() returns.
    static constexpr int kKnobTag = 42;
};

}  // namespace snapshot
