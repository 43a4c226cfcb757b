// The stereo level meter and its scale: decibels to bars, mirroring, labels, the buffer feed.
#include "ui/controls/QXLevelMeterView.h"

#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/graphics/RecordingContext.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/ui/controls/ControlsTestSupport.h"
#include "ui/controls/QXLevelMeterBackgroundView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

struct MeterTestBuffer {
    MeterTestBuffer(std::size_t frames, float value) : samples(frames, value) {
        list[0] = {1, static_cast<std::uint32_t>(frames * sizeof(float)), samples.data()};
    }
    std::vector<float> samples;
    plat::FixedBufferList<1> list;
};

class QXLevelMeterViewTest : public ::testing::Test {
protected:
    std::shared_ptr<QXLevelMeterView> addMeter(bool mirror = false) {
        auto meter = std::make_shared<QXLevelMeterView>(plat::Rect{0, 0, 200, 60});
        meter->setMirror(mirror);
        meter->setMaxValue(1.0f);
        meter->awakeFromNib();
        meter->setTintColor(plat::Color::rgb(0, 0, 1));
        window.window().addSubview(meter);
        window.snapshot();
        return meter;
    }
    static std::vector<plat::RecordingContext::Operation> fills(plat::View& v) {
        plat::RecordingContext rec;
        v.draw(rec, v.bounds());
        return rec.all("fill");
    }

    controls_test::ControlsEnvironment env;
    plat::OffscreenWindow window{{300, 200}};
};

TEST_F(QXLevelMeterViewTest, DecibelsBecomeBarsInDrawingOrder) {
    auto meter = addMeter();
    const float values[] = {0, -6, 0, -20};
    meter->setValues(values);
    EXPECT_FLOAT_EQ(meter->levelL(), 1.0f);
    EXPECT_NEAR(meter->levelR(), 0.501, 1e-3);
    EXPECT_FLOAT_EQ(meter->peakL(), 1.0f);
    EXPECT_NEAR(meter->peakR(), 0.1, 1e-6);
    const auto ops = fills(*meter);
    ASSERT_EQ(ops.size(), 4u);
    // peak L, peak R (faint), level L, level R; a fraction of 1 or more is red.
    EXPECT_EQ(ops[0].color, plat::Color::rgb(1, 0, 0));
    EXPECT_EQ(ops[0].bounds, (plat::Rect{20, 0, 160, 20}));  // the bars span the scale, inside the end labels
    EXPECT_EQ(ops[1].color, plat::Color::rgb(0, 0, 1, 0.25));
    EXPECT_NEAR(ops[1].bounds.width(), 16, 1e-4);
    EXPECT_EQ(ops[1].bounds.y(), 40);
    EXPECT_EQ(ops[2].color, plat::Color::rgb(1, 0, 0));
    EXPECT_EQ(ops[3].color, plat::Color::rgb(0, 0, 1));
    EXPECT_NEAR(ops[3].bounds.width(), 80.2, 0.1);
}

TEST_F(QXLevelMeterViewTest, SilenceZeroScaleAndShortArraysDrawNothingOrAreIgnored) {
    auto meter = addMeter();
    const float inf = std::numeric_limits<float>::infinity();
    const float silent[] = {-inf, -inf, -inf, -inf};
    meter->setValues(silent);
    EXPECT_EQ(meter->levelL(), 0.0f);
    EXPECT_TRUE(fills(*meter).empty());
    const float loud[] = {0, 0, 0, 0};
    meter->setValues(loud);
    const float shortList[] = {-6, -6, -6};
    meter->setValues(shortList);  // ignored
    EXPECT_EQ(meter->levelL(), 1.0f);
    meter->setMaxValue(0);  // no full scale: no bars rather than undefined ones
    EXPECT_EQ(meter->fraction(1.0f), 0.0f);
    EXPECT_TRUE(fills(*meter).empty());
}

