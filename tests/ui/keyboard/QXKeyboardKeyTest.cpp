// The keyboard key on its own: velocity and slide from where a finger lands, both slide modes,
// both glide laws, pressure, clamping, the order of its reports, and what it draws.
#include "ui/keyboard/QXKeyboardKey.h"

#include "platform/ui/graphics/RecordingContext.h"
#include "tests/ui/keyboard/KeyboardTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using keyboard_test::KeyboardEnvironment;

// Records the key's reports ("channel", "down ch y", "move ch x y p v", "up ch").
struct KeyTestDelegate : QXKeyboardKeyDelegate {
    std::vector<std::string> calls;
    std::vector<KeyState> moves;
    std::vector<KeyState> downs;
    int nextChannel = 4;
    void add(const char* format, double a = 0, double b = 0, double c = 0, double d = 0, double e = 0) {
        char text[96];
        std::snprintf(text, sizeof text, format, a, b, c, d, e);
        calls.emplace_back(text);
    }
    int nextAvailableMIDIChannelForKey(QXKeyboardKey&) override {
        add("channel");
        return nextChannel++;
    }
    void keyboardKeyDown(QXKeyboardKey&, KeyState s) override {
        add("down %g %g", s.channel, s.ySlide);
        downs.push_back(s);
    }
    void keyboardKeyDidRegisterMovement(QXKeyboardKey&, KeyState s) override {
        add("move %g %g %g %g %g", s.channel, s.xSlide, s.ySlide, s.pressure, s.velocity);
        moves.push_back(s);
    }
    void keyboardKeyUp(QXKeyboardKey&, KeyState s) override { add("up %g", s.channel); }
};

// Three 100 x 200 keys side by side (notes 60, 62, 63) in a plain view, so the glide's hit test
// finds the key under the finger; touches reach the keys straight from the window.
class QXKeyboardKeyTest : public ::testing::Test {
protected:
    QXKeyboardKeyTest() : window({300, 200}) {
        host = std::make_shared<plat::View>(plat::Rect{0, 0, 300, 200});
        window.window().addSubview(host);
        const int notes[] = {60, 62, 63};
        for (int i = 0; i < 3; ++i) {
            auto k = std::make_shared<QXKeyboardKey>(plat::Rect{100.0 * i, 0, 100, 200});
            k->note = notes[i];
            k->bendRange = 48;
            k->delegate = &delegate;
            host->addSubview(k);
            keys.push_back(k);
        }
    }
    void send(std::int64_t id, plat::TouchPhase phase, plat::Point p, double force = 0, double maxForce = 0) {
        window.window().sendTouches({{id, phase, p, force, maxForce}}, plat::MainQueue::main().now());
    }

    KeyboardEnvironment env;
    plat::OffscreenWindow window;
    std::shared_ptr<plat::View> host;
    std::vector<std::shared_ptr<QXKeyboardKey>> keys;
    KeyTestDelegate delegate;
};

TEST_F(QXKeyboardKeyTest, VelocityAndAbsoluteSlideFromLandingHeight) {
    struct Case {
        double y;
        float velocitySensitivity, slideSensitivity;
        float velocity, downSlide, movedSlide;
    };
    const Case cases[] = {
        {0.0, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},      // top edge
        {199.99, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f},   // bottom edge
        {199.99, 2.0f, 1.0f, -1.0f, 0.0f, 0.0f},  // the key does not clamp velocity
        {150.0, 1.0f, 0.5f, 0.25f, -0.5f, 0.0f},  // slide reaches 0 at mid-height; the report clamps
        {50.0, 1.0f, 1.0f, 0.75f, 0.75f, 0.75f},
    };
    std::int64_t id = 1;
    for (const Case& c : cases) {
        QXKeyboardKey& key = *keys[0];
        key.velocitySensitivity = c.velocitySensitivity;
        key.slideSensitivity = c.slideSensitivity;
        delegate.downs.clear();
        delegate.moves.clear();
        send(id, plat::TouchPhase::began, {50, c.y});
        EXPECT_NEAR(key.velocity, c.velocity, 1e-3) << c.y;
        ASSERT_EQ(delegate.moves.size(), 1u);
        ASSERT_EQ(delegate.downs.size(), 1u);
        EXPECT_NEAR(delegate.downs[0].ySlide, c.downSlide, 1e-3) << c.y;
        EXPECT_NEAR(delegate.moves[0].ySlide, c.movedSlide, 1e-3) << c.y;
        EXPECT_NEAR(delegate.moves[0].velocity, c.velocity, 1e-3);
        send(id, plat::TouchPhase::ended, {50, c.y});
        ++id;
    }
}

