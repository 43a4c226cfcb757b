#include "platform/foundation/MainQueue.h"
#include "platform/ui/view/Window.h"
#include "tests/platform/ui/view/TouchRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace plat;
using view_test::Fingers;
using view_test::TouchLog;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { MainQueue::main().useVirtualClock(); }
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect{0, 0, 200, 100}, 2.0);
};

TEST_F(WindowTest, DeliversAWholeGestureToTheViewItBeganIn) {
    auto left = std::make_shared<TouchLog>(Rect{0, 0, 100, 100});
    auto right = std::make_shared<TouchLog>(Rect{100, 0, 100, 100});
    window->addSubview(left);
    window->addSubview(right);
    Fingers f{*window};
    f.down(1, {10, 10}, 2.0);
    f.move(1, {150, 10}, 3.0);  // moves onto the other view: still the first view's touch
    f.up(1, {160, 10});
    f.down(2, {120, 10});
    f.cancel(2, {121, 10});
    EXPECT_EQ(left->log, (std::vector<std::string>{"began 10", "moved 150", "ended 160"}));
    EXPECT_EQ(right->log, (std::vector<std::string>{"began 20", "cancelled 21"}));
    ASSERT_EQ(left->identities.size(), 3u);
    EXPECT_EQ(left->identities[0], left->identities[2]);
    EXPECT_EQ(window->activeTouchCount(), 0u);
}

TEST_F(WindowTest, SeveralTouchesKeepTheirIdentityAndForce) {
    class Pad : public View {
    public:
        using View::View;
        std::vector<std::pair<const Touch*, double>>* out = nullptr;
        void touchesBegan(const TouchSet& t, const Event*) override { for (auto& x : t) out->push_back({x.get(), x->force()}); }
        void touchesMoved(const TouchSet& t, const Event*) override { for (auto& x : t) out->push_back({x.get(), x->force()}); }
    };
    auto p = std::make_shared<Pad>(Rect{0, 0, 200, 100});
    std::vector<std::pair<const Touch*, double>> out;
    p->out = &out;
    window->addSubview(p);
    window->sendTouches({{7, TouchPhase::began, {10, 10}, 1.0, 6.0}, {8, TouchPhase::began, {50, 10}, 2.0, 6.0}}, 0.0);
    window->sendTouches({{8, TouchPhase::moved, {60, 10}, 4.0, 6.0}}, 0.1);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NE(out[0].first, out[1].first);
    EXPECT_EQ(out[2].first, out[1].first);
    EXPECT_EQ(out[2].second, 4.0);
    EXPECT_EQ(window->activeTouchCount(), 2u);
    window->cancelAllTouches(0.2);
    EXPECT_EQ(window->activeTouchCount(), 0u);
}

TEST_F(WindowTest, CountsTapsThatFollowQuicklyAtOnePlace) {
    std::vector<int> counts;
    class Taps : public View {
    public:
        using View::View;
        std::vector<int>* counts = nullptr;
        void touchesBegan(const TouchSet& t, const Event*) override { counts->push_back(t.front()->tapCount()); }
        void touchesEnded(const TouchSet&, const Event*) override {}
    };
    auto taps = std::make_shared<Taps>(Rect{0, 0, 200, 100});
    taps->counts = &counts;
    window->addSubview(taps);
    Fingers f{*window};
    for (double t : {0.0, 0.2, 0.4, 1.5}) {
        f.time = t;
        f.down(1, {50, 50});
        f.time = t + 0.05;
        f.up(1, {50, 50});
    }
    f.time = 1.7;
    f.down(1, {150, 50});  // too far from the last tap
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 1, 1}));
}

class Painter : public View {
public:
    using View::View;
    Color color = Color::rgb(1, 0, 0);
    int draws = 0;
    void draw(DrawingContext& ctx, const Rect& r) override {
        ++draws;
        ctx.setFillColor(color);
        ctx.fillEllipse(r);
    }
};

TEST_F(WindowTest, RendersOnlyWhatIsDirty) {
    window->setBackgroundColor(Color::hex(0x16181C));
    auto a = std::make_shared<Painter>(Rect{10, 10, 40, 40});
    auto b = std::make_shared<Painter>(Rect{100, 10, 40, 40});
    auto plain = std::make_shared<View>(Rect{150, 60, 20, 20});
    plain->setBackgroundColor(Color::rgb(0, 1, 0));
    window->addSubview(a);
    window->addSubview(b);
    window->addSubview(plain);
    window->render();
    EXPECT_EQ(window->lastDrawCount(), 2);  // views that draw nothing get no bitmap
    const Image& fb = window->framebuffer();
    EXPECT_EQ(fb.pixelWidth(), 400);
    EXPECT_GT(fb.pixelAtPoint({30, 30}).red, 0.99);
    EXPECT_GT(fb.pixelAtPoint({160, 70}).green, 0.99);
    EXPECT_NEAR(fb.pixelAtPoint({5, 95}).red, 0x16 / 255.0, 0.01);
    EXPECT_FALSE(window->needsRender());

    b->color = Color::rgb(0, 0, 1);
    b->setNeedsDisplay();
    EXPECT_EQ(window->dirtyRegion(), (std::vector<Rect>{{100, 10, 40, 40}}));
    const auto changed = window->render();
    EXPECT_EQ(window->lastDrawCount(), 1);
    EXPECT_EQ(a->draws, 2);  // once probed, once drawn
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_GT(fb.pixelAtPoint({120, 30}).blue, 0.99);
    EXPECT_GT(fb.pixelAtPoint({30, 30}).red, 0.99);

    // Moving a view dirties where it was and where it goes, without drawing it again.
    a->setCenter({80, 60});
    window->render();
    EXPECT_EQ(window->lastDrawCount(), 0);
    EXPECT_NEAR(fb.pixelAtPoint({30, 30}).red, 0x16 / 255.0, 0.01);
    EXPECT_GT(fb.pixelAtPoint({80, 60}).red, 0.99);
    a->setHidden(true);
    window->render();
    EXPECT_NEAR(fb.pixelAtPoint({80, 60}).red, 0x16 / 255.0, 0.01);
}

