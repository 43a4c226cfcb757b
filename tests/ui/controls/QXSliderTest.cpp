// The fader: handle, absolute tracking, mode colours, styles, label, and the level meter feed.
#include "ui/controls/QXSlider.h"

#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/graphics/RecordingContext.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/ui/controls/ControlsTestSupport.h"
#include "ui/controls/QXLabel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

using controls_test::makeParameter;
using plat::ParameterUnit;

// A mono buffer list over samples.
struct SliderTestBuffer {
    // The list points into samples, so the object must outlive each call that reads the list, and
    // samples must not be resized. The size is in bytes: 1024 frames of four-byte floats make
    // 4096.
    explicit SliderTestBuffer(std::size_t frames, float value) : samples(frames, value) {
        list[0] = {1, static_cast<std::uint32_t>(frames * sizeof(float)), samples.data()};
    }
    std::vector<float> samples;
    plat::FixedBufferList<1> list;
};

// The default fader frame starts at (100, 50) in the window, so tests add that origin to a point
// in the fader to get the touch point.
class QXSliderTest : public ::testing::Test {
protected:
    std::shared_ptr<QXSlider> addFader(int style = 0, int tracking = 0, plat::Rect frame = {100, 50, 40, 200}) {
        auto fader = std::make_shared<QXSlider>(frame, style, tracking);
        window.window().addSubview(fader);
        return fader;
    }
    // Moves the main queue's clock. A step of 0 runs work that is already due, such as a meter
    // redraw; longer steps let the label's half-second display run out.
    void advance(double s) { plat::MainQueue::main().advanceBy(s); }

    controls_test::ControlsEnvironment env;
    plat::OffscreenWindow window{{300, 300}};
};

TEST_F(QXSliderTest, IsADrawnKnobWithoutDiscWithHandleLabelAndMeterByStyle) {
    // The constructor's style picks the fader's look and is not what style() returns: that stays 1
    // for all four. Only style 0 goes without a meter.
    for (int style : {0, 1, 2, 3}) {
        auto fader = addFader(style);
        EXPECT_EQ(fader->style(), 1);
        EXPECT_EQ(fader->bgView(), nullptr);
        EXPECT_EQ(fader->meterView() != nullptr, style != 0);
        EXPECT_EQ(fader->textLabel()->frame(), (plat::Rect{1, 188, 40, 12}));
        fader->removeFromSuperview();
    }
}

TEST_F(QXSliderTest, LabelMeterAndHandleFollowANewSize) {
    auto fader = addFader(1);
    fader->setValue(0.5, false, false, false);
    // Drawing once at the old size makes the later checks cover a change of layout, not the first
    // layout.
    window.snapshot();
    fader->setFrame({100, 50, 60, 240});
    window.snapshot();
    // The label keeps its 12-point height at the bottom edge, so its y is 240 - 12 = 228. The
    // handle width is the fader width over 1.5, here 60 / 1.5 = 40.
    EXPECT_EQ(fader->textLabel()->frame(), (plat::Rect{1, 228, 60, 12}));
    EXPECT_EQ(fader->meterView()->frame(), fader->meterFrameForLevel(0));
    EXPECT_EQ(fader->handleView()->frame(), fader->handleFrame());
    EXPECT_NEAR(fader->handleView()->frame().width(), 40, 1e-9);
}

TEST_F(QXSliderTest, HandleFollowsTheNormalizedValue) {
    auto p = makeParameter(0, 1, ParameterUnit::Generic, 0.25f);
    auto fader = addFader();
    fader->setAuParameter(p.get(), true);
    const double hw = 40 / 1.5;
    // The handle is 44 points high and so travels 200 - 44 = 156 points. Value 0.25 leaves three
    // quarters of that above it, a y of 117, and the full value puts it at 0.
    EXPECT_EQ(fader->handleFrame(), (plat::Rect{20 - hw / 2, 0.75 * (200 - 44), hw, 44}));
    fader->setValue(1.0, false, false, false);
    EXPECT_EQ(fader->handleView()->frame().y(), 0);
}

