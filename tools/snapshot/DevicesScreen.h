// The "devices" snapshot screen: the main screen with its output selector's channel list open
// over an engine on a manual six-channel device, channels 3 and 4 tapped to left and right.
#pragma once

#include "platform/ui/view/View.h"

#include <memory>

namespace snapshot {

class DevicesScreen {
public:
    static constexpr plat::Size kDefaultSize{1100, 900};
    static std::shared_ptr<plat::View> build(plat::Size size);
};

}  // namespace snapshot
