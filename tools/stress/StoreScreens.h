// The preset library's tabs and the editor's save menu as the product shows them, driven headless
// by a store writer: the scenes the browser registers in a storyboard, the tabs embedded and the
// menu presented over a root in an offscreen window, each handed the unit as the application and
// the editor hand it. Rows are chosen, prompts typed into and answered, bar items and swipe actions
// triggered as a user does; each step says whether the screen ended as after a store (no refusal
// shown).
#pragma once

#include <memory>
#include <string>

class QXAudioUnit;
class QXPresetTableViewController;

namespace plat {
class NavigationController;
class TabBarController;
class ViewController;
class Window;
class WindowScene;
}  // namespace plat

namespace stress {

class StoreScreens {
public:
    explicit StoreScreens(std::shared_ptr<QXAudioUnit> unit);
    ~StoreScreens();
    StoreScreens(const StoreScreens&) = delete;
    StoreScreens& operator=(const StoreScreens&) = delete;

    // The menu's "Save as...", the category row titled `category`, the name typed, OK: true when
    // the menu closed with nothing refused.
    bool saveInCategory(const std::string& category, const std::string& typed, std::string* failure);
    // The menu's "Save": the current user preset overwritten; true when the menu closed without an alert.
    bool saveFromMenu(std::string* failure);
    // The User tab's category list, "+", the name typed, OK: true when no alert stays.
    bool newInBrowser(const std::string& category, const std::string& typed, std::string* failure);
    // The swipe action `action` ("Update", "Delete") on the row showing `typed` in the category's
    // list of the User tab: true when the row was there and no alert came.
    bool swipeInBrowser(const std::string& category, const std::string& typed, const std::string& action,
                        std::string* failure);

private:
    // The User tab's list of one category, opened from its category list.
    QXPresetTableViewController* openCategory(const std::string& category);
    // Lets the main queue run the screens' animations and deferred work.
    static void settle();
    // What the screens present on top, if anything.
    plat::ViewController* shownOnTop() const;
    // The save menu presented over the root with the unit, as the editor presents it; null without one.
    plat::NavigationController* openMenu();

    std::shared_ptr<QXAudioUnit> unit_;
    std::shared_ptr<plat::Window> window_;
    std::unique_ptr<plat::WindowScene> scene_;
    std::shared_ptr<plat::ViewController> root_;
    std::shared_ptr<plat::TabBarController> tabs_;
};

}  // namespace stress
