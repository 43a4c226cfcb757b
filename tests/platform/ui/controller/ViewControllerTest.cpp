/*
 * Drives view controllers through a scene and its window and compares their logged callbacks,
 * traits and frames with exact expectations. SceneFixture supplies the window, the scene, the
 * shared log and the passing of time; LoggingController writes its callbacks to that log under its
 * own name. Each takeLog() returns only what was logged since the previous one, so the steps of a
 * test depend on their order. Appearance calls are mostly checked straight after the call that
 * causes them or after advance(), while window resizes need a render() before traits and frames
 * are read.
 */
#include "platform/ui/controller/ViewController.h"

#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/controller/PopoverPresentationController.h"
#include "platform/ui/controller/WindowScene.h"
#include "tests/platform/ui/controller/ControllerTestSupport.h"

#include <gtest/gtest.h>

using namespace plat;
using controller_test::Lines;
using controller_test::LoggingController;
using controller_test::SceneFixture;

// One scenario on one root, where each stage starts from the state the last one left. A step added
// without its own takeLog() would spill its lines into the next comparison.
TEST(ViewControllerTest, LifecycleOrderThroughPresentDismissAndEmbedding) {
    SceneFixture f;
    auto root = std::make_shared<LoggingController>("root", f.log);
    auto embedded = std::make_shared<LoggingController>("early", f.log);
    root->embedChild(embedded);  // before the root is in a window: it appears with the root
    EXPECT_EQ(f.takeLog(), (Lines{"early:willMoveTo", "root:load", "early:load", "early:didMoveTo"}));

    // The parent is told before its child in both phases, and both will calls come before the
    // first did call. No load line is expected, because embedding has already loaded both views.
    f.scene->setRootViewController(root);
    EXPECT_EQ(f.takeLog(), (Lines{"root:willAppear", "early:willAppear", "root:didAppear", "early:didAppear"}));

    // A sheet leaves the presenter on screen: no disappearance.
    auto sheet = std::make_shared<LoggingController>("sheet", f.log);
    sheet->setModalPresentationStyle(ModalPresentationStyle::formSheet);
    bool presented = false;
    // Without animation the completion has run and the did call is logged by the time present
    // returns, so no time has to pass before the checks.
    root->present(sheet, false, [&] { presented = true; });
    EXPECT_TRUE(presented);
    EXPECT_EQ(root->presentedViewController(), sheet.get());
    EXPECT_EQ(sheet->presentingViewController(), root.get());
    EXPECT_EQ(f.takeLog(), (Lines{"sheet:load", "sheet:willAppear", "sheet:didAppear"}));
    sheet->dismiss(false);  // a presented controller dismisses itself through its presenter
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(f.takeLog(), (Lines{"sheet:willDisappear", "sheet:didDisappear"}));

    // Full screen, animated: the presenter disappears, the did calls wait for the animation.
    auto full = std::make_shared<LoggingController>("full", f.log);
    full->setModalPresentationStyle(ModalPresentationStyle::fullScreen);
    int completions = 0;
    embedded->present(full, true, [&] { ++completions; });  // a child presents through its root
    // The root is recorded as the presenter although the child made the call, which is why root's
    // own dismiss can end this presentation further down.
    EXPECT_EQ(full->presentingViewController(), root.get());
    EXPECT_TRUE(full->isBeingPresented());
    EXPECT_EQ(f.takeLog(),
              (Lines{"full:load", "full:willAppear", "root:willDisappear", "early:willDisappear"}));
    // The extra 0.05 carries the time past the end of the transition; the did calls, the
    // completion and the end of isBeingPresented all depend on it.
    f.advance(WindowScene::kTransitionDuration + 0.05);
    EXPECT_FALSE(full->isBeingPresented());
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(f.takeLog(), (Lines{"full:didAppear", "root:didDisappear", "early:didDisappear"}));

    // Presenting while presenting does nothing.
    auto extra = std::make_shared<LoggingController>("extra", f.log);
    // A refused present drops its completion too: the count stays at 1. The next log comparison
    // has no line from extra, so its view is not even loaded.
    root->present(extra, false, [&] { ++completions; });
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(extra->presentingViewController(), nullptr);

    root->dismiss(true, [&] { ++completions; });
    EXPECT_TRUE(full->isBeingDismissed());
    EXPECT_EQ(f.takeLog(),
              (Lines{"full:willDisappear", "root:willAppear", "early:willAppear"}));
    f.advance(WindowScene::kTransitionDuration + 0.05);
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(f.takeLog(), (Lines{"full:didDisappear", "root:didAppear", "early:didAppear"}));
    // The view is still loaded after the dismissal, or this would dereference null; it has only
    // left the window.
    EXPECT_EQ(full->viewIfLoaded()->window(), nullptr);

    // Embedding into a visible parent and taking it out again; then the view can be unloaded.
    auto late = std::make_shared<LoggingController>("late", f.log);
    // In a visible parent didMoveTo falls between willAppear and didAppear. The embedding at the
    // start of the test logged no appearance calls, as its parent was not in a window yet.
    root->embedChild(late);
    EXPECT_EQ(f.takeLog(),
              (Lines{"late:willMoveTo", "late:load", "late:willAppear", "late:didMoveTo", "late:didAppear"}));
    EXPECT_EQ(late->parent(), root.get());
    late->unembed();
    EXPECT_EQ(f.takeLog(),
              (Lines{"late:willMoveFrom", "late:willDisappear", "late:didDisappear", "late:didMoveFrom"}));
    EXPECT_EQ(late->parent(), nullptr);
    EXPECT_FALSE(root->unloadViewIfPossible());  // in a window
    // After unembed the view is in no window, so it can go. loadViewIfNeeded then builds it again,
    // which accounts for the unload and load lines below.
    EXPECT_TRUE(late->unloadViewIfPossible());
    EXPECT_FALSE(late->isViewLoaded());
    late->loadViewIfNeeded();
    EXPECT_EQ(f.takeLog(), (Lines{"late:unload", "late:load"}));

    // Dismissing with nothing presented still completes.
    bool done = false;
    root->dismiss(false, [&] { done = true; });
    EXPECT_TRUE(done);
}

