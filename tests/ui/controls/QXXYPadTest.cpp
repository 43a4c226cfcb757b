// The XY pad: scalings, latch, cross-hair, loop length and stretching, recording with overdub,
// playback and trigger announcements, smoothing, and the loop's buffers.
#include "ui/controls/QXXYPad.h"

#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/widgets/ImageView.h"
#include "tests/ui/controls/ControlsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Records what the pad reports, in order. Moves are only counted, since there can be many of them.
// The end entry stores the values read inside the callback, which shows what the pad held at that
// moment and not afterwards.
class XYPadTestDelegate : public QXXYPadDelegate {
public:
    void xyPadDidDetectTouch(QXXYPad&) override { events.push_back("detect"); }
    void xyPadDidMoveTouch(QXXYPad& pad) override {
        ++moves;
        last = {pad.xVal(), pad.yVal()};
    }
    void xyPadDidEndTouch(QXXYPad& pad) override {
        char text[48];
        std::snprintf(text, sizeof text, "end %.2f %.2f", pad.xVal(), pad.yVal());
        events.emplace_back(text);
    }
    std::vector<std::string> events;
    int moves = 0;
    std::pair<float, float> last;
};

// Packs doubles into raw bytes in memory order, eight per value, so 40 steps make 320 bytes. An
// empty vector skips the copy because its data pointer may be null.
std::vector<std::uint8_t> xyPadTestBlob(const std::vector<double>& v) {
    std::vector<std::uint8_t> blob(v.size() * sizeof(double));
    if (!v.empty()) std::memcpy(blob.data(), v.data(), blob.size());
    return blob;
}

// The pad is 200 by 100 points at (10, 10) in the window. It reports to the fixture's delegate, so
// one event list serves all pads of a test.
class QXXYPadTest : public ::testing::Test {
protected:
    static constexpr double kX = 10, kY = 10, kW = 200, kH = 100;
    std::shared_ptr<QXXYPad> addPad() {
        auto pad = std::make_shared<QXXYPad>(plat::Rect{kX, kY, kW, kH});
        pad->setDelegate(&delegate);
        window.window().addSubview(pad);
        window.snapshot();
        return pad;
    }
    // A pad with a loop; by default 40 steps per bar (60 beats per minute, 100 Hz, 10-frame blocks).
    std::shared_ptr<QXXYPad> addLoopPad(int lengthIndex = 0, float rate = 100, float tempo = 60, float block = 10) {
        auto pad = addPad();
        pad->setAutomationSampleRate(rate);
        pad->setAutomationTempo(tempo);
        pad->setAutomationBlocksize(block);
        // The length comes after rate, tempo and block size because it is computed from them; the
        // buffers are then made for that length. Index n stands for 2^n bars: with the defaults a
        // bar is 4 s * 100 Hz / 10 = 40 steps, and index 3 gives 320.
        pad->setAutomationLength(lengthIndex);
        pad->initAutomationBuffers();
        return pad;
    }
    // Turns fractions of the pad, from its top-left corner, into a window point: (0.25, 0.75)
    // becomes (60, 85). Fractions below 0 or above 1 give points outside the pad.
    plat::Point at(double fx, double fy) const { return {kX + fx * kW, kY + fy * kH}; }

    controls_test::ControlsEnvironment env;
    plat::OffscreenWindow window{{300, 200}};
    XYPadTestDelegate delegate;
};

