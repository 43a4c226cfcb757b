/*
 * Drives a 200 by 200 scroll view over content 2000 high and checks the offsets it reaches, the
 * delegate calls it makes and what it leaves on screen. The fixture puts a new scroll view into a
 * test window and makes a recorder its delegate. Tests send touches or wheel steps through the
 * window, then advance a virtual clock to let glides, animations and delays run out. The greatest
 * offset is 2000 - 200 = 1800, which several tests rest on.
 */
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/ScrollView.h"
#include "tests/platform/ui/widgets/WidgetTestWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace plat;

// Writes the delegate calls down, runs of "scroll" as one.
class ScrollViewTestRecorder : public ScrollViewDelegate {
public:
    std::vector<std::string> calls;
    void scrollViewDidScroll(ScrollView&) override { add("scroll"); }
    void scrollViewWillBeginDragging(ScrollView&) override { add("willBeginDragging"); }
    void scrollViewDidEndDragging(ScrollView&, bool decelerate) override {
        // The flag goes into the recorded name, so comparing the lists checks it too.
        add(decelerate ? "didEndDragging(decelerate)" : "didEndDragging");
    }
    void scrollViewWillBeginDecelerating(ScrollView&) override { add("willBeginDecelerating"); }
    void scrollViewDidEndDecelerating(ScrollView&) override { add("didEndDecelerating"); }
    void scrollViewDidEndScrollingAnimation(ScrollView&) override { add("didEndScrollingAnimation"); }

private:
    void add(const std::string& s) {
        // The number of steps a drag or glide takes should not matter to the expected lists. Only
        // neighbours are joined: a scroll after another call is written again, which is why a
        // glide lists "scroll" twice.
        if (s == "scroll" && !calls.empty() && calls.back() == s) return;
        calls.push_back(s);
    }
};

class ScrollViewTest : public ::testing::Test {
protected:
    // Runs before each test, and the case loops call it again for a fresh start. It therefore
    // clears what the last round left in the recorder and the window, as both of these stay.
    void SetUp() override {
        MainQueue::main().useVirtualClock();
        recorder.calls.clear();
        // Null the first time. Later the old view has to go, or it would share the window with the
        // new one.
        if (scroll) scroll->removeFromSuperview();
        scroll = std::make_shared<ScrollView>(Rect{0, 0, 200, 200});
        scroll->setContentSize({200, 2000});
        scroll->setDelegate(&recorder);
        window.window().addSubview(scroll);
    }
    ScrollViewTestRecorder recorder;  // outlives the views that point at it
    // Members are destroyed in reverse order, so the scroll view and the window go before the
    // recorder declared above them.
    widgettest::WidgetTestWindow window{{200, 200}};
    std::shared_ptr<ScrollView> scroll;
};

using ScrollViewTestCalls = std::vector<std::string>;

TEST_F(ScrollViewTest, DelegateHearsADragInOrderWithAndWithoutDeceleration) {
    struct Case {
        const char* what;
        bool paging;
        double distance;
        double holdBeforeLift;
        ScrollViewTestCalls calls;
        double offsetAfter;  // < 0: more than the distance (a glide)
    };
    const ScrollViewTestCalls glide{"willBeginDragging", "scroll", "didEndDragging(decelerate)", "willBeginDecelerating",
                                    "scroll", "didEndDecelerating"};
    const ScrollViewTestCalls still{"willBeginDragging", "scroll", "didEndDragging"};
    // A page is 200 high. A slow drag of 60 stays short of half a page and returns to 0, while 120
    // passes it and goes on to 200. Both report a deceleration, as the view still has to move
    // after the lift. Let go at exactly 200 it has nowhere to go and just stops. A flick of 60
    // reaches the next page although it is under half.
    const std::vector<Case> cases{
        {"flick glides", false, 100, 0.0, glide, -1},
        {"held still stops", false, 100, 0.3, still, 100},
        {"paging: flick goes to the next page", true, 60, 0.0, glide, 200},
        {"paging: a short slow drag goes back", true, 60, 0.3, glide, 0},
        {"paging: a slow drag past half goes on", true, 120, 0.3, glide, 200},
        {"paging: a slow drag on a page boundary stays", true, 200, 0.3, still, 200},
    };
    for (const Case& c : cases) {
        SetUp();
        scroll->setPagingEnabled(c.paging);
        // Dragging up raises the offset by the same distance. The finger stays down afterwards, so
        // that the hold before the lift decides between a flick and a stop. The drag of 200 ends
        // at y -10, above the window, and still counts in full.
        window.dragWithoutLifting({100, 190}, {100, 190 - c.distance}, 8);
        window.advance(c.holdBeforeLift);
        window.touchUp(0, {100, 190 - c.distance});
        window.advance(3.0);
        EXPECT_EQ(recorder.calls, c.calls) << c.what;
        if (c.offsetAfter < 0) {
            EXPECT_GT(scroll->contentOffset().y, c.distance + 20) << c.what;
        } else {
            EXPECT_NEAR(scroll->contentOffset().y, c.offsetAfter, 1e-6) << c.what;
        }
        EXPECT_FALSE(scroll->isDecelerating());
        EXPECT_FALSE(scroll->isDragging());
        EXPECT_EQ(scroll->contentOffset().x, 0.0) << c.what;
    }
}