TEST_F(QXSliderTest, AbsoluteTrackingFollowsTheFingerHeightFromTheMinimum) {
    struct Case {
        float min, max;
        int trackingMode;
        double startY, y;  // in the fader
        float expected;
    };
    // Absolute tracking gives min + (max - min) * (1 - y / 200), over the whole fader height and
    // not the handle's travel. For 10..20 at y 50 that is 10 + 10 * 0.75 = 17.5; for -20..-10 at y
    // 150 it is -20 + 10 * 0.25 = -17.5.
    const Case cases[] = {
        {0, 1, 0, 50, 50, 0.75f},       // a quarter down: three quarters up the range
        {10, 20, 0, 50, 50, 17.5f},     // from the minimum, not from zero
        {-20, -10, 0, 150, 150, -17.5f}, // both ends negative
        {0, 1, 0, 100, -40, 1.0f},      // above the fader: the top
        {0, 1, 1, 50, 50, 0.5f},        // relative only: the knob's law (no vertical move)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " y " << c.y);
        // The parameter starts in the middle of its range, so the relative case must stay at 0.5
        // while each absolute case has to leave the middle. It is declared before the fader and
        // outlives it, which keeps the raw pointer passed below valid.
        auto p = makeParameter(c.min, c.max, ParameterUnit::Generic, c.min + (c.max - c.min) / 2);
        auto fader = addFader(0, c.trackingMode);
        fader->setAuParameter(p.get(), true);
        window.touchDown(1, {120, 50 + c.startY});
        // The move shifts x by one point, so there is a real move even where the height stays the
        // same.
        window.touchMove(1, {121, 50 + c.y});
        window.touchUp(1, {121, 50 + c.y});
        EXPECT_NEAR(fader->value(), c.expected, 1e-4);
        EXPECT_NEAR(p->value(), c.expected, 1e-4);
        fader->removeFromSuperview();
        // A full second lets the label's value display run out before the next case starts.
        advance(1);
    }
}

TEST_F(QXSliderTest, ModeChangesRebuildTheHandleInTheModeColour) {
    auto fader = addFader();
    fader->setTintColor(plat::Color::rgb(0, 0, 1));
    fader->setRoutingModeColor(plat::Color::rgb(0, 1, 0));
    window.snapshot();
    EXPECT_TRUE(fader->hasHandleTexture());
    struct Case {
        int mode;  // 0 info, 1 routing, 2 mapping
        bool on;
        plat::Color stripe;
    };
    // Each mode is switched off again before the next is switched on, so two modes are not on
    // together and each "off" row must fall back to the blue tint.
    const Case cases[] = {
        {0, true, plat::Color::whiteColor()},  {0, false, plat::Color::rgb(0, 0, 1)},
        {1, true, plat::Color::rgb(0, 1, 0)},  {1, false, plat::Color::rgb(0, 0, 1)},
        {2, true, plat::Color::systemCyan()},  {2, false, plat::Color::rgb(0, 0, 1)},
    };
    for (const Case& c : cases) {
        if (c.mode == 0) fader->setInfoModeEnabled(c.on);
        if (c.mode == 1) fader->setRoutingModeEnabled(c.on);
        if (c.mode == 2) fader->setMappingModeEnabled(c.on);
        // A mode change drops the texture at once, while the stripe colour is already the new one;
        // the next drawing builds the texture again.
        EXPECT_FALSE(fader->hasHandleTexture());
        EXPECT_EQ(fader->handleStripeColor(), c.stripe);
        window.snapshot();
        EXPECT_TRUE(fader->hasHandleTexture());
        // The handle frame is in fader coordinates, so the fader's origin (100, 50) is added for
        // the window picture. Eleven points down is the middle of the stripe.
        const plat::Rect h = fader->handleView()->frame();
        // The stripe, 10 to 12 points down the handle, carries the colour (the highlight tints it).
        const plat::Color pixel = window.snapshot().pixelAtPoint({100 + h.midX(), 50 + h.y() + 11});
        const plat::Color expected = c.stripe;
        EXPECT_NEAR(pixel.red, expected.red, 0.3);
        EXPECT_NEAR(pixel.green, expected.green, 0.3);
        EXPECT_NEAR(pixel.blue, expected.blue, 0.3);
    }
}

