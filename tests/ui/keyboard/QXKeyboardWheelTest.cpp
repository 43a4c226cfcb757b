// The pitch and mod wheels: tracking, clamping, spring-back and the events they send.
#include "ui/keyboard/QXKeyboardWheel.h"

#include "platform/ui/graphics/RecordingContext.h"
#include "tests/ui/keyboard/KeyboardTestSupport.h"

#include <gtest/gtest.h>

// The value is 1 - y / height in the wheel's own coordinates, held within 0 and 1. With a height
// of 200, y = 50 gives 0.75, y = -80 gives 1.4 and is cut to 1, y = 500 gives -1.5 and is cut to
// 0.
TEST(QXKeyboardWheelTest, TracksClampsAndSpringsBack) {
    keyboard_test::KeyboardEnvironment env;
    plat::OffscreenWindow window({100, 300});
    struct Case {
        std::int64_t type;
        std::vector<double> path;  // y of each move
        float moved;               // value after the last move
        float released;
    };
    const Case cases[] = {
        {0, {150, 50}, 0.75f, 0.5f},   // pitch wheel: back to the centre
        {1, {150, 50}, 0.75f, 0.75f},  // mod wheel: stays
        {1, {-80}, 1.0f, 1.0f},        // above the top
        {0, {500}, 0.0f, 0.5f},        // below the bottom
    };
    for (const Case& c : cases) {
        auto wheel = std::make_shared<QXKeyboardWheel>(plat::Rect{0, 50, 40, 200});
        window.window().addSubview(wheel);
        wheel->setWheelType(c.type);
        std::vector<float> events;
        auto token = wheel->addTarget(plat::ControlEvent::valueChanged,
                                      [&](plat::Control&, const plat::Event*) { events.push_back(wheel->value); });
        window.touchDown(1, {20, 150});
        EXPECT_TRUE(events.empty());
        // The wheel's frame starts at y = 50 in the window, so 50 turns its own y into a window y.
        for (double y : c.path) window.touchMove(1, {20, y + 50});
        EXPECT_FLOAT_EQ(wheel->value, c.moved);
        // Lifts at the wheel's own y = 50, which would be 0.75; the case that ends at 1.0 shows
        // that the lift position is not read.
        window.touchUp(1, {20, 100});
        // One event for each move and one for the release, sent even when the mod wheel keeps its
        // value.
        ASSERT_EQ(events.size(), c.path.size() + 1);
        EXPECT_FLOAT_EQ(events.back(), c.released);
        wheel->removeFromSuperview();
    }
}

TEST(QXKeyboardWheelTest, TapWithoutMoveAndTypeChange) {
    keyboard_test::KeyboardEnvironment env;
    plat::OffscreenWindow window({100, 300});
    auto wheel = std::make_shared<QXKeyboardWheel>(plat::Rect{0, 0, 40, 200});
    window.window().addSubview(wheel);
    wheel->setWheelType(1);
    wheel->value = 0.7f;
    int events = 0;
    auto token = wheel->addTarget(plat::ControlEvent::valueChanged, [&](plat::Control&, const plat::Event*) { ++events; });
    window.touchDown(1, {20, 20});
    // The finger is at y = 20, which a move would turn into 0.9.
    EXPECT_FLOAT_EQ(wheel->value, 0.7f);
    EXPECT_EQ(events, 0);
    // Setting the type returns the value to rest even if the type stays the same, and sends no
    // event.
    wheel->setWheelType(1);
    EXPECT_FLOAT_EQ(wheel->value, 0.0f);
    EXPECT_EQ(events, 0);
    // A type other than 1 rests at the centre, as type 0 does.
    wheel->setWheelType(5);
    EXPECT_FLOAT_EQ(wheel->value, 0.5f);
}

TEST(QXKeyboardWheelTest, DrawsTheValueLineWhereTheValueIs) {
    QXKeyboardWheel wheel({0, 0, 40, 200});
    wheel.setWheelType(1);
    wheel.value = 0.25f;
    plat::RecordingContext ctx({40, 200});
    wheel.draw(ctx, wheel.bounds());
    const auto fills = ctx.all("fill");
    ASSERT_EQ(fills.size(), 3u);
    // The line is 2 high and centred on the value: (1 - 0.25) * 200 = 150, so it starts at 149.
    EXPECT_EQ(fills[2].bounds, (plat::Rect{0, 149, 40, 2}));
    EXPECT_NEAR(fills[2].color.alpha, 0.6, 1e-9);
    EXPECT_EQ(ctx.count("linearGradient"), 2u);
}
