/*
 * Puts navigation, tab bar and split view controllers into a test scene and checks what their
 * children are told and where their views end up. The logging children write to one shared log,
 * and each take is compared with only the calls since the log was last emptied, so the exact order
 * of lifecycle calls matters. Animated pushes and pops finish only when the test advances the
 * clock past their duration. Clicks are sent in window coordinates, so view rectangles are
 * converted first.
 */
#include "platform/ui/controller/NavigationController.h"

#include "platform/ui/controller/BarItemView.h"
#include "platform/ui/controller/SplitViewController.h"
#include "platform/ui/controller/TabBarController.h"
#include "tests/platform/ui/controller/ControllerTestSupport.h"

#include <gtest/gtest.h>

using namespace plat;
using controller_test::Lines;
using controller_test::LoggingController;
using controller_test::SceneFixture;

namespace {

// Converting to a null view gives window coordinates, the space in which the fixture taps.
Point navigationTestCentre(View* v) {
    const Rect r = v->convertRect(v->bounds(), nullptr);
    return {r.midX(), r.midY()};
}

}  // namespace

TEST(NavigationControllerTest, PushAndPopCallTheLifecycleInOrder) {
    // Both modes must make the same calls in the same order; animation only decides when the
    // second half arrives.
    for (const bool animated : {false, true}) {
        SCOPED_TRACE(animated ? "animated" : "immediate");
        SceneFixture f;
        auto first = std::make_shared<LoggingController>("first", f.log);
        auto nav = std::make_shared<NavigationController>(first);
        // The root gets both move calls during construction, before any scene exists and without
        // its view being loaded.
        EXPECT_EQ(f.takeLog(), (Lines{"first:willMoveTo", "first:didMoveTo"}));
        f.scene->setRootViewController(nav);
        EXPECT_EQ(f.takeLog(), (Lines{"first:load", "first:willAppear", "first:didAppear"}));

        auto second = std::make_shared<LoggingController>("second", f.log);
        nav->pushViewController(second, animated);
        // The new view is loaded before either side hears of the change, and the outgoing
        // controller is told first.
        const Lines pushBegin{"second:willMoveTo", "second:load", "first:willDisappear", "second:willAppear"};
        // The move is reported as done only after both controllers have finished their appearance
        // change.
        const Lines pushEnd{"first:didDisappear", "second:didAppear", "second:didMoveTo"};
        if (animated) {
            EXPECT_EQ(f.takeLog(), pushBegin);
            // The extra 0.05 carries the clock past the end of the transition, so the check does
            // not depend on landing exactly on it.
            f.advance(NavigationController::kPushDuration + 0.05);
            EXPECT_EQ(f.takeLog(), pushEnd);
        } else {
            // Without animation both halves are complete by the time pushViewController returns.
            Lines all = pushBegin;
            all.insert(all.end(), pushEnd.begin(), pushEnd.end());
            EXPECT_EQ(f.takeLog(), all);
        }
        EXPECT_EQ(nav->topViewController(), second.get());
        EXPECT_EQ(second->navigationController(), nav.get());
        // The covered controller keeps its loaded view, but that view has left the window.
        // viewIfLoaded reads it without causing a load.
        EXPECT_EQ(first->viewIfLoaded()->window(), nullptr);
        // In the 1024 by 768 scene the content starts under the bar and loses the bar's height, so
        // the two do not overlap.
        EXPECT_EQ(second->view().convertRect(second->view().bounds(), nullptr),
                  (Rect{0, NavigationBar::kHeight, 1024, 768 - NavigationBar::kHeight}));

        // The popped controller is returned at once, even while its animation still has to run.
        auto popped = nav->popViewController(animated);
        EXPECT_EQ(popped, second);
        if (animated) f.advance(NavigationController::kPushDuration + 0.05);
        // A pop mirrors the push: the leaving controller hears willMoveFrom first and didMoveFrom
        // last, after both appearance changes are complete.
        EXPECT_EQ(f.takeLog(), (Lines{"second:willMoveFrom", "second:willDisappear", "first:willAppear",
                                                              "second:didDisappear", "first:didAppear", "second:didMoveFrom"}));
        EXPECT_EQ(second->parent(), nullptr);
        EXPECT_EQ(nav->popViewController(animated), nullptr);  // the root stays
    }
}

