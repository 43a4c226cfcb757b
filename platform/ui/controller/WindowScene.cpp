/*
 * Shows one root controller in a window and keeps a stack of presentations above it. Presenting
 * resolves a style, wraps the controller's view in a full-window layer (with popover chrome, a
 * card or nothing around it), pushes an entry and fades the layer in. Dismissing takes an entry
 * and everything above it off the stack at once, then clears links and views when the fade ends.
 * The layers feed outside touches and Escape back to the scene, which decides whether to dismiss.
 * As the window's host, the scene lays everything out again whenever the window does. A table from
 * window to scene serves lookups.
 */
#include "platform/ui/controller/WindowScene.h"

#include "platform/ui/controller/AlertController.h"
#include "platform/ui/controller/PopoverPresentationController.h"
#include "platform/ui/widgets/TextField.h"
#include "platform/ui/widgets/TextInput.h"
#include "platform/ui/graphics/DrawingContext.h"
#include "platform/runtime/NeverDestroyed.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace plat {

namespace {

// Never destroyed: a scene owned by another static erases its entry during exit.
std::map<const Window*, WindowScene*>& sceneTable() {
    static NeverDestroyed<std::map<const Window*, WindowScene*>> table;
    return table.value;
}

constexpr double kSceneShadowMargin = 14.0;  // room around floating chrome for its shadow
// Fallbacks for controllers that state no preferred size; each dimension falls back on its own.
const Size kSceneDefaultPopoverSize{320, 400};
const Size kSceneDefaultSheetSize{540, 620};

// The named colour wins when it is defined; the hex value keeps panels opaque and drawable without
// it.
Color scenePanelColor() { return Color::named("panel").value_or(Color::hex(0x202328)); }
Color sceneEdgeColor() { return Color::named("panelEdge").value_or(Color::hex(0x2E3239)); }

// The full-window layer of one presentation. For a popover it lets touches through to
// passthrough views and turns a touch anywhere else outside the popover into a dismissal. It
// takes the keyboard focus while nothing inside the presentation has it, so Escape closes it.
class ScenePresentationLayer : public View, public TextInput {
public:
    ScenePresentationLayer(WindowScene& scene, ViewController& presented, bool popover)
        : scene_(&scene), presented_(&presented), popover_(popover) {}