// Every kind of change reaches the framebuffer, each with only the views it concerns drawn, and
// a window where nothing changed renders nothing at all.
TEST_F(WindowTest, RendersEachChangeAndNothingWhenIdle) {
    window->setBackgroundColor(Color::hex(0x16181C));
    auto panel = std::make_shared<View>(Rect{0, 0, 100, 100});
    panel->setClipsToBounds(true);
    auto inner = std::make_shared<Painter>(Rect{10, 10, 40, 40});
    panel->addSubview(inner);
    auto side = std::make_shared<Painter>(Rect{140, 10, 40, 40});
    auto added = std::make_shared<Painter>(Rect{60, 60, 30, 30});
    added->color = Color::rgb(1, 1, 1);
    window->addSubview(panel);
    window->addSubview(side);
    window->render();
    auto idle = [&] { return window->render().empty() && window->lastDrawCount() == 0 && !window->needsRender(); };
    ASSERT_TRUE(idle());
    const Color background = Color::hex(0x16181C);
    struct Step {
        const char* what;
        std::function<void()> change;
        Point at;
        Color shows;
        int draws;
    };
    const Step steps[] = {
        {"nested redraw", [&] { inner->color = Color::rgb(0, 0, 1); inner->setNeedsDisplay(); }, {30, 30}, Color::rgb(0, 0, 1), 1},
        {"asked while hidden", [&] { side->setHidden(true); side->color = Color::rgb(0, 1, 0); side->setNeedsDisplay(); },
         {160, 30}, background, 0},
        {"shown again", [&] { side->setHidden(false); }, {160, 30}, Color::rgb(0, 1, 0), 1},
        {"added", [&] { panel->addSubview(added); }, {75, 75}, Color::rgb(1, 1, 1), 1},
        {"removed", [&] { added->removeFromSuperview(); }, {75, 75}, background, 0},
        {"moved under the clip", [&] { inner->setCenter({95, 30}); }, {30, 30}, background, 0},
        {"same values set again", [&] { inner->setCenter({95, 30}); panel->setClipsToBounds(true); side->setAlpha(1.0); },
         {160, 30}, Color::rgb(0, 1, 0), 0},
    };
    for (const Step& step : steps) {
        step.change();
        window->render();
        EXPECT_EQ(window->lastDrawCount(), step.draws) << step.what;
        const Color c = window->framebuffer().pixelAtPoint(step.at);
        EXPECT_NEAR(c.red, step.shows.red, 0.01) << step.what;
        EXPECT_NEAR(c.green, step.shows.green, 0.01) << step.what;
        EXPECT_NEAR(c.blue, step.shows.blue, 0.01) << step.what;
        EXPECT_TRUE(idle()) << step.what;
    }
    // The part left of the clip shows, the part right of it does not.
    EXPECT_GT(window->framebuffer().pixelAtPoint({90, 30}).blue, 0.99);
    EXPECT_NEAR(window->framebuffer().pixelAtPoint({105, 30}).blue, background.blue, 0.01);

    // An animation renders frame after frame while it runs, then nothing.
    View::animate(1.0, [&] { side->setAlpha(0.0); });
    std::vector<double> greens;
    for (int frame = 0; frame < 3; ++frame) {
        MainQueue::main().advanceBy(0.4);
        EXPECT_FALSE(window->render().empty());
        EXPECT_EQ(window->lastDrawCount(), 0);
        greens.push_back(window->framebuffer().pixelAtPoint({160, 30}).green);
    }
    EXPECT_GT(greens[0], greens[1]);
    EXPECT_NEAR(greens[2], background.green, 0.01);
    MainQueue::main().advanceBy(0.4);
    window->render();
    EXPECT_TRUE(idle());
}

// A view that fills its bounds with one colour, as a static label or box paints itself.
class Solid : public View {
public:
    Solid(Rect frame, Color c) : View(frame), color(c) {}
    Color color;
    int draws = 0;
    void draw(DrawingContext& ctx, const Rect&) override {
        ++draws;
        ctx.setFillColor(color);
        ctx.fillRect(bounds());
    }
};

bool near(const Color& a, const Color& b) {
    return std::fabs(a.red - b.red) < 0.02 && std::fabs(a.green - b.green) < 0.02 && std::fabs(a.blue - b.blue) < 0.02;
}

bool inside(const std::vector<Rect>& changed, const Rect& area) {
    for (const Rect& r : changed) {
        if (!area.contains(r)) return false;
    }
    return !changed.empty();
}

// The layer's shadow is cast by a painted background only: on a view without one (a lens drawn in
// an image view) shadow changes dirty nothing, and its other changes only the view's own place.
TEST_F(WindowTest, OnlyAPaintedBackgroundCastsTheLayerShadow) {
    window->setBackgroundColor(Color::hex(0x16181C));
    auto lens = std::make_shared<Painter>(Rect{80, 30, 20, 20});
    lens->setShadow(Color::rgb(1, 1, 0), 1.0, {0, 4}, 8.0);
    window->addSubview(lens);
    window->render();
    ASSERT_FALSE(window->needsRender());

    lens->setShadow(Color::rgb(1, 0, 0), 0.5, {0, 2}, 4.0);
    EXPECT_FALSE(window->needsRender());
    lens->setAlpha(0.5);
    EXPECT_TRUE(inside(window->render(), Rect{80, 30, 20, 20}));
    lens->setAlpha(1.0);
    window->render();

    // With a background it casts its shadow, and a change of the shadow shows around it.
    lens->setBackgroundColor(Color::rgb(0, 0, 1));
    std::vector<Rect> changed = window->render();
    ASSERT_FALSE(changed.empty());
    EXPECT_FALSE(inside(changed, Rect{80, 30, 20, 20}));
    const Color before = window->framebuffer().pixelAtPoint({90, 54});
    lens->setShadow(Color::rgb(1, 1, 0), 1.0, {0, 4}, 4.0);
    EXPECT_TRUE(window->needsRender());
    window->render();
    EXPECT_FALSE(near(window->framebuffer().pixelAtPoint({90, 54}), before));
}

