// A view controller: owns one view, loaded on first use, and hears what happens to it (load,
// will/did appear and disappear, layout, unload). Controllers nest (parent and children, whose
// views the parent places), derive their traits from their window, their parent and the
// parent's override for them, present others (modal or as popovers) and perform segues of the
// interface registry by identifier. Main thread only.
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/controller/BarItem.h"
#include "platform/ui/controller/PopoverPresentationController.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/view/View.h"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plat {

class Control;
class NavigationController;
class PopoverPresentationController;
class SplitViewController;
class Storyboard;
class StoryboardSegue;
class TabBarController;
class ViewController;
class WindowScene;

// The platform's numbers.
enum class ModalPresentationStyle {
    fullScreen = 0,
    pageSheet = 1,
    formSheet = 2,
    currentContext = 3,
    custom = 4,
    overFullScreen = 5,
    overCurrentContext = 6,
    popover = 7,
    none = -1,
    automatic = -2,
};

// Who sent an action or a segue: a view (a control, a bar item's view), a controller, or nobody.
struct Sender {
    View* view = nullptr;
    ViewController* controller = nullptr;
    Sender() = default;
    Sender(std::nullptr_t) {}
    Sender(View* v) : view(v) {}
    Sender(ViewController* c) : controller(c) {}
    explicit operator bool() const { return view || controller; }
};

class ViewController : public ViewHost, public std::enable_shared_from_this<ViewController> {
public:
    enum class AppearanceState { disappeared, appearing, appeared, disappearing };

    ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;
    virtual ~ViewController();

    // --- View -------------------------------------------------------------------------------
    // The view, loaded (loadView, embed segues, viewDidLoad) on first use.
    View& view();
    std::shared_ptr<View> sharedView();
    View* viewIfLoaded() const { return view_.get(); }
    bool isViewLoaded() const { return view_ != nullptr; }
    void loadViewIfNeeded();
    // Sets the view without loading (viewDidLoad is not called).
    void setView(std::shared_ptr<View> view);
    // Makes the view; the default makes a plain view, or runs the builder given by the scene.
    virtual void loadView();
    virtual void viewDidLoad() {}
    // Releases the view when it is in no window (as memory pressure did); true when released.
    bool unloadViewIfPossible();
    virtual void viewDidUnload() {}
    // A scene built in code gives its view here; loadView runs it.
    void setViewBuilder(std::function<void(ViewController&)> builder) { viewBuilder_ = std::move(builder); }