TEST_F(QXXYPadTest, ScalingsMeasureFromTheBottomLeftAndClampOutside) {
    struct Case {
        unsigned scaling;
        double fx, fy;  // touch as fractions of the pad, from the top-left
        float x, y;
    };
    // The y value is measured from the bottom, so a touch at fy 0.25 reads 0.75. Quadratic squares
    // the fraction, 0.5 giving 0.25. Stepped gives 0 or 1 with the change between 0.4 and 0.6. An
    // unknown scaling such as 7 acts as linear.
    const Case cases[] = {
        {QXXYPad::kLinear, 1, 0, 1, 1},       {QXXYPad::kLinear, 0, 1, 0, 0},
        {QXXYPad::kLinear, 0.25, 0.25, 0.25f, 0.75f},
        {QXXYPad::kQuadratic, 0.5, 0.5, 0.25f, 0.25f},
        {QXXYPad::kStepped, 0.4, 0.4, 0, 1},  {QXXYPad::kStepped, 0.6, 0.6, 1, 0},
        {QXXYPad::kLinear, 1.5, -0.5, 1, 1},  {QXXYPad::kQuadratic, -0.5, 1.5, 0, 0},
        {QXXYPad::kStepped, -1, 2, 0, 0},     {7, 0.3, 0.3, 0.3f, 0.7f},
    };
    for (const Case& c : cases) {
        auto pad = addPad();
        pad->setXScaling(c.scaling);
        pad->setYScaling(c.scaling);
        // The touch begins in the middle and only then moves, so the pad keeps receiving it when
        // the target point lies outside.
        window.touchDown(1, at(0.5, 0.5));
        window.touchMove(1, at(c.fx, c.fy));
        EXPECT_NEAR(pad->xVal(), c.x, 1e-6) << c.scaling << " " << c.fx << "," << c.fy;
        EXPECT_NEAR(pad->yVal(), c.y, 1e-6) << c.scaling << " " << c.fx << "," << c.fy;
        window.touchUp(1, at(c.fx, c.fy));
        pad->removeFromSuperview();
    }
}

TEST_F(QXXYPadTest, ProgrammaticMovesPlaceTheCrossHairAndNotifyTwice) {
    auto pad = addPad();
    pad->setXScaling(QXXYPad::kQuadratic);
    pad->setYScaling(QXXYPad::kQuadratic);
    delegate.moves = 0;
    pad->setValues(0.25f, 0.25f);
    // One setValues call reports two moves, so a delegate must expect more than one callback per
    // call.
    EXPECT_EQ(delegate.moves, 2);
    // Placing a value undoes the scaling: the square root of 0.25 is 0.5, half of 200 by 100. The
    // lines are drawn 5 points further right and down, with 5 points free at both ends, hence 55
    // and 105, and lengths of 190 and 90.
    EXPECT_EQ(pad->trackingPoint(), (plat::Point{100, 50}));
    EXPECT_EQ(pad->horizontalLine()->frame(), (plat::Rect{5, 55, 190, 2}));
    EXPECT_EQ(pad->verticalLine()->frame(), (plat::Rect{105, 5, 2, 90}));
    EXPECT_FLOAT_EQ(pad->xVal(), 0.25f);
    pad->setXScaling(QXXYPad::kLinear);
    pad->setYScaling(QXXYPad::kLinear);
    pad->center();
    // Under linear scaling the centre is the same point that 0.25 gave under the quadratic one.
    EXPECT_EQ(pad->trackingPoint(), (plat::Point{100, 50}));
    // The cross-hair shows only while a finger is down unless it persists.
    EXPECT_EQ(pad->horizontalLine()->alpha(), 0.0);
    window.touchDown(1, at(0.2, 0.2));
    EXPECT_EQ(pad->horizontalLine()->alpha(), 1.0);
    window.touchUp(1, at(0.2, 0.2));
    EXPECT_EQ(pad->horizontalLine()->alpha(), 0.0);
    pad->setLinesArePersistent(true);
    EXPECT_EQ(pad->verticalLine()->alpha(), 1.0);
}

TEST_F(QXXYPadTest, LatchReturnsToTheLockPointBeforeTheEndIsReported) {
    auto pad = addPad();
    pad->setValues(0.5f, 0.5f);
    // The latch takes the pad's present point as the lock point, so the values have to be set
    // before it is switched on.
    pad->toggleLatch();
    EXPECT_TRUE(pad->isLatched());
    delegate.events.clear();
    window.touchDown(1, at(0.9, 0.1));
    window.touchMove(1, at(0.95, 0.05));
    window.touchUp(1, at(0.95, 0.05));
    // The finger lifts at (0.95, 0.05), yet the end reports 0.50 on both axes: the pad jumps back
    // before it calls the delegate.
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"detect", "end 0.50 0.50"}));
    EXPECT_EQ(pad->trackingPoint(), (plat::Point{100, 50}));
    EXPECT_FALSE(pad->isTracking());
}

