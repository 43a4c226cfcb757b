/*
 * Checks popovers in two steps: first the placement arithmetic alone, through a static function
 * that needs no scene, then live popovers in a 1000 by 700 window. Placement takes an anchor, a
 * content size, a mask of permitted arrow directions and the allowed bounds, and gives back the
 * frames, the arrow tip and the one direction chosen. The live tests cover which clicks close a
 * popover, when its delegate is asked, and how its frame follows the anchor and the preferred
 * size.
 */
#include "platform/ui/controller/PopoverPresentationController.h"

#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/BarItemView.h"
#include "platform/ui/controller/WindowScene.h"
#include "tests/platform/ui/controller/ControllerTestSupport.h"

#include <gtest/gtest.h>

using namespace plat;
using controller_test::LoggingController;
using controller_test::SceneFixture;

namespace {

namespace A = PopoverArrowDirection;

// Labels the trace output only. Directions are bits in a mask, so any and every other combination
// fall through to the default.
const char* popoverTestName(std::uint32_t d) {
    switch (d) {
        case A::up: return "up";
        case A::down: return "down";
        case A::left: return "left";
        case A::right: return "right";
        default: return "any";
    }
}

}  // namespace

// Every anchor near an edge or corner of the window, each single direction and any: the
// popover stays in the window, points with its arrow at the anchor's facing side, keeps off
// the anchor, and takes its full size wherever that fits.
TEST(PopoverPresentationControllerTest, PlacementForEachDirectionNearEveryEdge) {
    const Rect bounds{8, 8, 984, 684};  // a 1000 x 700 window less its margin
    const Size content{300, 200};
    const Size anchorSize{44, 30};
    struct Anchor {
        const char* name;
        Point centre;
    };
    // The outer anchors lie just inside the bounds. The top left one is centred on 32, 25 and
    // measures 44 by 30, so it spans 10 to 54 and 10 to 40, two units from the bounds at 8.
    const Anchor anchors[] = {
        {"top left", {32, 25}},     {"top", {500, 25}},        {"top right", {965, 25}},
        {"left", {32, 350}},        {"centre", {500, 350}},    {"right", {965, 350}},
        {"bottom left", {32, 675}}, {"bottom", {500, 675}},    {"bottom right", {965, 675}},
    };
    for (const Anchor& an : anchors) {
        const Rect anchor{an.centre.x - anchorSize.width / 2, an.centre.y - anchorSize.height / 2, anchorSize.width,
                          anchorSize.height};
        for (std::uint32_t permitted : {A::up, A::down, A::left, A::right, A::any}) {
            SCOPED_TRACE(std::string(an.name) + " " + popoverTestName(permitted));
            const PopoverPlacement p = PopoverPresentationController::place(anchor, content, permitted, bounds);
            // A mask test works for single directions and for any alike: the result must be one of
            // the permitted bits.
            ASSERT_NE(p.arrowDirection & permitted, 0u);
            // The negative inset grows the bounds by 0.001, so rounding at an edge does not count
            // as leaving the window.
            EXPECT_TRUE(bounds.insetBy(-0.001, -0.001).contains(p.contentFrame));
            EXPECT_FALSE(p.contentFrame.intersects(anchor));
            // The tip sits on the facing side of the anchor, inside the body's span clear of its corners.
            const double inset = PopoverPresentationController::kCornerRadius + PopoverPresentationController::kArrowBase / 2;
            switch (p.arrowDirection) {
                // The direction says where the arrow points, not where the body lies: an arrow
                // pointing up belongs to a popover below its anchor.
                case A::up:
                    EXPECT_DOUBLE_EQ(p.arrowTip.y, anchor.maxY());
                    EXPECT_GE(p.contentFrame.minY(), anchor.maxY());
                    break;
                case A::down:
                    EXPECT_DOUBLE_EQ(p.arrowTip.y, anchor.minY());
                    EXPECT_LE(p.contentFrame.maxY(), anchor.minY());
                    break;
                case A::left:
                    EXPECT_DOUBLE_EQ(p.arrowTip.x, anchor.maxX());
                    EXPECT_GE(p.contentFrame.minX(), anchor.maxX());
                    break;
                case A::right:
                    EXPECT_DOUBLE_EQ(p.arrowTip.x, anchor.minX());
                    EXPECT_LE(p.contentFrame.maxX(), anchor.minX());
                    break;
            }
            // Where the whole content fits in the permitted direction, it keeps its size.
            const bool roomy = (permitted == A::up && bounds.maxY() - anchor.maxY() >= 212) ||
                               (permitted == A::down && anchor.minY() - bounds.minY() >= 212) ||
                               (permitted == A::left && bounds.maxX() - anchor.maxX() >= 312) ||
                               (permitted == A::right && anchor.minX() - bounds.minX() >= 312);
            // The limits are the content's 200 and 300 plus 12 units on the arrow's side. Under
            // the top anchor 692 - 40 = 652 units are free, so up is roomy; above it are only 10 -
            // 8 = 2, so down is not. For any, roomy stays false and the size is checked after the
            // loop.
            if (roomy) {
                EXPECT_EQ(p.contentFrame.size, content);
            }
            // A forced direction with almost no room can shrink the body to nothing, and then
            // there is no edge on which the tip could keep its distance.
            if (p.contentFrame.isEmpty()) continue;
            if (p.arrowDirection == A::up || p.arrowDirection == A::down) {
                EXPECT_GE(p.arrowTip.x, p.contentFrame.minX() + inset - 1e-9);
                EXPECT_LE(p.arrowTip.x, p.contentFrame.maxX() - inset + 1e-9);
            } else {
                EXPECT_GE(p.arrowTip.y, p.contentFrame.minY() + inset - 1e-9);
                EXPECT_LE(p.arrowTip.y, p.contentFrame.maxY() - inset + 1e-9);
            }
            // The outer frame has to enclose the body, since it covers the arrow as well.
            EXPECT_TRUE(p.frame.contains(p.contentFrame));
        }
    }
    // Where the content fits whole, any direction keeps its size and takes the first that fits:
    // below an anchor at the top, above one at the bottom.
    const Rect top{478, 10, 44, 30}, bottom{478, 660, 44, 30}, leftEdge{10, 335, 44, 30};
    EXPECT_EQ(PopoverPresentationController::place(top, content, A::any, bounds).arrowDirection, A::up);
    EXPECT_EQ(PopoverPresentationController::place(bottom, content, A::any, bounds).arrowDirection, A::down);
    // A mask may combine directions. To the right of this anchor 992 - 54 = 938 units are free and
    // to its left only 2, so the arrow points left.
    EXPECT_EQ(PopoverPresentationController::place(leftEdge, content, A::left | A::right, bounds).arrowDirection, A::left);
    EXPECT_EQ(PopoverPresentationController::place(top, content, A::any, bounds).contentFrame.size, content);
    // No direction permitted counts as any.
    EXPECT_EQ(PopoverPresentationController::place(top, content, 0, bounds).arrowDirection, A::up);
    // Too little room anywhere: the roomiest side, content shrunk to it.
    const PopoverPlacement squeezed = PopoverPresentationController::place(top, {300, 900}, A::down | A::up, bounds);
    // The order in the mask does not matter: 652 units below the anchor beat 2 above it, so up
    // wins although down is written first.
    EXPECT_EQ(squeezed.arrowDirection, A::up);
    EXPECT_LT(squeezed.contentFrame.height(), 900);
    // The shrunk body uses all the room there is, down to the lower bound.
    EXPECT_DOUBLE_EQ(squeezed.contentFrame.maxY(), bounds.maxY());
}

