/*
 * Checks what a Button shows and sends by driving it through its public calls and then reading
 * back label text, subview frames, event counts or rendered pixels. State and layout tests use a
 * bare Button with no window. Touch and colour tests attach one made with Button::make to an
 * offscreen window, which supplies touches and snapshots. Frames are read only after
 * layoutIfNeeded, since setters alone are not relied on to move the subviews. Expected positions
 * come from a first measured layout, not fixed text widths.
 */
#include "platform/foundation/MainQueue.h"
#include "tests/platform/ui/widgets/WidgetTestWindow.h"
#include "platform/ui/widgets/Button.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace plat;

class ButtonTest : public ::testing::Test {
protected:
    // Runs before each test body, and the tint test also calls it by hand for each of its cases,
    // so every window there is built after a new useVirtualClock call.
    void SetUp() override { MainQueue::main().useVirtualClock(); }
};

// Title and colour are looked up separately, so one state can take them from different entries.
// Selected and highlighted together shows "Stop" from selected but 0x222222 from highlighted,
// because neither state has both. Disabled outranks selected: with both set the title is "Off",
// and the colour falls back to the normal 0x111111.
TEST_F(ButtonTest, ChoosesTitleAndColourPerStateFallingBackToNormal) {
    Button button({0, 0, 100, 30});
    button.setTitle("Play");
    button.setTitle("Stop", ControlState::selected);
    button.setTitle("Off", ControlState::disabled);
    button.setTitleColor(Color::hex(0x111111));
    button.setTitleColor(Color::hex(0x222222), ControlState::highlighted);
    struct Case {
        bool enabled, selected, highlighted;
        std::string title;
        unsigned color;
    };
    for (const Case& c : {Case{true, false, false, "Play", 0x111111}, Case{true, false, true, "Play", 0x222222},
                          Case{true, true, false, "Stop", 0x111111}, Case{true, true, true, "Stop", 0x222222},
                          Case{false, false, false, "Off", 0x111111}, Case{false, true, false, "Off", 0x111111}}) {
        button.setEnabled(c.enabled);
        button.setSelected(c.selected);
        button.setHighlighted(c.highlighted);
        EXPECT_EQ(button.currentTitle(), c.title);
        EXPECT_EQ(button.titleLabel()->text(), c.title);
        EXPECT_EQ(button.currentTitleColor(), Color::hex(c.color));
        EXPECT_EQ(button.titleLabel()->textColor(), Color::hex(c.color));
    }
    // titleForState reports only what was set for that exact state. The fallback to "Play" seen
    // above belongs to currentTitle.
    EXPECT_FALSE(button.titleForState(ControlState::highlighted));
    // Passing nullopt removes the selected entry, so a selected button goes back to the normal
    // title. The button must be enabled again first, because the last case left it disabled and
    // "Off" would win.
    button.setTitle(std::nullopt, ControlState::selected);
    button.setEnabled(true);
    button.setHighlighted(false);
    button.setSelected(true);
    EXPECT_EQ(button.currentTitle(), "Play");
}

TEST_F(ButtonTest, TapHighlightsWhileDownAndSendsTouchUpInside) {
    widgettest::WidgetTestWindow offscreen({200, 100});
    auto button = Button::make(ButtonType::system, {50, 30, 100, 40});
    button->setTitle("Save");
    offscreen.window().addSubview(button);
    std::vector<std::uint32_t> events;
    // One handler listens to the press and to both kinds of release, so a release reported twice
    // would raise the count above two.
    auto token = button->addTarget(ControlEvent::touchDown | ControlEvent::touchUpInside | ControlEvent::touchUpOutside,
                                   [&](Control& c, const Event*) {
                                       events.push_back(c.isTracking() && c.isHighlighted() ? 1u : 2u);
                                   });
    // Window coordinates: the button covers x 50 to 150 and y 30 to 70, so 60,40 lies inside it
    // but away from its centre.
    offscreen.touchDown(1, {60, 40});
    EXPECT_TRUE(button->isHighlighted());
    offscreen.touchUp(1, {60, 40});
    EXPECT_FALSE(button->isHighlighted());
    EXPECT_EQ(events.size(), 2u);
    // A touch on the title still reaches the button.
    offscreen.tap({100, 50});
    // The tap adds one press and one release to the two events already counted.
    EXPECT_EQ(events.size(), 4u);
}