    virtual void viewWillAppear(bool) {}
    virtual void viewDidAppear(bool) {}
    virtual void viewWillDisappear(bool) {}
    virtual void viewDidDisappear(bool) {}
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}
    AppearanceState appearanceState() const { return appearance_; }
    // Calls viewWillAppear / viewWillDisappear (and the same on the children whose views are in
    // this one) unless the controller is already there; endAppearanceTransition the did calls.
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();

    const std::string& title() const { return title_; }
    // Also the title of the navigation item and the tab bar item.
    void setTitle(std::string title);
    NavigationItem& navigationItem() { return navigationItem_; }
    TabBarItem& tabBarItem() { return tabBarItem_; }
    const std::vector<std::shared_ptr<BarButtonItem>>& toolbarItems() const { return toolbarItems_; }
    void setToolbarItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated = false);
    Size preferredContentSize() const { return preferredContentSize_; }
    // A popover showing this controller takes the new size.
    void setPreferredContentSize(Size size);
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated);
    // Escape on this controller's presentation: true when it closed itself its own way (as its
    // close button does); false leaves the scene to dismiss it.
    virtual bool closeForEscape() { return false; }

    // --- Children ---------------------------------------------------------------------------
    ViewController* parent() const { return parent_; }
    const std::vector<std::shared_ptr<ViewController>>& children() const { return children_; }
    // Adds a child (willMoveToParent is called); the caller places its view, then calls
    // child->didMoveToParent(this). Adding a child of another parent moves it.
    void addChild(std::shared_ptr<ViewController> child);
    // Removes this controller from its parent (didMoveToParent(nullptr) is called); the
    // caller calls willMoveToParent(nullptr) and removes the view first.
    void removeFromParent();
    virtual void willMoveToParent(ViewController*) {}
    virtual void didMoveToParent(ViewController*) {}
    // The whole embedding in one call: child added, its view filling container (this
    // controller's view when null), didMoveToParent; and the reverse.
    void embedChild(std::shared_ptr<ViewController> child, View* container = nullptr);
    void unembed();
    bool isMovingToParent() const { return movingToParent_; }
    bool isMovingFromParent() const { return movingFromParent_; }

    // The nearest container of each kind among this controller and its ancestors.
    NavigationController* navigationController() const;
    TabBarController* tabBarController() const;
    SplitViewController* splitViewController() const;

    // --- Traits -------------------------------------------------------------------------------
    // The window's traits, or the parent's with its override for this child laid over them;
    // a presented controller takes its presenter's.
    TraitCollection traitCollection() const;
    void setOverrideTraitCollection(std::optional<TraitCollection> traits, ViewController* child);
    std::optional<TraitCollection> overrideTraitCollectionForChild(const ViewController* child) const;
    virtual void willTransitionToTraitCollection(const TraitCollection&) {}
    virtual void traitCollectionDidChange(const TraitCollection& previous) { (void)previous; }
    virtual void viewWillTransitionToSize(Size) {}
    // Recomputes the traits of this controller, its children and what it presents, calling
    // traitCollectionDidChange where they changed.
    void updateTraitsIfNeeded();

    // --- Presentation -------------------------------------------------------------------------
    ModalPresentationStyle modalPresentationStyle() const { return modalStyle_; }
    // Choosing the popover style makes the popover presentation controller.
    void setModalPresentationStyle(ModalPresentationStyle style);
    PopoverPresentationController* popoverPresentationController() const { return popover_.get(); }
    // Presents another controller over this one's window. Presenting while already presenting,
    // or from a controller in no window, does nothing (with a console line), as the platform;
    // a dismissal still animating (of what this presents, or of the controller) completes first.
    void present(std::shared_ptr<ViewController> controller, bool animated, std::function<void()> completion = {});
    // Dismisses what this controller presents, or, when it presents nothing, itself from its
    // presenter; controllers presented above go with it. With nothing to dismiss the
    // completion runs at once.
    void dismiss(bool animated, std::function<void()> completion = {});
    ViewController* presentedViewController() const { return presented_.get(); }
    ViewController* presentingViewController() const { return presenting_; }
    bool isBeingPresented() const { return beingPresented_; }
    bool isBeingDismissed() const { return beingDismissed_; }
    // Pushes onto the navigation controller when there is one, else presents.
    virtual void show(std::shared_ptr<ViewController> controller, Sender sender);
    // Shows in the secondary column of a split view when there is one, else as show().
    virtual void showDetail(std::shared_ptr<ViewController> controller, Sender sender);

    // --- Interface registry: segues, outlets, actions ----------------------------------------
    const Storyboard* storyboard() const { return storyboard_.get(); }
    const std::string& sceneIdentifier() const { return sceneIdentifier_; }
    void setStoryboard(std::shared_ptr<const Storyboard> storyboard, std::string sceneIdentifier);
    // Builds the destination, calls prepareForSegue and performs it; throws InterfaceError for
    // an identifier the controller's scene does not define.
    void performSegue(const std::string& identifier, Sender sender);
    virtual bool shouldPerformSegue(const std::string& identifier, Sender sender);
    virtual void prepareForSegue(StoryboardSegue& segue, Sender sender);

    void setOutlet(const std::string& name, std::shared_ptr<View> view);
    // Null when the outlet is not connected.
    View* outlet(const std::string& name) const;
    template <class T>
    T* outlet(const std::string& name) const {
        return dynamic_cast<T*>(outlet(name));
    }
    void setOutletCollection(const std::string& name, std::vector<std::shared_ptr<View>> views);
    // In the order connected; empty when not connected.
    const std::vector<std::shared_ptr<View>>& outletCollection(const std::string& name) const;

    // Actions by name ("togglePresetBrowser:"), as an interface file connects them.
    void registerAction(const std::string& name, std::function<void(Sender)> action);
    // Registers one action per row of `table`, named by the row and performed by makeAction(row's
    // target) (a callable taking the sender).
    template <class Target, class MakeAction>
    void registerActionTable(std::initializer_list<std::pair<const char*, Target>> table, MakeAction makeAction) {
        for (const auto& [name, target] : table) registerAction(name, makeAction(target));
    }
    // Registers one action per row of `table`, calling the row's method on `controller` (a virtual
    // method reaches the override).
    template <class Controller>
    void registerActionTable(Controller* controller,
                             std::initializer_list<std::pair<const char*, void (Controller::*)(Sender)>> table) {
        registerActionTable(table, [controller](void (Controller::*method)(Sender)) {
            return [controller, method](Sender sender) { (controller->*method)(sender); };
        });
    }
    bool respondsToAction(const std::string& name) const;
    // The names the controller answers, in order.
    std::vector<std::string> actionNames() const;
    // Throws InterfaceError for a name the controller does not answer (an unrecognised selector).
    void performAction(const std::string& name, Sender sender);

    // --- Wiring: what the scene's controls send, checked when the view loads -------------------
    // One connection of the scene: a control (or the controller's own code, sender empty) sends
    // the named action to this controller or performs the named segue.
    struct Connection {
        enum class Kind { action, segue };
        Kind kind = Kind::action;
        std::string name;
        std::string sender;  // describes the control; empty for the controller's code
    };
    // Sends the named action to this controller for the control's events.
    void connectAction(Control& control, std::uint32_t events, const std::string& name);
    // Performs the named segue, the control as sender, for the control's events.
    void connectSegue(Control& control, std::uint32_t events, const std::string& identifier);
    // A bar item's taps send the named action (its view the sender).
    void connectAction(BarButtonItem& item, const std::string& name);
    // Records a connection made otherwise (a gesture, a control's own callback), checked as the others.
    void noteConnection(Connection::Kind kind, const std::string& name, const View* sender);
    // A segue the controller's code performs: checked at load as the controls' segues are.
    void declareSegue(const std::string& identifier);
    const std::vector<Connection>& connections() const { return connections_; }
    // Every connection's action is one this controller answers and every segue one its scene
    // defines, with a destination that exists; throws InterfaceError naming the scene, the
    // control and the name otherwise. Runs when the view has loaded.
    void checkWiring() const;

    // --- Window ------------------------------------------------------------------------------
    // The scene of the window that shows this controller's view (null when in none).
    WindowScene* scene() const;
    std::string description() const;

