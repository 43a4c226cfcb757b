// The panels over a real product unit: the settings page, the MIDI output page, the modulation
// matrix in both modes with routings set, the user-scale editor with a latched scale, and the
// modulation control box of one source.
#pragma once

#include "platform/ui/graphics/Geometry.h"
#include "platform/ui/view/View.h"

#include <memory>

namespace snapshot {

class PanelsScreen {
public:
    static constexpr plat::Size kSettingsSize{800, 448};
    static constexpr plat::Size kMIDIOutputSize{800, 220};
    static constexpr plat::Size kMatrixSize{800, 448};
    static constexpr plat::Size kUserScaleSize{440, 210};
    static constexpr plat::Size kModControlSize{240, 1200};

    static std::shared_ptr<plat::View> buildSettings(plat::Size size);
    static std::shared_ptr<plat::View> buildMIDIOutput(plat::Size size);
    static std::shared_ptr<plat::View> buildMatrix(plat::Size size, bool withMatrix);
    static std::shared_ptr<plat::View> buildUserScale(plat::Size size);
    static std::shared_ptr<plat::View> buildModControl(plat::Size size);
};

}  // namespace snapshot