    // For a popover, a hit on the layer itself means the point is outside the chrome. Answering
    // null for a passthrough view makes the window's search continue beneath the layer, so that
    // view gets the touch and the popover stays open. Sheets and full-window presentations keep
    // every such touch on the layer.
    View* hitTest(Point point, const Event* event) override {
        View* hit = View::hitTest(point, event);
        if (!popover_ || hit != this) return hit;
        PopoverPresentationController* pop = presented_->popoverPresentationController();
        if (!pop || !window()) return hit;
        View* below = viewBelow(convertPoint(point, nullptr), event);
        return below && pop->isPassthrough(below) ? nullptr : this;
    }
    // A touch outside a popover closes it and goes on to what lies under it, as if the popover
    // had not been there: a drag on a knob both closes the popover and turns the knob.
    View* handOnTouch(Point windowPoint) override {
        if (!popover_ || !window()) return nullptr;
        // The view below is looked up before dismissing, because the dismissal asks the delegate,
        // whose code may change the window's views.
        View* below = viewBelow(windowPoint, nullptr);
        outside();
        return below;
    }
    // For a popover this dismisses; for the other styles outside() does nothing, so the touch is
    // simply swallowed and what lies under a sheet stays out of reach.
    void touchesBegan(const TouchSet&, const Event*) override { outside(); }
    void touchesMoved(const TouchSet&, const Event*) override {}
    void touchesEnded(const TouchSet&, const Event*) override {}
    void touchesCancelled(const TouchSet&, const Event*) override {}
    bool secondaryClick(Point) override {
        outside();
        return true;
    }
    // Wheel turns over the layer are consumed without dismissing, so content under a presentation
    // does not scroll.
    bool scrollWheel(Point, double, double) override { return true; }
    void insertText(std::string_view) override {}
    // Escape is passed on with this layer's own controller, and the scene ignores it unless that
    // controller is on top. Return does nothing for an alert with several actions and no default,
    // as no choice would be obvious.
    void editingKey(EditingKey key) override {
        if (key == EditingKey::escape && scene_) scene_->escapePresentation(*presented_);
        // Return chooses an alert's default action (its only one, when it has one alone).
        if (key == EditingKey::returnKey)
            if (auto* alert = dynamic_cast<AlertController*>(presented_); alert && !presented_->isBeingDismissed()) {
                auto action = alert->defaultAction();
                if (!action && alert->actions().size() == 1) action = alert->actions().front();
                if (action) alert->choose(action);
            }
    }

private:
    void outside() {
        if (popover_ && scene_) scene_->dismissPopoverFromOutside(*presented_);
    }
    // What a touch at a window point would reach under this layer.
    View* viewBelow(Point wp, const Event* event) {
        Window* w = window();
        if (!w) return nullptr;
        const auto& subs = w->subviews();
        // The layer is a direct subview of the window, so its place among the subviews tells what
        // lies beneath. The reverse iterator starts just before it: with root, layer 1, layer 2
        // and this being layer 2, layer 1 is tried first and then the root.
        auto self = std::find_if(subs.begin(), subs.end(), [&](const auto& s) { return s.get() == this; });
        for (auto it = std::make_reverse_iterator(self); it != subs.rend(); ++it)
            if (View* below = (*it)->hitTest((*it)->convertPointFrom(wp, nullptr), event)) return below;
        return nullptr;
    }
    WindowScene* scene_;
    ViewController* presented_;
    bool popover_;
};

// A floating panel over the presentation layer: touches, clicks and wheel turns inside stay
// here, they must not reach the layer below.
class SceneFloatingPanel : public View {
public:
    void touchesBegan(const TouchSet&, const Event*) override {}
    void touchesMoved(const TouchSet&, const Event*) override {}
    void touchesEnded(const TouchSet&, const Event*) override {}
    void touchesCancelled(const TouchSet&, const Event*) override {}
    bool secondaryClick(Point) override { return true; }
    bool scrollWheel(Point, double, double) override { return true; }
};

// The floating chrome around a popover's content: a panel with an arrow towards the anchor.
class ScenePopoverChrome : public SceneFloatingPanel {
public:
    ScenePopoverChrome() { setOpaque(false); }

    // The view is larger than the popover by the shadow margin on every side: a placement frame
    // 320 wide gives a view 348 wide. The placement stays in window coordinates and is converted
    // when needed, which relies on the frame set here.
    void configure(const PopoverPlacement& placement, Color fill) {
        placement_ = placement;
        fill_ = fill;
        setFrame(placement.frame.insetBy(-kSceneShadowMargin, -kSceneShadowMargin));
        setNeedsDisplay();
    }
    Rect contentFrameInChrome() const { return local(placement_.contentFrame); }
    const PopoverPlacement& placement() const { return placement_; }

    // The shadow margin does not count as the popover, so a touch there falls to the layer and
    // closes it like any other outside touch. The arrow lies within the placement frame and does
    // count.
    bool pointInside(Point p, const Event*) const override {
        return local(placement_.frame).contains(p);
    }