// Every change of a leaf inside a drawing parent shows, and a leaf that changes again and again
// draws alone and touches only its own pixels.
TEST_F(WindowTest, LeafInADrawingParentShowsEveryChange) {
    const Color background = Color::hex(0x16181C), grey = Color::white(0.5);
    const Color red = Color::rgb(1, 0, 0), green = Color::rgb(0, 1, 0), blue = Color::rgb(0, 0, 1);
    window->setBackgroundColor(background);
    auto panel = std::make_shared<Solid>(Rect{0, 0, 100, 100}, grey);
    auto label = std::make_shared<Solid>(Rect{10, 10, 20, 20}, red);
    auto knob = std::make_shared<Solid>(Rect{60, 60, 30, 30}, blue);
    panel->addSubview(label);
    panel->addSubview(knob);
    window->addSubview(panel);
    window->render();
    const Image& fb = window->framebuffer();
    EXPECT_TRUE(near(fb.pixelAtPoint({20, 20}), red));
    EXPECT_TRUE(near(fb.pixelAtPoint({75, 75}), blue));
    EXPECT_TRUE(near(fb.pixelAtPoint({50, 50}), grey));
    // Moving the panel composites its bitmap elsewhere without drawing anything.
    panel->setCenter({60, 50});
    window->render();
    EXPECT_EQ(window->lastDrawCount(), 0);
    EXPECT_TRUE(near(fb.pixelAtPoint({30, 20}), red));
    panel->setCenter({50, 50});
    window->render();

    // A knob-like leaf that changes again and again: it draws alone and only its rectangle is
    // composited.
    for (int step = 0; step < 3; ++step) {
        knob->color = step % 2 ? blue : green;
        knob->setNeedsDisplay();
        const int panelDraws = panel->draws;
        const auto changed = window->render();
        EXPECT_TRUE(inside(changed, {60, 60, 30, 30})) << step;
        EXPECT_TRUE(near(fb.pixelAtPoint({75, 75}), knob->color)) << step;
        EXPECT_TRUE(near(fb.pixelAtPoint({50, 50}), grey)) << step;
        if (step > 0) {
            EXPECT_EQ(window->lastDrawCount(), 1) << step;
            EXPECT_EQ(panel->draws, panelDraws) << step;
        }
    }

    struct Step {
        const char* what;
        std::function<void()> change;
        Point at;
        Color shows;
    };
    const Step steps[] = {
        {"redrawn", [&] { label->color = green; label->setNeedsDisplay(); }, {20, 20}, green},
        {"hidden", [&] { label->setHidden(true); }, {20, 20}, grey},
        {"shown", [&] { label->setHidden(false); }, {20, 20}, green},
        {"translucent", [&] { label->setAlpha(0.5); }, {20, 20}, Color::rgb(0.25, 0.75, 0.25)},
        {"opaque again", [&] { panel->setNeedsDisplay(); label->setAlpha(1.0); }, {20, 20}, green},
        {"moved, where it was", [&] { label->setCenter({40, 80}); }, {20, 20}, grey},
        {"moved, where it went", [] {}, {40, 80}, green},
        {"coloured behind", [&] { label->setBackgroundColor(red); label->color = Color::rgb(0, 0, 0, 0); label->setNeedsDisplay(); },
         {40, 80}, red},
        {"removed", [&] { label->removeFromSuperview(); }, {40, 80}, grey},
    };
    for (const Step& step : steps) {
        step.change();
        window->render();
        EXPECT_TRUE(near(fb.pixelAtPoint(step.at), step.shows)) << step.what;
        EXPECT_TRUE(window->render().empty()) << step.what;
    }
    EXPECT_TRUE(near(fb.pixelAtPoint({75, 75}), knob->color));
}

// Siblings that overlap show in their order, also after it changes or one moves onto another.
TEST_F(WindowTest, LeafCoveringAnEarlierSiblingStaysAboveIt) {
    window->setBackgroundColor(Color::black());
    auto panel = std::make_shared<Solid>(Rect{0, 0, 100, 100}, Color::white(0.5));
    auto below = std::make_shared<Solid>(Rect{10, 10, 40, 40}, Color::rgb(0, 0, 1));
    below->addSubview(std::make_shared<View>(Rect{0, 0, 5, 5}));
    auto above = std::make_shared<Solid>(Rect{30, 30, 40, 40}, Color::rgb(1, 0, 0));
    panel->addSubview(below);
    panel->addSubview(above);
    window->addSubview(panel);
    window->render();
    const Image& fb = window->framebuffer();
    EXPECT_TRUE(near(fb.pixelAtPoint({40, 40}), Color::rgb(1, 0, 0)));
    EXPECT_TRUE(near(fb.pixelAtPoint({20, 20}), Color::rgb(0, 0, 1)));
    // Sent below it, the other one shows on top where they meet.
    panel->sendSubviewToBack(above.get());
    window->render();
    EXPECT_TRUE(near(fb.pixelAtPoint({40, 40}), Color::rgb(0, 0, 1)));
    EXPECT_TRUE(near(fb.pixelAtPoint({60, 60}), Color::rgb(1, 0, 0)));
    // Moved onto the other one, the one behind it shows under it.
    below->setCenter({70, 70});
    window->render();
    EXPECT_TRUE(near(fb.pixelAtPoint({60, 60}), Color::rgb(0, 0, 1)));
    EXPECT_TRUE(near(fb.pixelAtPoint({40, 40}), Color::rgb(1, 0, 0)));
}

