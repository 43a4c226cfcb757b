// The "widgets-basic" snapshot screen: the standard views side by side in the look of the
// instrument: labels, buttons in their states, switches, a stack view, a table in a scroll view.
#pragma once

#include "platform/ui/view/View.h"

#include <memory>

namespace snapshot {

class WidgetsScreen {
public:
    static constexpr plat::Size kDefaultSize{760, 520};
    static std::shared_ptr<plat::View> build(plat::Size size);
};

}  // namespace snapshot