    void draw(DrawingContext& ctx, const Rect&) override {
        namespace A = PopoverArrowDirection;
        const Rect body = contentFrameInChrome();
        const Point tip = localPoint(placement_.arrowTip);
        const double half = PopoverPresentationController::kArrowBase / 2.0;
        Point a, b;  // the arrow's base corners on the body's edge
        // The arrow points towards its named side, so its base sits on that edge of the body: up
        // puts both corners on the top edge, half a base width to the left and right of the tip.
        // The default case serves right.
        switch (placement_.arrowDirection) {
            case A::up: a = {tip.x - half, body.minY()}; b = {tip.x + half, body.minY()}; break;
            case A::down: a = {tip.x - half, body.maxY()}; b = {tip.x + half, body.maxY()}; break;
            case A::left: a = {body.minX(), tip.y - half}; b = {body.minX(), tip.y + half}; break;
            default: a = {body.maxX(), tip.y - half}; b = {body.maxX(), tip.y + half}; break;
        }
        const double r = PopoverPresentationController::kCornerRadius;
        // Body and arrow go into one path so that a single fill casts one shadow; filled
        // separately, the arrow's shadow would fall on the body.
        auto shape = [&] {
            ctx.beginPath();
            ctx.addRoundedRect(body, r);
            ctx.moveTo(a);
            ctx.addLineTo(tip);
            ctx.addLineTo(b);
            ctx.closePath();
        };
        // Shadow under the whole shape: floating things cast 8 pt of 40 % black.
        ctx.saveGState();
        ctx.setShadow({0, 3}, 8, Color::black().withAlpha(0.4));
        ctx.setFillColor(fill_);
        shape();
        ctx.fillPath();
        // Restoring drops the shadow, which would otherwise be cast by the edge strokes below as
        // well.
        ctx.restoreGState();
        // One-point edge round the body and the arrow's two sides; the arrow's fill covers the
        // body's edge where they meet.
        ctx.setStrokeColor(sceneEdgeColor());
        ctx.setLineWidth(1.0);
        ctx.beginPath();
        // Inset by half the line width, the one-point stroke covers the outermost point of the
        // body and does not spill outside it.
        ctx.addRoundedRect(body.insetBy(0.5, 0.5), r);
        ctx.strokePath();
        ctx.setFillColor(fill_);
        ctx.beginPath();
        // The edge line takes up the first point inside the body, so a reach of 1.5 hides it
        // completely across the arrow's base.
        const double in = 1.5;  // reach into the body past its edge
        auto inward = [&](Point p) {
            switch (placement_.arrowDirection) {
                case A::up: return Point{p.x, p.y + in};
                case A::down: return Point{p.x, p.y - in};
                case A::left: return Point{p.x + in, p.y};
                default: return Point{p.x - in, p.y};
            }
        };
        ctx.moveTo(inward(a));
        ctx.addLineTo(tip);
        ctx.addLineTo(inward(b));
        ctx.closePath();
        ctx.fillPath();
        // The path is left open: closing it would draw a line across the base that was just
        // covered.
        ctx.beginPath();
        ctx.moveTo(a);
        ctx.addLineTo(tip);
        ctx.addLineTo(b);
        ctx.strokePath();
    }

private:
    Point localPoint(Point p) const { return {p.x - frame().minX(), p.y - frame().minY()}; }
    Rect local(const Rect& r) const { return r.offsetBy(-frame().minX(), -frame().minY()); }
    PopoverPlacement placement_;
    Color fill_;
};

// A sheet or alert card: the content on a panel with rounded corners and a shadow.
class SceneCard : public SceneFloatingPanel {
public:
    SceneCard() { setOpaque(false); }
    // Takes the content's frame in window coordinates and grows the view by the shadow margin.
    // Content at (242, 74) puts the card at (228, 60), with the content at (14, 14) inside it.
    void configure(const Rect& contentFrame) {
        content_ = contentFrame;
        setFrame(contentFrame.insetBy(-kSceneShadowMargin, -kSceneShadowMargin));
        setNeedsDisplay();
    }
    Rect contentFrameInCard() const { return {kSceneShadowMargin, kSceneShadowMargin, content_.width(), content_.height()}; }
    // As with the popover, the shadow margin is not part of the card, so touches there reach the
    // layer.
    bool pointInside(Point p, const Event*) const override { return contentFrameInCard().contains(p); }
    void draw(DrawingContext& ctx, const Rect&) override {
        const Rect body = contentFrameInCard();
        ctx.saveGState();
        ctx.setShadow({0, 3}, 8, Color::black().withAlpha(0.4));
        ctx.setFillColor(scenePanelColor());
        ctx.beginPath();
        ctx.addRoundedRect(body, PopoverPresentationController::kCornerRadius);
        ctx.fillPath();
        ctx.restoreGState();
        ctx.setStrokeColor(sceneEdgeColor());
        ctx.setLineWidth(1.0);
        ctx.beginPath();
        ctx.addRoundedRect(body.insetBy(0.5, 0.5), PopoverPresentationController::kCornerRadius);
        ctx.strokePath();
    }

private:
    Rect content_;
};

// The controller's own preferred size counts when both dimensions are positive; otherwise the
// first child with a complete size replaces it, which lets a container be sized by its content.
// What is still missing comes from the fallback: 300 x 0 with no such child becomes 300 x 620 for
// a sheet.
Size scenePreferredSize(ViewController& c, Size fallback) {
    Size s = c.preferredContentSize();
    if (s.width <= 0 || s.height <= 0) {
        for (auto& child : c.children()) {
            const Size cs = child->preferredContentSize();
            if (cs.width > 0 && cs.height > 0) {
                s = cs;
                break;
            }
        }
    }
    if (s.width <= 0) s.width = fallback.width;
    if (s.height <= 0) s.height = fallback.height;
    return s;
}

}  // namespace

