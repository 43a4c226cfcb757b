/*
 * Runs a stack of child controllers, with the last element of children_ as the top, and shows the
 * top one's view in content_ between the bars. Push, pop and setViewControllers work out who comes
 * and goes and, unless the top stays the same, leave the rest to transition, which settles the
 * stack, refreshes the bars and swaps the views, at once or with a slide. Its closing step,
 * finish, takes out the old view and tells the controllers and the delegate. Hiding a bar only
 * sets a flag that the next layout pass applies.
 */
#include "platform/ui/controller/NavigationController.h"

#include <algorithm>

namespace plat {

NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
    bar_ = std::make_shared<NavigationBar>();
    toolbar_ = std::make_shared<Toolbar>();
    toolbar_->setHidden(true);
    if (root) {
        // The root is attached by hand because transition calls shared_from_this, which cannot
        // work inside a constructor.
        addChild(root);
        root->movingToParent_ = false;
        root->didMoveToParent(this);
    }
}

void NavigationController::loadView() {
    auto v = std::make_shared<View>(Rect{0, 0, 320, 480});
    v->setBackgroundColor(Color::named("background").value_or(Color::hex(0x16181C)));
    content_ = std::make_shared<View>(Rect{0, 0, 320, 480});
    content_->setClipsToBounds(true);
    v->addSubview(content_);
    v->addSubview(bar_);
    v->addSubview(toolbar_);
    // Set before contentFrame is asked below, since that returns an empty rectangle while no view
    // is loaded.
    setView(v);
    bar_->setBackAction([this] { popViewController(true); });
    if (ViewController* top = topViewController()) {
        top->view().setFrame(contentFrame());
        content_->addSubview(top->sharedView());
    }
    updateBars();
}

NavigationBar& NavigationController::navigationBar() { return *bar_; }
Toolbar& NavigationController::toolbar() { return *toolbar_; }

ViewController* NavigationController::topViewController() const {
    return children().empty() ? nullptr : children().back().get();
}

ViewController* NavigationController::visibleViewController() const {
    if (presentedViewController()) return presentedViewController();
    ViewController* top = topViewController();
    return top && top->presentedViewController() ? top->presentedViewController() : top;
}

// A view of 320 by 480 with the bar shown and the toolbar hidden gives {0, 44, 320, 436}; the
// height stops at 0 when the bars need more than there is.
Rect NavigationController::contentFrame() const {
    const View* v = viewIfLoaded();
    if (!v) return {};
    const Rect b = v->bounds();
    const double top = barHidden_ ? 0.0 : NavigationBar::kHeight;
    const double bottom = toolbarHidden_ ? 0.0 : Toolbar::kHeight;
    return {0, top, b.width(), std::max(0.0, b.height() - top - bottom)};
}

void NavigationController::hostedViewWillLayoutSubviews() {
    if (View* v = viewIfLoaded()) {
        const Rect b = v->bounds();
        bar_->setFrame({0, 0, b.width(), NavigationBar::kHeight});
        bar_->setHidden(barHidden_);
        toolbar_->setFrame({0, b.height() - Toolbar::kHeight, b.width(), Toolbar::kHeight});
        toolbar_->setHidden(toolbarHidden_);
        content_->setFrame(contentFrame());
        // A top view that is still sliding is left alone, since setting its frame here would
        // disturb the animation.
        if (ViewController* top = topViewController(); top && top->viewIfLoaded() && !top->viewIfLoaded()->hasAnimations())
            top->viewIfLoaded()->setFrame(content_->bounds());
    }
    ViewController::hostedViewWillLayoutSubviews();
}

// Covers the whole stack, not just the top, because the controller below names the back button.
// The handler holds a weak pointer, so an item that outlives this controller neither keeps it
// alive nor calls into it. It must run again when children are added, or their changes would not
// reach the bars.
void NavigationController::watchItems() {
    std::weak_ptr<ViewController> weak = weak_from_this();
    for (auto& c : children()) {
        c->navigationItem().setChangeHandler([weak] {
            if (auto self = weak.lock()) static_cast<NavigationController*>(self.get())->updateBars();
        });
    }
}

