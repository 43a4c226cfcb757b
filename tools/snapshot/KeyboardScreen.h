// The keyboard snapshot screens: "keyboard" shows the piano, chromatic row and note grid with one
// and two rows; "keyboard-played" shows keybeds held by synthetic touches (selected keys, finger
// rings, a latched chord), their MIDI going to a real product unit.
#pragma once

#include "platform/ui/view/View.h"

#include <memory>

namespace snapshot {

class KeyboardScreen {
public:
    static constexpr plat::Size kDefaultSize{1200, 900};
    static constexpr plat::Size kPlayedSize{1200, 420};
    static std::shared_ptr<plat::View> build(plat::Size size);
    static std::shared_ptr<plat::View> buildPlayed(plat::Size size);
};

}  // namespace snapshot
