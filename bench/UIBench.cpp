// Drawing speed of the UI layer: a screen of 60 knobs (gradient body, arcs, text) composited
// into a 1600x1000-point window at scale 2 (3200x2000 pixels). A full redraw gives every knob a
// value it never had before (so no value arc is drawn twice), draws every knob again and
// composites the whole window; a dirty-view redraw draws one knob and composites its rectangle.
// Frames per second are reported as "fps"; a 60 Hz frame leaves 16.7 ms.
#include "platform/foundation/MainQueue.h"
#include "platform/ui/view/Window.h"
#include "tools/snapshot/DemoKnob.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace plat;

struct KnobScreen {
    KnobScreen() : window(std::make_shared<Window>(Rect{0, 0, 1600, 1000}, 2.0)) {
        MainQueue::main().useVirtualClock();
        window->setBackgroundColor(Color::hex(0x16181C));
        // 10 columns by 6 rows of 120 x 136-point knobs.
        for (int row = 0; row < 6; ++row) {
            for (int col = 0; col < 10; ++col) {
                auto knob = std::make_shared<snapshot::DemoKnob>(Rect{20.0 + col * 158, 16.0 + row * 162, 120, 136}, "CUTOFF");
                knob->setValue((row * 10 + col) / 60.0);
                window->addSubview(knob);
                knobs.push_back(knob);
            }
        }
        window->render();
    }
    std::shared_ptr<Window> window;
    std::vector<std::shared_ptr<snapshot::DemoKnob>> knobs;
};

void BM_FullRedraw(benchmark::State& state) {
    KnobScreen screen;
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        for (std::size_t i = 0; i < screen.knobs.size(); ++i) {
            screen.knobs[i]->setValue(std::fmod((static_cast<double>(i) + frame * 0.618034) / 60.0, 1.0));
        }
        screen.window->invalidate(screen.window->bounds());
        screen.window->render();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["views drawn"] = screen.window->lastDrawCount();
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneDirtyView(benchmark::State& state) {
    KnobScreen screen;
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        screen.knobs[27]->setValue(std::fmod(frame * 0.618034 / 60.0, 1.0));
        screen.window->render();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["views drawn"] = screen.window->lastDrawCount();
}
BENCHMARK(BM_OneDirtyView)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CompositeOnly(benchmark::State& state) {
    KnobScreen screen;
    for (auto _ : state) {
        screen.window->invalidate(screen.window->bounds());
        screen.window->render();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CompositeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
