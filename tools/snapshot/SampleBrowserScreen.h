// The application's sample browser (a tapped row, and edit mode with a selection) over the
// bundle's samples and a few imported ones; the application's randomizer tab with a group ticked
// and its preset export sheet after an export without a mail program, each reached by taps.
#pragma once

#include "platform/ui/graphics/Geometry.h"
#include "platform/ui/view/View.h"

#include <memory>

namespace snapshot {

class SampleBrowserScreen {
public:
    static constexpr plat::Size kDefaultSize{1100, 1160};
    static constexpr plat::Size kRandomizerSize{1100, 646};
    static constexpr plat::Size kExportSize{440, 240};
    static std::shared_ptr<plat::View> build(plat::Size size);
    static std::shared_ptr<plat::View> buildRandomizer(plat::Size size);
    static std::shared_ptr<plat::View> buildExport(plat::Size size);
};

}  // namespace snapshot
