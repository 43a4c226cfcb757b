/*
 * Holds the table of snapshot screens and looks entries up by name. Each entry joins a name, a
 * description, a default size and a function that builds the view tree for a given size.
 * SnapshotScreens::all makes the table on its first call and hands out the same one afterwards;
 * find searches it and returns a pointer into it. No screen is built by listing or finding: that
 * happens when a caller runs the entry's function.
 */
#include "tools/snapshot/SnapshotScreens.h"

#include "tools/snapshot/AppKeyboardScreen.h"
#include "tools/snapshot/AppScreen.h"
#include "tools/snapshot/ControllersScreen.h"
#include "tools/snapshot/ControlsScreen.h"
#include "tools/snapshot/DevicesScreen.h"
#include "tools/snapshot/EditorScreen.h"
#include "tools/snapshot/PanelsScreen.h"
#include "tools/snapshot/PlatformScreen.h"
#include "tools/snapshot/SampleBrowserScreen.h"
#include "tools/snapshot/PresetBrowserScreen.h"
#include "tools/snapshot/WidgetsScreen.h"

namespace snapshot {

// Returns a reference to the one table, so callers can walk it without copying. To add a screen,
// add an entry here and include its header above; find then knows it with no further change.
const std::vector<Screen>& SnapshotScreens::all() {
    // A function-local static is initialised once, on the first call, even if several threads
    // arrive together. The AppKeyboardScreen::defaultSize calls run at that moment. The lambdas
    // capture nothing and give builders with different parameters one signature taking just a
    // size; the extra argument, such as an EditorScreen::Variant or the flag of buildMatrix, is
    // fixed in the entry. The default size is only stored beside the lambda: the builder gets
    // whatever size the caller passes. Names have to stay unique, because find stops at the first
    // match and a later duplicate could not be reached by name.
    static const std::vector<Screen> screens{
        {"platform", "what the UI layer draws: type, gradients, blend modes, clips, images, a control",
         PlatformScreen::kDefaultSize, [](plat::Size size) { return PlatformScreen::build(size); }},
        {"widgets-basic", "the standard views: labels, buttons, switches, a stack view, a table in a scroll view",
         WidgetsScreen::kDefaultSize, [](plat::Size size) { return WidgetsScreen::build(size); }},
        {"widgets", "view controllers: a navigation controller with a preset table, a panel of buttons and switches, a popover, an alert",
         ControllersScreen::kDefaultSize, [](plat::Size size) { return ControllersScreen::build(size); }},
        {"controls", "the control library bound to the product unit: knobs, modes, faders, status label",
         ControlsScreen::kDefaultSize, [](plat::Size size) { return ControlsScreen::build(size); }},
        {"editor", "the product editor as a plug-in host makes it, after a short rendered sequence",
         EditorScreen::kDefaultSize, [](plat::Size size) { return EditorScreen::build(size, EditorScreen::Variant::main); }},
        {"editor-page2", "the product editor's second page: sequencer, quantizer, utilities, voice, MIDI output",
         EditorScreen::kDefaultSize, [](plat::Size size) { return EditorScreen::build(size, EditorScreen::Variant::page2); }},
        {"editor-mono", "the product editor in the monochrome colour theme",
         EditorScreen::kDefaultSize, [](plat::Size size) { return EditorScreen::build(size, EditorScreen::Variant::mono); }},
        {"editor-sync", "the product editor with LFO 1 in note divisions and oscillator 1 free of the keys",
         EditorScreen::kDefaultSize, [](plat::Size size) { return EditorScreen::build(size, EditorScreen::Variant::sync); }},
        {"editor-seq", "the product editor's mod section as sequencer step knobs",
         EditorScreen::kDefaultSize, [](plat::Size size) { return EditorScreen::build(size, EditorScreen::Variant::seq); }},
        {"editor-mapping", "the product editor in MIDI mapping mode, the step knobs included",
         EditorScreen::kDefaultSize, [](plat::Size size) { return EditorScreen::build(size, EditorScreen::Variant::mapping); }},
        {"editor-modmatrix", "the product editor with the modulation matrix panel in front",
         EditorScreen::kDefaultSize, [](plat::Size size) { return EditorScreen::build(size, EditorScreen::Variant::modmatrix); }},
        {"editor-xray", "the product editor with x-ray on: rings on the knobs the running sequence modulates",
         EditorScreen::kDefaultSize, [](plat::Size size) { return EditorScreen::build(size, EditorScreen::Variant::xray); }},
        {"devices", "the output selector's channel list: channels 3 and 4 tapped to the left and right slots",
         DevicesScreen::kDefaultSize, [](plat::Size size) { return DevicesScreen::build(size); }},
        {"keyboard", "the application's keyboard as KEYBOARD SETUP lays it out: piano with one and two rows, the chromatic row, the note grid",
         AppKeyboardScreen::defaultSize(AppKeyboardScreen::Kind::notes), [](plat::Size size) { return AppKeyboardScreen::build(size, AppKeyboardScreen::Kind::notes); }},
        {"keyboard-played", "the application's keyboard under fingers: a chord held, keys latched with LATCH, velocity from where a key is touched",
         AppKeyboardScreen::defaultSize(AppKeyboardScreen::Kind::played), [](plat::Size size) { return AppKeyboardScreen::build(size, AppKeyboardScreen::Kind::played); }},
        {"keyboard-layouts", "scale keys, a held chord key, drum pads, XY pads, CC knobs and buttons, chosen in KEYBOARD SETUP",
         AppKeyboardScreen::defaultSize(AppKeyboardScreen::Kind::layouts), [](plat::Size size) { return AppKeyboardScreen::build(size, AppKeyboardScreen::Kind::layouts); }},
        {"keyboard-columns", "the strip beside the keys: wheels, XY controller, strum key over latched keys; REPEAT's rates",
         AppKeyboardScreen::defaultSize(AppKeyboardScreen::Kind::strips), [](plat::Size size) { return AppKeyboardScreen::build(size, AppKeyboardScreen::Kind::strips); }},
        {"keyboard-value-list", "KEYBOARD SETUP's lists: the scales SCALE opens, the drum mappings MAPPING lists",
         AppKeyboardScreen::defaultSize(AppKeyboardScreen::Kind::lists), [](plat::Size size) { return AppKeyboardScreen::build(size, AppKeyboardScreen::Kind::lists); }},
        {"sample-browser", "the sample browser over the bundle's and three imported samples: a tapped row, and edit mode with two rows selected",
         SampleBrowserScreen::kDefaultSize, [](plat::Size size) { return SampleBrowserScreen::build(size); }},
        {"randomizer", "the preset browser's Randomizer tab in the application: the oscillator group ticked",
         SampleBrowserScreen::kRandomizerSize, [](plat::Size size) { return SampleBrowserScreen::buildRandomizer(size); }},
        {"preset-export", "the export sheet the browser's Mail opens, after two saved presets were packed with no mail program",
         SampleBrowserScreen::kExportSize, [](plat::Size size) { return SampleBrowserScreen::buildExport(size); }},
        {"presets-browser", "the preset browser tabs: categories beside the presets of Bass, favourite stars, user presets",
         PresetBrowserScreen::kBrowserSize, [](plat::Size size) { return PresetBrowserScreen::buildBrowser(size); }},
        {"presets-lists", "the browser after three presets were saved and three starred: Lead's factory and user presets, then the Favourites tab",
         PresetBrowserScreen::kListsSize, [](plat::Size size) { return PresetBrowserScreen::buildLists(size); }},
        {"presets-menu", "the editor's save menu, and the category screen of Save as...",
         PresetBrowserScreen::kMenuSize, [](plat::Size size) { return PresetBrowserScreen::buildMenu(size); }},
        {"panels-settings", "the instrument settings page SETTINGS opens in the application's editor",
         PanelsScreen::kSettingsSize, [](plat::Size size) { return PanelsScreen::buildSettings(size); }},
        {"panels-midi-output", "the MIDI output page on the editor's second page, note and CC outputs switched on",
         PanelsScreen::kMIDIOutputSize, [](plat::Size size) { return PanelsScreen::buildMIDIOutput(size); }},
        {"panels-matrix", "the modulation matrix MATRIX opens after five routes made from knobs in routing mode",
         PanelsScreen::kMatrixSize, [](plat::Size size) { return PanelsScreen::buildMatrix(size, true); }},
        {"panels-matrix-empty", "the modulation matrix with no routing: its message",
         PanelsScreen::kMatrixSize, [](plat::Size size) { return PanelsScreen::buildMatrix(size, false); }},
        {"panels-user-scale", "the user-scale popover USER SCALE opens on the editor's second page",
         PanelsScreen::kUserScaleSize, [](plat::Size size) { return PanelsScreen::buildUserScale(size); }},
        {"app", "the standalone application's main screen over a running engine",
         AppScreen::kMainSize, [](plat::Size size) { return AppScreen::buildMain(size, AppScreen::Main::plain); }},
        {"app-level-drag", "the main screen while a finger turns OUT: the level bar over the knob, inside the strip",
         AppScreen::kMainSize, [](plat::Size size) { return AppScreen::buildMain(size, AppScreen::Main::levelDrag); }},
        {"app-keyboard-settings", "the main screen with the keyboard settings panel open",
         AppScreen::kMainSize, [](plat::Size size) { return AppScreen::buildMain(size, AppScreen::Main::keyboardSettings); }},
        {"app-midi-settings", "the MIDI settings popover: tempo and CC switches, devices, Bluetooth",
         AppScreen::kMainSize, [](plat::Size size) { return AppScreen::buildMidi(size, AppScreen::Midi::settings); }},
        {"app-midi-devices", "the MIDI input list: external and virtual ports, checkmarks, channel selectors",
         AppScreen::kMainSize, [](plat::Size size) { return AppScreen::buildMidi(size, AppScreen::Midi::devices); }},
        {"app-midi-mapping", "the MIDI mapping list: every parameter with its CC and MAP button",
         AppScreen::kMainSize, [](plat::Size size) { return AppScreen::buildMidi(size, AppScreen::Midi::mapping); }},
        {"app-small-screens", "launch, about and preset-storage screens",
         AppScreen::kSmallSize, [](plat::Size size) { return AppScreen::buildSmall(size); }},
    };
    // The vector is const and lives until the program ends, so it never grows or moves its
    // elements. That is what lets find give out addresses of entries.
    return screens;
}

// Returns an entry owned by the table: the caller must not delete it, and may keep the pointer for
// as long as the program runs normally. Callers have to test for null before using the result.
const Screen* SnapshotScreens::find(const std::string& name) {
    // Iterates by reference on purpose: with a copy in the loop variable, the address returned
    // below would point at an object that ends with the iteration. A linear scan is enough for a
    // table this short.
    for (const Screen& s : all()) {
        // The whole name has to match, including case. "widgets" finds its own entry although
        // "widgets-basic" comes earlier in the table, and "Widgets" or "widget" finds none.
        if (s.name == name) return &s;
    }
    // Reached when no entry matches, which includes an empty name, since every entry has one. An
    // unknown name is thus an ordinary result for the caller to handle, not an exception.
    return nullptr;
}

}  // namespace snapshot