TEST_F(ButtonTest, InsetsMoveImageAndTitle) {
    Button button({0, 0, 200, 40}, ButtonType::custom);
    button.setImage(Image::named("icon_star", 1));
    button.setTitle("Favourite");
    button.layoutIfNeeded();
    const Rect image = button.imageView()->frame();
    const Rect title = button.titleLabel()->frame();
    EXPECT_NEAR(image.maxX(), title.minX(), 1e-9);  // side by side
    EXPECT_NEAR((image.minX() + title.maxX()) / 2.0, 100.0, 1e-9);  // centred together
    EXPECT_NEAR(image.midY(), 20.0, 1e-9);
    // Insets run top, left, bottom, right. The image's -4 and 4 shift it left by 4 without
    // changing the room it has.
    button.setImageEdgeInsets({0, -4, 0, 4});
    button.setTitleEdgeInsets({2, 6, 0, 0});
    // A left content inset of 20 leaves the span 20 to 200, whose middle is 110 instead of 100.
    // The centred pair therefore moves by 10, half the inset, and each part's own inset is added
    // to that.
    button.setContentEdgeInsets({0, 20, 0, 0});
    button.layoutIfNeeded();
    EXPECT_NEAR(button.imageView()->frame().minX(), image.minX() + 10 - 4, 1e-9);
    EXPECT_NEAR(button.titleLabel()->frame().minX(), title.minX() + 10 + 6, 1e-9);
    EXPECT_NEAR(button.titleLabel()->frame().minY(), title.minY() + 2, 1e-9);
}

TEST_F(ButtonTest, HorizontalAlignmentPlacesImageAndTitleAcrossTheContent) {
    struct Case {
        ContentHorizontalAlignment alignment;
        double imageX;
    };
    Button probe({0, 0, 200, 40}, ButtonType::custom);
    probe.setImage(Image::named("icon_star", 1));
    probe.setTitle("Favourite");
    probe.layoutIfNeeded();
    // The combined width of image and title, measured from a real layout so the expectations hold
    // whatever the font's metrics are.
    const double used = probe.titleLabel()->frame().maxX() - probe.imageView()->frame().minX();
    // With a left inset of 10 the content spans 10 to 200. Left alignment starts at 10, centre
    // puts the pair's middle at 105, and right ends the pair at 200, which the inset does not
    // affect.
    for (const Case& c : {Case{ContentHorizontalAlignment::left, 10}, Case{ContentHorizontalAlignment::center, 100 + 5 - used / 2},
                          Case{ContentHorizontalAlignment::right, 200 - used}}) {
        Button button({0, 0, 200, 40}, ButtonType::custom);
        button.setImage(Image::named("icon_star", 1));
        button.setTitle("Favourite");
        button.setContentEdgeInsets({0, 10, 0, 0});
        button.setContentHorizontalAlignment(c.alignment);
        button.layoutIfNeeded();
        EXPECT_NEAR(button.imageView()->frame().minX(), c.imageX, 1e-9);
        EXPECT_NEAR(button.titleLabel()->frame().minX(), button.imageView()->frame().maxX(), 1e-9);
    }
}

TEST_F(ButtonTest, TemplateImagesTakeTheTintAndSelectedSystemButtonsFillWithIt) {
    struct Case {
        ButtonType type;
        bool selected;
        unsigned tint;
        bool imageTinted;  // the star's centre shows the tint
        bool filled;       // the corner shows the tint
    };
    for (const Case& c : {Case{ButtonType::custom, false, 0x3DA0E8, true, false},
                          Case{ButtonType::system, false, 0xE8A33D, true, false},
                          Case{ButtonType::system, true, 0x3DA0E8, false, true}}) {
        SetUp();
        widgettest::WidgetTestWindow offscreen({64, 64}, 2.0);
        // Black adds nothing to a blend, so a fill at 85 % reads back as 0.85 times the tint.
        offscreen.window().setBackgroundColor(Color::black());
        auto button = Button::make(c.type, {0, 0, 64, 64});
        button->setImage(Image::named("icon_star").asTemplate(true));
        button->setTintColor(Color::hex(c.tint));
        button->setSelected(c.selected);
        offscreen.window().addSubview(button);
        const Image& shot = offscreen.snapshot();
        const Rect star = button->imageView()->frame();
        const Color centre = shot.pixelAtPoint(star.center());
        const Color corner = shot.pixelAtPoint({4, 4});
        // Red and blue are enough to tell the tints apart, as 0x3D and 0xE8 are about 0.24 and
        // 0.91. The comparison yields a bool that must equal the flag, so the selected system
        // button has to show a star that is not tinted.
        EXPECT_EQ(std::abs(centre.red - Color::hex(c.tint).red) < 0.05 &&
                      std::abs(centre.blue - Color::hex(c.tint).blue) < 0.05,
                  c.imageTinted);
        // For the selected case 0.85 times 0.91 gives about 0.77, well above the 0.3 floor. An
        // unfilled corner stays near black and fails both conditions.
        EXPECT_EQ(std::abs(corner.blue - 0.85 * Color::hex(c.tint).blue) < 0.05 && corner.blue > 0.3, c.filled);  // 85 % over black
    }
}

}  // namespace