TEST_F(QXKeyboardKeyTest, ReportsInOrderAndFirstMoveNeverBends) {
    send(1, plat::TouchPhase::began, {90, 100});
    send(1, plat::TouchPhase::moved, {90, 100});
    send(1, plat::TouchPhase::ended, {90, 100});
    ASSERT_EQ(delegate.calls.size(), 5u);
    EXPECT_EQ(delegate.calls[0], "channel");
    EXPECT_EQ(delegate.calls[1], "down 4 0.5");
    // Landing off centre: no bend in the report right after key-down, the absolute one next.
    EXPECT_EQ(delegate.calls[2], "move 4 0.5 0.5 0 0.5");
    EXPECT_FLOAT_EQ(delegate.moves[1].xSlide, 0.5f + 0.4f / 96.0f);
    EXPECT_EQ(delegate.calls[4], "up 4");
    EXPECT_TRUE(keys[0]->activeTouches().empty());
}

TEST_F(QXKeyboardKeyTest, RelativeSlideStartsAtCentreAndGuardsEdges) {
    QXKeyboardKey& key = *keys[0];
    key.slideMode = 1;
    send(1, plat::TouchPhase::began, {50, 100});
    EXPECT_FLOAT_EQ(delegate.moves.back().ySlide, 0.5f);
    send(1, plat::TouchPhase::moved, {50, 0});
    EXPECT_FLOAT_EQ(delegate.moves.back().ySlide, 1.0f);
    send(1, plat::TouchPhase::moved, {50, 150});
    EXPECT_FLOAT_EQ(delegate.moves.back().ySlide, 0.25f);
    send(1, plat::TouchPhase::ended, {50, 150});
    // Landing on the top edge leaves no room above: the centre, not a division by zero.
    send(2, plat::TouchPhase::began, {50, 0});
    send(2, plat::TouchPhase::moved, {50, 0});
    EXPECT_FLOAT_EQ(delegate.moves.back().ySlide, 0.5f);
    send(2, plat::TouchPhase::ended, {50, 0});
}

TEST_F(QXKeyboardKeyTest, GlideLaws) {
    struct Case {
        int bendRange;
        bool keyUnderFinger;  // the superview answers with the key under the finger
        float glideSensitivity;
        double x;             // finger position, points from the first key's left edge
        float xSlide;
    };
    const Case cases[] = {
        // Note difference: exact semitones at key centres, continuous between.
        {48, true, 0.5f, 150, 0.5f + 2.0f / 96.0f},      // centre of 62
        {48, true, 0.5f, 250, 0.5f + 3.0f / 96.0f},      // centre of 63
        {48, true, 0.5f, 0, 0.5f - 0.5f / 96.0f},        // own left edge
        // Snap zones (the superview answers with no key): middle band holds the semitone.
        {48, false, 0.25f, 140, 0.5f + 1.0f / 96.0f},
        {48, false, 0.25f, 110, 0.5f + 0.6f / 96.0f},
        {48, false, 0.0f, 170, 0.5f + 1.0f / 96.0f},     // pure semitone steps
        // No bend range: no glide step, the key stays at its own pitch.
        {0, true, 0.5f, 250, 0.5f},
        {-4, false, 0.5f, 250, 0.5f},
    };
    std::int64_t id = 1;
    for (const Case& c : cases) {
        QXKeyboardKey& key = *keys[0];
        key.bendRange = c.bendRange;
        key.glideSensitivity = c.glideSensitivity;
        for (size_t i = 1; i < keys.size(); ++i) keys[i]->setUserInteractionEnabled(c.keyUnderFinger);
        send(id, plat::TouchPhase::began, {50, 100});
        send(id, plat::TouchPhase::moved, {c.x, 100});
        EXPECT_NEAR(delegate.moves.back().xSlide, c.xSlide, 1e-6) << c.x << " range " << c.bendRange;
        send(id, plat::TouchPhase::ended, {c.x, 100});
        ++id;
    }
    // Far beyond the range: clamped to 0..1.
    keys[0]->bendRange = 1;
    send(id, plat::TouchPhase::began, {50, 100});
    send(id, plat::TouchPhase::moved, {290, 100});
    EXPECT_FLOAT_EQ(delegate.moves.back().xSlide, 1.0f);
}

