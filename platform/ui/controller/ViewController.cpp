/*
 * Runs a controller's life from lazy view loading through appearance, containment, traits and
 * presentation to named actions and segues. The first use of the view builds it, embeds the
 * scene's children, calls viewDidLoad and then checks the wiring. Appearance is a four-state cycle
 * driven by window changes or by a container, and a parent passes its transitions on to children
 * whose views lie inside its own. Parent and presenter links are raw back pointers, which the
 * destructor clears in the controllers that point here. Several methods call shared_from_this, so
 * a controller has to be owned by a shared_ptr.
 */
#include "platform/ui/controller/ViewController.h"

#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/PopoverPresentationController.h"
#include "platform/ui/controller/SplitViewController.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/TabBarController.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Control.h"
#include "platform/ui/view/Window.h"
#include "platform/ui/widgets/Button.h"

#include <algorithm>
#include <cxxabi.h>
#include <cstdlib>
#include <cstdio>
#include <typeinfo>

namespace plat {

namespace {
// A controller made in code with no window gets a view of this size until it is placed.
const Rect kDefaultViewFrame{0, 0, 320, 480};
}  // namespace

ViewController::ViewController() = default;

// Children and a presented controller can be held elsewhere and outlive this one, so their back
// pointers are cleared here. The view's host is cleared just when it still is this controller, as
// another may have taken the view over.
ViewController::~ViewController() {
    if (view_ && view_->host() == this) view_->setHost(nullptr);
    for (auto& c : children_) c->parent_ = nullptr;
    if (presented_) presented_->presenting_ = nullptr;
}

// --- View --------------------------------------------------------------------------------------

View& ViewController::view() {
    loadViewIfNeeded();
    return *view_;
}

std::shared_ptr<View> ViewController::sharedView() {
    loadViewIfNeeded();
    return view_;
}

void ViewController::loadViewIfNeeded() {
    // loading_ stops recursion, since loadView and the embed segues may ask for the view while it
    // is being built. A loadView override has to set the view before it calls view(), which then
    // returns *view_ without building another.
    if (view_ || loading_) return;
    loading_ = true;
    loadView();
    if (!view_) view_ = std::make_shared<View>(kDefaultViewFrame);
    view_->setHost(this);
    // Embedded children are in place before viewDidLoad, so it can already use them.
    performEmbedSegues();
    loading_ = false;
    viewDidLoad();
    // Checked last because viewDidLoad may still connect controls and register actions.
    checkWiring();
}

void ViewController::setView(std::shared_ptr<View> view) {
    if (view_ && view_->host() == this) view_->setHost(nullptr);
    view_ = std::move(view);
    if (view_) view_->setHost(this);
}

void ViewController::loadView() {
    // The view is set before the builder runs, so the builder can call view() and get this one
    // while loading_ is still true.
    setView(std::make_shared<View>(kDefaultViewFrame));
    if (viewBuilder_) viewBuilder_(*this);
}

bool ViewController::unloadViewIfPossible() {
    // Refused while the view is in a window or an appearance transition is open, so nothing on
    // display is torn down.
    if (!view_ || view_->window() || appearance_ != AppearanceState::disappeared) return false;
    view_->removeFromSuperview();
    setView(nullptr);
    // These belong to the old view and go with it, whereas registered actions and declared segues
    // are kept for the next load.
    outlets_.clear();
    outletCollections_.clear();
    actionTokens_.clear();
    connections_.clear();
    viewDidUnload();
    return true;
}

// --- Appearance -------------------------------------------------------------------------------

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    // A repeated request is dropped, but a reversal is let through: appearing may start while
    // disappearing is still open.
    if (appearing && (appearance_ == AppearanceState::appearing || appearance_ == AppearanceState::appeared)) return;
    if (!appearing && (appearance_ == AppearanceState::disappearing || appearance_ == AppearanceState::disappeared))
        return;
    transitionAnimated_ = animated;
    if (appearing) {
        // The view has to exist before viewWillAppear, and the state is set first so that a nested
        // request from that hook is dropped.
        loadViewIfNeeded();
        appearance_ = AppearanceState::appearing;
        updateTraitsIfNeeded();
        viewWillAppear(animated);
    } else {
        appearance_ = AppearanceState::disappearing;
        viewWillDisappear(animated);
    }
    forwardAppearance(true, appearing, animated);
}