// The owner asks for a redraw every display frame: only a change of what the bars show (levels,
// tint, size) draws and presents anything.
TEST_F(QXLevelMeterViewTest, RedrawsOnlyWhenWhatItShowsChanges) {
    auto meter = addMeter();
    const float inf = -std::numeric_limits<float>::infinity();
    auto frame = [&](std::vector<float> decibels) {
        meter->setValues(decibels);
        meter->setNeedsDisplay();
        const int presents = window.presentCount();
        window.snapshot();
        const int presented = window.presentCount() - presents;
        return std::pair{presented ? window.window().lastDrawCount() : 0, presented};
    };
    EXPECT_EQ(frame({inf, inf, inf, inf}), std::pair(0, 0));  // the zero levels it started with
    EXPECT_EQ(frame({inf, inf, inf, inf}), std::pair(0, 0));
    EXPECT_EQ(frame({inf, inf, inf, inf}), std::pair(0, 0));
    EXPECT_EQ(frame({-6, -6, -3, -3}), std::pair(1, 1));
    EXPECT_EQ(frame({-6, -6, -3, -3}), std::pair(0, 0));
    EXPECT_EQ(frame({-6, -7, -3, -3}), std::pair(1, 1));
    meter->setTintColor(plat::Color::rgb(0, 1, 0));
    window.snapshot();
    EXPECT_EQ(frame({-6, -7, -3, -3}), std::pair(0, 0));
    EXPECT_EQ(fills(*meter)[2].color, plat::Color::rgb(0, 1, 0));
    meter->setFrame({0, 0, 240, 60});
    window.snapshot();
    EXPECT_EQ(frame({-6, -7, -3, -3}), std::pair(0, 0));
}

TEST_F(QXLevelMeterViewTest, MirroringMovesBarsAndLabels) {
    struct Case {
        bool mirror;
        std::vector<std::string> texts;
        double columnX;  // the end column the bars grow from
    };
    const Case cases[] = {
        {false, {"-inf", "0db", "-6db", "L", "R"}, 0},
        {true, {"0db", "-inf", "-6db", "L", "R"}, 180},
    };
    for (const Case& c : cases) {
        auto meter = addMeter(c.mirror);
        const float values[] = {-6, -6, -60, -60};
        meter->setValues(values);
        const auto ops = fills(*meter);
        ASSERT_EQ(ops.size(), 4u);
        if (c.mirror) {
            EXPECT_NEAR(ops[2].bounds.maxX(), 180, 1e-6);  // grows from the right end of the scale
        } else {
            EXPECT_EQ(ops[2].bounds.x(), 20);
        }
        plat::RecordingContext rec;
        meter->backgroundView()->draw(rec, meter->bounds());
        EXPECT_EQ(rec.texts(), c.texts);
        const auto texts = rec.all("text");
        // The channel letters sit beside their bars, never over one.
        for (int letter : {3, 4}) {
            const plat::Rect box = texts[static_cast<std::size_t>(letter)].bounds;
            EXPECT_GE(box.minX(), c.columnX);
            EXPECT_LE(box.maxX(), c.columnX + QXLevelMeterBackgroundView::kInset);
            EXPECT_FALSE(box.intersects(ops[2].bounds) || box.intersects(ops[3].bounds));
        }
        EXPECT_LT(texts[3].bounds.maxY(), 30);  // L beside the top bar, R beside the bottom one
        EXPECT_GT(texts[4].bounds.minY(), 30);
        EXPECT_LT(texts[0].bounds.x(), 1);          // left end label at the left edge
        EXPECT_NEAR(texts[1].bounds.maxX(), 200, 1e-6);
        EXPECT_EQ(rec.count("stroke"), 1u);  // the ticks are one path
        meter->removeFromSuperview();
    }
    // The scale keeps the mirroring it woke with.
    auto meter = addMeter(false);
    meter->setMirror(true);
    EXPECT_FALSE(meter->backgroundView()->mirror());
}

