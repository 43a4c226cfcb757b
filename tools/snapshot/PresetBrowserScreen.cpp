#include "tools/snapshot/PresetBrowserScreen.h"

#include "tools/snapshot/AppScreen.h"

namespace snapshot {

// Each reached in the application by taps and typed names.
std::shared_ptr<plat::View> PresetBrowserScreen::buildBrowser(plat::Size size) { return AppScreen::buildPresets(size); }
std::shared_ptr<plat::View> PresetBrowserScreen::buildLists(plat::Size size) { return AppScreen::buildPresetLists(size); }
std::shared_ptr<plat::View> PresetBrowserScreen::buildMenu(plat::Size size) { return AppScreen::buildPresetMenu(size); }

}  // namespace snapshot
