// The modern knob's cap layer: its radius rule, masks per knob type, mode colours, pointers per
// style and the controller number in mapping mode, read from recorded drawing.
#include "ui/controls/QXKnobHighlightView.h"

#include "audiounit/QXMidiMapper.h"
#include "platform/audio/ParameterTree.h"
#include "platform/ui/graphics/BitmapContext.h"
#include "platform/ui/graphics/RecordingContext.h"
#include "tests/ui/controls/ControlsTestSupport.h"
#include "ui/controls/QXPictureCache.h"

#include <gtest/gtest.h>

namespace {

constexpr double kCapTestWidth = 100;
// The cap's radii are reckoned in this unit, 100 / 7.5 = 13.33 points here, so expected values
// below are written as multiples of it.
constexpr double kCapTestU = kCapTestWidth / 7.5;

std::vector<plat::RecordingContext::Operation> capTestDraw(QXKnobHighlightView& cap) {
    plat::RecordingContext ctx({kCapTestWidth, kCapTestWidth});
    cap.draw(ctx, cap.bounds());
    return ctx.operations();
}

// Fills come back in drawing order, and the tests index them by it: the translucent outer circle
// first, then the cap in its mode colour, then the pointer where there is one.
std::vector<plat::RecordingContext::Operation> capTestFills(QXKnobHighlightView& cap) {
    std::vector<plat::RecordingContext::Operation> fills;
    for (const auto& op : capTestDraw(cap))
        if (op.kind == "fill") fills.push_back(op);
    return fills;
}

// The green tint matters to the callers: the pointer test recognises a pointer by this colour, and
// the colour table expects it wherever no mode replaces it.
std::shared_ptr<QXKnobHighlightView> capTestView() {
    auto cap = std::make_shared<QXKnobHighlightView>(plat::Rect{0, 0, kCapTestWidth, kCapTestWidth});
    cap->setTintColor(plat::Color::rgb(0, 1, 0));
    return cap;
}

TEST(QXKnobHighlightViewTest, CapRadiusFollowsTopCapRadiusWithItsDefault) {
    struct Case {
        float topCapRadius;
        double outerRadius;
    };
    // Zero and negative radii give the same result as 0.75: 0.75 * 50 - 13.33 = 24.17 points. A
    // radius of 1 gives 50 - 13.33 = 36.67, so the factor applies to half the width and one unit
    // is then taken off for the rim.
    const Case cases[] = {
        {0.0f, 37.5 - kCapTestU}, {-1.0f, 37.5 - kCapTestU}, {0.75f, 37.5 - kCapTestU}, {1.0f, 50 - kCapTestU}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topCapRadius);
        auto cap = capTestView();
        cap->setTopCapRadius(c.topCapRadius);
        const auto fills = capTestFills(*cap);
        ASSERT_GE(fills.size(), 2u);
        EXPECT_NEAR(fills[0].bounds.width() / 2, c.outerRadius, 1e-6);
        EXPECT_EQ(fills[0].color, plat::Color::white(0.2));
    }
}