// The by-hand counterpart of embedChild and unembed. The test makes no appearance call itself, so
// the child's state has to follow from its view entering and leaving the root's window.
TEST(ViewControllerTest, ViewAddedByHandAppearsAndLayoutReachesTheController) {
    SceneFixture f;
    auto root = std::make_shared<LoggingController>("root", f.log);
    f.scene->setRootViewController(root);
    auto child = std::make_shared<LoggingController>("child", f.log);
    root->addChild(child);
    root->view().addSubview(child->sharedView());
    child->didMoveToParent(root.get());
    f.render();
    EXPECT_EQ(child->appearanceState(), ViewController::AppearanceState::appeared);
    EXPECT_GE(child->layouts, 1);
    // The way out reverses the way in: announce the move, take the view away, then cut the link to
    // the parent.
    child->willMoveToParent(nullptr);
    child->view().removeFromSuperview();
    child->removeFromParent();
    EXPECT_EQ(child->appearanceState(), ViewController::AppearanceState::disappeared);
}

TEST(ViewControllerTest, TraitCollectionsFollowTheWindowSizeAcrossTheSizeClassBoundaries) {
    struct Case {
        Size size;
        SizeClass horizontal, vertical;
    };
    const double w = TraitCollection::kRegularWidthMinimum, h = TraitCollection::kRegularHeightMinimum;
    // Both minimums are inclusive and each axis is judged alone: a width of w is regular and w - 1
    // is compact, whatever the height. The last two rows also bind the constants: the width limit
    // must lie above 320 and at most 1024, the height limit above 480 and at most 768.
    const Case cases[] = {
        {{w - 1, h}, SizeClass::compact, SizeClass::regular},
        {{w, h}, SizeClass::regular, SizeClass::regular},
        {{w, h - 1}, SizeClass::regular, SizeClass::compact},
        {{w - 1, h - 1}, SizeClass::compact, SizeClass::compact},
        {{1024, 768}, SizeClass::regular, SizeClass::regular},
        {{320, 480}, SizeClass::compact, SizeClass::compact},
    };
    for (const Case& c : cases) {
        SceneFixture f(c.size);
        auto root = std::make_shared<LoggingController>("root", f.log);
        f.scene->setRootViewController(root);
        const TraitCollection t = root->traitCollection();
        EXPECT_EQ(t.horizontalSizeClass, c.horizontal) << c.size.width << "x" << c.size.height;
        EXPECT_EQ(t.verticalSizeClass, c.vertical) << c.size.width << "x" << c.size.height;
        // The idiom is shared by the whole process. This line relies on the test that changes it
        // setting it back to pad.
        EXPECT_EQ(t.userInterfaceIdiom, InterfaceIdiom::pad);
    }
}

