// The standalone application's snapshot screens, each state reached by taps and MIDI from a
// device: the main screen over a running engine (with and without the keyboard settings, with
// the preset browser), the MIDI settings, device and mapping screens in their
// popover, and the small screens (launch, about, preset storage, battery gauges).
#pragma once

#include "platform/ui/view/View.h"

#include <memory>

namespace snapshot {

class AppScreen {
public:
    static constexpr plat::Size kMainSize{1100, 900};
    static constexpr plat::Size kPopoverSize{900, 620};
    static constexpr plat::Size kSmallSize{1100, 560};
    enum class Main { plain, keyboardSettings };
    enum class Midi { settings, devices, mapping };
    static std::shared_ptr<plat::View> buildMain(plat::Size size, Main variant);
    static std::shared_ptr<plat::View> buildMidi(plat::Size size, Midi variant);
    // The main screen with the editor's preset browser open on a category and a preset, reached
    // by taps.
    static std::shared_ptr<plat::View> buildPresets(plat::Size size);
    static std::shared_ptr<plat::View> buildSmall(plat::Size size);
};

}  // namespace snapshot