TEST_F(QXXYPadTest, LoopLengthFollowsTempoRateAndBarsAndRefusesBadValues) {
    auto pad = addLoopPad(2, 44100, 120, 256);
    // Four bars at 120 beats per minute last 8 s, which is 352800 frames; divided by 256 that is
    // 1378.1, cut to 1378 steps.
    EXPECT_EQ(pad->automationLoopLength(), 1378);
    struct Case {
        float rate, tempo, block;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Besides zero, negative and non-finite input there are two extremes: a block of 1e-30 gives
    // far more steps than an integer holds, and a tempo of 1e9 gives less than one step.
    const Case bad[] = {{0, 120, 256}, {44100, 0, 256}, {44100, -120, 256}, {44100, 120, 0}, {44100, nan, 256},
                        {inf, 120, 256}, {44100, 120, 1e-30f}, {1, 1e9f, 256}};
    for (const Case& c : bad) {
        pad->setAutomationSampleRate(c.rate);
        pad->setAutomationTempo(c.tempo);
        pad->setAutomationBlocksize(c.block);
        // Index 1 would give 689 steps with good values, so a length still at 1378 shows that the
        // request was refused and the old loop kept.
        pad->setAutomationLength(1);
        EXPECT_EQ(pad->automationLoopLength(), 1378) << c.rate << " " << c.tempo << " " << c.block;
    }
    // A pad whose loop never got a length does nothing when stepped.
    auto fresh = addPad();
    fresh->runAutomation();
    EXPECT_EQ(fresh->automationStep(), 0);
}

TEST_F(QXXYPadTest, ShorterLengthStretchesTheLoopToTheSameShape) {
    auto pad = addLoopPad(2, 44100, 120, 256);
    std::vector<double> x(1378), y(1378);
    for (int i = 0; i < 1378; ++i) {
        // The ramp on x shows which old step each new one came from; the jump on y at step 689
        // shows whether values are copied or blended.
        x[static_cast<std::size_t>(i)] = i / 1377.0;
        y[static_cast<std::size_t>(i)] = i < 689 ? 0.25 : 0.75;
    }
    ASSERT_TRUE(pad->setAutomationBuffers({xyPadTestBlob(x), xyPadTestBlob(y)}));
    pad->setAutomationLength(1);
    ASSERT_EQ(pad->automationLoopLength(), 689);
    for (int i : {0, 100, 344, 688}) {
        // Halving the length makes new step i take old step 2 * i. On y the jump falls between 344
        // (old 688, still 0.25) and 345 (old 690, 0.75), with no value in between.
        EXPECT_NEAR(pad->automationX()[static_cast<std::size_t>(i)], 2 * i / 1377.0, 1e-9);
        EXPECT_EQ(pad->automationY()[static_cast<std::size_t>(i)], i < 345 ? 0.25 : 0.75);
    }
    EXPECT_EQ(pad->automationStep(), 0);
}

TEST_F(QXXYPadTest, RecordsWhileTouchedOverdubsAndPlaysBackWithAnnouncements) {
    auto pad = addLoopPad();
    ASSERT_EQ(pad->automationLoopLength(), 40);
    pad->toggleAutomation();
    // Steps 1 to 10 touched at one point, the last one written again at touch end.
    window.touchDown(1, at(0.25, 0.75));
    // Each run first moves on one step and then records, so ten runs from step 0 fill steps 1 to
    // 10 and leave step 0 alone.
    for (int i = 0; i < 10; ++i) pad->runAutomation();
    window.touchUp(1, at(0.25, 0.75));
    for (int i = 0; i < 30; ++i) pad->runAutomation();  // around to step 0
    EXPECT_EQ(pad->automationStep(), 0);
    for (int i = 1; i <= 10; ++i) {
        EXPECT_NEAR(pad->automationX()[static_cast<std::size_t>(i)], 0.25, 1e-6);
        EXPECT_NEAR(pad->automationY()[static_cast<std::size_t>(i)], 0.25, 1e-6);
    }
    // Step 11 ran after the finger had lifted and stays 0, the value that marks a step without a
    // touch.
    EXPECT_EQ(pad->automationX()[11], 0.0);
    // Overdub: steps 21 to 25 get a new point, the first stretch stays.
    for (int i = 0; i < 20; ++i) pad->runAutomation();
    window.touchDown(1, at(0.75, 0.25));
    for (int i = 0; i < 5; ++i) pad->runAutomation();
    window.touchUp(1, at(0.75, 0.25));
    for (int i = 0; i < 15; ++i) pad->runAutomation();
    EXPECT_NEAR(pad->automationX()[5], 0.25, 1e-6);
    EXPECT_NEAR(pad->automationX()[23], 0.75, 1e-6);

    // Playback: each touched stretch is announced once at its start and its end.
    pad->toggleAutomation();
    pad->toggleAutomationPlayback();
    pad->resetAutomationTimeline();
    delegate.events.clear();
    for (int i = 0; i < 40; ++i) pad->runAutomation();
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"detect", "end 0.25 0.25", "detect", "end 0.75 0.75"}));
    EXPECT_NEAR(pad->automationLine()->frame().width(), 0, 1e-9);  // back at step 0
    pad->runAutomation();
    // One step is 200 / 40 = 5 points of the pad's width.
    EXPECT_NEAR(pad->automationLine()->frame().width(), kW / 40, 1e-6);
    // The preview strip shows where the loop holds touches: steps 1 to 10 and 21 to 25 of 40.
    pad->setAutomationPreviewColor(plat::Color::rgb(0, 1, 0));
    pad->makeAutomationPreview();
    const plat::Image& preview = pad->automationImageView()->image();
    ASSERT_TRUE(static_cast<bool>(preview));
    // At 5 points per step, x 20 and 40 fall in steps 4 and 8 and x 115 in step 23, all touched;
    // 80 and 180 are steps 16 and 36, which are empty.
    for (const auto& [x, touched] : std::vector<std::pair<double, bool>>{{20, true}, {40, true}, {80, false}, {115, true}, {180, false}})
        EXPECT_EQ(preview.pixelAtPoint({x, 0.5}).green > 0.5, touched) << "x " << x;
}