namespace {

// Counts questions and completed dismissals separately, so a refused click shows up as asked
// without dismissed.
class PopoverTestDelegate : public PopoverPresentationControllerDelegate {
public:
    bool allow = true;
    int asked = 0, dismissed = 0;
    bool popoverShouldDismiss(PopoverPresentationController&) override {
        ++asked;
        return allow;
    }
    void popoverDidDismiss(PopoverPresentationController&) override { ++dismissed; }
};

// Counts the touches that begin on it. Neither override calls the base class, so the touch ends
// here.
class PopoverTestTouchView : public View {
public:
    using View::View;
    int touches = 0;
    void touchesBegan(const TouchSet&, const Event*) override { ++touches; }
    void touchesEnded(const TouchSet&, const Event*) override {}
};

}  // namespace

TEST(PopoverPresentationControllerTest, ClickOutsideClosesButPassthroughViewsAndTheInsideKeepIt) {
    SceneFixture f({1000, 700});
    auto root = std::make_shared<LoggingController>("root", f.log);
    f.scene->setRootViewController(root);
    auto anchor = std::make_shared<PopoverTestTouchView>(Rect{100, 100, 60, 30});
    auto passthrough = std::make_shared<PopoverTestTouchView>(Rect{800, 600, 100, 50});
    root->view().addSubview(anchor);
    root->view().addSubview(passthrough);

    PopoverTestDelegate delegate;
    auto content = std::make_shared<LoggingController>("content", f.log);
    content->setModalPresentationStyle(ModalPresentationStyle::popover);
    auto* pop = content->popoverPresentationController();
    pop->setSourceView(anchor.get());
    // The source rectangle is in the source view's coordinates. It covers the whole anchor, which
    // is 100 to 160 across and 100 to 130 down in the window.
    pop->setSourceRect(Rect{0, 0, 60, 30});
    pop->setDelegate(&delegate);
    pop->setPassthroughViews({passthrough.get()});
    pop->setBackgroundColor(Color::white(0.1));
    content->setPreferredContentSize({240, 160});
    root->present(content, false);
    f.render();
    // No directions were set, so the first that fits is taken: below the anchor there is ample
    // room for a height of 160.
    EXPECT_EQ(pop->arrowDirection(), A::up);
    const Rect inWindow = content->view().convertRect(content->view().bounds(), nullptr);
    EXPECT_EQ(inWindow.size, (Size{240, 160}));
    // 130 is the anchor's lower edge, 100 + 30; the arrow fills the gap between it and the
    // content.
    EXPECT_DOUBLE_EQ(inWindow.minY(), 130 + PopoverPresentationController::kArrowHeight);

    f.tap({850, 620});  // a passthrough view gets the touch; the popover stays
    EXPECT_EQ(passthrough->touches, 1);
    f.tap({inWindow.midX(), inWindow.midY()});  // inside
    EXPECT_EQ(root->presentedViewController(), content.get());
    // Neither a passthrough touch nor one inside the popover is an attempt to close it, so the
    // delegate has not been consulted.
    EXPECT_EQ(delegate.asked, 0);

    delegate.allow = false;  // the delegate may keep it
    // This point lies outside the popover, the anchor and the passthrough view, so it counts as a
    // click outside.
    f.tap({600, 50});
    EXPECT_EQ(delegate.asked, 1);
    EXPECT_EQ(root->presentedViewController(), content.get());

    delegate.allow = true;
    f.tap({600, 50});
    EXPECT_EQ(anchor->touches, 0);  // the click that closes goes nowhere else
    // The popover was presented without animation, but closing it by a click runs a transition
    // that has to finish first.
    f.advance(WindowScene::kTransitionDuration + 0.05);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // Only the accepted click is reported; the refused one before it left this count at zero.
    EXPECT_EQ(delegate.dismissed, 1);
    EXPECT_EQ(content->appearanceState(), ViewController::AppearanceState::disappeared);

    // Once closed, the same place reaches the views below.
    f.tap({130, 115});
    // The tap at 130, 115 is the middle of the anchor, which shows that nothing invisible still
    // catches clicks over the window.
    EXPECT_EQ(anchor->touches, 1);
}