// Views scrolled or clipped out of sight are drawn when they come into sight, not before.
TEST_F(WindowTest, ViewsOutOfSightDrawWhenTheyShow) {
    window->setBackgroundColor(Color::black());
    auto clip = std::make_shared<View>(Rect{0, 0, 100, 100});
    clip->setClipsToBounds(true);
    auto content = std::make_shared<View>(Rect{0, 0, 100, 300});
    auto inSight = std::make_shared<Painter>(Rect{10, 10, 40, 40});
    auto outOfSight = std::make_shared<Painter>(Rect{10, 210, 40, 40});
    content->addSubview(inSight);
    content->addSubview(outOfSight);
    clip->addSubview(content);
    window->addSubview(clip);
    window->render();
    EXPECT_EQ(inSight->draws, 2);  // probed, drawn
    EXPECT_EQ(outOfSight->draws, 0);
    outOfSight->color = Color::rgb(0, 1, 0);
    outOfSight->setNeedsDisplay();
    window->render();
    EXPECT_EQ(outOfSight->draws, 0);
    // Asking again every frame while out of sight renders nothing.
    outOfSight->setNeedsDisplay();
    EXPECT_FALSE(window->needsRender());
    content->setBounds({0, 200, 100, 300});  // scrolled down by 200 points
    window->render();
    EXPECT_EQ(outOfSight->draws, 2);
    EXPECT_GT(window->framebuffer().pixelAtPoint({30, 30}).green, 0.99);
}

// A hidden view, or one under a hidden page, changes nothing on screen: its changes dirty nothing
// (a flashing LED on a page out of sight), it shows as it now is when it shows, and hiding it
// again clears its place.
TEST_F(WindowTest, HiddenViewsDirtyNothingUntilTheyShow) {
    const auto covers = [](const std::vector<Rect>& changed, const Rect& area) {
        return std::any_of(changed.begin(), changed.end(), [&](const Rect& r) { return r.contains(area); });
    };
    window->setBackgroundColor(Color::black());
    auto page = std::make_shared<View>(Rect{0, 0, 100, 100});
    auto onPage = std::make_shared<Painter>(Rect{40, 40, 20, 20});
    page->addSubview(onPage);
    auto lone = std::make_shared<Painter>(Rect{140, 40, 20, 20});
    window->addSubview(page);
    window->addSubview(lone);
    window->render();
    page->setHidden(true);
    lone->setHidden(true);
    EXPECT_TRUE(covers(window->render(), {40, 40, 20, 20}));
    EXPECT_TRUE(near(window->framebuffer().pixelAtPoint({50, 50}), Color::black()));

    for (const auto& v : {onPage, lone}) {
        v->color = Color::rgb(0, 1, 0);
        v->setNeedsDisplay();
        v->setAlpha(0.5);
        v->setShadow(Color::rgb(0, 0, 1), 1.0, {0, 0}, 3.0);
        v->setBackgroundColor(Color::rgb(0, 0, 1));
    }
    EXPECT_TRUE(window->render().empty());

    const int draws = onPage->draws;
    page->setHidden(false);
    lone->setHidden(false);
    const auto shown = window->render();
    EXPECT_TRUE(covers(shown, {34, 34, 32, 32}));  // with its glow
    EXPECT_TRUE(covers(shown, {134, 34, 32, 32}));
    EXPECT_GT(onPage->draws, draws);
    for (const Point p : {Point{50, 50}, Point{150, 50}}) EXPECT_NEAR(window->framebuffer().pixelAtPoint(p).green, 0.5, 0.02);

    lone->setHidden(true);
    EXPECT_TRUE(covers(window->render(), {134, 34, 32, 32}));
    EXPECT_TRUE(near(window->framebuffer().pixelAtPoint({150, 50}), Color::black()));
}

// A view a clipping ancestor cuts away changes nothing on screen: a change to it dirties only what
// the clips leave of it, and it shows as it now is once it comes into sight.
TEST_F(WindowTest, ChangesCutAwayByClippingAncestorsDirtyOnlyWhatShows) {
    window->setBackgroundColor(Color::black());
    // A clipping pane scrolled down by 30 points inside a clipping frame: the pane shows window
    // rectangle {20, 10, 100, 50}, of which the frame keeps x below 110.
    auto frame = std::make_shared<View>(Rect{0, 0, 110, 100});
    frame->setClipsToBounds(true);
    auto pane = std::make_shared<View>(Rect{20, 10, 100, 50});
    pane->setClipsToBounds(true);
    pane->setBounds({0, 30, 100, 50});
    auto below = std::make_shared<View>(Rect{10, 100, 20, 20});  // window y 80..100: below the pane
    auto across = std::make_shared<View>(Rect{80, 70, 20, 20});  // window {100, 50, 20, 20}: its top left shows
    for (const auto& v : {below, across}) {
        v->setBackgroundColor(Color::rgb(1, 0, 0));
        v->setShadow(Color::black(), 0.5, {0, 0}, 2.0);  // a glow does not reach past the clips either
        pane->addSubview(v);
    }
    frame->addSubview(pane);
    window->addSubview(frame);
    window->render();

    below->setAlpha(0.5);
    below->setBackgroundColor(Color::rgb(0, 1, 0));
    EXPECT_TRUE(window->render().empty());
    across->setAlpha(0.5);
    const auto changed = window->render();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0], (Rect{96, 46, 14, 14}));  // its glow (4 points), within the pane and the frame

    // Scrolled into sight, it shows as it now is.
    pane->setBounds({0, 80, 100, 50});
    window->render();
    const Color shown = window->framebuffer().pixelAtPoint({40, 40});
    EXPECT_NEAR(shown.green, 0.5, 0.02);
    EXPECT_NEAR(shown.red, 0.0, 0.02);
}