// Closes whichever transition is open; without one it does nothing and tells no child.
void ViewController::endAppearanceTransition() {
    // Copied because a callback may begin another transition and overwrite the member.
    const bool animated = transitionAnimated_;
    if (appearance_ == AppearanceState::appearing) {
        appearance_ = AppearanceState::appeared;
        viewDidAppear(animated);
        forwardAppearance(false, true, animated);
    } else if (appearance_ == AppearanceState::disappearing) {
        appearance_ = AppearanceState::disappeared;
        viewDidDisappear(animated);
        forwardAppearance(false, false, animated);
    }
}

void ViewController::forwardAppearance(bool begin, bool appearing, bool animated) {
    // A copy, because appearance callbacks may add or remove children. The parent_ test then skips
    // a child removed meanwhile, and the descendant test skips one whose view is loaded but not
    // placed inside this view.
    auto children = children_;
    for (auto& c : children) {
        if (c->parent_ != this || !c->view_ || !view_ || !c->view_->isDescendantOf(view_.get())) continue;
        if (begin)
            c->beginAppearanceTransition(appearing, animated);
        else
            c->endAppearanceTransition();
    }
}

bool ViewController::ancestorManagesAppearance() const {
    if (!parent_) return false;
    // A child follows its parent: it appears with it (or, in a visible parent, on its own).
    return parent_->appearance_ != AppearanceState::appeared;
}

void ViewController::hostedViewDidMoveToWindow(Window* window) {
    if (ancestorManagesAppearance()) return;
    // Acts from the two settled states alone. A container that opened a transition before moving
    // the view leaves it at appearing or disappearing, so the move does not report the same change
    // twice.
    if (window && appearance_ == AppearanceState::disappeared) {
        beginAppearanceTransition(true, false);
        endAppearanceTransition();
    } else if (!window && appearance_ == AppearanceState::appeared) {
        beginAppearanceTransition(false, false);
        endAppearanceTransition();
    }
}

void ViewController::hostedViewWillLayoutSubviews() {
    updateTraitsIfNeeded();
    viewWillLayoutSubviews();
}

void ViewController::hostedViewDidLayoutSubviews() {
    // Before and after: the layout or viewDidLayoutSubviews may size a container.
    fitEmbeddedChildren();
    viewDidLayoutSubviews();
    fitEmbeddedChildren();
}

void ViewController::fitEmbeddedChildren() {
    for (const auto& child : children_) {
        // The link is weak, and the view must still sit directly in the container: a child's view
        // moved elsewhere is left alone.
        auto container = child->embedContainer_.lock();
        View* v = child->viewIfLoaded();
        if (!container || !v || v->superview() != container.get()) continue;
        // A frame that already fits is not set again, as this runs twice per layout pass.
        if (v->frame() != container->bounds()) v->setFrame(container->bounds());
    }
}

// --- Items ----------------------------------------------------------------------------------------

void ViewController::setTitle(std::string title) {
    title_ = std::move(title);
    navigationItem_.setTitle(title_);
    tabBarItem_.setTitle(title_);
}

void ViewController::setToolbarItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool) {
    toolbarItems_ = std::move(items);
    if (NavigationController* nav = navigationController(); nav && nav->topViewController() == this)
        nav->updateBars();
}