TEST(QXKnobHighlightViewTest, MasksAreKeptPerKnobTypeAndDrawnTurnedInTheBaseColour) {
    controls_test::ControlsEnvironment env;
    auto cap = capTestView();
    EXPECT_FALSE(cap->hasCapImages());
    const plat::Image all = plat::Image::named("knob_top2"), stepped = plat::Image::named("knob_top3");
    // Both images must have loaded, or the comparisons below would pass by matching one empty
    // image with another.
    ASSERT_TRUE(all);
    ASSERT_TRUE(stepped);
    cap->setCapMask(all, QXKnobHighlightView::kAllKnobTypes);
    // Set after the mask for all types, so it replaces the entry of type 2 while the seven others
    // keep the first image.
    cap->setCapMask(stepped, 2);
    for (int t : {0, 1, 3, 4, 5, 6, 7}) EXPECT_EQ(cap->capMask(t), all) << t;
    EXPECT_EQ(cap->capMask(2), stepped);
    // A type outside 0 to 7 gets no mask from kAllKnobTypes, which makes 9 usable below as the
    // type without one.
    EXPECT_FALSE(cap->capMask(9));

    // A type without a mask fills the outer circle; one with a mask clips to it, turned, and the
    // top disc shrinks to 1.6 u.
    cap->setType(9);
    // 1.5 units are 20 points, so the top disc has a radius of 37.5 - 20 = 17.5 when no mask is in
    // play.
    EXPECT_EQ(capTestFills(*cap)[1].bounds.width() / 2, 37.5 - 1.5 * kCapTestU);
    cap->setType(2);
    cap->setBaseColor(plat::Color::rgb(0.5, 0, 0));
    cap->setRotation(std::numbers::pi / 2);
    // The whole list is needed here, since clips and gradients are not among the fills.
    const auto ops = capTestDraw(*cap);
    std::vector<std::string> kinds;
    for (const auto& op : ops) kinds.push_back(op.kind);
    // Guards the four kinds compared next and the fifth operation, the top disc, which is measured
    // at the end.
    ASSERT_GE(kinds.size(), 5u);
    EXPECT_EQ((std::vector<std::string>(kinds.begin(), kinds.begin() + 4)),
              (std::vector<std::string>{"clipToMask", "fill", "radialGradient", "linearGradient"}));
    // The clip carries its image's name, which shows that the mask was picked by the knob type and
    // is not the one set for all types.
    EXPECT_EQ(ops[0].text, "knob_top3");
    EXPECT_EQ(ops[1].color, plat::Color::rgb(0.5, 0, 0));
    EXPECT_EQ(ops[2].state.blendMode, plat::BlendMode::softLight);
    EXPECT_EQ(ops[3].state.blendMode, plat::BlendMode::hardLight);
    // The linear light stays lit from the top whatever the turn.
    EXPECT_NEAR(ops[3].points[0].y, 0, 1e-9);
    EXPECT_NEAR(ops[3].points[1].y, kCapTestWidth, 1e-9);
    // With a mask the disc is a little smaller than in the case above: 37.5 - 1.6 * 13.33 = 16.17
    // against 17.5.
    EXPECT_NEAR(ops[4].bounds.width() / 2, 37.5 - 1.6 * kCapTestU, 1e-6);
}

TEST(QXKnobHighlightViewTest, ModeColoursTakeInfoThenRoutingThenMappingThenStyle) {
    // The colours all differ from each other and from the default magenta and cyan, so a match
    // tells which rule supplied the colour.
    const plat::Color tint = plat::Color::rgb(0, 1, 0), white = plat::Color::whiteColor(),
                      routing = plat::Color::rgb(1, 0.5, 0), mapping = plat::Color::rgb(0, 0, 0.5);
    struct Case {
        const char* name;
        bool info, routingMode, mappingMode;
        // Empty means that no colour was given for the mode, and the mode's own default is
        // expected.
        std::optional<plat::Color> routingColor, mappingColor;
        int style;
        plat::Color cap, pointer;
    };
    const Case cases[] = {
        {"normal", false, false, false, {}, {}, 0, tint, tint},
        {"style 1: black cap, dot in tint", false, false, false, {}, {}, 1, plat::Color::black(), tint},
        {"info wins", true, true, true, routing, mapping, 0, white, white},
        {"routing over mapping", false, true, true, routing, mapping, 0, routing, routing},
        {"routing default magenta", false, true, false, {}, {}, 0, plat::Color::rgb(1, 0, 1), plat::Color::rgb(1, 0, 1)},
        {"mapping hides the pointer", false, false, true, {}, mapping, 0, mapping, plat::Color::clear()},
        {"mapping default cyan", false, false, true, {}, {}, 0, plat::Color::rgb(0, 1, 1), plat::Color::clear()},
        {"mapping keeps the style-1 dot", false, false, true, {}, mapping, 1, mapping, tint},
    };
    // Each row gets a fresh view and sets every mode flag, so nothing carries over from the row
    // before and the order of the setters has no part in the result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cap = capTestView();
        cap->setTopStyle(c.style);
        cap->setInfoModeEnabled(c.info);
        cap->setRoutingModeEnabled(c.routingMode);
        cap->setMappingModeEnabled(c.mappingMode);
        cap->setRoutingModeColor(c.routingColor);
        cap->setMappingModeColor(c.mappingColor);
        const auto fills = capTestFills(*cap);
        // Three fills are expected in each row, also where the pointer is hidden: mapping mode
        // still fills the pointer, in the clear colour, so index 2 exists.
        ASSERT_EQ(fills.size(), 3u);
        EXPECT_EQ(fills[1].color, c.cap);
        EXPECT_EQ(fills[2].color, c.pointer);
    }
}

