// The tinted disc behind the drawn knob; the knob's pulse breathes its transparency.
#pragma once

#include "platform/ui/view/View.h"

class QXKnobBackgroundView : public plat::View {
public:
    explicit QXKnobBackgroundView(plat::Rect frame = {});
    void tintColorDidChange() override { setNeedsDisplay(); }
    void draw(plat::DrawingContext& context, const plat::Rect& dirtyRect) override;
};