// Views inside a scaled container are drawn at the density they show at; a view that asks for
// display draws alone and only its rectangle is composited again; a new scale redraws them.
TEST_F(WindowTest, ScaledContainerDrawsItsViewsAtTheirDensityOnScreen) {
    const Color background = Color::hex(0x16181C);
    window->setBackgroundColor(background);
    auto container = std::make_shared<View>(Rect{0, 0, 200, 100});
    container->setTransform(AffineTransform::scaling(0.5, 0.5));
    auto a = std::make_shared<Painter>(Rect{80, 30, 40, 40});
    auto b = std::make_shared<Painter>(Rect{20, 20, 40, 40});
    auto label = std::make_shared<Painter>(Rect{0, 0, 30, 30});  // a static child of a's
    label->color = Color::rgb(0, 1, 0);
    a->addSubview(label);
    container->addSubview(a);
    container->addSubview(b);
    window->addSubview(container);
    window->render();
    EXPECT_DOUBLE_EQ(a->contentScaleFactor(), 1.0);
    EXPECT_DOUBLE_EQ(label->contentScaleFactor(), 1.0);
    const Image& fb = window->framebuffer();
    EXPECT_GT(fb.pixelAtPoint({100, 57}).red, 0.99);
    EXPECT_NEAR(fb.pixelAtPoint({83, 50}).red, background.red, 0.01);  // outside a's 10-point radius
    EXPECT_GT(fb.pixelAtPoint({70, 45}).red, 0.99);                     // b at (60, 35), 20 x 20

    b->color = Color::rgb(0, 0, 1);
    b->setNeedsDisplay();
    const auto changed = window->render();
    EXPECT_EQ(window->lastDrawCount(), 1);
    EXPECT_EQ(changed, (std::vector<Rect>{{60, 35, 20, 20}}));
    EXPECT_GT(fb.pixelAtPoint({70, 45}).blue, 0.99);
    EXPECT_GT(fb.pixelAtPoint({100, 57}).red, 0.99);

    // The static child redraws when it changes, under its parent's new scale too.
    label->color = Color::rgb(1, 1, 1);
    label->setNeedsDisplay();
    window->render();
    EXPECT_EQ(window->lastDrawCount(), 1);
    EXPECT_GT(fb.pixelAtPoint({97.5, 47.5}).blue, 0.99);  // label's centre (15, 15) in a

    const int before = a->draws;
    container->setTransform(AffineTransform{});
    window->render();
    EXPECT_DOUBLE_EQ(a->contentScaleFactor(), 2.0);
    EXPECT_GT(a->draws, before);
    EXPECT_GT(fb.pixelAtPoint({83, 50}).red, 0.99);  // inside the 20-point radius now
    EXPECT_GT(fb.pixelAtPoint({95, 45}).green, 0.99);
    EXPECT_GT(fb.pixelAtPoint({95, 45}).blue, 0.99);
    EXPECT_TRUE(window->render().empty());
}

// A translucent view is composited as one group holding all it paints: subviews reaching past
// its bounds and its shadow included, even when the whole window is redrawn.
TEST_F(WindowTest, TranslucentViewShowsEverythingItsSubtreePaints) {
    window->setBackgroundColor(Color::black());
    auto group = std::make_shared<View>(Rect{20, 20, 40, 40});
    group->setBackgroundColor(Color::white(1.0));
    group->setAlpha(0.5);
    group->setShadow(Color::white(1.0), 1.0, {0, 0}, 4.0);
    auto outside = std::make_shared<View>(Rect{100, 0, 40, 40});  // at (120, 20) in the window
    outside->setBackgroundColor(Color::rgb(1, 0, 0));
    group->addSubview(outside);
    window->addSubview(group);
    window->invalidate(window->bounds());
    window->render();
    const Image& fb = window->framebuffer();
    EXPECT_NEAR(fb.pixelAtPoint({40, 40}).green, 0.5, 0.02);
    EXPECT_NEAR(fb.pixelAtPoint({140, 40}).red, 0.5, 0.02);
    EXPECT_NEAR(fb.pixelAtPoint({140, 40}).green, 0.0, 0.02);
    EXPECT_GT(fb.pixelAtPoint({62, 40}).green, 0.02);  // the shadow, past the bounds
}

TEST_F(WindowTest, RoutesSecondaryClicksAndScrollsUpTheChain) {
    auto outer = std::make_shared<View>(Rect{0, 0, 200, 100});
    auto inner = std::make_shared<View>(Rect{50, 50, 20, 20});
    window->addSubview(outer);
    outer->addSubview(inner);
    Point clicked{-1, -1};
    outer->setSecondaryClickHandler([&](View&, Point p) { clicked = p; });
    EXPECT_TRUE(window->sendSecondaryClick({55, 56}));
    EXPECT_EQ(clicked, (Point{55, 56}));
    EXPECT_FALSE(window->sendScroll({55, 56}, 0, 10));
}

// Fills its bounds; optionally promises an opaque part or paints straight into the window.
class Filler : public View {
public:
    using View::View;
    Color color = Color::rgb(1, 0, 0);
    int draws = 0;
    Rect opaquePart;
    bool inPlace = false;
    void draw(DrawingContext& ctx, const Rect&) override {
        ++draws;
        ctx.setFillColor(color);
        ctx.fillRect(bounds());
    }

protected:
    Rect opaqueContentRect() const override { return opaquePart; }
    bool drawsInPlace(const DrawingContext&) const override { return inPlace; }
};