TEST_F(ScrollViewTest, AGlideStopsAtTheEndAndATouchStopsIt) {
    // Only 100 is left before the end, so a drag of 60 and its glide would run past it. The offset
    // has to stop at exactly 1800.
    scroll->setContentOffset({0, 1700});
    recorder.calls.clear();
    window.drag({100, 190}, {100, 130}, 4);
    window.advance(3.0);
    EXPECT_EQ(scroll->contentOffset().y, 1800);
    EXPECT_EQ(recorder.calls.back(), "didEndDecelerating");
    // A drag back up, then a touch in the middle of the glide.
    window.drag({100, 20}, {100, 120}, 4);
    window.advance(0.05);
    // Makes sure the glide is still running, or the touch below would have nothing to stop.
    ASSERT_TRUE(scroll->isDecelerating());
    recorder.calls.clear();
    window.touchDown(0, {100, 100});
    // A whole second passes under the finger and the recorder stays empty: a glide stopped by a
    // touch sends no didEndDecelerating.
    window.advance(1.0);
    EXPECT_FALSE(scroll->isDecelerating());
    EXPECT_TRUE(recorder.calls.empty());
    window.touchUp(0, {100, 100});
}

TEST_F(ScrollViewTest, AnimatedScrollsEndWithTheirOwnCall) {
    scroll->setContentOffset({0, 300}, true);
    // The animated call itself moves nothing. The offset changes as the clock advances.
    EXPECT_EQ(scroll->contentOffset().y, 0);
    window.advance(ScrollView::kScrollAnimationDuration / 2);
    EXPECT_GT(scroll->contentOffset().y, 0);
    window.advance(ScrollView::kScrollAnimationDuration);
    EXPECT_EQ(scroll->contentOffset().y, 300);
    EXPECT_EQ(recorder.calls, (ScrollViewTestCalls{"scroll", "didEndScrollingAnimation"}));
    // A rectangle partly below the visible part comes into view at the bottom edge; one that
    // shows already moves nothing.
    recorder.calls.clear();
    // The rectangle ends at 520 and the visible part at 300 + 200 = 500, so the smallest move that
    // shows it all is to 520 - 200 = 320.
    scroll->scrollRectToVisible({0, 480, 200, 40}, false);
    EXPECT_EQ(scroll->contentOffset().y, 320);
    // The view shows 320 to 520, which holds 330 to 370. No animation may start although one is
    // asked for, or its end call would join the list.
    scroll->scrollRectToVisible({0, 330, 200, 40}, true);
    window.advance(1.0);
    EXPECT_EQ(recorder.calls, (ScrollViewTestCalls{"scroll"}));
    scroll->scrollRectToVisible({0, 100, 200, 40}, false);
    EXPECT_EQ(scroll->contentOffset().y, 100);
    // Insets widen the range.
    scroll->setContentInset({20, 0, 30, 0});
    // The top inset of 20 lowers the least offset to 0 - 20, the bottom inset of 30 raises the
    // greatest to 1800 + 30.
    EXPECT_EQ(scroll->minimumContentOffset().y, -20);
    EXPECT_EQ(scroll->maximumContentOffset().y, 1830);
}

TEST_F(ScrollViewTest, WheelScrollsWithinTheRangeThenPassesOn) {
    // The inner view fills the outer one, so each wheel step at this point meets the inner one
    // first. The outer range is 400 - 200 = 200.
    auto outer = std::make_shared<ScrollView>(Rect{0, 0, 200, 200});
    outer->setContentSize({200, 400});
    scroll->removeFromSuperview();
    window.window().addSubview(outer);
    scroll->setFrame({0, 0, 200, 200});
    outer->addSubview(scroll);
    EXPECT_TRUE(window.window().sendScroll({100, 100}, 0, 150));
    EXPECT_EQ(scroll->contentOffset().y, 150);
    EXPECT_EQ(recorder.calls, (ScrollViewTestCalls{"scroll"}));
    // A wheel has no lift to mark its end, so the end is reported once the settle delay has passed
    // after the step.
    window.advance(ScrollView::kWheelSettleDelay + 0.05);
    EXPECT_EQ(recorder.calls, (ScrollViewTestCalls{"scroll", "didEndDecelerating"}));
    // The inner view stops at 1800 and the rest of this step is dropped: the outer one stands at
    // exactly 50 after the next step, not at its end of 200.
    window.window().sendScroll({100, 100}, 0, 5000);
    EXPECT_EQ(scroll->contentOffset().y, 1800);
    window.window().sendScroll({100, 100}, 0, 50);
    EXPECT_EQ(outer->contentOffset().y, 50);
    // Paging settles on a page; scrolling off, the wheel goes straight to the outer view.
    scroll->setPagingEnabled(true);
    // 1800 - 130 = 1670 lies between the pages at 1600 and 1800 and is nearer to 1600.
    window.window().sendScroll({100, 100}, 0, -130);
    window.advance(1.0);
    EXPECT_EQ(scroll->contentOffset().y, 1600);
    scroll->setScrollEnabled(false);
    window.window().sendScroll({100, 100}, 0, -30);
    EXPECT_EQ(outer->contentOffset().y, 20);
    scroll->removeFromSuperview();
}

