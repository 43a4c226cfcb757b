// A panel view that connects each knob among its subviews to the subview that follows it with a
// straight line in the tint colour, from top-left corner to top-left corner.
#pragma once

#include "platform/ui/view/View.h"

class QXLegendView : public plat::View {
public:
    explicit QXLegendView(plat::Rect frame = {}) : View(frame) {}
    void draw(plat::DrawingContext& ctx, const plat::Rect& dirty) override;
    void didAddSubview(plat::View*) override { setNeedsDisplay(); }
    void willRemoveSubview(plat::View*) override { setNeedsDisplay(); }
};