// A view wholly under opaque views painted after it is neither drawn nor composited until it
// shows; covers that let anything through (translucent, rounded, turned, in a translucent group,
// or only partly over it) leave it drawn.
TEST_F(WindowTest, ViewsUnderOpaqueViewsAreLeftOutUntilTheyShow) {
    const Color blue = Color::rgb(0, 0, 1);
    struct Case {
        const char* name;
        std::function<std::shared_ptr<View>()> cover;
        bool culled;
    };
    auto plainCover = [&](Rect r) {
        auto v = std::make_shared<View>(r);
        v->setBackgroundColor(blue);
        return v;
    };
    const std::vector<Case> cases = {
        {"opaque background", [&] { return plainCover({10, 10, 80, 80}); }, true},
        {"opaque content", [&] {
             auto f = std::make_shared<Filler>(Rect{0, 0, 100, 100});
             f->color = blue;
             f->opaquePart = {10, 10, 80, 80};
             return f;
         }, true},
        {"two overlapping halves", [&] {
             auto both = std::make_shared<View>(Rect{0, 0, 100, 100});
             both->addSubview(plainCover({10, 10, 44, 80}));
             both->addSubview(plainCover({46, 10, 44, 80}));
             return both;
         }, true},
        {"translucent background", [&] {
             auto v = std::make_shared<View>(Rect{10, 10, 80, 80});
             v->setBackgroundColor(blue.withAlpha(0.5));
             return v;
         }, false},
        {"rounded corners", [&] {
             auto v = plainCover({10, 10, 80, 80});
             v->setCornerRadius(8);
             return v;
         }, false},
        {"translucent view", [&] {
             auto v = plainCover({10, 10, 80, 80});
             v->setAlpha(0.5);
             return v;
         }, false},
        {"inside a translucent group", [&] {
             auto group = std::make_shared<View>(Rect{0, 0, 100, 100});
             group->setAlpha(0.5);
             group->addSubview(plainCover({10, 10, 80, 80}));
             return group;
         }, false},
        {"turned", [&] {
             auto v = plainCover({10, 10, 80, 80});
             v->setTransform(AffineTransform::rotation(0.1));
             return v;
         }, false},
        {"partly over it", [&] { return plainCover({10, 10, 80, 40}); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window = std::make_shared<Window>(Rect{0, 0, 200, 100}, 2.0);
        window->setBackgroundColor(Color::black());
        auto under = std::make_shared<Filler>(Rect{20, 20, 60, 60});
        window->addSubview(under);
        auto cover = c.cover();
        window->addSubview(cover);
        window->render();
        EXPECT_EQ(under->draws, c.culled ? 0 : 2);  // probed and drawn when it shows
        if (c.culled) {
            EXPECT_GT(window->framebuffer().pixelAtPoint({50, 50}).blue, 0.99);
            under->setNeedsDisplay();
            window->render();
            EXPECT_EQ(under->draws, 0);
        }
        cover->setHidden(true);
        window->render();
        EXPECT_GT(under->draws, 0);
        const Color shown = window->framebuffer().pixelAtPoint({50, 50});
        EXPECT_GT(shown.red, 0.99);
        EXPECT_LT(shown.blue, 0.01);
    }
}

// Where only part of a view is covered, the rest of it shows as before; a border drawn over a
// view's own opaque subviews stays.
TEST_F(WindowTest, PartlyCoveredViewsAndBordersShowWhatIsNotCovered) {
    window->setBackgroundColor(Color::black());
    auto under = std::make_shared<Filler>(Rect{0, 0, 200, 100});
    auto cover = std::make_shared<View>(Rect{0, 0, 100, 100});
    cover->setBackgroundColor(Color::rgb(0, 0, 1));
    auto framed = std::make_shared<View>(Rect{120, 20, 60, 60});
    framed->setBorder(4, Color::rgb(0, 1, 0));
    auto inside = std::make_shared<View>(Rect{0, 0, 60, 60});
    inside->setBackgroundColor(Color::rgb(0, 0, 1));
    framed->addSubview(inside);
    window->addSubview(under);
    window->addSubview(cover);
    window->addSubview(framed);
    window->render();
    const Image& fb = window->framebuffer();
    EXPECT_GT(fb.pixelAtPoint({50, 50}).blue, 0.99);
    EXPECT_GT(fb.pixelAtPoint({110, 50}).red, 0.99);
    EXPECT_GT(fb.pixelAtPoint({190, 90}).red, 0.99);
    EXPECT_GT(fb.pixelAtPoint({121, 50}).green, 0.99);  // the border over its subview
    EXPECT_GT(fb.pixelAtPoint({150, 50}).blue, 0.99);
}

// A view that paints straight into the window keeps no bitmap: it is drawn whenever its area is
// composited, and shows its changes.
TEST_F(WindowTest, ViewDrawingInPlacePaintsStraightIntoTheWindow) {
    window->setBackgroundColor(Color::black());
    auto box = std::make_shared<Filler>(Rect{20, 20, 100, 60});
    box->inPlace = true;
    auto knob = std::make_shared<Painter>(Rect{40, 30, 20, 20});
    box->addSubview(knob);
    window->addSubview(box);
    window->render();
    EXPECT_EQ(box->draws, 1);  // no probe, no bitmap
    EXPECT_GT(window->framebuffer().pixelAtPoint({100, 70}).red, 0.99);
    knob->setNeedsDisplay();
    window->render();
    EXPECT_EQ(box->draws, 2);  // under the knob's area
    box->color = Color::rgb(0, 1, 0);
    box->setNeedsDisplay();
    window->render();
    EXPECT_GT(window->framebuffer().pixelAtPoint({100, 70}).green, 0.99);
}

// A window without a background starts from transparent wherever no opaque view paints every
// pixel: what an earlier frame showed there is gone, and the opaque views show themselves.
TEST_F(WindowTest, AWindowWithoutBackgroundClearsAllButWhatOpaqueViewsPaint) {
    auto earlier = std::make_shared<Filler>(Rect{0, 0, 200, 100});
    window->addSubview(earlier);
    std::vector<std::shared_ptr<View>> covers;
    for (const Rect& r : {Rect{0, 0, 60, 100}, Rect{70, 10, 30, 30}, Rect{70, 50, 30, 30}, Rect{150, 0, 50, 40}}) {
        covers.push_back(std::make_shared<View>(r));
        covers.back()->setBackgroundColor(Color::rgb(0, 0, 1));
        window->addSubview(covers.back());
    }
    window->render();
    earlier->setHidden(true);
    window->render();
    const Image& fb = window->framebuffer();
    for (const Point p : {Point{30, 50}, Point{85, 25}, Point{85, 65}, Point{175, 20}}) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        EXPECT_GT(fb.pixelAtPoint(p).blue, 0.99);
    }
    for (const Point p : {Point{65, 50}, Point{85, 45}, Point{85, 90}, Point{120, 50}, Point{175, 70}, Point{199, 99}}) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        EXPECT_LT(fb.pixelAtPoint(p).alpha, 0.01);
    }
}

