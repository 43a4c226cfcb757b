// The preset browser as the application shows it, reached by taps on its main screen: the
// browser tabs, the lists after a few presets were saved and starred, and the save menu with its
// category screen.
#pragma once

#include "platform/ui/graphics/Geometry.h"
#include "platform/ui/view/View.h"

#include <memory>

namespace snapshot {

class PresetBrowserScreen {
public:
    static constexpr plat::Size kBrowserSize{1100, 900};
    static constexpr plat::Size kListsSize{1100, 720};
    static constexpr plat::Size kMenuSize{640, 300};
    static std::shared_ptr<plat::View> buildBrowser(plat::Size size);
    static std::shared_ptr<plat::View> buildLists(plat::Size size);
    static std::shared_ptr<plat::View> buildMenu(plat::Size size);
};

}  // namespace snapshot
