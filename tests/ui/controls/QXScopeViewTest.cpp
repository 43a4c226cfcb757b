// The scope: ring feed and redraws per lap, the frequency timer, gestures, the ring's
// replacements, the trace, the paused text, and the render-thread append.
#include "ui/controls/QXScopeView.h"

#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/graphics/RecordingContext.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/ui/controls/ControlsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

// A mono buffer list over samples.
struct ScopeTestBuffer {
    explicit ScopeTestBuffer(std::vector<float> s) : samples(std::move(s)) {
        list[0] = {1, static_cast<std::uint32_t>(samples.size() * sizeof(float)), samples.data()};
    }
    std::vector<float> samples;
    plat::FixedBufferList<1> list;
};

std::vector<float> scopeTestRamp(int n, float start = 0.0f, float step = 1.0f) {
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = start + step * i;
    return v;
}

class ScopeTestDelegate : public QXScopeViewDelegate {
public:
    void scopeDidReceiveTap(QXScopeView&) override { ++taps; }
    void scopeDidZoom(QXScopeView&, float z) override { zooms.push_back(z); }
    int taps = 0;
    std::vector<float> zooms;
};

class QXScopeViewTest : public ::testing::Test {
protected:
    std::shared_ptr<QXScopeView> addScope(int length = QXScopeView::kDefaultBufferLength,
                                          plat::Rect frame = {0, 0, 200, 100}) {
        auto scope = std::make_shared<QXScopeView>(length, frame);
        window.window().addSubview(scope);
        window.snapshot();
        return scope;
    }
    // Runs what the main queue holds; whether the scope asked for a redraw since the last call.
    bool redrawRequested(QXScopeView& scope) {
        plat::MainQueue::main().advanceBy(0);
        const bool asked = scope.needsDisplay();
        window.snapshot();
        return asked;
    }
    // The trace of one waveform pass, in view coordinates (empty when nothing is stroked).
    static std::vector<plat::Point> trace(QXScopeView& scope) {
        plat::RecordingContext rec;
        scope.drawInContext(rec);
        std::vector<plat::Point> points;
        for (const auto& op : rec.all("stroke"))
            for (const auto& e : op.path.elements()) points.push_back(e.points[0]);
        return points;
    }

    controls_test::ControlsEnvironment env;
    plat::OffscreenWindow window{{400, 300}};
};

TEST_F(QXScopeViewTest, StartsWithTheDefaultRingAndLook) {
    QXScopeView scope;
    EXPECT_EQ(scope.bufferLen(), 2048);
    EXPECT_EQ(scope.framesToSkip(), 16);
    EXPECT_EQ(scope.lineColor(), plat::Color::black());
    EXPECT_TRUE(scope.enabled());
    EXPECT_FLOAT_EQ(scope.zoom(), 1.0f);
    EXPECT_EQ(scope.layer().shadowColor, plat::Color::black());
    EXPECT_DOUBLE_EQ(scope.layer().shadowOpacity, 0.75);
    EXPECT_EQ(QXScopeView(0, {}).bufferLen(), 2048);
    EXPECT_EQ(QXScopeView(500, {}).bufferLen(), 500);
    scope.setLineColor(plat::Color::rgb(1, 0, 0));
    EXPECT_EQ(scope.layer().shadowColor, plat::Color::rgb(1, 0, 0));
}