// A small region reaches only the subtrees whose painting meets it, and paints what a whole
// redraw paints there.
TEST_F(WindowTest, ASmallRegionWalksOnlyTheSubtreesThatMeetIt) {
    window->setBackgroundColor(Color::black());
    // 10 by 5 panels of 20 points, each with two leaves; one leaf reaches out of its panel.
    std::vector<std::shared_ptr<Filler>> leaves;
    for (int row = 0; row < 5; ++row) {
        for (int col = 0; col < 10; ++col) {
            auto panel = std::make_shared<View>(Rect{col * 20.0, row * 20.0, 20, 20});
            for (int i = 0; i < 2; ++i) {
                leaves.push_back(std::make_shared<Filler>(Rect{2.0 + i * 10, 2, 6, 16}));
                leaves.back()->color = Color::rgb(0.1 * col, 0.2 * row, i);
                panel->addSubview(leaves.back());
            }
            window->addSubview(panel);
        }
    }
    leaves[2 * 12]->setFrame({30, 2, 6, 16});  // panel (2, 1) paints into panel (3, 1)
    window->render();
    const Image whole = window->framebuffer();
    EXPECT_GT(window->lastVisitCount(), 150);
    window->invalidate({73, 23, 4, 4});
    window->render();
    EXPECT_LE(window->lastVisitCount(), 5);  // the window, two panels, the leaves meeting the region
    for (const Point p : {Point{73, 23}, Point{76.5, 26.5}, Point{0, 0}, Point{199.5, 99.5}}) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        const Color a = window->framebuffer().pixelAtPoint(p), b = whole.pixelAtPoint(p);
        EXPECT_EQ(std::tie(a.red, a.green, a.blue, a.alpha), std::tie(b.red, b.green, b.blue, b.alpha));
    }
}

// A small region held whole by an opaque square view leaves out what lies under it (the views
// before it and its ancestors' own painting) and paints what a whole pass paints; where the view
// lets anything through, or the region cuts device pixels, all of it is painted as before.
TEST_F(WindowTest, ASmallRegionLeavesOutWhatLiesUnderAnOpaqueViewHoldingIt) {
    struct Case {
        const char* name;
        double scale;
        std::function<void(View& container, View& page)> look;
        bool culled;
    };
    const Case cases[] = {
        {"opaque page", 2.0, [](View&, View&) {}, true},
        {"container with a border", 2.0, [](View& container, View&) { container.setBorder(3, Color::rgb(0, 1, 0)); },
         true},
        {"translucent page background", 2.0,
         [](View&, View& page) { page.setBackgroundColor(Color::rgb(0, 0, 1, 0.5)); }, false},
        {"rounded page", 2.0, [](View&, View& page) { page.setCornerRadius(8); }, false},
        {"translucent container", 2.0, [](View& container, View&) { container.setAlpha(0.5); }, false},
        {"turned page", 2.0, [](View&, View& page) { page.setTransform(AffineTransform::rotation(0.05)); }, false},
        {"region cutting device pixels", 1.5, [](View&, View&) {}, false},
    };
    struct Scene {
        std::shared_ptr<Window> window;
        std::shared_ptr<Filler> backdrop, knob;
    };
    const auto build = [](const Case& c, const Color& knobColor) {
        Scene s{std::make_shared<Window>(Rect{0, 0, 200, 100}, c.scale), std::make_shared<Filler>(Rect{0, 0, 200, 100}),
                std::make_shared<Filler>(Rect{31, 21, 20, 20})};
        s.window->setBackgroundColor(Color::black());
        s.backdrop->inPlace = true;  // drawn whenever the pass reaches it
        auto container = std::make_shared<View>(Rect{0, 0, 200, 100});
        auto page = std::make_shared<View>(Rect{10, 10, 180, 80});
        page->setBackgroundColor(Color::rgb(0, 0, 1));
        s.knob->color = knobColor;
        page->addSubview(s.knob);
        container->addSubview(page);
        s.window->addSubview(s.backdrop);
        s.window->addSubview(container);
        c.look(*container, *page);
        s.window->render();
        return s;
    };
    const Color before = Color::rgb(1, 1, 0, 0.6), after = Color::rgb(0, 1, 1, 0.6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s = build(c, before);
        const int draws = s.backdrop->draws;
        s.knob->color = after;
        s.knob->setNeedsDisplay();
        s.window->render();
        EXPECT_EQ(s.backdrop->draws, c.culled ? draws : draws + 1);
        // Pixels the region's edge cuts take its pass over what they held: a whole pass differs there.
        if (c.scale != 2.0) continue;
        const Scene whole = build(c, after);
        const Image& a = s.window->framebuffer();
        const Image& b = whole.window->framebuffer();
        ASSERT_EQ(a.rawStride(), b.rawStride());
        const std::size_t bytes = static_cast<std::size_t>(a.rawStride()) * a.pixelHeight();
        EXPECT_TRUE(std::equal(a.rawData(), a.rawData() + bytes, b.rawData()));
    }
}