TEST_F(QXSliderTest, StyleTwoDrawsOnlyTheWideTrack) {
    for (int style : {0, 2, 3}) {
        auto fader = std::make_shared<QXSlider>(plat::Rect{0, 0, 40, 200}, style);
        fader->setTickMarkLineWidth(1);
        plat::RecordingContext ctx({40, 200});
        fader->draw(ctx, fader->bounds());
        const auto fills = ctx.all("fill");
        ASSERT_EQ(fills.size(), 1u);
        // The strip at the bottom that the track leaves free for the label is the font size plus 5
        // points.
        const double band = fader->textLabel()->font().size() + 5;
        // Style 0 has a 4-point track centred in 40, hence x 18. The other two keep 3 points free
        // on each side, which leaves 34.
        const plat::Rect track = style == 0 ? plat::Rect{18, 0, 4, 200 - band} : plat::Rect{3, 0, 34, 200 - band};
        EXPECT_NEAR(fills[0].bounds.x(), track.x(), 1e-6);
        EXPECT_NEAR(fills[0].bounds.width(), track.width(), 1e-6);
        EXPECT_NEAR(fills[0].bounds.height(), track.height(), 1e-6);
        // The single stroke holds the tick marks. Style 2 has neither ticks nor a visible handle,
        // and no handle texture is built for it.
        EXPECT_EQ(ctx.count("stroke"), style == 2 ? 0u : 1u);
        EXPECT_TRUE(ctx.texts().empty());
        EXPECT_EQ(fader->handleView()->isHidden(), style == 2);
        EXPECT_EQ(fader->hasHandleTexture(), style != 2);
    }
}

TEST_F(QXSliderTest, TickMarksAreFullAtEveryHalfAndLowFadersDoNotFail) {
    auto fader = std::make_shared<QXSlider>(plat::Rect{0, 0, 30, 140}, 0);
    fader->setTickMarkLineWidth(2);
    plat::RecordingContext ctx({30, 140});
    fader->drawTickMarks(ctx, {}, 0);
    const auto strokes = ctx.all("stroke");
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0].state.lineWidth, 2);
    EXPECT_EQ(strokes[0].state.strokeColor, plat::Color::white(1, 0.375));
    const auto& e = strokes[0].path.elements();
    // Each line takes two path elements, its start and its end, so the loop below steps by two and
    // compares the x of each pair.
    ASSERT_EQ(e.size(), 2u * 21);  // n = 20 ticks: 21 lines
    // A full tick is 10 points long here, a third of the 30-point width; shorter ones are not
    // counted.
    int full = 0;
    for (std::size_t i = 0; i < e.size(); i += 2)
        if (std::abs((e[i + 1].points[0].x - e[i].points[0].x) - 10) < 1e-6) ++full;
    EXPECT_EQ(full, 3);  // i = 0, 10, 20
    // These heights leave the track little or no room beside the label, down to none at all. There
    // is nothing to compare; drawing only has to return.
    for (double h : {13.0, 6.0, 0.0}) {
        auto low = std::make_shared<QXSlider>(plat::Rect{0, 0, 30, h}, 1);
        plat::RecordingContext low_ctx({30, 30});
        low->draw(low_ctx, low->bounds());
    }
}

TEST_F(QXSliderTest, LabelShowsTheValueForHalfASecondThenTheName) {
    auto p = makeParameter(0, 100, ParameterUnit::Percent, 50, "%");
    auto fader = addFader(0, 1);
    fader->setAuParameter(p.get(), true);
    EXPECT_EQ(fader->textLabel()->text(), std::string("Cutoff"));
    fader->setTitleIsAllCaps(true);
    EXPECT_EQ(fader->textLabel()->text(), std::string("CUTOFF"));
    // Ten points up in relative mode take the value from 50 to 60, and the label switches from the
    // name to the value with its unit.
    window.drag({120, 150}, {120, 140}, 1);
    EXPECT_EQ(fader->textLabel()->text(), std::string("60%"));
    // Just past the half second, the name comes back, still in capitals.
    advance(0.51);
    EXPECT_EQ(fader->textLabel()->text(), std::string("CUTOFF"));
    fader->setTitleIsAllCaps(false);  // stays upper-cased until the next name
    EXPECT_EQ(fader->textLabel()->text(), std::string("CUTOFF"));
    fader->setLabel("Level");
    EXPECT_EQ(fader->textLabel()->text(), std::string("Level"));
}