// Registers the scene for lookup and becomes the window's host, which is how layout calls arrive.
// Starting from the current size keeps the first layout from being reported as a size change.
WindowScene::WindowScene(std::shared_ptr<Window> window) : window_(std::move(window)) {
    sceneTable()[window_.get()] = this;
    window_->setHost(this);
    lastSize_ = window_->bounds().size;
}

// Wraps a window owned elsewhere in a pointer that deletes nothing. Such a window must outlive the
// scene, or detachFromWindow() must be called while it still exists, since the destructor
// otherwise uses it.
WindowScene::WindowScene(Window& window) : WindowScene(std::shared_ptr<Window>(&window, [](Window*) {})) {}

// Cuts the links between controllers, the host and the table entry, without touching views or
// sending appearance calls. Afterwards the destructor does nothing to the window. A second call
// has no effect.
void WindowScene::detachFromWindow() {
    if (detached_) return;
    detached_ = true;
    for (auto it = presentations_.rbegin(); it != presentations_.rend(); ++it) {
        // The entry holds its own reference to the presented controller, so it survives this reset
        // and its back link can still be cleared.
        it->presenter->presented_.reset();
        it->presented->presenting_ = nullptr;
    }
    presentations_.clear();
    // The host is cleared only while it is this scene, so one that has since taken over the window
    // is left in place.
    if (window_->host() == this) window_->setHost(nullptr);
    sceneTable().erase(window_.get());
}

WindowScene::~WindowScene() {
    if (detached_) return;
    for (auto it = presentations_.rbegin(); it != presentations_.rend(); ++it) {
        it->layer->removeFromSuperview();
        it->presenter->presented_.reset();
        it->presented->presenting_ = nullptr;
    }
    if (root_ && root_->viewIfLoaded()) root_->viewIfLoaded()->removeFromSuperview();
    if (window_->host() == this) window_->setHost(nullptr);
    sceneTable().erase(window_.get());
}

WindowScene* WindowScene::forWindow(const Window* window) {
    auto it = sceneTable().find(window);
    return it == sceneTable().end() ? nullptr : it->second;
}

// The old root goes through its whole disappearance before the new one starts to appear. Setting
// the same root again does nothing, and a null root leaves the window without one.
void WindowScene::setRootViewController(std::shared_ptr<ViewController> root) {
    if (root == root_) return;
    if (auto old = root_) {
        old->beginAppearanceTransition(false, false);
        if (old->viewIfLoaded()) old->viewIfLoaded()->removeFromSuperview();
        old->endAppearanceTransition();
    }
    root_ = std::move(root);
    if (!root_) return;
    root_->beginAppearanceTransition(true, false);
    View& v = root_->view();
    v.setFrame(window_->bounds());
    // Index 0 puts the root beneath the layers of any presentations already in the window.
    window_->insertSubview(root_->sharedView(), 0);
    root_->updateTraitsIfNeeded();
    root_->endAppearanceTransition();
}

