// The editor's panels as the application shows them, opened by taps on the editor's buttons: the
// settings page, the MIDI output page with outputs switched on, the modulation matrix after five
// routes made from knobs in routing mode and over none, and the user-scale popover with a scale
// tapped in and stored.
#pragma once

#include "platform/ui/graphics/Geometry.h"
#include "platform/ui/view/View.h"

#include <memory>

namespace snapshot {

class PanelsScreen {
public:
    // As wide as the settings page in the application's editor: its ABOUT column stands right of x 800.
    static constexpr plat::Size kSettingsSize{1100, 448};
    static constexpr plat::Size kMIDIOutputSize{688, 190};
    static constexpr plat::Size kMatrixSize{1100, 646};
    static constexpr plat::Size kUserScaleSize{440, 210};

    static std::shared_ptr<plat::View> buildSettings(plat::Size size);
    static std::shared_ptr<plat::View> buildMIDIOutput(plat::Size size);
    static std::shared_ptr<plat::View> buildMatrix(plat::Size size, bool withMatrix);
    static std::shared_ptr<plat::View> buildUserScale(plat::Size size);
};

}  // namespace snapshot
