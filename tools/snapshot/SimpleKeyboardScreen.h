// The simple keyboard snapshot screen: "simple-keyboard" shows the note picker as a piano, as
// pads and stacked, with picked (latched) keys, highlighted pitch classes and indicators.
#pragma once

#include "platform/ui/view/View.h"

#include <memory>

namespace snapshot {

class SimpleKeyboardScreen {
public:
    static constexpr plat::Size kDefaultSize{1000, 560};
    static std::shared_ptr<plat::View> build(plat::Size size);
};

}  // namespace snapshot