TraitCollection WindowScene::traitCollection() const {
    return TraitCollection::forWindow(window_->bounds().size, window_->scale());
}

ViewController* WindowScene::topViewController() const {
    return presentations_.empty() ? root_.get() : presentations_.back().presented.get();
}

// Answers the popover chrome, the sheet card or, for styles without either, the controller's own
// view; null when the controller is not on the stack.
View* WindowScene::presentationView(const ViewController& presented) const {
    for (const auto& p : presentations_)
        if (p.presented.get() == &presented) return p.card.get();
    return nullptr;
}

// Decides whether the presenter gets disappear and appear calls. Under every other style it counts
// as still visible and hears nothing.
bool WindowScene::coversPresenter(ModalPresentationStyle style) { return style == ModalPresentationStyle::fullScreen; }

// Settles the style, links the two controllers, builds the layer, lays it out and starts the
// appearance, which ends in finish, at once or after the fade. The style stored in the entry is
// the resolved one, and later layout and dismissal go by it rather than by the controller's own
// setting.
void WindowScene::present(ViewController& presenter, std::shared_ptr<ViewController> presented, bool animated,
                          std::function<void()> completion) {
    // Resolve the style for the window's width.
    const TraitCollection traits = traitCollection();
    const bool compact = traits.horizontalSizeClass == SizeClass::compact;
    ModalPresentationStyle style = presented->modalPresentationStyle();
    if (style == ModalPresentationStyle::popover) {
        PopoverPresentationController* pop = presented->popoverPresentationController();
        // The delegate prepares the popover first, so what it sets is in place when the style is
        // adapted and the popover is laid out.
        if (pop && pop->delegate()) pop->delegate()->prepareForPopoverPresentation(*pop);
        if (compact) {
            style = pop && pop->delegate() ? pop->delegate()->adaptivePresentationStyle(*pop, traits)
                                           : ModalPresentationStyle::fullScreen;
            // In a compact width, none means no adaptation, so the popover remains a popover.
            if (style == ModalPresentationStyle::none) style = ModalPresentationStyle::popover;
        }
    }
    if (style == ModalPresentationStyle::automatic)
        style = compact ? ModalPresentationStyle::fullScreen : ModalPresentationStyle::formSheet;
    // Runs after the delegate's answer and the automatic style are resolved, so a delegate
    // answering formSheet in a compact width also ends up with fullScreen. The custom style keeps
    // its card at any width.
    if (compact && (style == ModalPresentationStyle::formSheet || style == ModalPresentationStyle::pageSheet))
        style = ModalPresentationStyle::fullScreen;

    // The presenter owns the presented controller, and the link back is a plain pointer. Both are
    // set before the view loads, so viewDidLoad can already see its presenter.
    presenter.presented_ = presented;
    presented->presenting_ = &presenter;
    presented->beingPresented_ = true;
    presented->loadViewIfNeeded();

    Presentation p{presented, &presenter, style, nullptr, nullptr};
    const bool popover = style == ModalPresentationStyle::popover;
    p.layer = std::make_shared<ScenePresentationLayer>(*this, *presented, popover);
    p.layer->setOpaque(false);
    if (popover) {
        p.card = std::make_shared<ScenePopoverChrome>();
        p.layer->addSubview(p.card);
        p.card->addSubview(presented->sharedView());
    } else if (style == ModalPresentationStyle::formSheet || style == ModalPresentationStyle::pageSheet ||
               style == ModalPresentationStyle::custom) {
        p.layer->setBackgroundColor(Color::black().withAlpha(kDimmingAlpha));
        p.card = std::make_shared<SceneCard>();
        p.layer->addSubview(p.card);
        p.card->addSubview(presented->sharedView());
    } else {
        // Here the controller's view is its own card. Layout and dismissal compare the two to tell
        // this case from a view inside a card.
        p.card = presented->sharedView();
        p.layer->addSubview(p.card);
    }
    // Pushed before the appearance calls, so topViewController() already names the new controller
    // when they run.
    presentations_.push_back(p);
    layout(presentations_.back());

    presented->beginAppearanceTransition(true, animated);
    if (coversPresenter(style)) presenter.beginAppearanceTransition(false, animated);
    window_->addSubview(p.layer);
    presented->updateTraitsIfNeeded();
    // Must follow adding the layer to the window, because focus is refused to a layer that is not
    // in it.
    focusTopPresentation();

    // A weak reference keeps a running fade from extending the controller's life. The presenter is
    // a plain pointer, dereferenced only after the presented controller confirms that it still is
    // its presenter.
    std::weak_ptr<ViewController> weakPresented = presented;
    ViewController* presenterPtr = &presenter;
    auto finish = [weakPresented, presenterPtr, style, completion = std::move(completion)](bool) {
        auto presented = weakPresented.lock();
        if (!presented) return;
        presented->endAppearanceTransition();
        if (coversPresenter(style) && presented->presenting_ == presenterPtr) presenterPtr->endAppearanceTransition();
        presented->beingPresented_ = false;
        if (completion) completion();
    };
    if (animated) {
        p.layer->setAlpha(0.0);
        View::animate(kTransitionDuration, [layer = p.layer] { layer->setAlpha(1.0); }, finish);
    } else {
        finish(true);
    }
}

