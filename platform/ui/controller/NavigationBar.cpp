/*
 * Keeps the views of the bar's items, places them along both sides and draws the title in the room
 * left between. show swaps the title and views and asks for layout; layoutSubviews then gives the
 * views their frames, and titleRect reads those frames, so the title's room is right only once
 * layout has run. draw and showsWholeTitle use titleRect and the same text attributes, which keeps
 * the cut-off test in step with what is painted.
 */
#include "platform/ui/controller/NavigationBar.h"

#include "platform/ui/controller/BarItemView.h"
#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/graphics/DrawingContext.h"

#include <algorithm>
#include <cmath>

namespace plat {

NavigationBar::NavigationBar() : BarView({0, 0, 320, kHeight}) {}

void NavigationBar::show(const std::string& title, const std::vector<std::shared_ptr<BarButtonItem>>& leftItems,
                         const std::vector<std::shared_ptr<BarButtonItem>>& right, const std::string& backTitle) {
    title_ = title;
    // Items that stay keep their views (an item's action may change the bar under its own click).
    std::vector<std::shared_ptr<BarItemView>> old = left_;
    old.insert(old.end(), right_.begin(), right_.end());
    // Matches by the item's identity, not its title. A view found from the last call is redrawn
    // and reused; an item without one gets a new view.
    auto viewFor = [&](const std::shared_ptr<BarButtonItem>& item) {
        for (auto& v : old)
            if (&v->item() == item.get()) {
                v->setNeedsDisplay();
                return v;
            }
        return std::make_shared<BarItemView>(item);
    };
    const std::string oldBack = back_ ? back_->title() : std::string();
    std::vector<std::shared_ptr<BarItemView>> left, rightViews;
    if (!backTitle.empty()) {
        // An unchanged back title keeps the same item, so viewFor finds its old view; a new title
        // needs a new item and with it a new view.
        if (!back_ || oldBack != "\u2039 " + backTitle)
            back_ = std::make_shared<BarButtonItem>("\u2039 " + backTitle, BarButtonItemStyle::plain,
                                                    [this](BarButtonItem&) {
                                                        if (backAction_) backAction_();
                                                    });
        left.push_back(viewFor(back_));
    } else {
        back_.reset();
    }
    for (auto& item : leftItems) left.push_back(viewFor(item));
    for (auto& item : right) rightViews.push_back(viewFor(item));
    // Only views missing from both new lists leave the bar; old still holds them, so they live at
    // least until show returns.
    for (auto& v : old)
        if (std::find(left.begin(), left.end(), v) == left.end() &&
            std::find(rightViews.begin(), rightViews.end(), v) == rightViews.end())
            v->removeFromSuperview();
    left_ = std::move(left);
    right_ = std::move(rightViews);
    for (auto& v : left_) addSubview(v);
    for (auto& v : right_) addSubview(v);
    setNeedsLayout();
    setNeedsDisplay();
}

std::vector<BarItemView*> NavigationBar::itemViews() const {
    std::vector<BarItemView*> views;
    for (auto& v : left_) views.push_back(v.get());
    for (auto& v : right_) views.push_back(v.get());
    return views;
}

void NavigationBar::layoutSubviews() {
    const Rect b = bounds();
    double x = 4.0;
    for (auto& v : left_) {
        const double w = v->sizeThatFits(b.size).width;
        v->setFrame({x, 0, w, b.height()});
        x += w;
    }
    // Right items run from the edge inwards, the first one given outermost: in a bar 320 wide,
    // widths 40 and 50 land at x 276 and 226.
    x = b.width() - 4.0;
    for (auto& v : right_) {
        const double w = v->sizeThatFits(b.size).width;
        x -= w;
        v->setFrame({x, 0, w, b.height()});
    }
}

namespace {
TextAttributes navigationBarTitleAttributes() {
    TextAttributes a;
    a.font = Font::systemFont(13, FontWeight::semibold);
    a.color = BarColors::legend();
    ParagraphStyle p;
    p.alignment = TextAlignment::center;
    p.lineBreakMode = LineBreakMode::truncateTail;
    a.paragraph = p;
    return a;
}
}  // namespace

Rect NavigationBar::titleRect() const {
    const Rect b = bounds();
    const double h = AttributedString(title_, navigationBarTitleAttributes()).size().height;
    // The title keeps clear of the widest side so it stays centred.
    double side = 0;
    for (auto& v : left_) side = std::max(side, v->frame().maxX());
    for (auto& v : right_) side = std::max(side, b.width() - v->frame().minX());
    // With a left side ending at 64 and a right side starting at 280 in a bar 320 wide, side is 64
    // and the title gets 320 - 128 - 8 = 184, from x 68: a gap of 4 at each end.
    const double w = std::max(0.0, b.width() - 2 * side - 8);
    return {std::round((b.width() - w) / 2), std::round((b.height() - h) / 2), w, h};
}

bool NavigationBar::showsWholeTitle() const {
    return AttributedString(title_, navigationBarTitleAttributes()).size().width <= titleRect().width();
}

void NavigationBar::draw(DrawingContext& ctx, const Rect&) {
    const Rect b = bounds();
    ctx.setFillColor(barBackground());
    ctx.fillRect(b);
    ctx.setFillColor(BarColors::edge());
    ctx.fillRect({0, b.height() - 1, b.width(), 1});
    AttributedString(title_, navigationBarTitleAttributes()).drawInRect(ctx, titleRect());
}

}  // namespace plat
