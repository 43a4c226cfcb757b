// Two columns: a primary (a list) beside a secondary (its detail). In a compact width the
// split view collapses to the primary alone; its delegate may take the collapse over (true: the
// secondary is dropped), else a secondary is pushed onto a primary navigation controller.
// Display modes (the platform's numbers): 0 automatic, 1 secondary only, 2 both side by
// side, 3 primary over the secondary.
#pragma once

#include "platform/ui/controller/ViewController.h"

#include <memory>
#include <vector>

namespace plat {

class SplitViewController;

enum class SplitDisplayMode { automatic = 0, secondaryOnly = 1, oneBesideSecondary = 2, oneOverSecondary = 3 };

class SplitViewControllerDelegate {
public:
    virtual ~SplitViewControllerDelegate() = default;
    // True when the delegate handled the collapse (the secondary is not put onto the primary).
    virtual bool collapseSecondaryViewController(SplitViewController&, ViewController& secondary,
                                                 ViewController& primary) {
        (void)secondary;
        (void)primary;
        return false;
    }
    virtual SplitDisplayMode targetDisplayModeForAction(SplitViewController&) { return SplitDisplayMode::automatic; }
    virtual void willChangeToDisplayMode(SplitViewController&, SplitDisplayMode) {}
};

class SplitViewController : public ViewController {
public:
    SplitViewController();
    // The columns: one (collapsed) or two, primary first.
    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return children(); }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers);
    SplitViewControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(SplitViewControllerDelegate* delegate) { delegate_ = delegate; }

    SplitDisplayMode preferredDisplayMode() const { return preferred_; }
    void setPreferredDisplayMode(SplitDisplayMode mode);
    // What is shown now: never automatic.
    SplitDisplayMode displayMode() const;
    bool isCollapsed() const { return collapsed_; }
    double primaryColumnWidth() const { return primaryWidth_; }
    void setPreferredPrimaryColumnWidth(double width);
    // The mode a display-mode button would switch to: the delegate's answer, else the other one.
    SplitDisplayMode targetDisplayModeForAction();
    // Puts controller in the secondary column (pushed onto the primary when collapsed).
    void showDetailViewController(std::shared_ptr<ViewController> controller, Sender sender);

    void loadView() override;

protected:
    void hostedViewWillLayoutSubviews() override;

private:
    void collapseIfNeeded();
    void place();
    std::vector<std::shared_ptr<ViewController>> shown() const;
    SplitViewControllerDelegate* delegate_ = nullptr;
    SplitDisplayMode preferred_ = SplitDisplayMode::automatic;
    bool collapsed_ = false;
    double primaryWidth_ = 320.0;
    std::shared_ptr<View> divider_;
};

}  // namespace plat
