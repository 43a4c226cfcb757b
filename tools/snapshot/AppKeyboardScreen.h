// The on-screen keyboard's snapshot screens: pictures of the application's keyboard area, one
// above the other, each as taps on KEYBOARD SETUP and on the keyboard's own buttons left it, some
// with fingers held on its keys. "keyboard" shows the note layouts, "keyboard-played" keys held
// and latched, "keyboard-layouts" the scale, chord, pad, XY and knob layouts, "keyboard-columns"
// the strips beside the keys, "keyboard-value-list" the lists KEYBOARD SETUP opens.
#pragma once

#include "platform/ui/view/View.h"

#include <memory>

namespace snapshot {

class AppKeyboardScreen {
public:
    enum class Kind { notes, played, layouts, strips, lists };
    static plat::Size defaultSize(Kind kind);
    static std::shared_ptr<plat::View> build(plat::Size size, Kind kind);
};

}  // namespace snapshot