protected:
    // ViewHost
    void hostedViewWillLayoutSubviews() override;
    void hostedViewDidLayoutSubviews() override;
    void hostedViewDidMoveToWindow(Window* window) override;

private:
    friend class WindowScene;
    friend class NavigationController;
    friend class TabBarController;
    friend class SplitViewController;
    friend class StoryboardSegue;

    void performEmbedSegues();
    // Children embedded by a segue fill their containers again.
    void fitEmbeddedChildren();
    void forwardAppearance(bool begin, bool appearing, bool animated);
    bool ancestorManagesAppearance() const;
    void didPresent(bool animated, const std::function<void()>& completion);

    std::shared_ptr<View> view_;
    bool loading_ = false;
    std::function<void(ViewController&)> viewBuilder_;
    AppearanceState appearance_ = AppearanceState::disappeared;
    bool transitionAnimated_ = false;
    std::string title_;
    NavigationItem navigationItem_;
    TabBarItem tabBarItem_;
    std::vector<std::shared_ptr<BarButtonItem>> toolbarItems_;
    Size preferredContentSize_;
    bool editing_ = false;

    ViewController* parent_ = nullptr;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::weak_ptr<View> embedContainer_;  // what an embedded child's view fills
    std::map<const ViewController*, TraitCollection> overrides_;
    std::optional<TraitCollection> lastTraits_;
    bool movingToParent_ = false;
    bool movingFromParent_ = false;

    ModalPresentationStyle modalStyle_ = ModalPresentationStyle::automatic;
    std::unique_ptr<PopoverPresentationController> popover_;
    std::shared_ptr<ViewController> presented_;
    ViewController* presenting_ = nullptr;
    bool beingPresented_ = false;
    bool beingDismissed_ = false;

    std::shared_ptr<const Storyboard> storyboard_;
    std::string sceneIdentifier_;
    std::map<std::string, std::shared_ptr<View>> outlets_;
    std::map<std::string, std::vector<std::shared_ptr<View>>> outletCollections_;
    std::map<std::string, std::function<void(Sender)>> actions_;
    std::vector<RegistrationToken> actionTokens_;
    std::vector<Connection> connections_;
    std::vector<std::string> declaredSegues_;
};

}  // namespace plat
