/*
 * Shows one or two child controllers as columns with a thin divider between them, and folds to a
 * single column in a compact width. The child list, preferred_ and collapsed_ are the state;
 * displayMode() and shown() work out from them which children belong on screen. place() brings the
 * view tree in line with shown() and asks for layout, and the layout pass sets the frames. That
 * pass begins with the collapse check, so a change of width class takes effect there.
 */
#include "platform/ui/controller/SplitViewController.h"

#include "platform/ui/controller/NavigationController.h"

#include <algorithm>

namespace plat {

SplitViewController::SplitViewController() = default;

void SplitViewController::loadView() {
    auto v = std::make_shared<View>(Rect{0, 0, 768, 480});
    v->setBackgroundColor(Color::named("background").value_or(Color::hex(0x16181C)));
    divider_ = std::make_shared<View>(Rect{0, 0, 1, 480});
    divider_->setBackgroundColor(Color::named("panelEdge").value_or(Color::hex(0x2E3239)));
    // Must come before place(), which returns at once without a view; children set before loading
    // get their views attached by that call.
    setView(v);
    place();
}

// Controllers in both lists keep their parent: going from [A, B] to [A, C] removes B and adopts C,
// while A gets no parent calls. Null entries are skipped.
void SplitViewController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers) {
    const bool visible = appearanceState() == AppearanceState::appeared;
    // A copy, since controllers leave the child list inside the loop.
    auto old = children();
    for (auto& c : old) {
        if (std::find(controllers.begin(), controllers.end(), c) != controllers.end()) continue;
        c->willMoveToParent(nullptr);
        if (visible && c->viewIfLoaded() && c->viewIfLoaded()->window()) c->beginAppearanceTransition(false, false);
        if (c->viewIfLoaded()) c->viewIfLoaded()->removeFromSuperview();
        if (visible) c->endAppearanceTransition();
        c->removeFromParent();
    }
    for (auto& c : controllers) {
        if (!c || c->parent() == this) continue;
        addChild(c);
        c->movingToParent_ = false;
        c->didMoveToParent(this);
    }
    // Rebuilt from the argument because position carries meaning: index 0 is the primary, index 1
    // the secondary, whatever order they were adopted in.
    children_.clear();
    for (auto& c : controllers)
        if (c) children_.push_back(c);
    place();
}

void SplitViewController::setPreferredDisplayMode(SplitDisplayMode mode) {
    // Told before preferred_ changes, so displayMode() still gives the old mode inside this call.
    if (delegate_) delegate_->willChangeToDisplayMode(*this, mode);
    preferred_ = mode;
    place();
}

SplitDisplayMode SplitViewController::displayMode() const {
    if (collapsed_ || children().size() < 2) return SplitDisplayMode::secondaryOnly;
    return preferred_ == SplitDisplayMode::automatic ? SplitDisplayMode::oneBesideSecondary : preferred_;
}

void SplitViewController::setPreferredPrimaryColumnWidth(double width) {
    // Written as a negation so that NaN is refused along with zero and negative widths.
    if (!(width > 0)) return;
    primaryWidth_ = width;
    if (View* v = viewIfLoaded()) v->setNeedsLayout();
}

// Only answers, changing nothing. An automatic from the delegate means no opinion and falls
// through to the toggle: both columns showing gives secondaryOnly, and secondaryOnly gives
// oneBesideSecondary.
SplitDisplayMode SplitViewController::targetDisplayModeForAction() {
    if (delegate_) {
        const SplitDisplayMode m = delegate_->targetDisplayModeForAction(*this);
        if (m != SplitDisplayMode::automatic) return m;
    }
    return displayMode() == SplitDisplayMode::secondaryOnly ? SplitDisplayMode::oneBesideSecondary
                                                           : SplitDisplayMode::secondaryOnly;
}