TEST(ViewControllerTest, ResizeAndChildOverrideChangeTraitsAndTellTheControllers) {
    SceneFixture f({1024, 768});
    auto root = std::make_shared<LoggingController>("root", f.log);
    auto child = std::make_shared<LoggingController>("child", f.log);
    auto grandchild = std::make_shared<LoggingController>("grandchild", f.log);
    root->embedChild(child);
    child->embedChild(grandchild);
    f.scene->setRootViewController(root);
    f.render();
    // Receiving the first traits on entering the window does not count as a change.
    EXPECT_EQ(root->traitChanges, 0);

    // Going from 1024 to 500 wide at the same height flips only the horizontal class, and the root
    // and the grandchild each hear of it once.
    f.window->resize({500, 768});
    f.render();
    EXPECT_EQ(root->traitChanges, 1);
    EXPECT_EQ(grandchild->traitChanges, 1);
    EXPECT_EQ(root->view().bounds().size, (Size{500, 768}));
    EXPECT_EQ(grandchild->traitCollection().horizontalSizeClass, SizeClass::compact);

    // An override for a child reaches its descendants and not its parent or siblings.
    TraitCollection compact = TraitCollection::combining({TraitCollection::withHorizontalSizeClass(SizeClass::regular),
                                                          TraitCollection::withVerticalSizeClass(SizeClass::compact)});
    // Despite its name, the override is regular in width and compact in height, the opposite of
    // what the 500x768 window gives on both axes. Each check below can therefore tell overridden
    // traits from inherited ones.
    root->setOverrideTraitCollection(compact, child.get());
    EXPECT_EQ(child->traitCollection().horizontalSizeClass, SizeClass::regular);
    EXPECT_EQ(grandchild->traitCollection().verticalSizeClass, SizeClass::compact);
    EXPECT_EQ(root->traitCollection().horizontalSizeClass, SizeClass::compact);
    EXPECT_EQ(grandchild->traitChanges, 2);
    EXPECT_EQ(root->overrideTraitCollectionForChild(child.get()), compact);
    // Only a child can be overridden.
    root->setOverrideTraitCollection(compact, grandchild.get());
    // The grandchild belongs to child, not to root, so nothing is stored. It is not notified
    // either: its count goes from 2 to 3 only with the removal below.
    EXPECT_FALSE(root->overrideTraitCollectionForChild(grandchild.get()));
    // Passing nullopt removes the override, and the child falls back to the regular height of the
    // window.
    root->setOverrideTraitCollection(std::nullopt, child.get());
    EXPECT_EQ(child->traitCollection().verticalSizeClass, SizeClass::regular);
    EXPECT_EQ(grandchild->traitChanges, 3);
}

TEST(ViewControllerTest, IdiomAndDesktopFlagComeFromTheProcess) {
    // Both settings outlive the test, so this flag is saved and put back at the end; the idiom is
    // reset to pad, the value other tests here expect.
    const bool catalyst = ProcessInfo::isMacCatalystApp();
    for (const auto& [idiom, desktop] : {std::pair{InterfaceIdiom::pad, true}, std::pair{InterfaceIdiom::phone, false}}) {
        TraitCollection::setDeviceIdiom(idiom);
        ProcessInfo::setMacCatalystApp(desktop);
        SceneFixture f;
        auto root = std::make_shared<LoggingController>("root", f.log);
        f.scene->setRootViewController(root);
        EXPECT_EQ(root->traitCollection().userInterfaceIdiom, idiom);
        EXPECT_EQ(root->traitCollection().isMacCatalyst, desktop);
    }
    TraitCollection::setDeviceIdiom(InterfaceIdiom::pad);
    ProcessInfo::setMacCatalystApp(catalyst);
}