TEST_F(QXXYPadTest, TriggerPlaysOnceFromTheFirstTouchedStep) {
    auto pad = addLoopPad(3);  // 320 steps
    ASSERT_EQ(pad->automationLoopLength(), 320);
    std::vector<double> x(320, 0.0), y(320, 0.0);
    for (int i = 300; i < 310; ++i) x[static_cast<std::size_t>(i)] = y[static_cast<std::size_t>(i)] = 0.5;
    ASSERT_TRUE(pad->setAutomationBuffers({xyPadTestBlob(x), xyPadTestBlob(y)}));
    pad->resetAutomationTimeline();
    pad->triggerAutomation();
    // The trigger jumps straight to the first step that is not 0, instead of playing 300 empty
    // steps first. Playback is not switched on here, so the trigger alone makes the loop play.
    EXPECT_EQ(pad->automationStep(), 300);
    delegate.events.clear();
    pad->runAutomation();
    EXPECT_EQ(pad->automationStep(), 301);
    EXPECT_EQ(delegate.events, std::vector<std::string>{"detect"});
    EXPECT_FLOAT_EQ(pad->xVal(), 0.5f);
    // Nineteen more runs go from step 301 to 320, which wraps to 0. The touched stretch ends at
    // 309, so its end is reported on the way, and the loop's end clears the trigger.
    for (int i = 0; i < 19; ++i) pad->runAutomation();  // through the loop's end
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"detect", "end 0.50 0.50"}));
    EXPECT_FALSE(pad->automationTriggered());
    // A further full round passes the same stretch without new events.
    for (int i = 0; i < 320; ++i) pad->runAutomation();  // once only
    EXPECT_EQ(delegate.events.size(), 2u);
}

TEST_F(QXXYPadTest, ACancelledTouchEndsRecording) {
    auto pad = addLoopPad();
    pad->toggleAutomation();
    window.touchDown(1, at(0.5, 0.5));
    pad->runAutomation();
    // A cancel ends recording altogether, whereas after a normal lift recording stays on and a
    // second touch can overdub.
    window.touchCancel(1, at(0.5, 0.5));
    EXPECT_FALSE(pad->isRecordingAutomation());
    EXPECT_EQ(delegate.events.back(), "end 0.50 0.50");
    // These runs pass step 5 with recording off, so it must still hold 0.
    for (int i = 0; i < 10; ++i) pad->runAutomation();
    EXPECT_EQ(pad->automationX()[5], 0.0);
    EXPECT_EQ(pad->horizontalLine()->alpha(), 0.0);
}