TEST_F(QXKeyboardKeyTest, PressureFromForce) {
    struct Case {
        double force, maxForce;
        float sensitivity, pressure;
    };
    const Case cases[] = {{3, 6, 1.0f, 0.5f}, {3, 6, 0.5f, 1.0f}, {0.4, 0, 1.0f, 0.4f}, {2, 1, 1.0f, 2.0f}};
    std::int64_t id = 1;
    for (const Case& c : cases) {
        keys[0]->pressureSensitivity = c.sensitivity;
        send(id, plat::TouchPhase::began, {50, 100}, c.force, c.maxForce);
        EXPECT_FLOAT_EQ(delegate.moves.back().pressure, c.pressure);
        send(id, plat::TouchPhase::ended, {50, 100});
        ++id;
    }
}

TEST_F(QXKeyboardKeyTest, TwoFingersKeepTheirOwnStates) {
    send(1, plat::TouchPhase::began, {30, 100});
    send(2, plat::TouchPhase::began, {70, 100});
    ASSERT_EQ(keys[0]->activeTouches().size(), 2u);
    EXPECT_EQ(keys[0]->activeTouches()[0].second.channel, 4);
    EXPECT_EQ(keys[0]->activeTouches()[1].second.channel, 5);
    send(1, plat::TouchPhase::ended, {30, 100});
    EXPECT_EQ(delegate.calls.back(), "up 4");
    ASSERT_EQ(keys[0]->activeTouches().size(), 1u);
    EXPECT_FALSE(keys[0]->isTrackingTouches);
    window.window().cancelAllTouches(plat::MainQueue::main().now());
    EXPECT_EQ(delegate.calls.back(), "up 5");
    EXPECT_TRUE(keys[0]->activeTouches().empty());
}

TEST_F(QXKeyboardKeyTest, ResetPitchbendWithAndWithoutTouch) {
    QXKeyboardKey& key = *keys[0];
    key._resetPitchbendTo(0.3f);
    EXPECT_FLOAT_EQ(key.xSlide, 0.3f);
    EXPECT_TRUE(delegate.calls.empty());
    send(1, plat::TouchPhase::began, {50, 100});
    key._resetPitchbendTo(0.7f);
    EXPECT_FLOAT_EQ(delegate.moves.back().xSlide, 0.7f);
    EXPECT_FLOAT_EQ(key.activeTouches().back().second.xSlide, 0.7f);
}

TEST_F(QXKeyboardKeyTest, HighlightGlowsForATenthOfASecond) {
    QXKeyboardKey& key = *keys[0];
    key.triggerHighlight();
    EXPECT_EQ(key.layer().shadowOpacity, 1.0);
    plat::MainQueue::main().advanceBy(0.05);
    key.triggerHighlight();  // restarts the wait
    plat::MainQueue::main().advanceBy(0.08);
    EXPECT_EQ(key.layer().shadowOpacity, 1.0);
    plat::MainQueue::main().advanceBy(0.03);
    EXPECT_EQ(key.layer().shadowOpacity, 0.0);
}