TEST_F(QXSliderTest, MeterGeometryByDirection) {
    struct Case {
        int style, direction;
        double level;
        plat::Rect frame;
    };
    // W 40, H 200: widths 4 (style 1), 40 (style 2), 26.67 (style 3); half of it is shown.
    const Case cases[] = {
        {1, 0, 1.0, {19, 0, 2, 188}},        {1, 0, 0.5, {19, 94, 2, 94}}, {1, 0, 0.0, {19, 188, 2, 0}},
        {2, 1, 0.5, {10, 0, 20, 88}},        {2, 1, 0.0, {10, 0, 20, 0}},
        {3, 0, 0.25, {40 / 2.0 - 40 / 1.5 / 4, 141, 40 / 1.5 / 2, 47}},
    };
    for (const Case& c : cases) {
        QXSlider fader({0, 0, 40, 200}, c.style);
        fader.setLevelMeterDirection(c.direction);
        const plat::Rect r = fader.meterFrameForLevel(c.level);
        EXPECT_NEAR(r.x(), c.frame.x(), 1e-9);
        EXPECT_NEAR(r.y(), c.frame.y(), 1e-9);
        EXPECT_NEAR(r.width(), c.frame.width(), 1e-9);
        EXPECT_NEAR(r.height(), c.frame.height(), 1e-9) << c.style << " " << c.direction << " " << c.level;
    }
}

TEST_F(QXSliderTest, MeterFeedSmoothsTheLevelAndTurnsRedAboveFull) {
    auto fader = addFader(1);
    fader->setLevelMeterColor(plat::Color::rgb(0, 0, 1));
    SliderTestBuffer quiet(1024, 0.1f);
    // The level is worked out per 2048 samples, so the first 1024 frames are only stored and the
    // second call completes the block.
    fader->setBuffer(quiet.list, 1024);
    EXPECT_FLOAT_EQ(fader->meterLevel(), 0.0f);  // half a block: nothing yet
    fader->setBuffer(quiet.list, 1024);
    // This is the share of the old level kept per block, about 0.534. Starting from 0, a block of
    // constant 0.1 gives 2 * 0.1 * (1 - 0.534), about 0.093.
    const float coefficient = std::exp(std::log(0.001f) / 11.025f);
    EXPECT_NEAR(fader->meterLevel(), 2 * 0.1f * (1 - coefficient), 1e-5);
    // The feed leaves the view's update to the main queue, so the queue has to run before the
    // colour is read.
    advance(0);
    EXPECT_EQ(fader->meterView()->backgroundColor(), plat::Color::rgb(0, 0, 1));

    SliderTestBuffer loud(2048, 1.0f);
    // Twenty blocks let the smoothed level climb close to its end value of 2 * 1.0 = 2, well above
    // full.
    for (int i = 0; i < 20; ++i) fader->setBuffer(loud.list, 2048);
    EXPECT_GT(fader->meterLevel(), 1.0f);
    advance(0);
    EXPECT_EQ(fader->meterView()->backgroundColor(), plat::Color::rgb(1, 0, 0));
    // The bar stops at full height although the level itself goes beyond 1.
    EXPECT_EQ(fader->meterView()->frame(), fader->meterFrameForLevel(1.0));

    fader->setLevelMeterInverted(true);
    fader->setBuffer(loud.list, 2048);
    EXPECT_LT(fader->meterLevel(), 0.0f);
}

TEST_F(QXSliderTest, MeterFeedTakesAnyBlockSizeAndBadSamplesWithoutAllocating) {
    auto fader = addFader(3);
    SliderTestBuffer huge(20000, 0.5f);
    SliderTestBuffer odd(1500, std::numeric_limits<float>::quiet_NaN());
    plat::FixedBufferList<1> empty(0);
    // Starting at 1 makes the check fail unless the thread really stores its count.
    std::uint64_t allocations = 1;
    // The feed runs on a thread of its own, as it would for audio, and the scope covers just these
    // calls: an oversized block, NaN samples, a list without buffers and a negative frame count.
    std::thread audio([&] {
        testing_alloc::AllocationScope scope;
        fader->setBuffer(huge.list, 20000);  // more than the buffer holds: what fits, then over
        fader->setBuffer(odd.list, 1500);
        fader->setBuffer(odd.list, 1500);
        fader->setBuffer(empty, 512);
        fader->setBuffer(huge.list, -5);
        allocations = scope.count();
    });
    // The join comes before the count is read, so the thread's write is finished and visible here.
    audio.join();
    EXPECT_EQ(allocations, 0u);
    // The NaN blocks must not stay in the smoothed level, where each later value would be NaN too.
    EXPECT_TRUE(std::isfinite(fader->meterLevel()));
    advance(0);
    // A fader that goes away with a redraw in flight is not called back.
    fader->setBuffer(huge.list, 4096);
    fader->removeFromSuperview();
    fader.reset();
    // By now both the window's reference and the local one are gone, so the queued redraw runs
    // without a fader and must do nothing.
    advance(0);
}

}  // namespace
