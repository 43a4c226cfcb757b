#include "tools/snapshot/SnapshotScreens.h"

#include "tools/snapshot/ControllersScreen.h"
#include "tools/snapshot/ControlsScreen.h"
#include "tools/snapshot/GenericEditorScreen.h"
#include "tools/snapshot/DevicesScreen.h"
#include "tools/snapshot/KeyboardScreen.h"
#include "tools/snapshot/PanelsScreen.h"
#include "tools/snapshot/PlatformScreen.h"
#include "tools/snapshot/SimpleKeyboardScreen.h"
#include "tools/snapshot/WidgetsScreen.h"

namespace snapshot {

const std::vector<Screen>& SnapshotScreens::all() {
    static const std::vector<Screen> screens{
        {"platform", "what the UI layer draws: type, gradients, blend modes, clips, images, a control",
         PlatformScreen::kDefaultSize, [](plat::Size size) { return PlatformScreen::build(size); }},
        {"widgets-basic", "the standard views: labels, buttons, switches, a stack view, a table in a scroll view",
         WidgetsScreen::kDefaultSize, [](plat::Size size) { return WidgetsScreen::build(size); }},
        {"widgets", "view controllers: a navigation controller with a preset table, a panel of buttons and switches, a popover, an alert",
         ControllersScreen::kDefaultSize, [](plat::Size size) { return ControllersScreen::build(size); }},
        {"controls", "the control library bound to the product unit: knobs, modes, faders, status label",
         ControlsScreen::kDefaultSize, [](plat::Size size) { return ControlsScreen::build(size); }},
        {"generic-editor", "the generic editor over the product unit after a rendered note",
         GenericEditorScreen::kDefaultSize, [](plat::Size size) { return GenericEditorScreen::build(size, false); }},
        {"generic-editor-presets", "the generic editor with its preset browser panel in front",
         GenericEditorScreen::kDefaultSize, [](plat::Size size) { return GenericEditorScreen::build(size, true); }},
        {"devices", "the audio device list: an output's channels routed to the left and right slots, in its popover",
         DevicesScreen::kDefaultSize, [](plat::Size size) { return DevicesScreen::build(size); }},
        {"keyboard", "the on-screen keyboard: piano, chromatic row and note grid, with one and two rows",
         KeyboardScreen::kDefaultSize, [](plat::Size size) { return KeyboardScreen::build(size); }},
        {"keyboard-played", "keyboards held by synthetic touches: selected keys, finger rings, a latched key",
         KeyboardScreen::kPlayedSize, [](plat::Size size) { return KeyboardScreen::buildPlayed(size); }},
        {"simple-keyboard", "the note picker: piano, pads and stacked, with picked keys, highlights and indicators",
         SimpleKeyboardScreen::kDefaultSize, [](plat::Size size) { return SimpleKeyboardScreen::build(size); }},
        {"keyboard-scene", "the keyboard scene: toolbar of octave, playing-aid, latch and panic buttons over the keyboard",
         SimpleKeyboardScreen::kSceneSize, [](plat::Size size) { return SimpleKeyboardScreen::buildScene(size); }},
        {"panels-settings", "the instrument settings page over the product unit",
         PanelsScreen::kSettingsSize, [](plat::Size size) { return PanelsScreen::buildSettings(size); }},
        {"panels-midi-output", "the MIDI output page bound to the product unit, note LED lit",
         PanelsScreen::kMIDIOutputSize, [](plat::Size size) { return PanelsScreen::buildMIDIOutput(size); }},
        {"panels-matrix", "the modulation matrix over the voice's matrix: routings set, a via source chosen",
         PanelsScreen::kMatrixSize, [](plat::Size size) { return PanelsScreen::buildMatrix(size, true); }},
        {"panels-matrix-empty", "the modulation matrix with no routing: its message",
         PanelsScreen::kMatrixSize, [](plat::Size size) { return PanelsScreen::buildMatrix(size, false); }},
        {"panels-user-scale", "the user-scale editor with a stored scale latched",
         PanelsScreen::kUserScaleSize, [](plat::Size size) { return PanelsScreen::buildUserScale(size); }},
        {"panels-mod-control", "the modulation control box of envelope 2: one destination button per routing, amount knob",
         PanelsScreen::kModControlSize, [](plat::Size size) { return PanelsScreen::buildModControl(size); }},
    };
    return screens;
}

const Screen* SnapshotScreens::find(const std::string& name) {
    for (const Screen& s : all()) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

}  // namespace snapshot