// What a subtree may paint follows every change that moves it: a view that moved, was added,
// shown, unclipped or is on its way in an animation is painted where it now shows.
TEST_F(WindowTest, ASubtreeIsReachedWhereverItsViewsNowPaint) {
    struct Case {
        const char* name;
        std::function<void(View& panel, View& leaf)> change;
        Point shown;  // in the window, where the leaf's colour must be after the change
    };
    const Case cases[] = {
        {"moved twice",
         [this](View&, View& leaf) {
             leaf.setCenter({95, 45});
             window->render();
             leaf.setCenter({125, 45});
         },
         {145, 65}},
        {"added",
         [](View& panel, View&) {
             auto more = std::make_shared<Filler>(Rect{120, 40, 10, 10});
             panel.addSubview(more);
         },
         {145, 65}},
        {"shown after moving while hidden",
         [this](View& panel, View& leaf) {
             panel.setHidden(true);
             window->render();
             leaf.setCenter({125, 45});
             panel.setHidden(false);
         },
         {145, 65}},
        {"unclipped",
         [this](View& panel, View& leaf) {
             panel.setClipsToBounds(true);
             leaf.setCenter({125, 45});
             window->render();
             panel.setClipsToBounds(false);
         },
         {145, 65}},
        {"on its way",
         [this](View&, View& leaf) {
             View::animate(1.0, 0.0, {false, false, AnimationCurve::linear}, [&] { leaf.setCenter({125, 45}); });
             window->render();
             MainQueue::main().advanceBy(0.5);
         },
         {85, 45}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window = std::make_shared<Window>(Rect{0, 0, 200, 100}, 2.0);
        window->setBackgroundColor(Color::black());
        auto panel = std::make_shared<View>(Rect{20, 20, 30, 30});
        auto leaf = std::make_shared<Filler>(Rect{0, 0, 10, 10});
        panel->addSubview(leaf);
        window->addSubview(panel);
        window->render();
        c.change(*panel, *leaf);
        window->render();
        EXPECT_GT(window->framebuffer().pixelAtPoint(c.shown).red, 0.99);
        EXPECT_LT(window->framebuffer().pixelAtPoint({180, 90}).red, 0.01);
    }
}

// draw() may take views out of the window, its own ancestors among them: they are freed after
// the pass, not while it runs through them.
TEST_F(WindowTest, ADrawingThatTakesItsAncestorsOutOfTheWindowEndsThePassSafely) {
    class Remover : public Filler {
    public:
        using Filler::Filler;
        std::weak_ptr<View> victim;
        void draw(DrawingContext& ctx, const Rect& r) override {
            Filler::draw(ctx, r);
            if (auto v = victim.lock()) v->removeFromSuperview();
        }
    };
    auto outer = std::make_shared<View>(Rect{0, 0, 100, 100});
    auto inner = std::make_shared<View>(Rect{0, 0, 100, 100});
    auto remover = std::make_shared<Remover>(Rect{10, 10, 20, 20});
    auto sibling = std::make_shared<Filler>(Rect{40, 10, 20, 20});
    auto after = std::make_shared<Filler>(Rect{120, 10, 20, 20});
    inner->addSubview(remover);
    inner->addSubview(sibling);
    outer->addSubview(inner);
    window->addSubview(after);
    window->addSubview(outer);
    remover->victim = outer;
    const std::weak_ptr<View> gone = outer;
    outer.reset();
    inner.reset();
    remover.reset();
    window->render();
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(window->subviews().size(), 1u);
    EXPECT_EQ(after->draws, 2);  // probed and drawn
    EXPECT_GT(window->framebuffer().pixelAtPoint({130, 20}).red, 0.99);
}

}  // namespace

// A bitmap drawn again keeps nothing of what it showed before, wherever the new drawing leaves
// it clear: a mark moved across the bitmap, redrawn whole and in part.
// A size that ends inside a pixel: a redrawn bitmap gives the window what its first drawing gave,
// down to the edge pixels the drawing covers in part (a clear of the bounds alone left some of
// the last drawing there, more with every redraw).
TEST_F(WindowTest, ARedrawnBitmapShowsWhatItsFirstDrawingShowedToItsEdgePixels) {
    class Wash : public View {
    public:
        using View::View;
        void draw(DrawingContext& ctx, const Rect&) override {
            ctx.setFillColor(Color::rgb(1, 0, 0));
            ctx.fillRect(bounds());
        }
    };
    window->setBackgroundColor(Color::rgb(0, 0, 1));
    auto wash = std::make_shared<Wash>(Rect{20, 10, 50.3, 30.7});
    window->addSubview(wash);
    window->render();
    const Image& fb = window->framebuffer();
    auto pixels = [&] {
        std::vector<Color> out;
        for (int y = 18; y < 86; ++y) {
            for (int x = 38; x < 144; ++x) out.push_back(fb.pixel(x, y));
        }
        return out;
    };
    const std::vector<Color> first = pixels();
    // The edge column is part red, part the background.
    const Color edge = fb.pixel(140, 40);
    EXPECT_GT(edge.red, 0.3);
    EXPECT_GT(edge.blue, 0.3);
    for (const char* how : {"whole", "part", "whole", "part"}) {
        if (std::string(how) == "whole") {
            wash->setNeedsDisplay();
        } else {
            wash->setNeedsDisplayInRect({40, 20, 20, 20});
        }
        window->render();
        EXPECT_TRUE(pixels() == first) << how;
    }
}

TEST_F(WindowTest, ARedrawnBitmapKeepsNothingOfItsLastDrawing) {
    class Mark : public View {
    public:
        using View::View;
        Point at{10, 10};
        void draw(DrawingContext& ctx, const Rect&) override {
            ctx.setFillColor(Color::rgb(1, 0, 0));
            ctx.fillRect({at.x - 4, at.y - 4, 8, 8});
        }
    };
    const Color background = Color::hex(0x16181C);
    window->setBackgroundColor(background);
    auto mark = std::make_shared<Mark>(Rect{20, 10, 150, 80});
    window->addSubview(mark);
    window->render();
    const Image& fb = window->framebuffer();
    EXPECT_GT(fb.pixelAtPoint({30, 20}).red, 0.99);

    struct Step {
        Point to;
        bool inPart;
    };
    Point was = mark->at;
    for (const Step& step : {Step{{120, 60}, false}, Step{{60, 30}, false}, Step{{120, 60}, true}, Step{{10, 70}, true}}) {
        mark->at = step.to;
        if (step.inPart) {
            mark->setNeedsDisplayInRect({was.x - 5, was.y - 5, 10, 10});
            mark->setNeedsDisplayInRect({step.to.x - 5, step.to.y - 5, 10, 10});
        } else {
            mark->setNeedsDisplay();
        }
        window->render();
        EXPECT_TRUE(near(fb.pixelAtPoint({20 + was.x, 10 + was.y}), background)) << step.to.x << "," << step.to.y;
        EXPECT_GT(fb.pixelAtPoint({20 + step.to.x, 10 + step.to.y}).red, 0.99);
        was = step.to;
    }
}
