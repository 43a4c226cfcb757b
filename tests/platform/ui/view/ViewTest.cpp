/*
 * Checks the view tree without a screen: geometry and coordinate conversion, subview order, hit
 * testing, tint inheritance and drawing. Drawing is observed in two ways: a recording context
 * lists the operations in order, and a window renders into a framebuffer whose pixels are sampled.
 * In the window tests, render() carries out what a resize or a request for display asked for, so
 * pixels are read only after it, and an earlier render gives the view a bitmap to keep or reuse.
 * Small View subclasses override single hooks to count calls or steer results.
 */
#include "platform/ui/graphics/BitmapContext.h"
#include "platform/ui/graphics/Gradient.h"
#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/graphics/RecordingContext.h"
#include "platform/ui/view/View.h"
#include "platform/ui/view/Window.h"

#include <gtest/gtest.h>

#include <numbers>
#include <string>

namespace {

using namespace plat;

// Compares within 1e-9, since turns by pi / 2 leave rounding errors.
void expectRect(const Rect& actual, const Rect& expected) {
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9);
}

void expectPoint(Point actual, Point expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
}

// The centre stays at (60, 45) under these transforms, and the frame is the box around the
// transformed bounds. Scaled by 2, 100 by 50 becomes 200 by 100 about that centre, so the origin
// is (60 - 100, 45 - 50) = (-40, -5); a quarter turn swaps the sides and gives (35, -5).
TEST(ViewTest, FrameBoundsAndCentreFollowEachOtherUnderTransforms) {
    struct Case {
        const char* name;
        AffineTransform transform;
        Rect frame;
    };
    const Case cases[] = {
        {"identity", {}, {10, 20, 100, 50}},
        {"scale 2", AffineTransform::scaling(2, 2), {-40, -5, 200, 100}},
        {"quarter turn", AffineTransform::rotation(std::numbers::pi / 2), {35, -5, 50, 100}},
        {"translation", AffineTransform::translation(5, 7), {15, 27, 100, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = std::make_shared<View>(Rect{10, 20, 100, 50});
        v->setTransform(c.transform);
        expectRect(v->frame(), c.frame);
        expectRect(v->bounds(), {0, 0, 100, 50});
        expectPoint(v->center(), {60, 45});
    }
    auto v = std::make_shared<View>(Rect{0, 0, 10, 10});
    // The centre is (5, 5), so a size of 20 by 10 gives a frame from (-5, 0). The bounds origin of
    // (5, 5) has no part in it.
    v->setBounds({5, 5, 20, 10});  // resizing keeps the centre
    expectRect(v->frame(), {-5, 0, 20, 10});
    // One NaN makes the whole frame refused, so the valid height of 3 is not applied either.
    v->setFrame({0, 0, NAN, 3});  // ignored
    expectRect(v->frame(), {-5, 0, 20, 10});
}

TEST(ViewTest, SubviewOrderOperations) {
    auto root = std::make_shared<View>(Rect{0, 0, 100, 100});
    std::vector<std::shared_ptr<View>> v;
    for (int i = 0; i < 4; ++i) {
        v.push_back(std::make_shared<View>());
        v.back()->setTag(i);
    }
    // Reads the tags back to front: index 0 is the rearmost subview and the last digit the front
    // one.
    auto order = [&] {
        std::string s;
        for (const auto& sub : root->subviews()) s += std::to_string(sub->tag());
        return s;
    };
    root->addSubview(v[0]);
    root->addSubview(v[1]);
    root->insertSubview(v[2], 0);
    EXPECT_EQ(order(), "201");
    root->insertSubviewAbove(v[3], v[2].get());
    EXPECT_EQ(order(), "2301");
    root->bringSubviewToFront(v[2].get());
    EXPECT_EQ(order(), "3012");
    root->sendSubviewToBack(v[1].get());
    EXPECT_EQ(order(), "1302");
    root->exchangeSubviews(0, 3);
    EXPECT_EQ(order(), "2301");
    // The view leaves its old place before it takes the new one: 2301 becomes 230, then 1 goes in
    // just before 3.
    root->insertSubviewBelow(v[1], v[3].get());  // moving within the same superview
    EXPECT_EQ(order(), "2130");
    v[3]->removeFromSuperview();
    EXPECT_EQ(order(), "210");
    EXPECT_EQ(v[3]->superview(), nullptr);

    // Moving to another superview leaves the first; cycles are refused.
    auto other = std::make_shared<View>();
    other->addSubview(v[1]);
    EXPECT_EQ(order(), "20");
    EXPECT_EQ(v[1]->superview(), other.get());
    // other already holds v[1], so this would close a loop; the tree stays as it was. The next
    // call tries the same with a view and itself.
    v[1]->addSubview(other);
    EXPECT_EQ(other->superview(), nullptr);
    v[1]->addSubview(v[1]);
    EXPECT_TRUE(v[1]->subviews().empty());
    EXPECT_EQ(root->viewWithTag(2), v[2].get());
    EXPECT_EQ(root->viewWithTag(9), nullptr);
}

TEST(ViewTest, ConvertsRectsAcrossTransformedParents) {
    auto root = std::make_shared<View>(Rect{0, 0, 400, 400});
    auto scaled = std::make_shared<View>(Rect{100, 100, 100, 100});
    scaled->setTransform(AffineTransform::scaling(2, 2));  // frame (50, 50, 200, 200)
    auto rotated = std::make_shared<View>(Rect{0, 0, 40, 20});
    rotated->setTransform(AffineTransform::rotation(std::numbers::pi / 2));
    auto leaf = std::make_shared<View>(Rect{10, 5, 10, 10});
    root->addSubview(scaled);
    scaled->addSubview(rotated);
    auto sibling = std::make_shared<View>(Rect{300, 0, 50, 50});
    root->addSubview(sibling);
    rotated->addSubview(leaf);

    expectPoint(scaled->convertPoint({0, 0}, root.get()), {50, 50});
    expectPoint(scaled->convertPoint({100, 100}, nullptr), {250, 250});
    // rotated: centre (20, 10) in scaled; its x axis points down.
    expectPoint(rotated->convertPoint({20, 10}, scaled.get()), {20, 10});
    // 20 points along x from the rotated centre becomes 20 below it: the centre (20, 10) plus (0,
    // 20) is (20, 30).
    expectPoint(rotated->convertPoint({40, 10}, scaled.get()), {20, 30});
    // leaf spans (15..25, 0..10) in scaled, which doubles about its centre (150, 150).
    expectRect(leaf->convertRect(leaf->bounds(), root.get()), {80, 50, 20, 20});
    // The same conversion asked from the receiving side: 50 + 2 * 15 = 80 across, 50 + 2 * 0 = 50
    // down, and the 10-point sides doubled.
    expectRect(root->convertRectFrom(leaf->bounds(), leaf.get()), {80, 50, 20, 20});
    // leaf's origin is (25, 0) in scaled, so (50 + 2 * 25, 50) = (100, 50) in root; less the
    // sibling's origin (300, 0) that is (-200, 50).
    expectPoint(sibling->convertPointFrom({0, 0}, leaf.get()), {-200, 50});
    expectPoint(leaf->convertPointFrom(leaf->convertPoint({3, 4}, sibling.get()), sibling.get()), {3, 4});
}

class CustomHit : public View {
public:
    using View::View;
    // Widens the touch area by 20 points to the left and right only. With the view at x 50, root x
    // 35 is -15 here, which is inside.
    bool pointInside(Point p, const Event*) const override { return p.x >= -20 && p.x < bounds().width() + 20 && p.y >= 0 && p.y < bounds().height(); }
};

class Passthrough : public View {
public:
    using View::View;
    // Children are still searched; just a hit on the container itself is turned into none, so the
    // search goes on to what lies behind.
    View* hitTest(Point p, const Event* e) override {
        View* hit = View::hitTest(p, e);
        return hit == this ? nullptr : hit;
    }
};

TEST(ViewTest, HitTestingSkipsHiddenTransparentAndNonInteractiveViews) {
    struct Case {
        const char* name;
        std::function<void(View& back, View& front)> setUp;
        const char* expected;  // "front", "back", "root", "child" or "none"
        // front covers 20 to 80 and back 0 to 100, so this default point lies in both, and
        // disabling one shows what is found next.
        Point at{50, 50};
    };
    const Case cases[] = {
        {"front wins", [](View&, View&) {}, "front"},
        {"hidden front", [](View&, View& f) { f.setHidden(true); }, "back"},
        {"transparent front", [](View&, View& f) { f.setAlpha(0.0); }, "back"},
        {"nearly transparent front", [](View&, View& f) { f.setAlpha(0.005); }, "back"},
        {"faint front still hit", [](View&, View& f) { f.setAlpha(0.05); }, "front"},
        {"non-interactive front", [](View&, View& f) { f.setUserInteractionEnabled(false); }, "back"},
        {"non-interactive back under hidden front",
         [](View& b, View& f) {
             b.setUserInteractionEnabled(false);
             f.setHidden(true);
         },
         "root"},
        {"outside both", [](View&, View&) {}, "root", {150, 150}},
        {"outside root", [](View&, View&) {}, "none", {-1, 5}},
        {"child of front", [](View&, View&) {}, "child", {62, 62}},
        {"child outside its parent is not hit", [](View&, View&) {}, "back", {95, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = std::make_shared<View>(Rect{0, 0, 200, 200});
        auto back = std::make_shared<View>(Rect{0, 0, 100, 100});
        auto front = std::make_shared<View>(Rect{20, 20, 60, 60});
        auto child = std::make_shared<View>(Rect{40, 40, 10, 10});
        // In root points this is (90, 0) to (100, 10), so the touch at (95, 5) is over it. front
        // spans only 20 to 80 and rejects the point, so its children get no hit either and back is
        // found.
        auto stray = std::make_shared<View>(Rect{70, -20, 10, 10});  // child of front beyond its bounds
        root->addSubview(back);
        root->addSubview(front);
        front->addSubview(child);
        front->addSubview(stray);
        c.setUp(*back, *front);
        const View* hit = root->hitTest(c.at, nullptr);
        const std::string name = hit == front.get() ? "front" : hit == back.get() ? "back" : hit == root.get() ? "root"
                                 : hit == child.get() ? "child" : hit ? "other" : "none";
        EXPECT_EQ(name, c.expected);
    }
    // Overridden tests: a wider touch area, and a container that lets touches through.
    auto root = std::make_shared<View>(Rect{0, 0, 200, 200});
    auto wide = std::make_shared<CustomHit>(Rect{50, 0, 20, 20});
    auto pass = std::make_shared<Passthrough>(Rect{100, 100, 100, 100});
    auto inner = std::make_shared<View>(Rect{0, 0, 10, 10});
    root->addSubview(wide);
    root->addSubview(pass);
    pass->addSubview(inner);
    EXPECT_EQ(root->hitTest({35, 5}, nullptr), wide.get());
    EXPECT_EQ(root->hitTest({150, 150}, nullptr), root.get());
    EXPECT_EQ(root->hitTest({105, 105}, nullptr), inner.get());
}

class TintWatcher : public View {
public:
    using View::View;
    void tintColorDidChange() override { ++changes; }
    int changes = 0;
};

TEST(ViewTest, TintIsInheritedAndChangesAreToldDownTheTree) {
    auto root = std::make_shared<TintWatcher>();
    auto mid = std::make_shared<TintWatcher>();
    auto leaf = std::make_shared<TintWatcher>();
    auto own = std::make_shared<TintWatcher>();
    root->addSubview(mid);
    mid->addSubview(leaf);
    mid->addSubview(own);
    // A view with its own tint is cut off from later changes above it; leaf, without one, takes
    // the named default.
    own->setTintColor(Color::rgb(0, 1, 0));
    EXPECT_EQ(leaf->tintColor(), Color::named("mainColor"));
    // Building the tree and setting the tint may already have called the hook, so counting starts
    // from here.
    own->changes = mid->changes = leaf->changes = 0;

    root->setTintColor(Color::rgb(1, 0, 0));
    EXPECT_EQ(leaf->tintColor(), Color::rgb(1, 0, 0));
    EXPECT_EQ(own->tintColor(), Color::rgb(0, 1, 0));
    EXPECT_EQ(root->changes, 1);
    EXPECT_EQ(mid->changes, 1);
    EXPECT_EQ(leaf->changes, 1);
    EXPECT_EQ(own->changes, 0);  // keeps its own tint

    root->setTintColor(Color::rgb(1, 0, 0));  // no change, no call
    EXPECT_EQ(leaf->changes, 1);

    // Moving under a differently tinted parent tells the inheriting view.
    auto other = std::make_shared<View>();
    other->setTintColor(Color::rgb(0, 0, 1));
    // leaf goes from red under mid to blue under other, and hears of the changed inherited colour
    // though its own was not set.
    other->addSubview(leaf);
    EXPECT_EQ(leaf->changes, 2);
    EXPECT_EQ(leaf->tintColor(), Color::rgb(0, 0, 1));
    mid->setTintColor(std::nullopt);  // mid had none: nothing changes
    EXPECT_EQ(mid->changes, 1);
}

class Dial : public View {
public:
    using View::View;
    // Draws one arc and one text, in that order, so a visible Dial shows up in the recording as
    // "stroke", "text".
    void draw(DrawingContext& ctx, const Rect& r) override {
        ctx.setStrokeColor(tintColor());
        ctx.addArc(r.center(), r.width() / 2, 0, std::numbers::pi, true);
        ctx.strokePath();
        ctx.drawText(AttributedString("7"), r);
    }
};

TEST(ViewTest, DrawsHierarchyWithLayerPropertiesInOrder) {
    auto root = std::make_shared<View>(Rect{0, 0, 100, 100});
    root->setBackgroundColor(Color::hex(0x16181C));
    auto box = std::make_shared<View>(Rect{10, 10, 50, 50});
    box->setBackgroundColor(Color::hex(0x202328));
    box->setCornerRadius(6);
    box->setBorder(1, Color::hex(0x2E3239));
    box->setClipsToBounds(true);
    auto dial = std::make_shared<Dial>(Rect{5, 5, 20, 20});
    auto hidden = std::make_shared<Dial>(Rect{0, 0, 5, 5});
    hidden->setHidden(true);
    root->addSubview(box);
    box->addSubview(dial);
    box->addSubview(hidden);

    RecordingContext ctx({100, 100}, 2.0);
    root->drawHierarchy(ctx);
    std::vector<std::string> kinds;
    for (const auto& op : ctx.operations()) kinds.push_back(op.kind);
    // In order: root's background, box's background, box's clip, the dial's arc and text, and last
    // box's border, which therefore lies over its subviews. The hidden dial adds nothing.
    EXPECT_EQ(kinds, (std::vector<std::string>{"fill", "fill", "clip", "stroke", "text", "stroke"}));
    const auto arc = ctx.all("stroke")[0];
    EXPECT_EQ(arc.color, Color::named("mainColor"));
    EXPECT_NEAR(arc.bounds.minX(), 2 * 15.0, 1e-6);  // the dial at (15, 15) in root points, at scale 2
    EXPECT_EQ(ctx.all("stroke")[1].state.lineWidth, 1.0);
    // Depth 0 means that the states saved while walking the tree were restored again, so no view's
    // clip or transform is left behind in the context.
    EXPECT_EQ(ctx.stateDepth(), 0);
}

// Fills its bounds in red with a blue 10-point square at the top left; logs the rects it draws.
class ViewTestSquare : public View {
public:
    using View::View;
    Color fill = Color::rgb(1, 0, 0);
    std::vector<Rect> drawn;
    // Paints the whole bounds whatever dirty says, so where a partial redraw leaves old pixels, it
    // is the clipping around draw() that kept them.
    void draw(DrawingContext& ctx, const Rect& dirty) override {
        drawn.push_back(dirty);
        ctx.setFillColor(fill);
        ctx.fillRect(bounds());
        ctx.setFillColor(Color::rgb(0, 0, 1));
        ctx.fillRect({bounds().x(), bounds().y(), 10, 10});
    }
};

// Red and blue must be clearly on (over 0.9) or off (under 0.1); blends, as at a scaled edge, come
// out as "mixed" and match no sample. Green is what tells yellow from red.
const char* viewTestColourAt(const Window& window, Point p) {
    const Color c = window.framebuffer().pixelAtPoint(p);
    if (c.blue > 0.9 && c.red < 0.1) return "blue";
    if (c.red > 0.9 && c.blue < 0.1) return c.green > 0.5 ? "yellow" : "red";
    if (c.red < 0.1 && c.blue < 0.1 && c.green < 0.1) return "background";
    return "mixed";
}

// The first render makes a 40 by 40 drawing; the mode decides where it goes once the view is 80
// wide. scaleToFill doubles the blue square to x 10 to 30, so (25, 15) is blue. center puts the
// drawing at x 30 to 70, with blue from 30 to 40, and right puts it at 50 to 90, with blue from 50
// to 60. The height stays 40, so the modes differ along x only.
TEST(ViewTest, ContentModeDecidesHowAResizedViewShowsItsDrawing) {
    struct Case {
        ContentMode mode;
        // 1 for redraw alone; the other modes show the old bitmap again without calling draw().
        int draws;  // draws after the resize
        // Colours at window points after the view grew from (10,10,40,40) to (10,10,80,40).
        std::vector<std::pair<Point, const char*>> samples;
    };
    const Case cases[] = {
        {ContentMode::redraw, 1, {{{15, 15}, "blue"}, {{25, 15}, "red"}, {{85, 45}, "red"}}},
        {ContentMode::scaleToFill, 0, {{{15, 15}, "blue"}, {{25, 15}, "blue"}, {{85, 45}, "red"}}},
        {ContentMode::center, 0, {{{15, 15}, "background"}, {{35, 15}, "blue"}, {{85, 45}, "background"}}},
        {ContentMode::topLeft, 0, {{{15, 15}, "blue"}, {{25, 15}, "red"}, {{60, 30}, "background"}}},
        {ContentMode::right, 0, {{{45, 15}, "background"}, {{55, 15}, "blue"}, {{85, 45}, "red"}}},
    };
    for (const Case& c : cases) {
        auto window = std::make_shared<Window>(Rect{0, 0, 100, 60}, 2.0);
        window->setBackgroundColor(Color::black());
        auto square = std::make_shared<ViewTestSquare>(Rect{10, 10, 40, 40});
        square->setContentMode(c.mode);
        window->addSubview(square);
        window->render();
        square->setFrame({10, 10, 80, 40});
        window->render();
        SCOPED_TRACE(static_cast<int>(c.mode));
        EXPECT_EQ(window->lastDrawCount(), c.draws);
        for (const auto& [p, colour] : c.samples) EXPECT_STREQ(viewTestColourAt(*window, p), colour) << p.x << "," << p.y;
        // Asking for a redraw draws at the new size whatever the mode.
        square->setNeedsDisplay();
        window->render();
        // Drawn at the new size, the blue square is 10 points wide again, so x = 25 is red even
        // where scaling had made it blue.
        EXPECT_STREQ(viewTestColourAt(*window, {25, 15}), "red");
        EXPECT_STREQ(viewTestColourAt(*window, {85, 45}), "red");
    }
}

TEST(ViewTest, NeedsDisplayInRectRedrawsAndCompositesOnlyThatPart) {
    auto window = std::make_shared<Window>(Rect{0, 0, 100, 60}, 2.0);
    window->setBackgroundColor(Color::black());
    auto square = std::make_shared<ViewTestSquare>(Rect{10, 10, 40, 40});
    window->addSubview(square);
    window->render();
    square->drawn.clear();

    struct Case {
        std::vector<Rect> asked;  // in the view's bounds
        // At scale 2 pixels are half points: 0.2 to 5.2 widens to 0 to 5.5, and 30.3 to 35.3
        // widens to 30 to 35.5.
        Rect drawn;               // what draw() gets: the union, widened to whole pixels
        // Offset by the view's (10, 10) and widened to whole points, so 10 to 15.5 becomes 10 to
        // 16. Two separate rects stay two here, though draw() is given their union.
        std::vector<Rect> dirty;  // what the window composites, in window points
    };
    const Case cases[] = {
        {{{20, 20, 10, 10}}, {20, 20, 10, 10}, {{30, 30, 10, 10}}},
        {{{0.2, 30.3, 5, 5}}, {0, 30, 5.5, 5.5}, {{10, 40, 6, 6}}},
        {{{0, 0, 5, 5}, {30, 0, 5, 5}}, {0, 0, 35, 5}, {{10, 10, 5, 5}, {40, 10, 5, 5}}},
        {{{35, 35, 20, 20}}, {35, 35, 5, 5}, {{45, 45, 5, 5}}},  // held to the bounds
    };
    for (const Case& c : cases) {
        // Swaps the fill per case (yellow, red, yellow, red), so the colour left in a part tells
        // which case drew it.
        square->fill = square->fill == Color::rgb(1, 0, 0) ? Color::rgb(1, 1, 0) : Color::rgb(1, 0, 0);
        for (const Rect& r : c.asked) square->setNeedsDisplayInRect(r);
        // Read before render(), which empties the region for the next case. The assert also keeps
        // the index below in range.
        ASSERT_EQ(window->dirtyRegion().size(), c.dirty.size());
        for (std::size_t i = 0; i < c.dirty.size(); ++i) expectRect(window->dirtyRegion()[i], c.dirty[i]);
        square->drawn.clear();
        window->render();
        ASSERT_EQ(square->drawn.size(), 1u);
        expectRect(square->drawn[0], c.drawn);
    }
    // Each fill went only into its own part: the first part kept its yellow, the last is red,
    // and what no part covered keeps the first drawing.
    EXPECT_STREQ(viewTestColourAt(*window, {35, 35}), "yellow");
    EXPECT_STREQ(viewTestColourAt(*window, {47, 47}), "red");
    EXPECT_STREQ(viewTestColourAt(*window, {42, 12}), "yellow");
    EXPECT_STREQ(viewTestColourAt(*window, {20, 30}), "red");
    EXPECT_STREQ(viewTestColourAt(*window, {12, 12}), "blue");  // untouched by any part

    // A whole redraw wins over parts asked before or after it.
    square->setNeedsDisplayInRect({0, 0, 5, 5});
    square->setNeedsDisplay();
    square->setNeedsDisplayInRect({0, 0, 5, 5});
    expectRect(square->pendingDisplayRect(), square->bounds());
    square->drawn.clear();
    window->render();
    ASSERT_EQ(square->drawn.size(), 1u);
    expectRect(square->drawn[0], square->bounds());
    // Rendering uses up the request; otherwise the next render would draw the view again.
    EXPECT_TRUE(square->pendingDisplayRect().isEmpty());
}

// Draws one of a set of pictures, each reaching out in its own way (a miter's point, a shadow,
// text, a gradient over its clip, an image), or a small dot.
class ViewTestPicture : public View {
public:
    using View::View;
    // Chooses what draw() paints: 0 is the small dot, 1 to 6 are the far-reaching pictures, and
    // other values paint nothing.
    int picture = 0;
    void draw(DrawingContext& ctx, const Rect&) override {
        ctx.setFillColor(Color::rgb(0.2, 0.9, 0.4));
        switch (picture) {
            case 0: ctx.fillEllipse({30, 30, 2, 2}); break;
            case 1:  // a sharp miter reaching far beyond the path's points
                ctx.setLineWidth(6);
                // The join's miter ratio is 1 / sin of half its angle, about 3.2 here and under
                // the limit of 20, so the corner stays pointed. At width 6 its tip rises about 9.5
                // points above (30, 10).
                ctx.setMiterLimit(20);
                ctx.beginPath();
                ctx.moveTo({20, 40});
                ctx.addLineTo({30, 10});
                ctx.addLineTo({40, 40});
                ctx.strokePath();
                break;
            case 2:
                ctx.setShadow({6, 8}, 4, Color::black().withAlpha(0.8));
                ctx.fillRect({5, 5, 10, 10});
                break;
            case 3: ctx.drawText(AttributedString("Wide text that runs on"), {2, 2, 20, 10}); break;
            case 4:
                // The gradient extends past both ends, so this clip alone limits it to the strip
                // from y 40 to 60.
                ctx.clipToRect({0, 40, 60, 20});
                ctx.drawLinearGradient(Gradient::evenly({Color::rgb(1, 1, 1), Color::rgb(1, 0, 0)}), {0, 0}, {60, 0},
                                       GradientExtension::both());
                break;
            case 5: {
                BitmapContext icon({8, 8}, 2.0);
                icon.setFillColor(Color::rgb(0, 0, 1));
                icon.fillRect({0, 0, 8, 8});
                ctx.drawImage(icon.makeImage(), {40, 2, 16, 12});
                break;
            }
            case 6:  // drawn in a transparency layer with a shadow
                // Set before the layer begins, so the shadow is cast by the layer as a whole and
                // not by the fill inside it.
                ctx.setShadow({-3, 3}, 2, Color::black());
                ctx.beginTransparencyLayer();
                ctx.fillRect({45, 45, 10, 10});
                ctx.endTransparencyLayer();
                break;
            default: break;
        }
    }
};

// A bitmap drawn again holds just the new drawing, whatever the last one reached and at any scale.
TEST(ViewTest, BackingDrawnAgainHoldsOnlyTheNewDrawing) {
    for (const double scale : {1.0, 2.0, 1.5}) {
        for (int before = 1; before <= 6; ++before) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << ", picture " << before);
            auto window = std::make_shared<Window>(Rect{0, 0, 80, 80}, scale);
            auto view = std::make_shared<ViewTestPicture>(Rect{10, 10, 60, 60});
            window->addSubview(view);
            view->picture = before;
            window->render();
            // The dot covers almost nothing of the earlier picture, so pixels that were not
            // cleared show up in the comparison.
            view->picture = 0;
            view->setNeedsDisplay();
            window->render();

            // The reference: a window of equal size and scale that has drawn nothing but the dot.
            auto fresh = std::make_shared<Window>(Rect{0, 0, 80, 80}, scale);
            auto once = std::make_shared<ViewTestPicture>(Rect{10, 10, 60, 60});
            fresh->addSubview(once);
            fresh->render();
            const Image& a = window->framebuffer();
            const Image& b = fresh->framebuffer();
            int differing = 0;
            // Equal size and scale give both framebuffers the same pixel grid, so a's limits serve
            // for b too.
            for (int y = 0; y < a.pixelHeight(); ++y)
                for (int x = 0; x < a.pixelWidth(); ++x) differing += a.pixel(x, y) != b.pixel(x, y);
            EXPECT_EQ(differing, 0);

            // A part drawn in between leaves the rest of the last whole drawing to be cleared.
            view->picture = before;
            view->setNeedsDisplay();
            window->render();
            view->picture = 0;
            // The part takes in one quarter of the view and misses the dot at (30, 30). Were only
            // the part's reach remembered, the whole redraw after it would leave the old picture
            // standing in the other three quarters.
            view->setNeedsDisplayInRect({0, 0, 30, 30});
            window->render();
            view->setNeedsDisplay();
            window->render();
            differing = 0;
            for (int y = 0; y < a.pixelHeight(); ++y)
                for (int x = 0; x < a.pixelWidth(); ++x) differing += a.pixel(x, y) != b.pixel(x, y);
            EXPECT_EQ(differing, 0);
        }
    }
}

}  // namespace
