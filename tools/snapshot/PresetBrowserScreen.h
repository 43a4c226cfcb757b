// The preset browser: the browser tabs as the application shows them (reached by taps on its
// main screen), and over a product unit with a few user presets each list kind side by side and
// the save menu with its category screen.
#pragma once

#include "platform/ui/graphics/Geometry.h"
#include "platform/ui/view/View.h"

#include <memory>

namespace snapshot {

class PresetBrowserScreen {
public:
    static constexpr plat::Size kBrowserSize{1100, 900};
    static constexpr plat::Size kListsSize{1240, 600};
    static constexpr plat::Size kMenuSize{640, 420};
    static std::shared_ptr<plat::View> buildBrowser(plat::Size size);
    static std::shared_ptr<plat::View> buildLists(plat::Size size);
    static std::shared_ptr<plat::View> buildMenu(plat::Size size);
};

}  // namespace snapshot