TEST_F(QXScopeViewTest, RedrawsOncePerLapInModeZeroOnlyFromTheRenderThread) {
    struct Case {
        int mode, length, block;
        std::vector<int> redrawAfterBlocks;  // 1-based block numbers after which a redraw comes
    };
    const Case cases[] = {
        {0, 2048, 256, {8, 16}},
        {0, 1000, 256, {4, 8, 12, 16}},  // a lap ends inside blocks 4, 8, 12 and 16
        {0, 256, 512, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {1, 2048, 256, {}},
    };
    for (const Case& c : cases) {
        auto scope = addScope(c.length);
        scope->setMode(c.mode);
        ScopeTestBuffer block(std::vector<float>(static_cast<std::size_t>(c.block), 0.25f));
        std::vector<int> redraws;
        for (int b = 1; b <= 16; ++b) {
            // A new level each block: every lap shows something new.
            std::fill(block.samples.begin(), block.samples.end(), 0.05f * b);
            std::uint64_t allocations = 1;
            std::thread audio([&] {
                testing_alloc::AllocationScope counting;
                scope->setBuffer(&block.list, c.block);
                allocations = counting.count();
            });
            audio.join();
            EXPECT_EQ(allocations, 0u);
            if (redrawRequested(*scope)) redraws.push_back(b);
        }
        EXPECT_EQ(redraws, c.redrawAfterBlocks) << "mode " << c.mode << " length " << c.length;
        scope->removeFromSuperview();
    }
}

// Silence or one steady level lap after lap shows the same line: the window draws and presents
// nothing for it, and a change of what the line shows or of its colour is drawn at the next lap.
TEST_F(QXScopeViewTest, SameLineLapAfterLapIsNotDrawnAgain) {
    auto scope = addScope(1024);
    scope->setMode(0);
    auto lapOf = [&](float level) {
        const std::vector<float> lap(1024, level);
        scope->setRawBuffer(lap.data(), static_cast<int>(lap.size()));
        const int presents = window.presentCount();
        const bool asked = redrawRequested(*scope);
        return std::pair{asked, window.presentCount() - presents};
    };
    EXPECT_EQ(lapOf(0.0f), std::pair(false, 0));  // silence over the zeroed ring
    EXPECT_EQ(lapOf(0.0f), std::pair(false, 0));
    EXPECT_EQ(lapOf(0.25f), std::pair(true, 1));
    EXPECT_EQ(lapOf(0.25f), std::pair(false, 0));
    scope->setLineColor(plat::Color::rgb(1, 0, 0));
    EXPECT_EQ(lapOf(0.25f).first, true);
    EXPECT_EQ(lapOf(0.25f).first, false);
    scope->setEnabled(false);
    EXPECT_EQ(lapOf(0.25f).first, true);  // the paused text
    EXPECT_EQ(lapOf(0.5f).first, false);
    scope->setEnabled(true);
    EXPECT_EQ(lapOf(0.5f).first, true);
    scope->setFrame({0, 0, 300, 100});  // the last drawing stretched until the next lap
    EXPECT_EQ(lapOf(0.5f).first, true);
    EXPECT_EQ(lapOf(0.5f).first, false);
}

TEST_F(QXScopeViewTest, AppendsWrapAtTheEndAndKeepTheNewestOfLongBlocks) {
    struct Case {
        int length, startHead, frames;
        int head;          // write position after the block
        float newest;      // sample just before the write position
    };
    const Case cases[] = {
        {16, 0, 16, 0, 15},   // reaching the end exactly starts over
        {16, 10, 10, 4, 9},   // split: 6 at the end, 4 at the start
        {16, 3, 40, 11, 39},  // longer than the ring: the newest 16 samples
    };
    for (const Case& c : cases) {
        auto scope = addScope(c.length);
        std::vector<float> lead(static_cast<std::size_t>(c.startHead), -1.0f);
        scope->setRawBuffer(lead.data(), c.startHead);
        const std::vector<float> block = scopeTestRamp(c.frames);
        scope->setRawBuffer(block.data(), c.frames);
        EXPECT_EQ(scope->bufferHead(), c.head);
        const std::vector<double>& ring = scope->samples();
        ASSERT_EQ(scope->publishedHead(), c.head);
        EXPECT_EQ(ring[static_cast<std::size_t>((c.head + c.length - 1) % c.length)], c.newest);
        if (c.frames >= c.length) {  // the oldest kept sample sits at the write position
            EXPECT_EQ(ring[static_cast<std::size_t>(c.head)], c.frames - c.length);
        }
        scope->removeFromSuperview();
    }
}

TEST_F(QXScopeViewTest, BadFeedsWriteNothing) {
    auto scope = addScope(64);
    const std::vector<float> block = scopeTestRamp(8, 1.0f);
    plat::FixedBufferList<1> empty(0);
    scope->setRawBuffer(nullptr, 8);
    scope->setRawBuffer(block.data(), -3);
    scope->setRawBuffer(block.data(), 0);
    scope->setBuffer(nullptr, 8);
    scope->setBuffer(&empty, 8);
    scope->setStaticBuffer(nullptr, 8);
    scope->setStaticBuffer(block.data(), 0);
    scope->setStaticBuffer(block.data(), 0, true);
    scope->setStaticBuffer(block.data(), -1, true);
    EXPECT_EQ(scope->bufferHead(), 0);
    for (double v : scope->samples()) EXPECT_EQ(v, 0.0);
    EXPECT_FALSE(redrawRequested(*scope));
}

TEST_F(QXScopeViewTest, StaticBuffersDecimateOrResampleIntoTheRing) {
    auto scope = addScope(2048);
    const std::vector<float> four = scopeTestRamp(4096);
    scope->setStaticBuffer(four.data(), 4096);
    EXPECT_EQ(scope->publishedHead(), 0);
    for (int i : {0, 1, 1000, 2047}) EXPECT_EQ(scope->samples()[static_cast<std::size_t>(i)], 2.0 * i);

    const std::vector<float> one = scopeTestRamp(1024, 1.0f);
    scope->setStaticBuffer(one.data(), 1024);
    EXPECT_EQ(scope->samples()[1023], 1024.0);
    EXPECT_EQ(scope->samples()[1024], 0.0);
    EXPECT_EQ(scope->samples()[2047], 0.0);

    for (bool flag : {false, true}) {
        scope->setStaticBuffer(one.data(), 1024, flag);
        const std::vector<double>& ring = scope->samples();
        EXPECT_EQ(ring[0], 1.0);
        EXPECT_EQ(ring[1], 1.5);  // halfway between the first two samples
        EXPECT_EQ(ring[2], 2.0);
        EXPECT_EQ(ring[2045], 1023.5);
        EXPECT_EQ(ring[2047], 1024.0);  // past the last position: the last sample
        EXPECT_EQ(scope->publishedHead(), 0);
    }
    EXPECT_TRUE(redrawRequested(*scope));
}

TEST_F(QXScopeViewTest, ResizeGivesAZeroedRingAndStartsTheWritePositionOver) {
    auto scope = addScope(2048);
    const std::vector<float> block = scopeTestRamp(1500, 1.0f);
    scope->setRawBuffer(block.data(), 1500);
    scope->setBufferSize(1000);
    EXPECT_EQ(scope->bufferLen(), 1000);
    EXPECT_EQ(scope->bufferHead(), 0);
    scope->setRawBuffer(block.data(), 1000);
    EXPECT_EQ(scope->samples()[999], 1000.0);
    scope->setBufferSize(0);  // refused
    EXPECT_EQ(scope->bufferLen(), 1000);
}

TEST_F(QXScopeViewTest, ResizingWhileTheRenderThreadFeedsNeverMeetsAHalfWrittenRing) {
    auto scope = addScope(2048);
    ScopeTestBuffer block(std::vector<float>(256, 0.5f));
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop.load()) scope->setBuffer(&block.list, 256);
    });
    for (int i = 0; i < 200; ++i) {
        scope->setBufferSize(100 + (i * 37) % 3000);
        EXPECT_EQ(trace(*scope).empty(), false);
    }
    stop.store(true);
    audio.join();
    for (double v : scope->samples()) ASSERT_TRUE(v == 0.0 || v == 0.5);
}

