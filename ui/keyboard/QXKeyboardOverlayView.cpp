/*
 * Draws the touch ring as one cached path filled in the current tint colour, and keeps out of hit
 * testing.
 */
#include "ui/keyboard/QXKeyboardOverlayView.h"

QXKeyboardOverlayView::QXKeyboardOverlayView(plat::Rect frame) : plat::View(frame) { setOpaque(false); }

bool QXKeyboardOverlayView::pointInside(plat::Point, const plat::Event*) const { return false; }

plat::View* QXKeyboardOverlayView::hitTest(plat::Point, const plat::Event*) { return nullptr; }

void QXKeyboardOverlayView::draw(plat::DrawingContext& ctx, const plat::Rect& r) {
    if (!path_) {
        plat::Path ring = plat::Path::ellipse(r);
        ring.addEllipse({r.origin.x + kRingWidth, r.origin.y + kRingWidth, r.size.width - 2 * kRingWidth,
                         r.size.height - 2 * kRingWidth});
        path_ = std::move(ring);
    }
    ctx.setFillColor(tintColor());
    ctx.beginPath();
    ctx.addPath(*path_);
    // With the even-odd rule the inner ellipse cuts a hole in the outer one; a plain winding fill
    // could give a solid disc.
    ctx.fillPath(plat::FillRule::evenOdd);
}
