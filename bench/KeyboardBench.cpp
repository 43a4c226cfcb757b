// Speed of the on-screen keyboard: a rebuild of a five-octave, four-row chromatic keybed (244
// keys) in a 1600x400-point window, a full redraw of it at scale 2 (every key drawn again and
// the window composited), and one touch move routed through the view and the key to the note
// engine and its encoders (glide, slide and pressure on: a pitch bend, a slide controller and a
// channel pressure message) into a block sink. Allocations per move are reported as "allocs".
#include "platform/foundation/MainQueue.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/view/Window.h"
#include "platform/alloc/CountingAllocator.h"
#include "ui/keyboard/QXKeyboardView.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

struct KeyboardBenchScreen {
    KeyboardBenchScreen() : window(std::make_shared<plat::Window>(plat::Rect{0, 0, 1600, 400}, 2.0)) {
        plat::MainQueue::main().useVirtualClock();
        // The key's console lines go nowhere: the benchmark measures the keyboard, not stderr.
        plat::Diagnostics::setSink([](const std::string&) {});
        keyboard = std::make_shared<QXKeyboardView>(plat::Rect{0, 0, 1600, 400});
        window->addSubview(keyboard);
        keyboard->midiBlock = [this](plat::EventSampleTime, std::uint8_t, std::int64_t length, const std::uint8_t* bytes) {
            sent += static_cast<std::uint64_t>(length) + bytes[0];
            return plat::AudioError::NoError;
        };
        keyboard->awakeFromNib();
        keyboard->setControllerType(0);
        keyboard->setOctaveRange(5);
        keyboard->setNumRows(4);
        keyboard->setLayout(1);
        window->render();
    }
    ~KeyboardBenchScreen() { plat::Diagnostics::drain(); }

    std::shared_ptr<plat::Window> window;
    std::shared_ptr<QXKeyboardView> keyboard;
    std::uint64_t sent = 0;
};

void BM_KeyboardRebuild(benchmark::State& state) {
    KeyboardBenchScreen screen;
    for (auto _ : state) {
        screen.keyboard->_reload();
        plat::Diagnostics::drain();
    }
    state.counters["keys"] = static_cast<double>(screen.keyboard->keys().size());
}
BENCHMARK(BM_KeyboardRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KeyboardFullRedraw(benchmark::State& state) {
    KeyboardBenchScreen screen;
    for (auto _ : state) {
        for (const auto& key : screen.keyboard->keys()) key->setNeedsDisplay();
        screen.window->invalidate(screen.window->bounds());
        screen.window->render();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["views drawn"] = screen.window->lastDrawCount();
}
BENCHMARK(BM_KeyboardFullRedraw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KeyboardTouchMove(benchmark::State& state) {
    KeyboardBenchScreen screen;
    QXKeyboardView& kb = *screen.keyboard;
    kb.glideEnabled = kb.slideEnabled = kb.pressureEnabled = true;
    const plat::Rect f = kb.keys().front()->frame();
    const plat::Point centre{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
    screen.window->sendTouches({{1, plat::TouchPhase::began, centre, 1.0, 6.0}}, 0.0);
    std::uint64_t moves = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const double dx = (moves & 1) ? 4.0 : -4.0;
        const double dy = (moves & 2) ? 3.0 : -3.0;
        testing_alloc::AllocationScope scope;
        screen.window->sendTouches({{1, plat::TouchPhase::moved, {centre.x + dx, centre.y + dy}, 1.0 + dx / 8, 6.0}},
                                   static_cast<double>(moves) * 0.001);
        allocations += scope.count();
        ++moves;
        if ((moves & 255) == 0) plat::Diagnostics::drain();
    }
    screen.window->sendTouches({{1, plat::TouchPhase::ended, centre, 0.0, 6.0}}, static_cast<double>(moves) * 0.001);
    state.counters["allocs"] = static_cast<double>(allocations) / static_cast<double>(moves ? moves : 1);
    benchmark::DoNotOptimize(screen.sent);
}
BENCHMARK(BM_KeyboardTouchMove)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