TEST_F(QXScopeViewTest, TraceHasTheNewestSampleAtTheRightEdge) {
    const double h = 100, w = 200;
    auto scope = addScope(2048);
    // Decimation starts after the write position: the last point is sample 1 + 126 * 16.
    std::vector<float> block(2048, 0.0f);
    block[2017] = 1.0f;       // top
    block[2017 - 16] = -1.0f;  // bottom
    scope->setRawBuffer(block.data(), 2048);
    std::vector<plat::Point> points = trace(*scope);
    ASSERT_EQ(points.size(), 127u);  // (2048 - 1) div 16
    EXPECT_NEAR(points.back().x, 126 * 16 * w / 2046, 1e-9);
    // Full scale stops the line width and the margin short of the edges: the peaks show whole.
    const double m = QXScopeView::kTraceMargin + 1;
    EXPECT_NEAR(points.back().y, m, 1e-9);
    EXPECT_NEAR(points[125].y, h - m, 1e-9);
    EXPECT_NEAR(points.front().x, 0, 1e-9);
    EXPECT_NEAR(points.front().y, h / 2, 1e-9);

    // A write position inside the ring: two chunks, the newest sample still last.
    auto small = addScope(64);
    small->setFramesToSkip(1);
    const std::vector<float> ramp = scopeTestRamp(64 + 20, -1.0f, 1.0f / 64);
    small->setRawBuffer(ramp.data(), 84);
    points = trace(*small);
    ASSERT_EQ(points.size(), 63u);
    EXPECT_NEAR(points.back().y, h / 2 - ramp.back() * (h / 2 - m), 1e-9);
    EXPECT_NEAR(points.front().y, h / 2 - ramp[21] * (h / 2 - m), 1e-9);
}