void ViewController::setPreferredContentSize(Size size) {
    // Written as a negated test so that NaN is refused along with negative sizes, while {0, 0} is
    // accepted. An equal size returns early and starts no layout.
    if (!(size.width >= 0 && size.height >= 0) || size == preferredContentSize_) return;
    preferredContentSize_ = size;
    if (presenting_)
        if (WindowScene* s = presenting_->scene()) s->layoutPresentations();
    // A container's popover follows its child's size.
    if (parent_ && parent_->presenting_ && parent_->modalStyle_ == ModalPresentationStyle::popover)
        if (WindowScene* s = parent_->presenting_->scene()) s->layoutPresentations();
}

void ViewController::setEditing(bool editing, bool) { editing_ = editing; }

// --- Children --------------------------------------------------------------------------------------

void ViewController::addChild(std::shared_ptr<ViewController> child) {
    if (!child || child.get() == this || child->parent_ == this) return;
    // The walk goes from this controller up to the root: if A holds B, then B refuses A as a
    // child.
    for (ViewController* p = this; p; p = p->parent_)
        if (p == child.get()) return;  // no cycles
    if (child->parent_) child->removeFromParent();
    // The flag stays set after this method; embedChild clears it once the view is placed and then
    // reports didMoveToParent. A container that calls addChild directly has to report
    // didMoveToParent itself.
    child->movingToParent_ = true;
    child->willMoveToParent(this);
    child->parent_ = this;
    children_.push_back(std::move(child));
}

void ViewController::removeFromParent() {
    ViewController* parent = parent_;
    if (!parent) return;
    // The parent's list may hold the last reference, and the steps after the erase still use this
    // object.
    auto self = shared_from_this();
    movingFromParent_ = true;
    // Overrides are keyed by raw pointer, so a leftover entry could apply to a later controller at
    // the same address.
    parent->overrides_.erase(this);
    auto& kids = parent->children_;
    kids.erase(std::remove_if(kids.begin(), kids.end(), [&](const auto& c) { return c.get() == this; }), kids.end());
    parent_ = nullptr;
    // The link is already gone when the hook runs. The view is not touched here; unembed takes it
    // out first.
    didMoveToParent(nullptr);
    movingFromParent_ = false;
}

void ViewController::embedChild(std::shared_ptr<ViewController> child, View* container) {
    if (!child) return;
    auto self = shared_from_this();
    addChild(child);
    View& into = container ? *container : view();
    View& childView = child->view();
    childView.setFrame(into.bounds());
    // The child's view keeps filling the container as it changes size (its size now may be a
    // placeholder: containers are often laid out after the embed).
    child->embedContainer_ = into.weak_from_this();
    const bool visible = appearance_ == AppearanceState::appeared && into.window();
    // Opened before addSubview, so that the window change it causes finds the child in the
    // appearing state and hostedViewDidMoveToWindow does nothing. The transition is closed after
    // didMoveToParent.
    if (visible) child->beginAppearanceTransition(true, false);
    into.addSubview(child->sharedView());
    child->movingToParent_ = false;
    child->didMoveToParent(this);
    if (visible) child->endAppearanceTransition();
    child->updateTraitsIfNeeded();
}

void ViewController::unembed() {
    if (!parent_) return;
    auto self = shared_from_this();
    willMoveToParent(nullptr);
    const bool visible = appearance_ == AppearanceState::appeared;
    // As in embedChild, the transition is opened before the view moves, so leaving the window is
    // not reported a second time. The parent link is cut last, after the disappearance hooks have
    // run.
    if (visible) beginAppearanceTransition(false, false);
    if (view_) view_->removeFromSuperview();
    if (visible) endAppearanceTransition();
    removeFromParent();
}

NavigationController* ViewController::navigationController() const {
    // A navigation controller skips itself and gets the one around it, if there is one.
    for (const ViewController* c = this; c; c = c->parent_)
        if (auto* nav = dynamic_cast<NavigationController*>(const_cast<ViewController*>(c)); nav && nav != this)
            return nav;
    return nullptr;
}

TabBarController* ViewController::tabBarController() const {
    for (const ViewController* c = parent_; c; c = c->parent_)
        if (auto* tab = dynamic_cast<TabBarController*>(const_cast<ViewController*>(c))) return tab;
    return nullptr;
}