// A meter as narrow as the main screen's: ticks at least 4 points apart, each on a pixel's centre
// at scale 1 (a 1-point line between two pixels blurs over both), none under the middle label.
TEST_F(QXLevelMeterViewTest, TicksOfANarrowScaleAreSparseSharpAndClearOfTheMiddleLabel) {
    QXLevelMeterBackgroundView scale({0, 0, 100, 40});
    plat::RecordingContext rec({100, 40});
    scale.draw(rec, scale.bounds());
    const auto strokes = rec.all("stroke");
    ASSERT_EQ(strokes.size(), 1u);
    const plat::Rect middle = rec.all("text")[2].bounds;
    std::vector<double> xs;
    for (const auto& e : strokes[0].path.elements())
        if (e.kind == plat::Path::Kind::move) xs.push_back(e.points[0].x);
    ASSERT_GE(xs.size(), 6u);
    for (std::size_t i = 0; i < xs.size(); ++i) {
        EXPECT_DOUBLE_EQ(xs[i] - std::floor(xs[i]), 0.5) << xs[i];
        EXPECT_FALSE(xs[i] >= middle.minX() && xs[i] <= middle.maxX()) << xs[i];
        if (i > 0) {
            EXPECT_GE(xs[i] - xs[i - 1], 3.0) << xs[i];  // 4 points, less a pixel of rounding
        }
    }
}

TEST_F(QXLevelMeterViewTest, LabelsAreWhiteAt70PercentUntilAColourIsSet) {
    auto meter = addMeter();
    EXPECT_FALSE(meter->backgroundView()->textColor().has_value());  // the meter's unset colour reaches the scale
    plat::RecordingContext rec;
    meter->backgroundView()->draw(rec, meter->bounds());
    EXPECT_EQ(rec.all("text")[0].color, plat::Color::white(1, 0.7));
    meter->setTextColor(plat::Color::rgb(1, 1, 0));
    EXPECT_EQ(meter->backgroundView()->textColor(), plat::Color::rgb(1, 1, 0));
    EXPECT_EQ(QXLevelMeterBackgroundView().textColor(), plat::Color::whiteColor());
}

TEST_F(QXLevelMeterViewTest, VerticalBarsStayInsideTheirBase) {
    auto meter = addMeter();
    meter->setOrientation(1);
    const plat::Rect base{0, 40, 200, 20};
    EXPECT_EQ(meter->barRect(0.5f, base, 1), (plat::Rect{0, 40, 200, 10}));
    meter->setMirror(true);
    EXPECT_EQ(meter->barRect(0.5f, base, 1), (plat::Rect{0, 50, 200, 10}));
}

TEST_F(QXLevelMeterViewTest, BufferFeedRecomputesEveryFullAccumulatorWithoutAllocating) {
    auto meter = addMeter();
    MeterTestBuffer block(256, 0.5f);
    std::vector<float> levels;
    for (int b = 1; b <= 16; ++b) {
        std::uint64_t allocations = 1;
        std::thread audio([&] {
            testing_alloc::AllocationScope counting;
            meter->setBuffer(&block.list, 256);
            allocations = counting.count();
        });
        audio.join();
        EXPECT_EQ(allocations, 0u);
        plat::MainQueue::main().advanceBy(0);
        if (meter->needsDisplay()) levels.push_back(meter->levelL());
        window.snapshot();
    }
    ASSERT_EQ(levels.size(), 2u);  // after blocks 8 and 16
    const float c = std::exp(std::log(0.001f) / (44100 * 0.0001f));
    EXPECT_NEAR(levels[0], (1 - c) * 0.5f, 1e-5);
    EXPECT_EQ(meter->levelL(), meter->levelR());
    EXPECT_EQ(meter->peakL(), meter->peakR());

    // Odd, long, empty and broken blocks: no crash, finite levels.
    MeterTestBuffer huge(5000, 0.25f);
    MeterTestBuffer nan(300, std::numeric_limits<float>::quiet_NaN());
    plat::FixedBufferList<1> empty(0);
    meter->setBuffer(&huge.list, 5000);
    meter->setBuffer(&nan.list, 300);
    meter->setBuffer(&empty, 10);
    meter->setBuffer(nullptr, 10);
    meter->setBuffer(&huge.list, -1);
    EXPECT_TRUE(std::isfinite(meter->levelL()));
    meter.reset();
    plat::MainQueue::main().advanceBy(0);
}

}  // namespace