namespace {

// Answering none keeps the popover a popover in a compact width.
class ViewControllerTestKeepPopover : public PopoverPresentationControllerDelegate {
public:
    ModalPresentationStyle adaptivePresentationStyle(PopoverPresentationController&, const TraitCollection&) override {
        return ModalPresentationStyle::none;
    }
};

}  // namespace

TEST(ViewControllerTest, PopoverInACompactWidthAdaptsUnlessTheDelegateSaysNone) {
    // Declared outside the loop so that it outlives every controller that is given its address.
    ViewControllerTestKeepPopover keep;
    for (const bool kept : {false, true}) {
        SceneFixture f({500, 700});
        auto root = std::make_shared<LoggingController>("root", f.log);
        f.scene->setRootViewController(root);
        auto anchor = std::make_shared<View>(Rect{20, 20, 40, 30});
        root->view().addSubview(anchor);
        auto content = std::make_shared<LoggingController>("content", f.log);
        content->setModalPresentationStyle(ModalPresentationStyle::popover);
        content->popoverPresentationController()->setSourceView(anchor.get());
        if (kept) content->popoverPresentationController()->setDelegate(&keep);
        content->setPreferredContentSize({200, 150});
        root->present(content, false);
        // The window is 500x700, which is compact in width. With the delegate the content keeps
        // its preferred 200x150 and the arrow points up to the anchor near the top edge; without
        // it the content fills the window and there is no arrow direction.
        if (kept) {
            EXPECT_EQ(content->popoverPresentationController()->arrowDirection(), PopoverArrowDirection::up);
            EXPECT_EQ(content->view().bounds().size, (Size{200, 150}));
        } else {
            EXPECT_EQ(content->popoverPresentationController()->arrowDirection(), PopoverArrowDirection::unknown);
            EXPECT_EQ(content->view().bounds().size, (Size{500, 700}));
        }
    }
}

namespace {

// A root whose layout gives its container the lower half: the container is 0x0 until then.
class EmbedFollowRootView : public View {
public:
    std::shared_ptr<View> container = std::make_shared<View>();
    EmbedFollowRootView() { addSubview(container); }
    void layoutSubviews() override {
        const Size s = bounds().size;
        // In an 800x600 root the container becomes {0, 300, 800, 300}.
        container->setFrame({0, s.height / 2, s.width, s.height / 2});
    }
};

}  // namespace

TEST(ViewControllerTest, EmbeddedChildFollowsItsContainersSize) {
    SceneFixture f({800, 600});
    auto root = std::make_shared<ViewController>();
    auto rootView = std::make_shared<EmbedFollowRootView>();
    root->setView(rootView);
    root->setOutlet("container", rootView->container);
    auto child = std::make_shared<ViewController>();
    auto button = std::make_shared<View>(Rect{10, 10, 40, 20});
    child->view().addSubview(button);
    root->embedChild(child, rootView->container.get());  // while the container is still 0x0
    f.scene->setRootViewController(root);
    f.render();
    // The frame is relative to the container, so its origin stays at 0,0 although the container
    // starts at y 300.
    EXPECT_EQ(child->view().frame(), (Rect{0, 0, 800, 300}));
    // Touches inside the child reach it now.
    const Point inside = button->convertPoint({20, 10}, nullptr);
    EXPECT_EQ(f.window->hitTest(inside, nullptr), button.get());

    f.window->resize({1000, 500});
    f.render();
    EXPECT_EQ(child->view().frame(), (Rect{0, 0, 1000, 250}));

    // A child taken out is left alone.
    child->unembed();
    // The container now becomes 600x200. The child keeping 1000x250 shows that unembed also ended
    // the size following.
    f.window->resize({600, 400});
    f.render();
    EXPECT_EQ(child->view().frame(), (Rect{0, 0, 1000, 250}));
}