SplitViewController* ViewController::splitViewController() const {
    for (const ViewController* c = parent_; c; c = c->parent_)
        if (auto* split = dynamic_cast<SplitViewController*>(const_cast<ViewController*>(c))) return split;
    return nullptr;
}

// --- Traits ----------------------------------------------------------------------------------------

TraitCollection ViewController::traitCollection() const {
    // A parent outranks the window, so overrides add up on the way down: with a compact width set
    // for a child, its own children see compact too unless overridden again.
    if (parent_) {
        TraitCollection t = parent_->traitCollection();
        if (auto it = parent_->overrides_.find(this); it != parent_->overrides_.end()) t = t.overriddenBy(it->second);
        return t;
    }
    if (WindowScene* s = scene()) return s->traitCollection();
    if (presenting_) return presenting_->traitCollection();
    // A size of zero would come out as compact in both directions, so the size classes are set
    // back to unspecified; the device idiom and scale 1 remain.
    TraitCollection t = TraitCollection::forWindow({0, 0}, 1.0);
    t.horizontalSizeClass = t.verticalSizeClass = SizeClass::unspecified;
    return t;
}

void ViewController::setOverrideTraitCollection(std::optional<TraitCollection> traits, ViewController* child) {
    if (!child || child->parent_ != this) return;  // only for a child, as the platform requires
    if (traits)
        overrides_[child] = *traits;
    else
        overrides_.erase(child);
    child->updateTraitsIfNeeded();
}

std::optional<TraitCollection> ViewController::overrideTraitCollectionForChild(const ViewController* child) const {
    if (auto it = overrides_.find(child); it != overrides_.end()) return it->second;
    return std::nullopt;
}

void ViewController::updateTraitsIfNeeded() {
    // Holds the controller through the callbacks; lock() yields null instead of throwing when no
    // shared_ptr owns it.
    auto self = weak_from_this().lock();
    // Traits mean something only once the controller is shown in a window (or presented).
    const ViewController* top = this;
    while (top->parent_) top = top->parent_;
    if (!top->scene() && !top->presenting_) {
        // Forgetting the old traits makes the next showing count as the first, which stores the
        // traits without calling the change hooks.
        lastTraits_.reset();
        return;
    }
    const TraitCollection now = traitCollection();
    if (lastTraits_ != now) {
        const std::optional<TraitCollection> previous = lastTraits_;
        // The first hook runs while lastTraits_ still holds the old value, the second after the
        // new one is stored, so a nested update from traitCollectionDidChange sees no difference.
        if (previous) willTransitionToTraitCollection(now);
        lastTraits_ = now;
        if (previous) traitCollectionDidChange(*previous);
    }
    auto children = children_;
    for (auto& c : children) c->updateTraitsIfNeeded();
    if (auto presented = presented_) presented->updateTraitsIfNeeded();
}

// --- Presentation ----------------------------------------------------------------------------------

void ViewController::setModalPresentationStyle(ModalPresentationStyle style) {
    modalStyle_ = style;
    if (style == ModalPresentationStyle::popover && !popover_)
        popover_ = std::make_unique<PopoverPresentationController>(*this);
}

void ViewController::present(std::shared_ptr<ViewController> controller, bool animated, std::function<void()> completion) {
    if (!controller || controller.get() == this) return;
    // The controller at the root of the parent chain presents, as the platform does.
    ViewController* presenter = this;
    while (presenter->parent_) presenter = presenter->parent_;
    WindowScene* s = presenter->scene();
    if (!s && presenter->presenting_) s = presenter->presenting_->scene();
    // A dismissal still animating ends first: the click that closes one popover opens the next.
    if (s && ((presenter->presented_ && presenter->presented_->beingDismissed_) || controller->beingDismissed_))
        s->completeDismissals();
    // Needs a free presenter and a controller with neither presenter nor parent. A refusal prints
    // and returns without calling completion, unlike dismiss, which calls it even when there is
    // nothing to dismiss.
    if (presenter->presented_ || controller->presenting_ || controller->parent_) {
        std::fprintf(stderr, "Attempt to present %s on %s which is already presenting\n", controller->description().c_str(),
                     presenter->description().c_str());
        return;
    }
    if (!s) {
        std::fprintf(stderr, "Attempt to present %s on %s whose view is not in the window hierarchy\n",
                     controller->description().c_str(), presenter->description().c_str());
        return;
    }
    s->present(*presenter, std::move(controller), animated, std::move(completion));
}

