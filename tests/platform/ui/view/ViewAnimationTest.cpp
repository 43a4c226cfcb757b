/*
 * Checks that an animated change sets a view's model value at once while its presentation value
 * moves there over time. Time comes from the main queue's virtual clock, so the tests must advance
 * or run the queue before a completion is called. The completion tells whether the animation ran
 * to its end (true) or was cut short (false).
 */
#include "platform/foundation/MainQueue.h"
#include "platform/ui/view/Window.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace plat;

class ViewAnimationTest : public ::testing::Test {
protected:
    void SetUp() override { MainQueue::main().useVirtualClock(); }
    void advance(double s) { MainQueue::main().advanceBy(s); }
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect{0, 0, 200, 200});
    std::shared_ptr<View> view = [this] {
        auto v = std::make_shared<View>(Rect{0, 0, 20, 20});
        window->addSubview(v);
        return v;
    }();
};

TEST_F(ViewAnimationTest, AnimatesOnTheMainQueueClockAndReportsFinished) {
    std::optional<bool> finished;
    View::animate(1.0, 0.0, {false, false, AnimationCurve::linear},
                  [&] {
                      view->setAlpha(0.0);
                      // The centre starts at (10, 10), so linear motion over one second puts it at
                      // x = 60 after half of it.
                      view->setCenter({110, 10});
                  },
                  [&](bool f) { finished = f; });
    EXPECT_EQ(view->alpha(), 0.0);  // the model takes the new value at once
    EXPECT_EQ(view->presentationAlpha(), 1.0);
    advance(0.5);
    EXPECT_NEAR(view->presentationAlpha(), 0.5, 0.02);
    EXPECT_NEAR(view->presentationCenter().x, 60.0, 2.0);
    EXPECT_FALSE(finished.has_value());
    advance(0.6);
    ASSERT_TRUE(finished.has_value());
    EXPECT_TRUE(*finished);
    EXPECT_FALSE(view->hasAnimations());
    EXPECT_EQ(view->presentationAlpha(), 0.0);
}

TEST_F(ViewAnimationTest, InterruptedAnimationsReportNotFinished) {
    struct Case {
        const char* name;
        std::function<void(View&)> interrupt;
        double alphaAfter;
    };
    const Case cases[] = {
        {"set again without animation", [](View& v) { v.setAlpha(0.8); }, 0.8},
        {"replaced by another animation", [](View& v) { View::animate(0.2, [&] { v.setAlpha(1.0); }); }, 1.0},
        {"animations removed", [](View& v) { v.removeAllAnimations(); }, 0.0},
        {"view removed", [](View& v) { v.removeFromSuperview(); }, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The cases share the view, and one of them takes it out of the window; adding it and
        // setting alpha back give them the same start.
        window->addSubview(view);
        view->setAlpha(1.0);
        std::optional<bool> finished;
        View::animate(1.0, [&] { view->setAlpha(0.0); }, [&](bool f) { finished = f; });
        advance(0.3);
        c.interrupt(*view);
        // Goes 0.3 s past the first animation's natural end, so one that had merely carried on
        // would have reported true.
        advance(1.0);
        ASSERT_TRUE(finished.has_value());
        EXPECT_FALSE(*finished);
        EXPECT_EQ(view->alpha(), c.alphaAfter);
    }
}

TEST_F(ViewAnimationTest, BeginsFromTheCurrentStateWhenAsked) {
    View::animate(1.0, 0.0, {false, false, AnimationCurve::linear}, [&] { view->setAlpha(0.0); });
    advance(0.5);
    // The first option makes the animation start from what is shown, about 0.5. Without it, as in
    // the next call, it starts from the model value, which this call has just set to 1.
    View::animate(1.0, 0.0, {true, false, AnimationCurve::linear}, [&] { view->setAlpha(1.0); });
    EXPECT_NEAR(view->presentationAlpha(), 0.5, 0.02);
    View::animate(1.0, 0.0, {false, false, AnimationCurve::linear}, [&] { view->setAlpha(0.0); });
    EXPECT_NEAR(view->presentationAlpha(), 1.0, 1e-9);  // from the model value
}

TEST_F(ViewAnimationTest, EmptyOrInstantAnimationsCompleteOnTheNextTurn) {
    std::vector<bool> results;
    View::animate(1.0, [] {}, [&](bool f) { results.push_back(f); });
    // A zero duration shows the new value at once, yet its completion, like the empty animation's,
    // waits for the queue to run.
    View::animate(0.0, [&] { view->setAlpha(0.3); }, [&](bool f) { results.push_back(f); });
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(view->presentationAlpha(), 0.3);
    MainQueue::main().runPending();
    EXPECT_EQ(results, (std::vector<bool>{true, true}));
}

TEST_F(ViewAnimationTest, AnimatedFramesRedrawWhereTheViewIsShown) {
    view->setBackgroundColor(Color::rgb(1, 0, 0));
    window->render();
    View::animate(1.0, 0.0, {false, false, AnimationCurve::linear}, [&] { view->setCenter({110, 10}); });
    advance(0.5);
    window->render();
    // Halfway, the 20-point view covers x 50 to 70. The pixel at 110 is still clear, and at the
    // end the one at 60 is clear again, so the place it left was redrawn too.
    EXPECT_GT(window->framebuffer().pixelAtPoint({60, 10}).red, 0.99);
    EXPECT_EQ(window->framebuffer().pixelAtPoint({110, 10}).alpha, 0.0);
    advance(0.6);
    window->render();
    EXPECT_GT(window->framebuffer().pixelAtPoint({110, 10}).red, 0.99);
    EXPECT_EQ(window->framebuffer().pixelAtPoint({60, 10}).alpha, 0.0);
}

}  // namespace