TEST(QXKnobHighlightViewTest, PointerShapeFollowsTheStyle) {
    // R is 0.75 * 50, the cap's radius before the rim is taken off; the pointer lengths and
    // positions are fractions of it.
    const double R = 37.5, u = kCapTestU;
    struct Case {
        int style;
        bool hasPointer;
        double width, height, top;
    };
    // At rest the straight pointers end a fixed distance above the centre at y 50. Style 0 is
    // 18.75 high with its top at 26.25, so it ends at 45; style 5 has the same height and ends at
    // 40. The dot of style 1 is 0.35 * 13.33 = 4.67 across with its top at 50 - 25 = 25. Styles
    // outside 0 to 8 draw no pointer.
    const Case cases[] = {
        {0, true, 4, R / 2, 45 - R / 2},
        {1, true, 0.35 * u, 0.35 * u, 50 - R / 1.5},
        {2, false, 0, 0, 0},
        {3, true, 4, R / 2, 45 - R / 2},
        {4, true, 0.2 * u, R / 2, 45 - R / 2},
        {5, true, 0.2 * u, R / 2, 40 - R / 2},
        {6, true, 0.2 * u, R / 2.75, 40 - R / 2.75},
        {7, true, 0.2 * u, R / 2, 40 - R / 2},
        {8, true, 0.2 * u, R / 2, 40 - R / 2},
        {9, false, 0, 0, 0},
        {-1, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        auto cap = capTestView();
        cap->setTopStyle(c.style);
        plat::RecordingContext ctx({kCapTestWidth, kCapTestWidth});
        cap->draw(ctx, cap->bounds());
        const auto fills = ctx.all("fill");
        ASSERT_FALSE(fills.empty());
        const auto& last = fills.back();
        // The cap can be filled in the tint too, so colour alone does not mark a pointer. The
        // discs are tens of points wide, and a width below 10 tells the two apart.
        const bool pointer = last.color == plat::Color::rgb(0, 1, 0) && last.bounds.width() < 10;
        EXPECT_EQ(pointer, c.hasPointer);
        // The zeros in the rows without a pointer are not measured.
        if (!c.hasPointer) continue;
        EXPECT_NEAR(last.bounds.width(), c.width, 1e-6);
        EXPECT_NEAR(last.bounds.height(), c.height, 1e-6);
        EXPECT_NEAR(last.bounds.minY(), c.top, 1e-6);
    }
    // A half turn points the pointer down.
    auto cap = capTestView();
    cap->setRotation(std::numbers::pi);
    const auto fills = capTestFills(*cap);
    // At rest the pointer spans 26.25 to 45. Turned half way round the centre at 50 it spans 55 to
    // 73.75, so its upper edge is now the end nearest the centre.
    EXPECT_NEAR(fills.back().bounds.minY(), 55, 1e-6);
}

TEST(QXKnobHighlightViewTest, MappingModeShowsTheControllerNumberCentred) {
    controls_test::ControlsEnvironment env;
    QXMidiMapper& mapper = QXMidiMapper::sharedObject();
    auto tree = plat::ParameterTree::createTree(plat::makeParameterNodes(
        plat::ParameterTree::createParameter("capTestA", "A", 4001, 0, 1, plat::ParameterUnit::Generic, {}, 0),
        plat::ParameterTree::createParameter("capTestB", "B", 4002, 0, 1, plat::ParameterUnit::Generic, {}, 0)));
    // The mapper is shared by the whole process. It gets the tree before the mappings, which refer
    // to parameters by their addresses.
    mapper.setParameterTree(tree);
    mapper.setMapping(21, 4001);
    mapper.setMapping(0, 4002);
    struct Case {
        std::int32_t address;
        int style;
        const char* text;
    };
    const plat::Color mapping = plat::Color::rgb(0, 0, 0.5);
    // Address 4002 is mapped to controller 0 and 4003 to none; both show dashes, so controller 0
    // is displayed as if nothing were mapped. Style 3 repeats the first row with another pointer
    // style.
    const Case cases[] = {{4001, 0, "21"}, {4001, 3, "21"}, {4002, 0, "--"}, {4003, 0, "--"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto cap = capTestView();
        cap->setTopStyle(c.style);
        // The view takes a bare address and no parameter, and finds the controller number through
        // the shared mapper.
        cap->setMappingAddress(c.address);
        cap->setMappingModeColor(mapping);
        cap->setMappingModeEnabled(true);
        plat::RecordingContext ctx({kCapTestWidth, kCapTestWidth});
        cap->draw(ctx, cap->bounds());
        const auto texts = ctx.all("text");
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, c.text);
        EXPECT_NEAR(texts[0].bounds.center().x, 50, 1.0);
        EXPECT_NEAR(texts[0].bounds.center().y, 50, 2.0);
        cap->setMappingModeEnabled(false);
        // The same view is drawn again with the mode off, to show that the number belongs to the
        // mode and does not stay behind.
        plat::RecordingContext quiet({kCapTestWidth, kCapTestWidth});
        cap->draw(quiet, cap->bounds());
        EXPECT_EQ(quiet.count("text"), 0u);
    }
    // The shared mapper outlives this test, so both addresses are set to controller -1 and the
    // tree is released while the local pointer still holds it.
    mapper.setMapping(-1, 4001);
    mapper.setMapping(-1, 4002);
    mapper.releaseParameterTree(tree.get());
}

TEST(QXKnobHighlightViewTest, SharedGradientsAreBuiltOnce) {
    // The same address from both calls shows that one gradient is kept, which an equal copy would
    // not.
    EXPECT_EQ(&QXKnobHighlightView::highlightGradient(), &QXKnobHighlightView::highlightGradient());
    EXPECT_EQ(QXKnobHighlightView::mainGradient().stops().size(), 4u);
    EXPECT_DOUBLE_EQ(QXKnobHighlightView::detailGradient().stops()[1].location, 0.1);
    EXPECT_EQ(QXKnobHighlightView::radialGradient().stops()[2].color, plat::Color::rgb(0, 1, 0));
}

}  // namespace