TEST(PopoverPresentationControllerTest, FollowsPreferredSizeAndAnchorsOnABarButtonItem) {
    SceneFixture f({1000, 700});
    auto top = std::make_shared<LoggingController>("top", f.log);
    auto item = std::make_shared<BarButtonItem>("Menu", BarButtonItemStyle::plain);
    top->navigationItem().setRightBarButtonItem(item);
    auto nav = std::make_shared<NavigationController>(top);
    f.scene->setRootViewController(nav);
    f.render();
    // The bar item gets its view once the bar is laid out. The popover needs that view as its
    // anchor, and the test dereferences it below.
    ASSERT_NE(item->view(), nullptr);

    auto content = std::make_shared<LoggingController>("content", f.log);
    content->setModalPresentationStyle(ModalPresentationStyle::popover);
    // The item stands in for a source view and rectangle; the popover finds its anchor from
    // wherever the item's view is.
    content->popoverPresentationController()->setBarButtonItem(item);
    content->popoverPresentationController()->setPermittedArrowDirections(A::up);
    content->setPreferredContentSize({200, 100});
    top->present(content, false);
    const Rect itemRect = item->view()->convertRect(item->view()->bounds(), nullptr);
    Rect r = content->view().convertRect(content->view().bounds(), nullptr);
    EXPECT_DOUBLE_EQ(r.minY(), itemRect.maxY() + PopoverPresentationController::kArrowHeight);
    // The item sits at the right end of the bar, so a popover 200 wide has to shift left to keep
    // the window margin.
    EXPECT_LE(r.maxX(), 1000 - PopoverPresentationController::kWindowMargin);

    // Changing the preferred size of an open popover takes effect at once, with no new
    // presentation and no render in between.
    content->setPreferredContentSize({260, 300});
    r = content->view().convertRect(content->view().bounds(), nullptr);
    EXPECT_EQ(r.size, (Size{260, 300}));
}
