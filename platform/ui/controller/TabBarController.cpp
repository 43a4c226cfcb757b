/*
 * Switches between child controllers with a bar of tabs along the bottom, one child's view at a
 * time in a content area above it. A tap goes from TabBar through its select handler to select(),
 * where the delegate may refuse; setSelectedIndex() enters the same method without consulting the
 * delegate. selected_ indexes the child list and the bar's items alike, so the two are always
 * built together. Selection works before the view loads: the index is kept, and loadView()
 * attaches the chosen child.
 */
#include "platform/ui/controller/TabBarController.h"

#include "platform/ui/controller/BarItemView.h"
#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/graphics/DrawingContext.h"

#include <algorithm>
#include <cmath>

namespace plat {

TabBar::TabBar() : View({0, 0, 320, kHeight}) {}

// The pointers are not owned; each item must stay alive until the next setItems().
void TabBar::setItems(std::vector<TabBarItem*> items) {
    items_ = std::move(items);
    setNeedsDisplay();
}

void TabBar::setSelectedIndex(int index) {
    selected_ = index;
    setNeedsDisplay();
}

void TabBar::setBarStyle(int style) {
    barStyle_ = style;
    setNeedsDisplay();
}

Rect TabBar::tabRect(int index) const {
    if (items_.empty()) return {};
    // Both edges are rounded from the exact width, so neighbours share an edge and no gap builds
    // up: three tabs in 320 start at 0, 107 and 213, with widths 107, 106 and 107.
    const double w = bounds().width() / static_cast<double>(items_.size());
    return {std::round(w * index), 0, std::round(w * (index + 1)) - std::round(w * index), bounds().height()};
}

int TabBar::indexAt(Point p) const {
    for (int i = 0; i < static_cast<int>(items_.size()); ++i)
        if (tabRect(i).contains(p)) return i;
    return -1;
}

void TabBar::touchesEnded(const TouchSet& touches, const Event*) {
    if (touches.empty()) return;
    // The place where the finger lifts decides, and one touch of the set is used. The bar does not
    // change its own selection; that comes back through setSelectedIndex() once the controller
    // accepts.
    const int i = indexAt((*touches.begin())->locationIn(this));
    if (i >= 0 && onSelect_) onSelect_(i);
}

void TabBar::draw(DrawingContext& ctx, const Rect&) {
    const Rect b = bounds();
    ctx.setFillColor(BarColors::background(barStyle_));
    ctx.fillRect(b);
    ctx.setFillColor(BarColors::edge());
    ctx.fillRect({0, 0, b.width(), 1});
    for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
        const Rect r = tabRect(i);
        const bool on = i == selected_;
        if (on) {
            ctx.setFillColor(tintColor());
            // The selection mark sits just under the edge line, inset 12 on both sides: a 107 wide
            // tab gets a mark 83 wide.
            ctx.fillRect({r.minX() + 12, 1, r.width() - 24, 2});
        }
        TextAttributes a;
        a.font = Font::systemFont(11, on ? FontWeight::semibold : FontWeight::regular);
        // Disabled takes precedence over selected for the colour, though the heavier font still
        // follows the selection.
        a.color = !items_[i]->isEnabled() ? BarColors::dimLegend() : on ? tintColor() : BarColors::legend();
        ParagraphStyle p;
        p.alignment = TextAlignment::center;
        p.lineBreakMode = LineBreakMode::truncateTail;
        a.paragraph = p;
        const AttributedString text(items_[i]->title(), a);
        const double h = text.size().height;
        // With an image, the title moves to 4 above the bottom edge; without one it is centred
        // vertically.
        if (items_[i]->image()) {
            const Size s = items_[i]->image().size();
            ctx.drawImage(items_[i]->image().tinted(*a.color), {r.midX() - s.width / 2, 6, s.width, s.height});
            text.drawInRect(ctx, {r.minX() + 4, b.height() - h - 4, r.width() - 8, h});
        } else {
            text.drawInRect(ctx, {r.minX() + 4, std::round((b.height() - h) / 2), r.width() - 8, h});
        }
    }
}

// The bar exists from construction because setViewControllers() and select() use it before the
// view loads.
TabBarController::TabBarController() { bar_ = std::make_shared<TabBar>(); }