// Finds the entry this controller presented and removes it with all those above: if A presents B
// and B presents C, dismissing from A takes C and B away. Without such an entry the completion
// runs at once.
void WindowScene::dismiss(ViewController& presenter, bool animated, std::function<void()> completion) {
    auto at = std::find_if(presentations_.begin(), presentations_.end(),
                           [&](const Presentation& p) { return p.presenter == &presenter; });
    if (at == presentations_.end()) {
        if (completion) completion();
        return;
    }
    // The copies keep the controllers and layers alive through the fade after the stack has let go
    // of them. From the erase on, the stack already shows the state without them, even inside the
    // appearance calls below.
    std::vector<Presentation> leaving(at, presentations_.end());
    presentations_.erase(at, presentations_.end());
    const bool uncover = coversPresenter(leaving.front().style);
    // Holds the presenter until the end of the fade; it must therefore be owned by a shared
    // pointer.
    auto presenterRef = presenter.shared_from_this();
    for (auto it = leaving.rbegin(); it != leaving.rend(); ++it) {
        it->presented->beingDismissed_ = true;
        it->presented->beginAppearanceTransition(false, animated);
    }
    if (uncover) presenter.beginAppearanceTransition(true, animated);

    // Serves as a lookup key in the ending and is not dereferenced there, so it may outlast the
    // window.
    const Window* window = window_.get();
    auto finish = [leaving, presenterRef, uncover, window, completion = std::move(completion)](bool) {
        for (auto it = leaving.rbegin(); it != leaving.rend(); ++it) {
            it->layer->removeFromSuperview();
            // Takes the view out of its chrome or card, which is discarded, leaving the controller
            // free to be shown elsewhere.
            if (it->card.get() != it->presented->viewIfLoaded() && it->presented->viewIfLoaded())
                it->presented->viewIfLoaded()->removeFromSuperview();
            it->presented->endAppearanceTransition();
            it->presented->beingDismissed_ = false;
            it->presented->presenting_ = nullptr;
            // Cleared only if the presenter still holds this controller, so a newer presentation
            // would keep its link.
            if (it->presenter->presented_ == it->presented) it->presenter->presented_.reset();
            if (auto* pop = it->presented->popoverPresentationController())
                pop->setArrowDirection(PopoverArrowDirection::unknown);
        }
        if (uncover) presenterRef->endAppearanceTransition();
        // The presentation below, if any, takes the keyboard back (the scene may be gone by now).
        if (WindowScene* scene = WindowScene::forWindow(window)) scene->focusTopPresentation();
        if (completion) completion();
    };
    if (animated) {
        auto layers = std::make_shared<std::vector<std::shared_ptr<View>>>();
        for (auto& p : leaving) layers->push_back(p.layer);
        // Entries whose ending has run are empty; they are dropped here so the list does not grow
        // with each dismissal.
        std::erase_if(dismissing_, [](const auto& end) { return !*end; });
        // The ending is shared between the animation and completeDismissals(). Whichever comes
        // first swaps it for an empty function before running it, so it runs once, even when it
        // leads back here.
        auto end = std::make_shared<std::function<void()>>([finish = std::move(finish)] { finish(true); });
        dismissing_.push_back(end);
        View::animate(kTransitionDuration, [layers] {
            for (auto& l : *layers) l->setAlpha(0.0);
        }, [end](bool) {
            if (auto run = std::exchange(*end, nullptr)) run();
        });
    } else {
        finish(true);
    }
}