void ViewController::dismiss(bool animated, std::function<void()> completion) {
    ViewController* presenter = this;
    // Something presented by this controller goes first. Otherwise the root of the parent chain
    // decides: it dismisses what it presents or, failing that, is itself dismissed by its
    // presenter. Content in a navigation controller inside a popover thus closes the whole
    // popover.
    if (!presented_) {
        ViewController* root = this;
        while (root->parent_) root = root->parent_;
        presenter = root->presented_ ? root : root->presenting_;
    }
    WindowScene* s = nullptr;
    // Climbs through the presenters until one has its view in a window.
    for (ViewController* p = presenter; p && !s; p = p->presenting_) s = p->scene();
    if (!presenter || !presenter->presented_ || !s) {
        if (completion) completion();
        return;
    }
    s->dismiss(*presenter, animated, std::move(completion));
}

void ViewController::show(std::shared_ptr<ViewController> controller, Sender) {
    if (!controller) return;
    if (NavigationController* nav = navigationController()) {
        nav->pushViewController(std::move(controller), true);
        return;
    }
    present(std::move(controller), true);
}

void ViewController::showDetail(std::shared_ptr<ViewController> controller, Sender sender) {
    if (SplitViewController* split = splitViewController()) {
        split->showDetailViewController(std::move(controller), sender);
        return;
    }
    show(std::move(controller), sender);
}

// --- Registry ------------------------------------------------------------------------------------

void ViewController::setStoryboard(std::shared_ptr<const Storyboard> storyboard, std::string sceneIdentifier) {
    storyboard_ = std::move(storyboard);
    sceneIdentifier_ = std::move(sceneIdentifier);
}

bool ViewController::shouldPerformSegue(const std::string&, Sender) { return true; }

void ViewController::prepareForSegue(StoryboardSegue&, Sender) {}

void ViewController::performSegue(const std::string& identifier, Sender sender) {
    const SegueDefinition* def = storyboard_ ? storyboard_->segue(sceneIdentifier_, identifier) : nullptr;
    if (!def)
        throw InterfaceError("Receiver (" + description() + ") has no segue with identifier '" + identifier + "'");
    const SegueDefinition d = *def;  // the registry may change while the segue runs
    auto boards = d.destinationStoryboard.empty() ? storyboard_ : Storyboard::named(d.destinationStoryboard);
    auto destination = boards->instantiateViewController(d.destination);
    auto self = shared_from_this();
    if (d.kind == SegueKind::embed) {
        StoryboardSegue segue(d.identifier, d.kind, self, destination);
        // Runs before the child is attached, so a subclass can fill in the destination first.
        prepareForSegue(segue, sender);
        embedChild(destination, d.anchorOutlet.empty() ? nullptr : outlet(d.anchorOutlet));
        return;
    }
    if (d.kind == SegueKind::popover) {
        destination->setModalPresentationStyle(ModalPresentationStyle::popover);
        auto* pop = destination->popoverPresentationController();
        View* anchor = d.anchorOutlet.empty() ? nullptr : outlet(d.anchorOutlet);
        // The anchor is the named outlet, then the sender's view, then this controller's view. An
        // outlet name that is not set falls through as well.
        if (!anchor) anchor = sender.view ? sender.view : view_.get();
        pop->setSourceView(anchor);
        pop->setPermittedArrowDirections(d.permittedArrowDirections);
    } else if (d.kind == SegueKind::presentModally && d.presentationStyle != ModalPresentationStyle::automatic) {
        destination->setModalPresentationStyle(d.presentationStyle);
    }
    StoryboardSegue segue(d.identifier, d.kind, self, destination);
    segue.setAnimated(d.animated);
    prepareForSegue(segue, sender);
    segue.perform(sender);
}

