// Controllers side by side behind a tab bar: the selected one's view fills the space above
// the bar; a click on a tab selects it (the delegate may refuse).
#pragma once

#include "platform/ui/controller/ViewController.h"

#include <memory>
#include <vector>

namespace plat {

class TabBarController;

class TabBarControllerDelegate {
public:
    virtual ~TabBarControllerDelegate() = default;
    virtual bool shouldSelectViewController(TabBarController&, ViewController&) { return true; }
    virtual void didSelectViewController(TabBarController&, ViewController&) {}
};

// The bar of tabs: each tab shows its controller's tab bar item; the selected one in the tint.
class TabBar : public View {
public:
    TabBar();
    void setItems(std::vector<TabBarItem*> items);
    const std::vector<TabBarItem*>& items() const { return items_; }
    int selectedIndex() const { return selected_; }
    void setSelectedIndex(int index);
    int barStyle() const { return barStyle_; }
    void setBarStyle(int style);
    // The tab under a point in the bar's coordinates, or -1.
    int indexAt(Point p) const;
    Rect tabRect(int index) const;
    void setSelectHandler(std::function<void(int)> handler) { onSelect_ = std::move(handler); }

    void draw(DrawingContext& context, const Rect& dirtyRect) override;
    void tintColorDidChange() override { setNeedsDisplay(); }
    void touchesBegan(const TouchSet&, const Event*) override {}
    void touchesMoved(const TouchSet&, const Event*) override {}
    void touchesEnded(const TouchSet& touches, const Event* event) override;
    void touchesCancelled(const TouchSet&, const Event*) override {}
    static constexpr double kHeight = 49.0;

private:
    std::vector<TabBarItem*> items_;
    int selected_ = -1;
    int barStyle_ = 0;
    std::function<void(int)> onSelect_;
};

class TabBarController : public ViewController {
public:
    TabBarController();
    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return children(); }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated = false);
    ViewController* selectedViewController() const;
    int selectedIndex() const { return selected_; }
    // An index out of range does nothing.
    void setSelectedIndex(int index);
    TabBar& tabBar() { return *bar_; }
    TabBarControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(TabBarControllerDelegate* delegate) { delegate_ = delegate; }

    void loadView() override;

protected:
    void hostedViewWillLayoutSubviews() override;

private:
    void select(int index, bool fromUser);
    std::shared_ptr<TabBar> bar_;
    std::shared_ptr<View> content_;
    int selected_ = -1;
    TabBarControllerDelegate* delegate_ = nullptr;
};

}  // namespace plat
