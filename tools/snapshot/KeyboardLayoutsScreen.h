// Snapshot screens of the keyboard's other layouts and side columns: "keyboard-layouts" shows the
// scale keys, chord keys, drum pads, XY pads and CC knobs; "keyboard-columns" the side columns
// (wheels, XY controller and strum key on either side, note-repeat rates, arpeggiator displays);
// "keyboard-value-list" an arpeggiator display's value list.
#pragma once

#include "platform/ui/view/View.h"

#include <memory>

namespace snapshot {

class KeyboardLayoutsScreen {
public:
    static constexpr plat::Size kLayoutsSize{1200, 1000};
    static constexpr plat::Size kColumnsSize{1200, 1060};
    static constexpr plat::Size kValueListSize{520, 420};
    static std::shared_ptr<plat::View> buildLayouts(plat::Size size);
    static std::shared_ptr<plat::View> buildColumns(plat::Size size);
    static std::shared_ptr<plat::View> buildValueList(plat::Size size);
};

}  // namespace snapshot