TEST(QXKeyboardKeyDrawingTest, LabelsAndMarker) {
    KeyboardEnvironment env;
    struct Case {
        int note;
        bool isChord;
        std::int64_t chordType;
        const char* label;
    };
    const Case cases[] = {{60, false, 0, "C4"}, {61, false, 0, "Db4"}, {0, false, 0, "C-1"}, {69, true, 1, "Amin4"},
                          {62, true, 3, "D+4"}, {62, true, 7, "D4"}};
    for (const Case& c : cases) {
        QXKeyboardKey key({0, 0, 40, 120});
        key.note = c.note;
        key.isChord = c.isChord;
        key.chordType = c.chordType;
        EXPECT_EQ(key.labelText(), c.label);
    }

    auto key = std::make_shared<QXKeyboardKey>(plat::Rect{0, 0, 40, 120});
    key->note = 61;
    key->isBlackKey = true;
    key->mpeEnabled = true;
    key->displayNoteName = true;
    key->setKeyColor(plat::Color::white(0.15));
    plat::RecordingContext ctx({40, 120});
    key->draw(ctx, key->bounds());
    EXPECT_EQ(ctx.texts(), std::vector<std::string>{"Db4"});
    EXPECT_EQ(ctx.count("image"), 1u);  // the shared texture
    EXPECT_TRUE(QXKeyboardKey::hasTexture());
    // The marker: a 4-point bar from the top to mid-height, dimmed when the key is lit.
    const auto fills = ctx.all("fill");
    ASSERT_GE(fills.size(), 2u);
    EXPECT_EQ(fills.back().bounds, (plat::Rect{18, 0, 4, 60}));
    EXPECT_NEAR(fills.back().color.red, 0.6, 1e-9);
    ctx.reset();
    key->setSelected(true);
    key->draw(ctx, key->bounds());
    EXPECT_NEAR(ctx.all("fill").back().color.red, 0.15, 1e-9);
    // Selected face: the derived highlight colour (quarter brightness, alpha 0.5).
    EXPECT_NEAR(ctx.all("fill").front().color.alpha, 0.5, 1e-9);
    EXPECT_NEAR(ctx.all("fill").front().color.red, 0.0375, 1e-6);
    QXKeyboardKey::setRedrawTexture();
    EXPECT_FALSE(QXKeyboardKey::hasTexture());
}

// The octave names of a long keyboard land on keys of 15 points: the note stands over its octave,
// both inside the key with room to spare at each side, so neighbouring names stay apart; a wide key
// keeps one line.
TEST(QXKeyboardKeyDrawingTest, NoteNamesStayInsideNarrowKeys) {
    struct Case {
        int note;
        double width;
        std::vector<std::string> lines;
    };
    const Case cases[] = {{36, 15, {"C", "2"}}, {96, 15, {"C", "7"}}, {61, 15, {"Db", "4"}},
                          {0, 15, {"C", "-1"}}, {60, 40, {"C4"}},     {64, 13.6, {"E", "4"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.note << " on " << c.width);
        QXKeyboardKey key({0, 0, c.width, 120});
        key.note = c.note;
        key.displayNoteName = true;
        plat::RecordingContext ctx({c.width, 120});
        key.draw(ctx, key.bounds());
        const auto texts = ctx.all("text");
        const auto lines = key.labelLines();
        ASSERT_EQ(texts.size(), c.lines.size());
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(texts[i].text, c.lines[i]);
            EXPECT_GE(texts[i].bounds.minX(), 0);
            EXPECT_LE(texts[i].bounds.maxX(), c.width);
            EXPECT_NEAR(texts[i].bounds.midX(), c.width / 2, 1.0);  // centred, to the pixel
            // The measured line keeps its room at both sides, the note above its octave.
            EXPECT_GE(lines[i].rect.minX(), QXKeyboardKey::kLabelSideRoom - 0.01);
            EXPECT_LE(lines[i].rect.maxX(), c.width - QXKeyboardKey::kLabelSideRoom + 0.01);
            if (i > 0) {
                EXPECT_LE(lines[i - 1].rect.maxY(), lines[i].rect.minY() + 0.5);
            }
        }
    }
}

}  // namespace

// Keys draw their face from a picture shared by keys alike: lighting one key shows on it alone.
TEST(QXKeyboardKeyDrawingTest, ALitKeyShowsAloneThroughTheSharedPicture) {
    plat::OffscreenWindow window({200, 200}, 2.0);
    auto left = std::make_shared<QXKeyboardKey>(plat::Rect{10, 10, 40, 150});
    auto right = std::make_shared<QXKeyboardKey>(plat::Rect{60, 10, 40, 150});
    window.window().addSubview(left);
    window.window().addSubview(right);
    window.window().render();
    auto face = [&](double x) { return window.snapshot().pixelAtPoint({x, 100}); };
    EXPECT_EQ(face(30), face(80));

    left->setSelected(true);
    window.window().render();
    EXPECT_GT(std::abs(face(30).red - face(80).red), 0.1) << "the lit key alone changes";
    left->setSelected(false);
    window.window().render();
    EXPECT_EQ(face(30), face(80));
}