void TabBarController::loadView() {
    auto v = std::make_shared<View>(Rect{0, 0, 320, 480});
    v->setBackgroundColor(Color::named("background").value_or(Color::hex(0x16181C)));
    content_ = std::make_shared<View>(Rect{0, 0, 320, 480 - TabBar::kHeight});
    content_->setClipsToBounds(true);
    v->addSubview(content_);
    v->addSubview(bar_);
    setView(v);
    bar_->setSelectHandler([this](int i) { select(i, true); });
    // Attaches a child selected before loading, when select() had no content view to put it in.
    if (ViewController* sel = selectedViewController()) content_->addSubview(sel->sharedView());
}

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool) {
    // The outgoing view is taken down first, while selected_ and the child list still match.
    ViewController* shown = selectedViewController();
    if (shown && shown->viewIfLoaded()) {
        if (appearanceState() == AppearanceState::appeared) shown->beginAppearanceTransition(false, false);
        shown->viewIfLoaded()->removeFromSuperview();
        if (appearanceState() == AppearanceState::appeared) shown->endAppearanceTransition();
    }
    // Every old child is removed, even one that is also in the new list. The copy also keeps the
    // old controllers alive until the bar has let go of their items.
    auto old = children();
    for (auto& c : old) {
        c->willMoveToParent(nullptr);
        c->removeFromParent();
    }
    std::vector<TabBarItem*> items;
    for (auto& c : controllers) {
        // Nulls are skipped for children and items together, so tab index and child index stay
        // equal.
        if (!c) continue;
        addChild(c);
        c->movingToParent_ = false;
        c->didMoveToParent(this);
        items.push_back(&c->tabBarItem());
    }
    bar_->setItems(items);
    // Without this reset, select(0) would return early when tab 0 was already selected. With no
    // controllers it stays at -1.
    selected_ = -1;
    if (!children().empty()) select(0, false);
}

ViewController* TabBarController::selectedViewController() const {
    return selected_ >= 0 && selected_ < static_cast<int>(children().size()) ? children()[selected_].get() : nullptr;
}

void TabBarController::setSelectedIndex(int index) { select(index, false); }

void TabBarController::select(int index, bool fromUser) {
    // Choosing the current tab again stops here, before the delegate is asked.
    if (index < 0 || index >= static_cast<int>(children().size()) || index == selected_) return;
    // A shared pointer, so the controller survives whatever the delegate callbacks do to the child
    // list.
    auto to = children()[index];
    if (fromUser && delegate_ && !delegate_->shouldSelectViewController(*this, *to)) return;
    // Must be read before selected_ changes, or it would name the incoming controller.
    ViewController* from = selectedViewController();
    selected_ = index;
    bar_->setSelectedIndex(index);
    if (content_) {
        const bool visible = appearanceState() == AppearanceState::appeared;
        // Both transitions begin before any view moves and end after the swap, so will-appear and
        // will-disappear steps run with the old view still in place.
        if (visible && from) from->beginAppearanceTransition(false, false);
        if (visible) to->beginAppearanceTransition(true, false);
        if (from && from->viewIfLoaded()) from->viewIfLoaded()->removeFromSuperview();
        to->view().setFrame(content_->bounds());
        content_->addSubview(to->sharedView());
        if (visible && from) from->endAppearanceTransition();
        if (visible) to->endAppearanceTransition();
    }
    if (fromUser && delegate_) delegate_->didSelectViewController(*this, *to);
}

void TabBarController::hostedViewWillLayoutSubviews() {
    if (View* v = viewIfLoaded()) {
        const Rect b = v->bounds();
        bar_->setFrame({0, b.height() - TabBar::kHeight, b.width(), TabBar::kHeight});
        // Clamped so a view shorter than the bar gives an empty content area, not a negative
        // height.
        content_->setFrame({0, 0, b.width(), std::max(0.0, b.height() - TabBar::kHeight)});
        // Only the selected child is resized, using the content bounds just set; the others get
        // their frame in select() when they are chosen.
        if (ViewController* sel = selectedViewController(); sel && sel->viewIfLoaded())
            sel->viewIfLoaded()->setFrame(content_->bounds());
    }
    ViewController::hostedViewWillLayoutSubviews();
}

}  // namespace plat
