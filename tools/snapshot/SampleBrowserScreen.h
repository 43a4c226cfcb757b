// The sample browser (normal, and in edit mode with its toolbar and a selection) over the
// bundle's samples and a few imported ones; the product randomizer over the product unit with
// a group ticked; the preset export panel after an export without a mail program.
#pragma once

#include "platform/ui/graphics/Geometry.h"
#include "platform/ui/view/View.h"

#include <memory>

namespace snapshot {

class SampleBrowserScreen {
public:
    static constexpr plat::Size kDefaultSize{900, 560};
    static constexpr plat::Size kRandomizerSize{680, 440};
    static constexpr plat::Size kExportSize{440, 240};
    static std::shared_ptr<plat::View> build(plat::Size size);
    static std::shared_ptr<plat::View> buildRandomizer(plat::Size size);
    static std::shared_ptr<plat::View> buildExport(plat::Size size);
};

}  // namespace snapshot
