// The simple keyboard snapshot screens: "simple-keyboard" shows the note picker as a piano, as
// pads and stacked, with picked (latched) keys, highlighted pitch classes and indicators;
// "keyboard-scene" shows the keyboard scene with its toolbar, a few switches on and a note latched.
#pragma once

#include "platform/ui/view/View.h"

#include <memory>

namespace snapshot {

class SimpleKeyboardScreen {
public:
    static constexpr plat::Size kDefaultSize{1000, 560};
    static constexpr plat::Size kSceneSize{960, 236};
    static std::shared_ptr<plat::View> build(plat::Size size);
    static std::shared_ptr<plat::View> buildScene(plat::Size size);
};

}  // namespace snapshot
