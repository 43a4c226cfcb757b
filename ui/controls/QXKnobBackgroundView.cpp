/*
 * Fills one tinted ellipse, sized from the bounds, in a non-opaque view that takes no user input.
 */
#include "ui/controls/QXKnobBackgroundView.h"

QXKnobBackgroundView::QXKnobBackgroundView(plat::Rect frame) : View(frame) {
    setBackgroundColor(std::nullopt);
    setOpaque(false);
    setUserInteractionEnabled(false);
}

void QXKnobBackgroundView::draw(plat::DrawingContext& ctx, const plat::Rect&) {
    const plat::Rect r = bounds();
    // A width of 70 insets each side by 10, leaving 50.
    const double inset = r.width() / 7.0;
    ctx.setFillColor(tintColor());
    ctx.fillEllipse(r.insetBy(inset, inset));
}