// Ends all fading dismissals now, which lets a new presentation start from cleared links. The list
// is taken out first because an ending may start another dismissal that adds to it; animations
// finishing later find their ending empty.
void WindowScene::completeDismissals() {
    const auto ending = std::exchange(dismissing_, {});
    for (const auto& end : ending)
        if (auto run = std::exchange(*end, nullptr)) run();
}

// The path for dismissals by the user, on which the delegate may refuse and is told afterwards; a
// direct dismiss() asks and tells it nothing. Touches during the fade in or out are ignored, so
// one popover is not dismissed twice.
void WindowScene::dismissPopoverFromOutside(ViewController& presented) {
    auto it = std::find_if(presentations_.begin(), presentations_.end(),
                           [&](const Presentation& p) { return p.presented.get() == &presented; });
    if (it == presentations_.end() || presented.isBeingDismissed() || presented.isBeingPresented()) return;
    PopoverPresentationController* pop = presented.popoverPresentationController();
    if (pop && pop->delegate() && !pop->delegate()->popoverShouldDismiss(*pop)) return;
    // The dismissal drops the presenter's and the stack's references, so this one keeps the
    // controller alive for the delegate's last call.
    auto keep = presented.shared_from_this();
    PopoverPresentationControllerDelegate* delegate = pop ? pop->delegate() : nullptr;
    dismiss(*it->presenter, true, [keep, delegate] {
        if (delegate && keep->popoverPresentationController()) delegate->popoverDidDismiss(*keep->popoverPresentationController());
    });
}

// Works on the topmost presentation alone and tries in turn the popover path with its delegate, an
// alert's cancel action, the controller's own way of closing, and a plain animated dismissal. An
// alert that has actions but no cancel action ignores Escape.
void WindowScene::escapePresentation(ViewController& presented) {
    if (presentations_.empty() || presentations_.back().presented.get() != &presented) return;
    if (presented.isBeingDismissed() || presented.isBeingPresented()) return;
    const Presentation& top = presentations_.back();
    if (top.style == ModalPresentationStyle::popover) {
        dismissPopoverFromOutside(presented);
        return;
    }
    // An alert closes through its cancel action, so its handler runs; one without actions
    // would otherwise have no way out.
    if (auto* alert = dynamic_cast<AlertController*>(&presented); alert && !alert->actions().empty()) {
        for (const auto& action : alert->actions())
            if (action->style() == AlertActionStyle::cancel) alert->choose(action);
        return;
    }
    if (presented.closeForEscape()) return;
    dismiss(*top.presenter, true, {});
}