TEST_F(QXScopeViewTest, DegenerateWindowsDrawSafely) {
    struct Case {
        int length;
        float zoom;
        int skip;
        std::size_t points;
    };
    const Case cases[] = {
        {2048, 0.0f, 16, 127},    // zoom 0 draws as 1
        {2048, 0.25f, 16, 127},   // below 1: the whole ring
        {2048, 1e6f, 1, 255},     // count under 1: the 256-sample window
        {100, 1e6f, 1, 99},       // fallback window limited to a shorter ring
        {2, 1.0f, 1, 0},          // two points make no trace
        {64, 1.0f, 0, 63},        // a skip below 1 counts as 1
        {64, 1.0f, -5, 63},
    };
    for (const Case& c : cases) {
        auto scope = addScope(c.length);
        std::vector<float> ones(static_cast<std::size_t>(c.length), 0.5f);
        scope->setRawBuffer(ones.data(), c.length);
        scope->setZoom(c.zoom);
        scope->setFramesToSkip(c.skip);
        const std::vector<plat::Point> points = trace(*scope);
        EXPECT_EQ(points.size(), c.points) << c.length << " " << c.zoom << " " << c.skip;
        for (const plat::Point& p : points) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        EXPECT_EQ(scope->lineWidth(), 1.0f);  // a width of 0 is stored back as 1
        scope->removeFromSuperview();
    }
}

