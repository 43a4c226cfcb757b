// The simple keyboard's piano key and pad: indicator placement and fade, the looks of their states,
// note names and captions, the two flashes and the pad texture made once.
#include "ui/keyboard/QXSimpleKeyboardKey.h"

#include "platform/foundation/MainQueue.h"
#include "platform/ui/graphics/RecordingContext.h"
#include "platform/ui/view/Window.h"
#include "tests/ui/keyboard/KeyboardTestSupport.h"
#include "ui/keyboard/QXSimpleKeyboardPadKey.h"

#include <gtest/gtest.h>

namespace {

using keyboard_test::KeyboardEnvironment;

// The fill and stroke of the key's outline and where each text is drawn.
struct SimpleKeyDrawing {
    // Both keep their default colour when the key records no fill or no stroke.
    plat::Color fill, stroke;
    double lineWidth = 0.0;
    std::vector<std::string> texts;
    // Runs parallel to texts: entry i is the box in which texts[i] was drawn.
    std::vector<plat::Rect> textBounds;
};

// Draws the key once into a fresh recording context of its own size and picks the results out of
// the recorded operations. The first fill and the first stroke stand for the outline and later
// ones are ignored, so a key that painted something ahead of its outline would report the wrong
// colours here.
SimpleKeyDrawing simpleKeyDraw(QXSimpleKeyboardKey& key) {
    plat::RecordingContext ctx(key.bounds().size);
    key.draw(ctx, key.bounds());
    SimpleKeyDrawing d;
    const auto fills = ctx.all("fill");
    const auto strokes = ctx.all("stroke");
    if (!fills.empty()) d.fill = fills.front().color;
    if (!strokes.empty()) {
        d.stroke = strokes.front().color;
        // Taken from the graphics state recorded with the stroke, so it is the width in force when
        // the outline was drawn.
        d.lineWidth = strokes.front().state.lineWidth;
    }
    for (const auto& t : ctx.all("text")) {
        d.texts.push_back(t.text);
        d.textBounds.push_back(t.bounds);
    }
    return d;
}

TEST(QXSimpleKeyboardKeyTest, IndicatorBarFollowsOrientationAndFades) {
    KeyboardEnvironment env;
    auto key = std::make_shared<QXSimpleKeyboardKey>(plat::Rect{0, 0, 40, 100});
    // On a 40 by 100 key the bar stays 10 points off the edges: 40 - 2 * 10 = 20 wide and 10
    // thick. With orientation 1 it runs down the key instead, 10 wide and 100 - 2 * 10 = 80 long.
    EXPECT_EQ(key->indicatorView()->frame(), (plat::Rect{10, 10, 20, 10}));
    key->setOrientation(1);
    EXPECT_EQ(key->indicatorView()->frame(), (plat::Rect{10, 10, 10, 80}));
    // Switching back must give the first frame again, so the bar's frame may not build on the
    // previous one.
    key->setOrientation(0);
    EXPECT_EQ(key->indicatorView()->frame(), (plat::Rect{10, 10, 20, 10}));
    // No colour: transparent whatever the alpha.
    EXPECT_FALSE(key->indicatorView()->backgroundColor());
    key->setIndicatorActive(1);
    EXPECT_FALSE(key->indicatorView()->backgroundColor());
    // Setting the field comes first; the bar shows the colour after the next setIndicatorActive
    // call, even one that turns the indicator off.
    key->indicatorColor = plat::Color::rgb(0, 0, 1);
    key->setIndicatorActive(0);
    EXPECT_EQ(key->indicatorView()->backgroundColor(), plat::Color::rgb(0, 0, 1));
    // The alpha is on its way from 1 to 0. The wide tolerance accepts 0.3 to 0.7, so the fade's
    // curve is not pinned down, but after 0.125 + 0.2 = 0.325 seconds it must have ended.
    plat::MainQueue::main().advanceBy(0.125);
    EXPECT_NEAR(key->indicatorView()->presentationAlpha(), 0.5, 0.2);
    plat::MainQueue::main().advanceBy(0.2);
    EXPECT_DOUBLE_EQ(key->indicatorView()->presentationAlpha(), 0.0);
    // The bar takes no touches: the key does.
    EXPECT_EQ(key->hitTest({20, 15}, nullptr), key.get());
}

TEST(QXSimpleKeyboardKeyTest, PianoKeyLookPerState) {
    KeyboardEnvironment env;
    auto key = std::make_shared<QXSimpleKeyboardKey>(plat::Rect{0, 0, 40, 100});
    const plat::Color colour = plat::Color::rgb(0.2, 0.6, 1.0);
    key->setKeyColor(colour);
    struct Case {
        bool highlighted, selected;
        plat::Color fill, stroke;
    };
    // Either flag alone is enough to light the key: solid key colour with a black outline. Idle,
    // it has a faint white fill, and the key colour appears in the outline at half alpha.
    const Case cases[] = {
        {false, false, plat::Color::white(0.1), plat::Color::rgb(0.2, 0.6, 1.0, 0.5)},
        {false, true, colour, plat::Color::black()},
        {true, false, colour, plat::Color::black()},
        {true, true, colour, plat::Color::black()},  // latched keys are lit too: still the key colour
    };
    // One key passes through the cases in turn, so each state must fully replace the one before.
    // It leaves the loop highlighted and selected, and the line width checks below draw it that
    // way.
    for (const Case& c : cases) {
        key->setHighlighted(c.highlighted);
        key->setSelected(c.selected);
        const SimpleKeyDrawing d = simpleKeyDraw(*key);
        EXPECT_EQ(d.fill, c.fill) << c.highlighted << c.selected;
        EXPECT_EQ(d.stroke, c.stroke) << c.highlighted << c.selected;
    }
    // Line width 0 draws the thinnest line; a set width is used as it is.
    EXPECT_GT(simpleKeyDraw(*key).lineWidth, 0.0);
    key->setLineWidth(3);
    EXPECT_DOUBLE_EQ(simpleKeyDraw(*key).lineWidth, 3.0);
}

TEST(QXSimpleKeyboardKeyTest, NoteNamesAndCaptionsSitAtTheirPlaces) {
    KeyboardEnvironment env;
    auto piano = std::make_shared<QXSimpleKeyboardKey>(plat::Rect{0, 0, 40, 100});
    // The name comes from the note within its octave: 13 % 12 = 1 gives Db. Setting the note alone
    // draws nothing until displayNoteName is on.
    piano->note = 13;
    EXPECT_TRUE(simpleKeyDraw(*piano).texts.empty());
    piano->displayNoteName = true;
    SimpleKeyDrawing d = simpleKeyDraw(*piano);
    ASSERT_EQ(d.texts, (std::vector<std::string>{"Db"}));
    EXPECT_NEAR(d.textBounds[0].origin.y, 75.0, 0.5);
    // Compares the middle of the text box with the key's middle, 40 / 2 = 20, so the check does
    // not depend on how wide the name is.
    EXPECT_NEAR(d.textBounds[0].origin.x + d.textBounds[0].size.width / 2, 20.0, 1.0);
    piano->setOrientation(1);
    d = simpleKeyDraw(*piano);
    EXPECT_NEAR(d.textBounds[0].origin.x, 25.0, 0.5);

    auto pad = std::make_shared<QXSimpleKeyboardPadKey>(plat::Rect{0, 0, 60, 100});
    pad->note = 12;
    pad->displayNoteName = true;
    pad->titleColor = plat::Color::white(1.0, 0.6);
    pad->label = "Kick";
    d = simpleKeyDraw(*pad);
    // The note name is drawn before the caption, which fixes the indexes used below: box 0 is the
    // name at y 65, box 1 the caption 20 points above it.
    ASSERT_EQ(d.texts, (std::vector<std::string>{"C", "Kick"}));
    EXPECT_NEAR(d.textBounds[0].origin.y, 65.0, 0.5);
    EXPECT_NEAR(d.textBounds[1].origin.y, 45.0, 0.5);
    EXPECT_EQ(d.stroke, plat::Color::black());
    EXPECT_DOUBLE_EQ(d.lineWidth, 10.0);
}

TEST(QXSimpleKeyboardKeyTest, PadTextColourAndFillFollowTheState) {
    KeyboardEnvironment env;
    auto pad = std::make_shared<QXSimpleKeyboardPadKey>(plat::Rect{0, 0, 20, 50});
    pad->displayNoteName = true;
    pad->setKeyColor(plat::Color::white(0.125));
    pad->setHighlightColor(plat::Color::rgb(1, 0, 0));
    const plat::Color light = plat::Color::white(1.0, 0.6);
    pad->titleColor = light;
    plat::RecordingContext ctx(pad->bounds().size);
    struct Case {
        bool highlighted, selected;
        plat::Color fill, text;
    };
    // The text turns black when just one of the two flags is set. With both set it returns to the
    // title colour, although the fill is the highlight colour in all three lit states.
    const Case cases[] = {
        {false, false, plat::Color::white(0.125), light},
        {false, true, plat::Color::rgb(1, 0, 0), plat::Color::black()},
        {true, false, plat::Color::rgb(1, 0, 0), plat::Color::black()},
        {true, true, plat::Color::rgb(1, 0, 0), light},
    };
    for (const Case& c : cases) {
        pad->setHighlighted(c.highlighted);
        pad->setSelected(c.selected);
        // The context is shared by the cases, so it is emptied first; otherwise front() would
        // return the first case's operations and the text count would grow.
        ctx.reset();
        pad->draw(ctx, pad->bounds());
        EXPECT_EQ(ctx.all("fill").front().color, c.fill);
        ASSERT_EQ(ctx.all("text").size(), 1u);
        EXPECT_EQ(ctx.all("text").front().color, c.text) << c.highlighted << c.selected;
    }
}

TEST(QXSimpleKeyboardKeyTest, PianoFlashLastsAQuarterSecondAfterTheLastTrigger) {
    KeyboardEnvironment env;
    auto key = std::make_shared<QXSimpleKeyboardKey>(plat::Rect{0, 0, 40, 100});
    plat::MainQueue& q = plat::MainQueue::main();
    key->triggerHighlight();
    EXPECT_FALSE(key->isHighlighted());  // deferred to the main queue
    // Moves no time forward but runs the work already queued, which is when the highlight appears.
    q.advanceBy(0.0);
    EXPECT_TRUE(key->isHighlighted());
    q.advanceBy(0.1);
    key->triggerHighlight();
    q.advanceBy(0.1);
    key->triggerHighlight();
    // The triggers came at 0, 0.1 and 0.2 seconds, so the flash should end at 0.2 + 0.25 = 0.45.
    // It is still lit at 0.44 and dark at 0.46; the end of the first trigger's quarter second, at
    // 0.25, must not cut it short.
    q.advanceBy(0.24);
    EXPECT_TRUE(key->isHighlighted());
    q.advanceBy(0.02);
    EXPECT_FALSE(key->isHighlighted());
}

TEST(QXSimpleKeyboardKeyTest, PadFlashBrightensShadowAndTextureForATenthOfASecond) {
    KeyboardEnvironment env;
    auto pad = std::make_shared<QXSimpleKeyboardPadKey>(plat::Rect{0, 0, 20, 50});
    pad->setShadow(plat::Color::black(), 0.75, {0, 8}, 10);
    EXPECT_DOUBLE_EQ(pad->imageAlpha(), 1.0);
    pad->triggerHighlight();
    // Unlike the piano key's highlight, the pad's shadow changes within the call, before the queue
    // runs.
    EXPECT_DOUBLE_EQ(pad->layer().shadowOpacity, 1.0);
    plat::MainQueue::main().advanceBy(0.09);
    EXPECT_DOUBLE_EQ(pad->layer().shadowOpacity, 1.0);
    plat::MainQueue::main().advanceBy(0.02);
    EXPECT_DOUBLE_EQ(pad->layer().shadowOpacity, 0.75);
    // The flash leaves the texture at half alpha, not at the 1.0 it had before the first trigger,
    // while the shadow returns to the opacity given to setShadow.
    EXPECT_DOUBLE_EQ(pad->imageAlpha(), 0.5);
    EXPECT_EQ(pad->layer().shadowOffset, (plat::Size{0, 8}));
}

TEST(QXSimpleKeyboardKeyTest, PadTextureIsMadeOnceAtTheFirstPadsSize) {
    KeyboardEnvironment env;
    // The texture is shared by all pads, so one made by a pad drawn earlier in the process would
    // spoil the size check.
    QXSimpleKeyboardPadKey::resetPadTexture();
    auto first = std::make_shared<QXSimpleKeyboardPadKey>(plat::Rect{0, 0, 20, 50});
    auto second = std::make_shared<QXSimpleKeyboardPadKey>(plat::Rect{0, 0, 80, 80});
    plat::RecordingContext ctx;
    first->draw(ctx, first->bounds());
    ASSERT_TRUE(QXSimpleKeyboardPadKey::padTexture());
    const plat::Size made = QXSimpleKeyboardPadKey::padTexture()->size();
    EXPECT_EQ(made, (plat::Size{20, 50}));
    // Drops the first pad's operations, so that the single image counted below is the second
    // pad's.
    ctx.reset();
    second->draw(ctx, second->bounds());
    EXPECT_EQ(QXSimpleKeyboardPadKey::padTexture()->size(), made);
    // Drawn 5 points inside each edge.
    ASSERT_EQ(ctx.all("image").size(), 1u);
    // The 80 by 80 pad draws the shared 20 by 50 texture scaled to its own inner area, 80 - 2 * 5
    // = 70 each way.
    EXPECT_EQ(ctx.all("image").front().bounds, (plat::Rect{5, 5, 70, 70}));
    const plat::Gradient g = QXSimpleKeyboardPadKey::horizontalPadGradient();
    EXPECT_EQ(g.stops().size(), 7u);
    // Keeps this test's 20 by 50 texture from reaching pads drawn by later tests.
    QXSimpleKeyboardPadKey::resetPadTexture();
}

}  // namespace