void NavigationController::updateBars() {
    ViewController* top = topViewController();
    if (!top) {
        bar_->show({}, {}, {}, {});
        toolbar_->setItems({});
        return;
    }
    std::string back;
    NavigationItem& item = top->navigationItem();
    // A back button needs a controller below and gives way to the top's own left items. The bar
    // takes an empty string as no button, so the text falls back from the back title to the title
    // and then to a fixed word.
    if (children().size() > 1 && item.leftBarButtonItems().empty() && !item.hidesBackButton()) {
        ViewController& below = *children()[children().size() - 2];
        back = below.navigationItem().backButtonTitle();
        if (back.empty()) back = below.navigationItem().title();
        if (back.empty()) back = "Back";
    }
    bar_->show(item.title(), item.leftBarButtonItems(), item.rightBarButtonItems(), back);
    toolbar_->setItems(top->toolbarItems());
}

void NavigationController::setNavigationBarHidden(bool hidden, bool) {
    barHidden_ = hidden;
    if (View* v = viewIfLoaded()) v->setNeedsLayout();
}

void NavigationController::setToolbarHidden(bool hidden, bool) {
    toolbarHidden_ = hidden;
    if (View* v = viewIfLoaded()) v->setNeedsLayout();
}

void NavigationController::show(std::shared_ptr<ViewController> controller, Sender) {
    pushViewController(std::move(controller), true);
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller, bool animated) {
    // Null, this controller itself and one already on the stack are ignored, so a controller is
    // not stacked twice or inside itself.
    if (!controller || controller->parent() == this || controller.get() == this) return;
    // Read before addChild, which changes what the top is.
    ViewController* from = topViewController();
    addChild(controller);
    transition(from, controller, true, animated, {});
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
    if (children().size() < 2) return nullptr;
    // Popping to the one just below the top removes exactly one controller, so the front of the
    // result is the old top.
    auto popped = popToViewController(children()[children().size() - 2].get(), animated);
    return popped.empty() ? nullptr : popped.front();
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated) {
    if (children().empty()) return {};
    return popToViewController(children().front().get(), animated);
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(ViewController* controller,
                                                                                       bool animated) {
    auto it = std::find_if(children().begin(), children().end(), [&](const auto& c) { return c.get() == controller; });
    if (it == children().end() || it + 1 == children().end()) return {};
    // Copied out before transition erases them from the stack, lowest first: with A, B, C, D and B
    // as the target this is C, D. A target that is unknown or already on top has returned above.
    std::vector<std::shared_ptr<ViewController>> removed(it + 1, children().end());
    ViewController* from = topViewController();
    for (auto& r : removed) r->willMoveToParent(nullptr);
    transition(from, *it, false, animated, removed);
    return removed;
}

// Works out the difference from the current stack: children missing from the list are told they
// are leaving, new ones are added, and children_ is rebuilt in the given order. Going from A, B, C
// to A, D makes it A, D, B, C until B and C are taken out. An empty list leaves no top at all.
void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated) {
    ViewController* from = topViewController();
    std::vector<std::shared_ptr<ViewController>> removed;
    for (auto& c : children())
        if (std::find(controllers.begin(), controllers.end(), c) == controllers.end()) removed.push_back(c);
    for (auto& r : removed) r->willMoveToParent(nullptr);
    // The remaining and new ones, in the order given.
    std::vector<std::shared_ptr<ViewController>> added;
    for (auto& c : controllers)
        if (c && c->parent() != this) {
            addChild(c);
            added.push_back(c);
        }
    auto& kids = children_;
    std::vector<std::shared_ptr<ViewController>> order;
    for (auto& c : controllers)
        if (c && c->parent() == this) order.push_back(c);
    for (auto& r : removed) order.push_back(r);  // still children until the transition ends
    kids = order;
    auto to = controllers.empty() ? nullptr : controllers.back();
    // With the same top there is nothing to slide. The departed go before updateBars, because they
    // sit at the end of children_, where the top is looked up.
    if (to.get() == from) {
        for (auto& r : removed) {
            if (r->viewIfLoaded()) r->viewIfLoaded()->removeFromSuperview();
            r->removeFromParent();
        }
        for (auto& a : added) {
            a->movingToParent_ = false;
            a->didMoveToParent(this);
        }
        watchItems();
        updateBars();
        return;
    }
    // Controllers added below the new top are children without views until shown.
    for (auto& a : added)
        if (a != to) {
            // The new top is skipped here because transition tells it, after its view is in place
            // if there is one.
            a->movingToParent_ = false;
            a->didMoveToParent(this);
        }
    transition(from, to, true, animated, removed);
}