void ViewController::performEmbedSegues() {
    if (!storyboard_) return;
    for (const SegueDefinition& d : storyboard_->segues(sceneIdentifier_, SegueKind::embed)) {
        auto boards = d.destinationStoryboard.empty() ? storyboard_ : Storyboard::named(d.destinationStoryboard);
        auto destination = boards->instantiateViewController(d.destination);
        StoryboardSegue segue(d.identifier, d.kind, shared_from_this(), destination);
        prepareForSegue(segue, Sender{});
        // view_ is read directly, since the view is still loading here; a missing outlet falls
        // back to the whole view.
        View* container = d.anchorOutlet.empty() ? view_.get() : outlet(d.anchorOutlet);
        embedChild(destination, container ? container : view_.get());
    }
}

void ViewController::setOutlet(const std::string& name, std::shared_ptr<View> view) {
    if (view)
        outlets_[name] = std::move(view);
    else
        outlets_.erase(name);
}

// The pointer is borrowed from outlets_ and must not be relied on after unloadViewIfPossible or a
// new setOutlet for the same name.
View* ViewController::outlet(const std::string& name) const {
    auto it = outlets_.find(name);
    return it == outlets_.end() ? nullptr : it->second.get();
}

void ViewController::setOutletCollection(const std::string& name, std::vector<std::shared_ptr<View>> views) {
    outletCollections_[name] = std::move(views);
}

const std::vector<std::shared_ptr<View>>& ViewController::outletCollection(const std::string& name) const {
    static const std::vector<std::shared_ptr<View>> none;
    auto it = outletCollections_.find(name);
    return it == outletCollections_.end() ? none : it->second;
}

void ViewController::registerAction(const std::string& name, std::function<void(Sender)> action) {
    actions_[name] = std::move(action);
}

bool ViewController::respondsToAction(const std::string& name) const { return actions_.count(name) != 0; }

std::vector<std::string> ViewController::actionNames() const {
    std::vector<std::string> names;
    for (const auto& [name, action] : actions_) names.push_back(name);
    return names;
}

void ViewController::performAction(const std::string& name, Sender sender) {
    auto it = actions_.find(name);
    if (it == actions_.end())
        throw InterfaceError("unrecognized selector " + name + " sent to instance " + description());
    // Copied, because the action may register another under the same name and replace the function
    // while it runs.
    auto action = it->second;
    action(sender);
}

void ViewController::connectAction(Control& control, std::uint32_t events, const std::string& name) {
    noteConnection(Connection::Kind::action, name, &control);
    // The control normally hangs in the view this controller owns, so a strong capture could form
    // a cycle. The name is looked up when the event fires, so the action may be registered after
    // connecting.
    std::weak_ptr<ViewController> weak = weak_from_this();
    actionTokens_.push_back(control.addTarget(events, [weak, name](Control& sender, const Event*) {
        if (auto self = weak.lock()) self->performAction(name, &sender);
    }));
}

void ViewController::connectSegue(Control& control, std::uint32_t events, const std::string& identifier) {
    // Recorded so that checkWiring can find an undefined identifier at load instead of at the
    // first click.
    noteConnection(Connection::Kind::segue, identifier, &control);
    std::weak_ptr<ViewController> weak = weak_from_this();
    actionTokens_.push_back(control.addTarget(events, [weak, identifier](Control& sender, const Event*) {
        if (auto self = weak.lock()) self->performSegue(identifier, &sender);
    }));
}

