// The "widgets" snapshot screen: the standard views inside view controllers, as a screen of the
// instrument shows them: a navigation controller holding a preset table (sections, cells of
// both styles, bar items and a toolbar), a panel with a stack view of buttons and switches, a
// popover pointing at its button, and an alert with a text field over it all.
#pragma once

#include "platform/ui/view/View.h"

#include <memory>

namespace snapshot {

class ControllersScreen {
public:
    static constexpr plat::Size kDefaultSize{1000, 640};
    static std::shared_ptr<plat::View> build(plat::Size size);
};

}  // namespace snapshot