TEST_F(QXScopeViewTest, FrequencyTimerRunsOnlyInTheOtherModeAndStopsWithTheView) {
    auto scope = addScope();
    scope->setHz(440);
    EXPECT_FALSE(redrawRequested(*scope));
    EXPECT_EQ(scope->hz(), 0.0f);
    EXPECT_FALSE(scope->hasDisplayTimer());

    scope->setMode(1);
    foundation_test::takeDiagnostics();
    scope->setHz(440);
    plat::MainQueue::main().advanceBy(0);
    EXPECT_EQ(scope->hz(), 440.0f);
    EXPECT_EQ(foundation_test::takeDiagnostics(), std::vector<std::string>{"oct: 5"});
    window.snapshot();
    const std::vector<float> lap = scopeTestRamp(scope->bufferLen(), -0.5f, 1.0f / 2048);
    scope->setRawBuffer(lap.data(), static_cast<int>(lap.size()));
    plat::MainQueue::main().advanceBy(10.0 / 440 * 0.99);
    EXPECT_FALSE(scope->needsDisplay());
    plat::MainQueue::main().advanceBy(10.0 / 440 * 0.02);
    EXPECT_TRUE(scope->needsDisplay());
    for (float bad : {440.0f, 0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        scope->setHz(bad);
    plat::MainQueue::main().advanceBy(0);
    EXPECT_EQ(scope->hz(), 440.0f);
    EXPECT_TRUE(foundation_test::takeDiagnostics().empty());

    // The timer goes with the view: nothing calls into it afterwards.
    scope->removeFromSuperview();
    scope.reset();
    plat::MainQueue::main().advanceBy(1.0);
}

TEST_F(QXScopeViewTest, TapPausesAndShowsThePausedText) {
    auto scope = addScope();
    scope->setLineColor(plat::Color::rgb(0, 1, 0));
    window.tap({100, 50});
    window.advance(0.5);
    EXPECT_FALSE(scope->enabled());
    ScopeTestDelegate delegate;
    scope->setDelegate(&delegate);
    window.tap({100, 50});
    window.advance(0.5);
    EXPECT_TRUE(scope->enabled());
    EXPECT_EQ(delegate.taps, 1);
    scope->setEnabled(false);
    plat::RecordingContext rec;
    scope->drawInContext(rec);
    ASSERT_EQ(rec.texts(), std::vector<std::string>{"- Paused -"});
    const auto text = rec.all("text")[0];
    EXPECT_EQ(rec.count("stroke"), 0u);
    EXPECT_EQ(text.color, plat::Color::rgb(0, 1, 0));  // in the trace colour
    EXPECT_NEAR(text.bounds.midX(), 100, 1);
    EXPECT_NEAR(text.bounds.midY(), 50, 1);
}

TEST_F(QXScopeViewTest, PinchZoomsByAThirdOfItsScaleAndDragScrollsOnlyWhenSupported) {
    auto scope = addScope(2048, {0, 0, 400, 200});
    ScopeTestDelegate delegate;
    scope->setDelegate(&delegate);
    auto pinch = [&](double from, double to) {
        window.touchDown(1, {200 - from / 2, 100});
        window.touchDown(2, {200 + from / 2, 100});
        window.advance(0.02);
        window.touchMove(2, {200 - from / 2 + to, 100});
        window.advance(0.02);
        window.touchUp(1, {200 - from / 2, 100});
        window.touchUp(2, {200 - from / 2 + to, 100});
        window.advance(0.5);
    };
    pinch(40, 60);  // scale 1.5, opening
    ASSERT_EQ(delegate.zooms.size(), 1u);
    EXPECT_NEAR(scope->zoom(), 1.5, 1e-6);
    pinch(40, 20);  // scale 0.5, closing
    EXPECT_NEAR(scope->zoom(), 1.5 - 0.5 / 3, 1e-6);
    for (int i = 0; i < 10; ++i) pinch(40, 20);
    EXPECT_EQ(scope->zoom(), 0.0f);  // never below 0
    EXPECT_EQ(delegate.zooms.back(), 0.0f);

    scope->setZoom(2);
    window.snapshot();
    window.drag({10, 100}, {200, 100});
    EXPECT_EQ(scope->scroll(), 0.0f);
    EXPECT_FALSE(scope->needsDisplay());

    scope->setSupportsZoom(true);
    window.drag({10, 100}, {200, 100});
    EXPECT_FLOAT_EQ(scope->scroll(), 0.5f);
    // The 1024-sample window starts 512 samples on: index 513 after the write position 0.
    std::vector<float> ramp = scopeTestRamp(2048, 0.0f, 1.0f / 2048);
    scope->setStaticBuffer(ramp.data(), 2048);
    scope->setFramesToSkip(1);
    const std::vector<plat::Point> points = trace(*scope);
    ASSERT_EQ(points.size(), 1023u);
    EXPECT_NEAR(points.front().y, 100 - ramp[513] * (100 - QXScopeView::kTraceMargin - 1), 1e-6);
}

}  // namespace