void ViewController::connectAction(BarButtonItem& item, const std::string& name) {
    connections_.push_back({Connection::Kind::action, name, "<plat::BarButtonItem '" + item.displayTitle() + "'>"});
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The item's view sends it, as a control would; an item not on a bar, the controller.
    item.setAction([weak, name](BarButtonItem& sender) {
        if (auto self = weak.lock()) {
            if (View* v = sender.view())
                self->performAction(name, v);
            else
                self->performAction(name, self.get());
        }
    });
}

namespace {

// __cxa_demangle allocates its result with malloc, hence the free; on failure it is null, which
// free accepts, and the raw name is used.
std::string viewControllerTypeName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    return name;
}

// A Button titled Save with tag 3 reads <plat::Button 'Save' tag 3>. Null gives an empty string,
// which checkWiring reports as the controller's code.
std::string viewControllerSenderName(const View* sender) {
    if (!sender) return {};
    std::string out = "<" + viewControllerTypeName(typeid(*sender));
    if (auto* b = dynamic_cast<const Button*>(sender)) {
        if (auto title = b->titleForState(ControlState::normal); title && !title->empty()) out += " '" + *title + "'";
    }
    if (sender->tag() != 0) out += " tag " + std::to_string(sender->tag());
    return out + ">";
}

}  // namespace

void ViewController::noteConnection(Connection::Kind kind, const std::string& name, const View* sender) {
    connections_.push_back({kind, name, viewControllerSenderName(sender)});
}

// Meant for segues performed from code, which no control connection records; checkWiring tests
// them too, and a repeated identifier is ignored.
void ViewController::declareSegue(const std::string& identifier) {
    if (std::find(declaredSegues_.begin(), declaredSegues_.end(), identifier) == declaredSegues_.end())
        declaredSegues_.push_back(identifier);
}

// Throws InterfaceError at the first name that leads nowhere, taking the connections in the order
// they were made and then the declared segues. Connections made after the view has loaded come too
// late for this check.
void ViewController::checkWiring() const {
    const std::string where = "Scene '" + (sceneIdentifier_.empty() ? std::string("(none)") : sceneIdentifier_) + "'" +
                              (storyboard_ ? " of storyboard '" + storyboard_->name() + "'" : std::string()) + " (" +
                              description() + "): ";
    const auto segueResolves = [this](const std::string& identifier) {
        // A controller made in code has no scene to look its segues up in: it performs none.
        if (!storyboard_) return true;
        const SegueDefinition* d = storyboard_->segue(sceneIdentifier_, identifier);
        if (!d) return false;
        try {
            const auto board = d->destinationStoryboard.empty() ? storyboard_ : Storyboard::named(d->destinationStoryboard);
            return board->containsScene(d->destination);
        } catch (const InterfaceError&) {
            // An InterfaceError from the lookup counts as unresolved, so the one thrown below can
            // name this scene and the control.
            return false;
        }
    };
    for (const Connection& c : connections_) {
        const std::string control = c.sender.empty() ? std::string("its code") : "control " + c.sender;
        if (c.kind == Connection::Kind::action && !respondsToAction(c.name))
            throw InterfaceError(where + control + " sends action '" + c.name + "', which the controller does not answer");
        if (c.kind == Connection::Kind::segue && !segueResolves(c.name))
            throw InterfaceError(where + control + " performs segue '" + c.name + "', which the scene does not define");
    }
    for (const std::string& identifier : declaredSegues_)
        if (!segueResolves(identifier))
            throw InterfaceError(where + "its code performs segue '" + identifier + "', which the scene does not define");
}

// --- Window ----------------------------------------------------------------------------------------

WindowScene* ViewController::scene() const {
    // Reads view_ rather than view(), so that asking for the scene does not load the view.
    if (view_ && view_->window()) return WindowScene::forWindow(view_->window());
    return nullptr;
}

std::string ViewController::description() const {
    // typeid gives the dynamic type, so a subclass shows its own name; within a constructor or
    // destructor it is the class being built or torn down.
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    if (!sceneIdentifier_.empty()) name += " '" + sceneIdentifier_ + "'";
    return "<" + name + ">";
}

}  // namespace plat