// Gives the keyboard to the top presentation unless something inside it already has the focus. An
// alert's first text field is preferred; if there is none or it declines, the layer itself takes
// the focus so that Escape and Return still arrive.
void WindowScene::focusTopPresentation() {
    if (presentations_.empty() || detached_) return;
    const Presentation& top = presentations_.back();
    if (!top.layer || top.layer->window() != window_.get()) return;
    // A field inside the presentation keeps the focus it has.
    if (View* focused = TextInput::focusedView(window_.get()))
        for (const View* v = focused; v; v = v->superview())
            if (v == top.layer.get()) return;
    // A prompt is typed into at once.
    if (auto* alert = dynamic_cast<AlertController*>(top.presented.get());
        alert && !alert->textFields().empty() && alert->textFields().front()->becomeFirstResponder())
        return;
    TextInput::setFocus(*top.layer);
}

void WindowScene::layoutPresentations() {
    for (auto& p : presentations_) layout(p);
}

// Places one presentation for the current window size. The casts below rely on present() having
// made popover chrome for the popover style and a SceneCard wherever the card is not the content
// view itself.
void WindowScene::layout(Presentation& p) {
    const Rect bounds = window_->bounds();
    p.layer->setFrame(bounds);
    View& content = p.presented->view();
    if (p.style == ModalPresentationStyle::popover) {
        auto* chrome = static_cast<ScenePopoverChrome*>(p.card.get());
        PopoverPresentationController* pop = p.presented->popoverPresentationController();
        const Rect limits = bounds.insetBy(PopoverPresentationController::kWindowMargin,
                                           PopoverPresentationController::kWindowMargin);
        std::optional<Rect> anchor = pop ? pop->anchorInWindow() : std::nullopt;
        // Without an anchor the popover points at an empty rectangle in the middle of the window.
        const Rect a = anchor.value_or(Rect{bounds.midX(), bounds.midY(), 0, 0});
        const PopoverPlacement placement = PopoverPresentationController::place(
            a, scenePreferredSize(*p.presented, kSceneDefaultPopoverSize),
            pop ? pop->permittedArrowDirections() : PopoverArrowDirection::any, limits);
        const Color fill = pop && pop->backgroundColor() ? *pop->backgroundColor() : scenePanelColor();
        chrome->configure(placement, fill);
        // Records the direction actually chosen, which may change with each layout; dismissal sets
        // it back to unknown.
        if (pop) pop->setArrowDirection(placement.arrowDirection);
        content.setFrame(chrome->contentFrameInChrome());
        content.setCornerRadius(PopoverPresentationController::kCornerRadius);
        content.setClipsToBounds(true);
    } else if (p.card.get() != &content) {
        Size s = scenePreferredSize(*p.presented, kSceneDefaultSheetSize);
        // Leaves at least 20 points on each side. The default 540 x 620 sheet fits a 1024 x 768
        // window and lands at (242, 74); in a window 600 high it shrinks to 560 and starts at y
        // 20.
        s.width = std::min(s.width, bounds.width() - 40.0);
        s.height = std::min(s.height, bounds.height() - 40.0);
        const Rect frame{std::round(bounds.midX() - s.width / 2.0), std::round(bounds.midY() - s.height / 2.0), s.width,
                         s.height};
        auto* card = static_cast<SceneCard*>(p.card.get());
        card->configure(frame);
        content.setFrame(card->contentFrameInCard());
        content.setCornerRadius(PopoverPresentationController::kCornerRadius);
        content.setClipsToBounds(true);
    } else {
        content.setFrame(p.layer->bounds());
    }
}

void WindowScene::hostedViewWillLayoutSubviews() {
    const Size size = window_->bounds().size;
    const bool resized = size != lastSize_;
    // Stored before the root is told, so a layout set off by that call does not report the same
    // change again. The root hears the new size while its view still has the old frame.
    lastSize_ = size;
    if (resized && root_) root_->viewWillTransitionToSize(size);
    if (root_ && root_->viewIfLoaded()) root_->viewIfLoaded()->setFrame(window_->bounds());
    layoutPresentations();
    // Traits come last, when the root and the presentations already have their new frames.
    if (root_) root_->updateTraitsIfNeeded();
}

}  // namespace plat
