// Cost of the modern knob's drawing at scale 2: a rebuild of its cached picture (scale, body,
// shadows), a value-only redraw (the knob's ring and its turning cap layer, the picture reused),
// and a 15 Hz activity refresh of 60 knobs composited in a window. The refresh reports its share
// of one 15 Hz frame (66.7 ms) as "frame share".
#include "platform/foundation/MainQueue.h"
#include "platform/ui/graphics/BitmapContext.h"
#include "platform/ui/view/Window.h"
#include "ui/controls/QXKnobHighlightView.h"
#include "ui/controls/QXModernKnob.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double kControlsBenchScale = 2.0;
constexpr double kControlsBenchFifteenHzFrame = 1.0 / 15.0;

std::shared_ptr<QXModernKnob> controlsBenchKnob(plat::Rect frame) {
    auto knob = std::make_shared<QXModernKnob>(frame);
    knob->awakeFromNib();
    knob->setCapMask(plat::Image::named("knob_top2", kControlsBenchScale), 8);
    knob->setShadowOffset(25);
    knob->setTopStyle(1);
    knob->setMaxValue(100);
    knob->setValue(40);
    return knob;
}

void BM_ModernKnobTextureRebuild(benchmark::State& state) {
    plat::MainQueue::main().useVirtualClock();
    auto window = std::make_shared<plat::Window>(plat::Rect{0, 0, 200, 200}, kControlsBenchScale);
    auto knob = controlsBenchKnob({20, 20, 84, 104});
    window->addSubview(knob);
    plat::BitmapContext ctx({84, 104}, kControlsBenchScale);
    for (auto _ : state) {
        knob->redraw();
        knob->draw(ctx, knob->bounds());
    }
    state.counters["pixels"] = knob->baseTexture().pixelWidth() * knob->baseTexture().pixelHeight();
}
BENCHMARK(BM_ModernKnobTextureRebuild)->Unit(benchmark::kMicrosecond);

void BM_ModernKnobValueRedraw(benchmark::State& state) {
    plat::MainQueue::main().useVirtualClock();
    auto window = std::make_shared<plat::Window>(plat::Rect{0, 0, 200, 200}, kControlsBenchScale);
    auto knob = controlsBenchKnob({20, 20, 84, 104});
    window->addSubview(knob);
    plat::BitmapContext ctx({84, 104}, kControlsBenchScale);
    QXKnobHighlightView& cap = *knob->knobHighlightView();
    plat::BitmapContext capCtx(cap.bounds().size, kControlsBenchScale);
    knob->draw(ctx, knob->bounds());
    const unsigned builds = knob->textureBuildCount();
    int step = 0;
    for (auto _ : state) {
        knob->setValue(std::fmod(++step * 7.3, 100.0));
        knob->draw(ctx, knob->bounds());
        cap.draw(capCtx, cap.bounds());
    }
    if (knob->textureBuildCount() != builds) state.SkipWithError("a value change rebuilt the picture");
}
BENCHMARK(BM_ModernKnobValueRedraw)->Unit(benchmark::kMicrosecond);

// 60 knobs in a 10 by 6 grid, every ring given a new amount, then the window composited.
void BM_ActivityRefresh60Knobs(benchmark::State& state) {
    plat::MainQueue::main().useVirtualClock();
    auto window = std::make_shared<plat::Window>(plat::Rect{0, 0, 1200, 780}, kControlsBenchScale);
    std::vector<std::shared_ptr<QXModernKnob>> knobs;
    for (int row = 0; row < 6; ++row) {
        for (int col = 0; col < 10; ++col) {
            auto knob = controlsBenchKnob({10.0 + col * 118, 10.0 + row * 128, 84, 104});
            window->addSubview(knob);
            knobs.push_back(knob);
        }
    }
    window->render();
    int frame = 0;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ++frame;
        for (std::size_t i = 0; i < knobs.size(); ++i)
            knobs[i]->setActivityValue(100.0 * std::sin(0.37 * frame + static_cast<double>(i)));
        window->render();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (state.iterations() > 0)
        state.counters["frame share"] = seconds / static_cast<double>(state.iterations()) / kControlsBenchFifteenHzFrame;
}
BENCHMARK(BM_ActivityRefresh60Knobs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
