// The "devices" snapshot screen: the output device's channel list as the main screen presents
// it, in a navigation controller inside a popover anchored at the output button, over an audio
// engine running on a manual six-channel device with channels 3 and 4 routed left and right.
#pragma once

#include "platform/ui/view/View.h"

#include <memory>

namespace snapshot {

class DevicesScreen {
public:
    static constexpr plat::Size kDefaultSize{640, 420};
    static std::shared_ptr<plat::View> build(plat::Size size);
};

}  // namespace snapshot