// Scrolling shows the content that comes into view without drawing anything again; a scroll view
// at rest renders nothing.
TEST_F(ScrollViewTest, ScrolledContentReachesTheScreenAndRestRendersNothing) {
    window.window().setBackgroundColor(Color::black());
    // The band covers 300 to 400, below the visible part, so the pixel at y 50 starts out black.
    // After scrolling by 280 that pixel shows content at 330, inside the band.
    auto band = std::make_shared<View>(Rect{0, 300, 200, 100});
    band->setBackgroundColor(Color::rgb(1, 0, 0));
    scroll->addSubview(band);
    window.advance(1.0);
    EXPECT_LT(window.window().framebuffer().pixelAtPoint({100, 50}).red, 0.01);
    EXPECT_TRUE(window.window().render().empty());
    window.window().sendScroll({100, 100}, 0, 280);
    EXPECT_FALSE(window.window().render().empty());
    EXPECT_GT(window.window().framebuffer().pixelAtPoint({100, 50}).red, 0.99);
    window.advance(1.0);
    EXPECT_TRUE(window.window().render().empty());
    EXPECT_EQ(window.window().lastDrawCount(), 0);
}

TEST_F(ScrollViewTest, IndicatorShowsWhereTheVisiblePartLiesWhileScrolling) {
    // Bars are told from content by being visible subviews that take no touches. This test adds no
    // content, so whatever is found is a bar.
    auto visibleBars = [&] {
        std::vector<Rect> bars;
        for (const auto& v : scroll->subviews()) {
            if (!v->isHidden() && !v->isUserInteractionEnabled()) bars.push_back(v->frame());
        }
        return bars;
    };
    EXPECT_TRUE(visibleBars().empty());
    window.window().sendScroll({100, 100}, 0, 900);  // half way
    auto bars = visibleBars();
    ASSERT_EQ(bars.size(), 1u);  // no horizontal range, no horizontal bar
    EXPECT_GT(bars[0].height(), 0);
    // The bar is a subview of the view that scrolls, so its frame moves with the offset, which is
    // taken off to get the place on screen. At 900 of 1800 its middle belongs at 100, half of the
    // view's 200.
    EXPECT_NEAR(bars[0].midY() - scroll->contentOffset().y, 100, 2);
    EXPECT_GE(bars[0].minX(), 190);
    // It takes no touches and goes away once scrolling stops.
    EXPECT_EQ(window.window().hitTest({196, 100}, nullptr), scroll.get());
    window.advance(ScrollView::kIndicatorHideDelay + 0.05);
    EXPECT_TRUE(visibleBars().empty());
}

TEST_F(ScrollViewTest, ContentTouchesAreTakenByAQuickDragAndKeptBySlowOnesOnControls) {
    struct Case {
        const char* what;
        bool onButton;
        bool delays;
        double pressFirst;
        bool scrolls;
        int buttonCancels;
    };
    // With the delay on, a quick drag from the button becomes a scroll and the button hears one
    // cancel. After a press of 0.3, or without the delay, the button keeps the touch and nothing
    // scrolls. Plain content has no such hold, so even a slow drag there scrolls.
    for (const Case& c : {Case{"quick drag on a button", true, true, 0.0, true, 1},
                          Case{"slow drag on a button", true, true, 0.3, false, 0},
                          Case{"no delay, drag on a button", true, false, 0.0, false, 0},
                          Case{"slow drag on plain content", false, true, 0.3, true, 0}}) {
        SetUp();
        scroll->setDelaysContentTouches(c.delays);
        auto button = Button::make(ButtonType::system, {0, 0, 200, 100});
        scroll->addSubview(button);
        scroll->addSubview(std::make_shared<View>(Rect{0, 100, 200, 100}));
        int cancels = 0, ups = 0;
        auto t1 = button->addTarget(ControlEvent::touchCancel, [&](Control&, const Event*) { ++cancels; });
        auto t2 = button->addTarget(ControlEvent::touchUpInside, [&](Control&, const Event*) { ++ups; });
        // The button covers 0 to 100 and the plain view 100 to 200. From 90 the drag ends at 30,
        // still on the button, so a touch it keeps ends as touchUpInside.
        const Point from{100, c.onButton ? 90.0 : 190.0};
        window.touchDown(0, from);
        window.advance(c.pressFirst);
        window.touchMove(0, from);
        window.drag(from, from - Point{0, 60}, 6);
        EXPECT_EQ(scroll->contentOffset().y > 0, c.scrolls) << c.what;
        EXPECT_EQ(cancels, c.buttonCancels) << c.what;
        EXPECT_EQ(ups, c.scrolls ? 0 : 1) << c.what;  // the button keeps what the scroll view leaves
    }
}

}  // namespace