TEST(NavigationControllerTest, BarShowsTheTopItemsAndTheBackButtonPops) {
    SceneFixture f;
    auto list = std::make_shared<LoggingController>("list", f.log);
    list->setTitle("Presets");
    auto nav = std::make_shared<NavigationController>(list);
    nav->navigationBar().setBarStyle(1);
    nav->navigationBar().setTintColor(Color::hex(0xE8A33D));
    f.scene->setRootViewController(nav);
    f.render();
    EXPECT_EQ(nav->navigationBar().title(), "Presets");
    // With a single controller on the stack there is nothing to go back to, so the bar has no back
    // item.
    EXPECT_EQ(nav->navigationBar().backItem(), nullptr);

    auto detail = std::make_shared<LoggingController>("detail", f.log);
    detail->setTitle("Bass");
    int edits = 0;
    detail->navigationItem().setRightBarButtonItem(
        std::make_shared<BarButtonItem>(BarButtonSystemItem::edit, [&](BarButtonItem&) { ++edits; }));
    auto exportItem = std::make_shared<BarButtonItem>("Export", BarButtonItemStyle::plain);
    // The flexible space is an item of its own, which is why the toolbar reports two items below.
    detail->setToolbarItems({BarButtonItem::flexibleSpace(), exportItem});
    nav->pushViewController(detail, false);
    nav->setToolbarHidden(false, false);
    f.render();
    EXPECT_EQ(nav->navigationBar().title(), "Bass");
    ASSERT_NE(nav->navigationBar().backItem(), nullptr);
    // Only part of the text is compared, so the back item may show more than the previous
    // controller's title.
    EXPECT_NE(nav->navigationBar().backItem()->title().find("Presets"), std::string::npos);
    EXPECT_EQ(nav->toolbar().items().size(), 2u);
    EXPECT_FALSE(nav->toolbar().isHidden());
    // With both bars visible the content height is 768 less the two bar heights.
    EXPECT_EQ(detail->view().frame().height(), 768 - NavigationBar::kHeight - Toolbar::kHeight);
    // The toolbar's flexible space pushes the item to the right edge.
    ASSERT_NE(exportItem->view(), nullptr);
    EXPECT_GT(exportItem->view()->frame().minX(), 900);

    // The right item's view takes clicks; a title change reaches the bar.
    auto views = nav->navigationBar().itemViews();
    ASSERT_EQ(views.size(), 2u);  // back, edit
    // The tint was set on the bar before this item existed, so the item view must take it over
    // when it is made.
    EXPECT_EQ(views[1]->tintColor(), Color::hex(0xE8A33D));
    f.tap(navigationTestCentre(views[1]));
    EXPECT_EQ(edits, 1);
    detail->navigationItem().setTitle("Bass 2");
    EXPECT_EQ(nav->navigationBar().title(), "Bass 2");
    // This compares pointers: a title change must not rebuild the item views. The tap on views[0]
    // below also relies on these pointers still being valid.
    EXPECT_EQ(nav->navigationBar().itemViews(), views);  // the item views stay

    // A click on the back item pops with animation, unlike the immediate push above, so the clock
    // has to move before the stack and title are checked.
    f.tap(navigationTestCentre(views[0]));
    f.advance(NavigationController::kPushDuration + 0.05);
    EXPECT_EQ(nav->topViewController(), list.get());
    EXPECT_EQ(nav->navigationBar().title(), "Presets");

    // Several at once: popping to the root returns them, top last.
    auto a = std::make_shared<LoggingController>("a", f.log);
    auto b = std::make_shared<LoggingController>("b", f.log);
    nav->pushViewController(a, false);
    nav->pushViewController(b, false);
    // Both controllers leave in one call and come back in the order they were pushed, a before b;
    // the root is not part of the result.
    auto gone = nav->popToRootViewController(false);
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_EQ(gone[0], a);
    EXPECT_EQ(gone[1], b);
    EXPECT_EQ(a->parent(), nullptr);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST(NavigationControllerTest, TabBarSelectsByClickAndTheDelegateMayRefuse) {
    SceneFixture f;
    auto one = std::make_shared<LoggingController>("one", f.log);
    auto two = std::make_shared<LoggingController>("two", f.log);
    one->setTitle("Factory");
    two->setTitle("User");
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({one, two});
    f.scene->setRootViewController(tabs);
    f.render();
    // Drops the calls made while the scene was set up, so the next take starts with the tap.
    f.log->clear();
    EXPECT_EQ(tabs->selectedViewController(), one.get());
    EXPECT_EQ(one->tabBarController(), tabs.get());

    // tabRect is in the tab bar's own coordinates and has to be converted before it can be tapped.
    const Rect second = tabs->tabBar().convertRect(tabs->tabBar().tabRect(1), nullptr);
    f.tap({second.midX(), second.midY()});
    EXPECT_EQ(tabs->selectedIndex(), 1);
    // The second view is loaded only when its tab is first chosen, and here that happens after
    // one:willDisappear. The switch is complete without advancing the clock.
    EXPECT_EQ(f.takeLog(), (Lines{"one:willDisappear", "two:load", "two:willAppear",
                                                          "one:didDisappear", "two:didAppear"}));

    struct Refuse : TabBarControllerDelegate {
        bool shouldSelectViewController(TabBarController&, ViewController&) override { return false; }
    } refuse;
    tabs->setDelegate(&refuse);
    const Rect first = tabs->tabBar().convertRect(tabs->tabBar().tabRect(0), nullptr);
    f.tap({first.midX(), first.midY()});
    EXPECT_EQ(tabs->selectedIndex(), 1);
    tabs->setSelectedIndex(0);  // code is not asked
    EXPECT_EQ(tabs->selectedIndex(), 0);
    // Index 5 is out of range for two tabs and is ignored; clamping it would have selected index 1
    // instead.
    tabs->setSelectedIndex(5);
    EXPECT_EQ(tabs->selectedIndex(), 0);
}

namespace {

// Answers the split view with a fixed choice and counts how often it is asked. Returning true
// means the delegate has dealt with the secondary controller itself; false leaves it to the split
// view's default.
class NavigationTestCollapse : public SplitViewControllerDelegate {
public:
    bool handle = true;
    int asked = 0;
    bool collapseSecondaryViewController(SplitViewController&, ViewController&, ViewController&) override {
        ++asked;
        return handle;
    }
    SplitDisplayMode targetDisplayModeForAction(SplitViewController&) override {
        return SplitDisplayMode::oneBesideSecondary;
    }
};

}  // namespace

TEST(NavigationControllerTest, SplitViewShowsBothColumnsAndCollapsesThroughItsDelegate) {
    for (const bool handled : {true, false}) {
        SCOPED_TRACE(handled ? "handled" : "default collapse");
        SceneFixture f({1024, 768});
        auto master = std::make_shared<LoggingController>("master", f.log);
        auto detail = std::make_shared<LoggingController>("detail", f.log);
        auto masterNav = std::make_shared<NavigationController>(master);
        auto detailNav = std::make_shared<NavigationController>(detail);
        auto split = std::make_shared<SplitViewController>();
        NavigationTestCollapse delegate;
        delegate.handle = handled;
        split->setDelegate(&delegate);
        split->setViewControllers({masterNav, detailNav});
        f.scene->setRootViewController(split);
        f.render();
        EXPECT_FALSE(split->isCollapsed());
        EXPECT_EQ(split->displayMode(), SplitDisplayMode::oneBesideSecondary);
        EXPECT_EQ(split->targetDisplayModeForAction(), SplitDisplayMode::oneBesideSecondary);
        EXPECT_EQ(masterNav->view().frame().width(), split->primaryColumnWidth());
        EXPECT_EQ(detail->appearanceState(), ViewController::AppearanceState::appeared);

        auto other = std::make_shared<LoggingController>("other", f.log);
        // The request starts in a child of the primary navigation controller and still reaches the
        // split view, which replaces its whole second column. The new entry is other itself, not
        // wrapped in detailNav.
        master->showDetail(other, master.get());
        EXPECT_EQ(split->viewControllers()[1], other);
        EXPECT_EQ(other->splitViewController(), split.get());

        // Shrinking the window from 1024 to 500 wide is what makes the split view collapse, and
        // the delegate is asked exactly once for it.
        f.window->resize({500, 768});
        f.render();
        EXPECT_TRUE(split->isCollapsed());
        EXPECT_EQ(delegate.asked, 1);
        EXPECT_EQ(split->viewControllers().size(), 1u);
        // When the delegate handles the collapse, the primary stack keeps only master. Otherwise
        // the secondary controller joins that stack, making two.
        EXPECT_EQ(masterNav->viewControllers().size(), handled ? 1u : 2u);
        // Once collapsed, the remaining column takes the full window width in place of
        // primaryColumnWidth.
        EXPECT_EQ(masterNav->view().frame().width(), 500);
    }
}
