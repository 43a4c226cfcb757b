// A stack view that paints its whole frame (opaque), for control panels.
#pragma once

#include "platform/ui/widgets/StackView.h"

class QXStackView : public plat::StackView {
public:
    explicit QXStackView(plat::Rect frame = {}) : StackView(frame) { setOpaque(true); }
};
