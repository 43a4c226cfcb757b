/*
 * Passes each panel request on to AppScreen::buildPanel with the matching Panel value; nothing is
 * built or kept here, so changes to how a panel is opened belong in AppScreen.
 */
#include "tools/snapshot/PanelsScreen.h"

#include "tools/snapshot/AppScreen.h"

namespace snapshot {

// Each opened in the application by taps on the editor's own buttons.
std::shared_ptr<plat::View> PanelsScreen::buildSettings(plat::Size size) { return AppScreen::buildPanel(size, AppScreen::Panel::settings); }

std::shared_ptr<plat::View> PanelsScreen::buildMIDIOutput(plat::Size size) {
    return AppScreen::buildPanel(size, AppScreen::Panel::midiOutput);
}

std::shared_ptr<plat::View> PanelsScreen::buildMatrix(plat::Size size, bool withMatrix) {
    // Both cases are panels of their own in AppScreen; the flag only picks between them.
    return AppScreen::buildPanel(size, withMatrix ? AppScreen::Panel::matrix : AppScreen::Panel::matrixEmpty);
}

std::shared_ptr<plat::View> PanelsScreen::buildUserScale(plat::Size size) { return AppScreen::buildPanel(size, AppScreen::Panel::userScale); }

}  // namespace snapshot