namespace {

// Turning, each new angle draws the layers and keeps nothing; at rest the cap comes from a
// picture that shows what the layers draw, for every look the key tells apart.
TEST(QXKnobHighlightViewTest, TurningDrawsTheLayersAndACapAtRestItsPicture) {
    controls_test::ControlsEnvironment env;
    auto cap = capTestView();
    cap->setCapMask(plat::Image::named("knob_top2"), QXKnobHighlightView::kAllKnobTypes);
    cap->setCapText("SAW");
    // Renders real pixels, 200 by 200 at scale 2, because a recording could not show whether a
    // stored picture looks like the layers.
    auto render = [&] {
        plat::BitmapContext ctx({kCapTestWidth, kCapTestWidth}, 2.0);
        cap->draw(ctx, cap->bounds());
        return ctx.makeImage();
    };
    // Returns the largest difference at any one pixel in alpha, red or green. The colours are
    // multiplied by alpha first, so a colour left in a fully transparent pixel counts for nothing:
    // red 1 at alpha 0 against red 0 at alpha 0 differs by 0.
    auto worst = [](const plat::Image& a, const plat::Image& b) {
        double d = 0.0;
        for (int y = 0; y < a.pixelHeight(); ++y) {
            for (int x = 0; x < a.pixelWidth(); ++x) {
                const plat::Color p = a.pixel(x, y), q = b.pixel(x, y);
                d = std::max({d, std::abs(p.alpha - q.alpha), std::abs(p.red * p.alpha - q.red * q.alpha),
                              std::abs(p.green * p.alpha - q.green * q.alpha)});
            }
        }
        return d;
    };
    // Drawn once before the count is read, so what the first draw builds is not charged to the
    // turning.
    render();
    const unsigned builds = QXPictureCache::buildCount();
    std::vector<plat::Image> turned;
    // Eight different angles, 0.3 to 2.4, drawn once each. The images are kept as the reference
    // for the pictures at rest.
    for (int step = 1; step <= 8; ++step) {
        cap->setRotation(0.3 * step);
        turned.push_back(render());
    }
    EXPECT_EQ(QXPictureCache::buildCount(), builds) << "turning keeps no picture";
    for (int step = 1; step <= 8; ++step) {
        // Each angle drawn twice: turned to, then at rest through the picture.
        cap->setRotation(0.3 * step);
        render();
        // The inner render is the second at this angle, so it shows the cap at rest. 2.5 / 255
        // allows two and a half steps of an 8-bit channel between picture and layers.
        EXPECT_LE(worst(render(), turned[static_cast<std::size_t>(step - 1)]), 2.5 / 255.0) << step;
    }
    struct Change {
        const char* name;
        std::function<void()> apply;
    };
    // The changes run in order on one view and add up: the text changes while the tint is already
    // red, and so on. Each is therefore compared with the state just before it.
    const Change changes[] = {
        {"tint", [&] { cap->setTintColor(plat::Color::rgb(1, 0, 0)); }},
        {"text", [&] { cap->setCapText("SQUARE"); }},
        {"style", [&] { cap->setTopStyle(1); }},
        {"base colour", [&] { cap->setBaseColor(plat::Color::rgb(0, 0, 1)); }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        const plat::Image before = render();
        c.apply();
        const plat::Image after = render();
        // If the picture's key missed this property, the old picture would come back and the
        // difference would be 0.
        EXPECT_GT(worst(before, after), 0.2);
        // Turning away and back makes the view draw its layers again at practically the angle it
        // had, which is compared with the image taken after the change. The last check shows that
        // the turn of 0.1 itself was visible.
        cap->setRotation(cap->rotation() + 0.1);
        const plat::Image layers = render();
        cap->setRotation(cap->rotation() - 0.1);
        EXPECT_LE(worst(render(), after), 2.5 / 255.0);
        EXPECT_GT(worst(layers, after), 0.0);
    }
}

// A redraw of part of the cap draws the same cap: the geometry comes from the bounds, the part
// only limits what is touched.
TEST(QXKnobHighlightViewTest, APartialRedrawDrawsTheCapByItsBounds) {
    controls_test::ControlsEnvironment env;
    auto cap = capTestView();
    const auto whole = capTestFills(*cap);
    plat::RecordingContext part({kCapTestWidth, kCapTestWidth});
    // The part spans x 10 to 40 and y 60 to 80, off the centre, so geometry taken from it by
    // mistake would give other bounds than the whole draw.
    cap->draw(part, {10, 60, 30, 20});
    const auto fills = part.all("fill");
    ASSERT_EQ(fills.size(), whole.size());
    for (std::size_t i = 0; i < fills.size(); ++i) EXPECT_EQ(fills[i].bounds, whole[i].bounds) << i;
}

}  // namespace
