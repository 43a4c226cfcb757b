// A stack of controllers with a navigation bar above the top one's view and an optional
// toolbar below it: push and pop (sliding when animated), the bar showing the top
// controller's navigation item with a back button, the toolbar its toolbar items.
#pragma once

#include "platform/ui/controller/NavigationBar.h"
#include "platform/ui/controller/Toolbar.h"
#include "platform/ui/controller/ViewController.h"

#include <memory>
#include <vector>

namespace plat {

class NavigationController;

class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void willShowViewController(NavigationController&, ViewController&, bool) {}
    virtual void didShowViewController(NavigationController&, ViewController&, bool) {}
};

class NavigationController : public ViewController {
public:
    explicit NavigationController(std::shared_ptr<ViewController> root = nullptr);

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return children(); }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated);
    ViewController* topViewController() const;
    // The top controller, or what it presents.
    ViewController* visibleViewController() const;

    void pushViewController(std::shared_ptr<ViewController> controller, bool animated);
    // Null when only the root is left.
    std::shared_ptr<ViewController> popViewController(bool animated);
    std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);
    std::vector<std::shared_ptr<ViewController>> popToViewController(ViewController* controller, bool animated);

    NavigationBar& navigationBar();
    Toolbar& toolbar();
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated);
    bool isToolbarHidden() const { return toolbarHidden_; }
    void setToolbarHidden(bool hidden, bool animated);
    NavigationControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(NavigationControllerDelegate* delegate) { delegate_ = delegate; }
    // Shows the top controller's items in the bars.
    void updateBars();

    void loadView() override;
    void show(std::shared_ptr<ViewController> controller, Sender sender) override;
    static constexpr double kPushDuration = 0.3;

protected:
    void hostedViewWillLayoutSubviews() override;

private:
    // Replaces the shown controller from `from` to `to`; the stack is already changed.
    void transition(ViewController* from, const std::shared_ptr<ViewController>& to, bool forward, bool animated,
                    std::vector<std::shared_ptr<ViewController>> removed);
    Rect contentFrame() const;
    void watchItems();

    std::shared_ptr<NavigationBar> bar_;
    std::shared_ptr<Toolbar> toolbar_;
    std::shared_ptr<View> content_;
    bool barHidden_ = false;
    bool toolbarHidden_ = true;
    NavigationControllerDelegate* delegate_ = nullptr;
};

}  // namespace plat
