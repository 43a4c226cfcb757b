// The standalone application's snapshot screens, each state reached by taps, typed text and MIDI
// from a device: the main screen over a running engine (with and without the keyboard settings,
// with the preset browser), the preset lists and the save menu, the audio output list, the MIDI
// settings, device and mapping screens in their popover, and the small screens (launch, about,
// preset storage), the sample browser.
#pragma once

#include "platform/ui/view/View.h"

#include <memory>
#include <string>
#include <vector>

namespace snapshot {

class AppScreen {
public:
    static constexpr plat::Size kMainSize{1100, 900};
    static constexpr plat::Size kSmallSize{1100, 560};
    // levelDrag: a finger turning OUT, its level bar beside it.
    enum class Main { plain, keyboardSettings, levelDrag };
    enum class Midi { settings, devices, mapping };
    static std::shared_ptr<plat::View> buildMain(plat::Size size, Main variant);
    static std::shared_ptr<plat::View> buildMidi(plat::Size size, Midi variant);
    // The main screen with the editor's preset browser open on a category and a preset, reached
    // by taps.
    static std::shared_ptr<plat::View> buildPresets(plat::Size size);
    // User presets saved from the SAVE menu and stars tapped: the browser on a category of
    // factory and user presets above its Favourites tab, each a picture of the main screen.
    static std::shared_ptr<plat::View> buildPresetLists(plat::Size size);
    // SAVE's menu beside the categories "Save as..." opens, pictures of the main screen.
    static std::shared_ptr<plat::View> buildPresetMenu(plat::Size size);
    // The output selector's channel list, channels 3 and 4 tapped to the left and right slots.
    static std::shared_ptr<plat::View> buildDevices(plat::Size size);
    // The editor's and the browser's panels as taps open them in the application, each the
    // panel's rectangle of the main screen: the settings page, the MIDI output page, the matrix
    // after routes made from knobs and with none, the user-scale popover, the randomizer tab and
    // the export sheet.
    enum class Panel { settings, midiOutput, matrix, matrixEmpty, userScale, randomizer, presetExport };
    static std::shared_ptr<plat::View> buildPanel(plat::Size size, Panel panel);
    // The preset browser's Samples tab opened by taps: a row tapped, then Edit and rows tapped
    // into the selection, one above the other.
    static std::shared_ptr<plat::View> buildSamples(plat::Size size, const std::vector<std::string>& editSelection,
                                                    const std::string& tapped);
    static std::shared_ptr<plat::View> buildSmall(plat::Size size);
};

}  // namespace snapshot
