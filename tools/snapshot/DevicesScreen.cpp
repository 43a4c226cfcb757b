/*
 * Passes the requested size on to AppScreen::buildDevices, which makes the view.
 */
#include "tools/snapshot/DevicesScreen.h"

#include "tools/snapshot/AppScreen.h"

namespace snapshot {

std::shared_ptr<plat::View> DevicesScreen::build(plat::Size size) { return AppScreen::buildDevices(size); }

}  // namespace snapshot
