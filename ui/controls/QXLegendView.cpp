/*
 * Draws the links by walking neighbours in subview order, so that order decides what is joined.
 */
#include "ui/controls/QXLegendView.h"

#include "ui/controls/QXKnob.h"

void QXLegendView::draw(plat::DrawingContext& ctx, const plat::Rect&) {
    const auto& views = subviews();
    ctx.saveGState();
    ctx.setStrokeColor(tintColor());
    // Writing i + 1 keeps an empty list from wrapping below zero.
    for (std::size_t i = 0; i + 1 < views.size(); ++i) {
        if (!dynamic_cast<const QXKnob*>(views[i].get())) continue;
        const plat::Rect a = views[i]->frame(), b = views[i + 1]->frame();
        ctx.strokeLine(a.origin, b.origin);
    }
    ctx.restoreGState();
}