TEST_F(QXXYPadTest, SmoothingBridgesGapsInsideTheLoop) {
    struct Case {
        std::vector<double> loop;
        std::vector<double> smoothed;
    };
    // A bridge is a straight line between touched steps. In the first case 0.4 at step 1 rises to
    // 0.8 at step 5 by 0.1 a step. In the second 0.8 at step 4 falls to 0.4 at step 0 of the next
    // round. In the third the fall from step 7 to step 2 takes three steps of 0.4 / 3 across the
    // wrap.
    const Case cases[] = {
        // touched at both ends: one bridge from the end of the first stretch to the last stretch
        {{0.2, 0.4, 0, 0, 0, 0.8, 0.6, 0.5}, {0.2, 0.4, 0.5, 0.6, 0.7, 0.8, 0.6, 0.5}},
        // ends empty: from the last touched step across the wrap to the first (inner gaps stay)
        {{0.4, 0.4, 0, 0, 0.8, 0, 0, 0}, {0.4, 0.4, 0, 0, 0.8, 0.7, 0.6, 0.5}},
        // starts empty
        {{0, 0, 0.4, 0.4, 0, 0.8, 0.8, 0.8}, {0.8 - 0.4 / 3, 0.8 - 0.8 / 3, 0.4, 0.4, 0, 0.8, 0.8, 0.8}},
        {{0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}},
        {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        auto pad = addPad();
        // The pad has no tempo or length of its own; the eight values in the blobs make it an
        // eight-step loop.
        ASSERT_TRUE(pad->setAutomationBuffers({xyPadTestBlob(c.loop), xyPadTestBlob(c.loop)}));
        pad->setSmoothAutomationLoop(true);
        // Eight runs make one full round before the result is read.
        for (int i = 0; i < 8; ++i) pad->runAutomation();
        for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(pad->automationX()[i], c.smoothed[i], 1e-9) << "step " << i;
        pad->removeFromSuperview();
    }
}

TEST_F(QXXYPadTest, BuffersRoundTripAndBadBlobsAreRejectedWhole) {
    auto pad = addLoopPad();
    pad->toggleAutomation();
    window.touchDown(1, at(0.3, 0.6));
    for (int i = 0; i < 7; ++i) pad->runAutomation();
    window.touchUp(1, at(0.3, 0.6));
    const auto blobs = pad->getAutomationBuffers();
    ASSERT_EQ(blobs.size(), 2u);
    EXPECT_EQ(blobs[0].size(), 40 * sizeof(double));
    // This pad never had a length set, so it has to take the 40 steps from the blobs. They come as
    // x first, then y.
    auto other = addPad();
    ASSERT_TRUE(other->setAutomationBuffers(blobs));
    EXPECT_EQ(other->automationX(), pad->automationX());
    EXPECT_EQ(other->automationY(), pad->automationY());

    const std::vector<double> good(40, 0.5);
    std::vector<std::uint8_t> ragged = xyPadTestBlob(good);
    // One byte short, 319 is no multiple of 8 and cannot be read as doubles.
    ragged.pop_back();
    const std::vector<std::vector<std::vector<std::uint8_t>>> bad = {
        {},
        {xyPadTestBlob(good)},
        {xyPadTestBlob(good), xyPadTestBlob(std::vector<double>(39, 0.5))},  // short y
        {xyPadTestBlob({}), xyPadTestBlob({})},
        {ragged, ragged},
        {xyPadTestBlob({0.5, 0.5}), xyPadTestBlob({0.5, std::numeric_limits<double>::quiet_NaN()})},
        {xyPadTestBlob({0.5, std::numeric_limits<double>::infinity()}), xyPadTestBlob({0.5, 0.5})},
        {xyPadTestBlob(good), xyPadTestBlob(good), xyPadTestBlob(good)},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(other->setAutomationBuffers(b));
        // The earlier loop must still be there after each refusal, even where x was valid and only
        // y was bad, so both blobs have to be checked before either is stored.
        EXPECT_EQ(other->automationX(), pad->automationX());
    }
}

}  // namespace