void NavigationController::transition(ViewController* fromRaw, const std::shared_ptr<ViewController>& to, bool forward,
                                      bool animated, std::vector<std::shared_ptr<ViewController>> removed) {
    // These strong references are captured by finish, so this controller and the old top live
    // until a slide has ended, even if the caller drops them.
    auto self = std::static_pointer_cast<NavigationController>(shared_from_this());
    std::shared_ptr<ViewController> from = fromRaw ? fromRaw->shared_from_this() : nullptr;
    if (to && isViewLoaded()) to->loadViewIfNeeded();
    // Removed controllers leave the stack now; they stay alive until the transition ends.
    for (auto& r : removed) {
        auto& kids = children_;
        kids.erase(std::remove(kids.begin(), kids.end(), r), kids.end());
        kids.push_back(r);  // after the new top while they animate out
    }
    auto& kids = children_;
    // From here no removed controller is in children_, so updateBars below already reads the new
    // top and the back title under it.
    for (auto& r : removed) kids.erase(std::remove(kids.begin(), kids.end(), r), kids.end());
    watchItems();
    // Without a view there is nothing to place or slide, so arrivals and departures are settled at
    // once; loadView later shows whichever controller is on top.
    if (!isViewLoaded()) {
        for (auto& r : removed) {
            r->parent_ = this;
            r->removeFromParent();
        }
        if (forward && to && to->parent() == this) {
            to->movingToParent_ = false;
            to->didMoveToParent(this);
        }
        return;
    }
    // Appearance calls and sliding happen only on screen. finish captures this value, so each
    // begin made here gets its end there even if the window has gone meanwhile.
    const bool visible = appearanceState() == AppearanceState::appeared && view().window();
    animated = animated && visible;
    if (to && delegate_) delegate_->willShowViewController(*this, *to, animated);
    if (visible) {
        if (from && from != to) from->beginAppearanceTransition(false, animated);
        if (to) to->beginAppearanceTransition(true, animated);
    }
    content_->setFrame(contentFrame());
    const Rect frame = content_->bounds();
    if (to) {
        to->view().setFrame(frame);
        // At a width of 320 a push starts the new view at x 320, just off the right side. A pop
        // starts it at about -107 and puts it beneath the old view, which uncovers it while
        // sliding away.
        if (animated) to->view().setFrame(frame.offsetBy(forward ? frame.width() : -frame.width() / 3, 0));
        if (forward || !from)
            content_->addSubview(to->sharedView());
        else if (from->viewIfLoaded())
            content_->insertSubviewBelow(to->sharedView(), from->viewIfLoaded());
        else
            content_->addSubview(to->sharedView());
    }
    updateBars();
    for (auto& r : removed) r->parent_ = this;  // their removal is told when the transition ends

    // Captures by value because after a slide it runs when transition has already returned;
    // without animation it is called directly.
    auto finish = [self, from, to, forward, visible, animated, removed](bool) {
        if (from && from != to && from->viewIfLoaded()) from->viewIfLoaded()->removeFromSuperview();
        if (visible) {
            if (from && from != to) from->endAppearanceTransition();
            if (to) to->endAppearanceTransition();
        }
        for (auto& r : removed) {
            // The old top's view is already out; this catches the controllers between it and the
            // target when several are popped.
            if (r->viewIfLoaded() && r != from) r->viewIfLoaded()->removeFromSuperview();
            r->parent_ = self.get();
            r->removeFromParent();
        }
        // A pop during the slide may have taken the new controller off again, so it is told only
        // while it is still a child and still marked as moving in.
        if (forward && to && to->parent() == self.get() && to->isMovingToParent()) {
            to->movingToParent_ = false;
            to->didMoveToParent(self.get());
        }
        if (to && self->delegate_) self->delegate_->didShowViewController(*self, *to, animated);
    };
    if (animated) {
        View::animate(kPushDuration, [&] {
            if (to) to->view().setFrame(frame);
            // The mirror of the start frames: after a push the old view ends at about -107 of 320,
            // after a pop a full width to the right.
            if (from && from != to && from->viewIfLoaded())
                from->viewIfLoaded()->setFrame(frame.offsetBy(forward ? -frame.width() / 3 : frame.width(), 0));
        }, finish);
    } else {
        finish(true);
    }
}

}  // namespace plat