void SplitViewController::showDetailViewController(std::shared_ptr<ViewController> controller, Sender) {
    if (!controller) return;
    if (collapsed_ || children().empty()) {
        if (children().empty()) {
            setViewControllers({controller});
            return;
        }
        // Collapsed with a primary in place: push if it is a navigation controller, otherwise
        // present over it.
        if (auto* nav = dynamic_cast<NavigationController*>(children().front().get())) {
            nav->pushViewController(controller, true);
            return;
        }
        children().front()->present(controller, true);
        return;
    }
    setViewControllers({children().front(), controller});
}

void SplitViewController::collapseIfNeeded() {
    const bool compact = traitCollection().horizontalSizeClass == SizeClass::compact;
    // Acts only when the width class flips. Going back to a regular width just clears the flag;
    // the child list is left as it is.
    if (compact == collapsed_) return;
    collapsed_ = compact;
    if (!compact || children().size() < 2) return;
    // Held by shared pointers because setViewControllers() below rebuilds the list and drops the
    // secondary from it.
    auto primary = children()[0];
    auto secondary = children()[1];
    const bool handled = delegate_ && delegate_->collapseSecondaryViewController(*this, *secondary, *primary);
    // Releases the secondary from this parent before the navigation controller takes it.
    setViewControllers({primary});
    if (!handled)
        if (auto* nav = dynamic_cast<NavigationController*>(primary.get())) nav->pushViewController(secondary, false);
}

std::vector<std::shared_ptr<ViewController>> SplitViewController::shown() const {
    const auto& kids = children();
    if (kids.empty()) return {};
    // A lone child is shown whatever the mode, so this test precedes displayMode(), which reports
    // secondaryOnly for it.
    if (kids.size() == 1) return {kids[0]};
    if (displayMode() == SplitDisplayMode::secondaryOnly) return {kids[1]};
    return {kids[0], kids[1]};
}

void SplitViewController::place() {
    View* v = viewIfLoaded();
    if (!v) return;
    // Appearance calls bracket each attach or detach only while this controller has itself
    // appeared.
    const bool visible = appearanceState() == AppearanceState::appeared;
    const auto show = shown();
    for (auto& c : children()) {
        const bool on = std::find(show.begin(), show.end(), c) != show.end();
        View* cv = c->viewIfLoaded();
        const bool there = cv && cv->superview() == v;
        if (on && !there) {
            if (visible) c->beginAppearanceTransition(true, false);
            v->addSubview(c->sharedView());
            if (visible) c->endAppearanceTransition();
        } else if (!on && there) {
            if (visible) c->beginAppearanceTransition(false, false);
            cv->removeFromSuperview();
            if (visible) c->endAppearanceTransition();
        }
    }
    if (show.size() == 2)
        v->addSubview(divider_);
    else
        divider_->removeFromSuperview();
    v->setNeedsLayout();
}

void SplitViewController::hostedViewWillLayoutSubviews() {
    // Runs first because it can change the children that shown() reads below.
    collapseIfNeeded();
    if (View* v = viewIfLoaded()) {
        const Rect b = v->bounds();
        const auto show = shown();
        if (show.size() == 2) {
            // The primary takes at most half the width: 768 wide with 320 preferred gives 320 and
            // a secondary of 447 from x = 321; 500 wide gives 250 and 249.
            const double w = std::min(primaryWidth_, b.width() / 2);
            if (displayMode() == SplitDisplayMode::oneOverSecondary) {
                show[1]->view().setFrame(b);
                show[0]->view().setFrame({0, 0, w, b.height()});
                v->bringSubviewToFront(&show[0]->view());
            } else {
                show[0]->view().setFrame({0, 0, w, b.height()});
                show[1]->view().setFrame({w + 1, 0, std::max(0.0, b.width() - w - 1), b.height()});
            }
            divider_->setFrame({w, 0, 1, b.height()});
        } else if (show.size() == 1) {
            show[0]->view().setFrame(b);
        }
    }
    ViewController::hostedViewWillLayoutSubviews();
}

}  // namespace plat
