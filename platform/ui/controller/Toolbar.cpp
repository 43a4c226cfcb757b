/*
 * Keeps one item view for each non-null bar item, rebuilt whenever the items are set, and lays
 * them out in two passes: the first adds up the fixed widths, the second places the views, with
 * flexible spaces sharing the rest.
 */
#include "platform/ui/controller/Toolbar.h"

#include "platform/ui/controller/BarItemView.h"
#include "platform/ui/graphics/DrawingContext.h"

namespace plat {

Toolbar::Toolbar() : BarView({0, 0, 320, kHeight}) {}

void Toolbar::setItems(std::vector<std::shared_ptr<BarButtonItem>> items) {
    for (auto& v : views_) v->removeFromSuperview();
    views_.clear();
    items_ = std::move(items);
    for (auto& item : items_) {
        // A null entry stays in items_ but gets no view, so indices into items() and itemViews()
        // can differ.
        if (!item) continue;
        views_.push_back(std::make_shared<BarItemView>(item));
        addSubview(views_.back());
    }
    setNeedsLayout();
}

std::vector<BarItemView*> Toolbar::itemViews() const {
    std::vector<BarItemView*> v;
    for (auto& view : views_) v.push_back(view.get());
    return v;
}

void Toolbar::layoutSubviews() {
    const Rect b = bounds();
    double fixed = 8.0;
    int flexible = 0;
    for (auto& v : views_) {
        if (v->item().systemItem() == BarButtonSystemItem::flexibleSpace)
            ++flexible;
        else
            fixed += v->sizeThatFits(b.size).width;
    }
    // In a bar 320 wide, with items of 50 and 60 around one flexible space, fixed is 118 and share
    // 194, so the last item ends at 312.
    const double share = flexible ? std::max(0.0, b.width() - fixed - 8.0) / flexible : 0.0;
    double x = 8.0;
    for (auto& v : views_) {
        const double w =
            v->item().systemItem() == BarButtonSystemItem::flexibleSpace ? share : v->sizeThatFits(b.size).width;
        v->setFrame({x, 0, w, b.height()});
        x += w;
    }
}

void Toolbar::draw(DrawingContext& ctx, const Rect&) {
    const Rect b = bounds();
    ctx.setFillColor(barBackground());
    ctx.fillRect(b);
    ctx.setFillColor(BarColors::edge());
    ctx.fillRect({0, 0, b.width(), 1});
}

}  // namespace plat
