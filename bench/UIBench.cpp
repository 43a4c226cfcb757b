// Drawing speed of the UI layer: a screen of 60 knobs (gradient body, arcs, text) composited
// into a 1600x1000-point window at scale 2 (3200x2000 pixels). A full redraw gives every knob a
// value it never had before (so no value arc is drawn twice), draws every knob again and
// composites the whole window; a dirty-view redraw draws one knob and composites its rectangle.
// Frames per second are reported as "fps"; a 60 Hz frame leaves 16.7 ms.
// The product's main screen (the application's scenes, its unit and engine on the null device)
// in an offscreen window at scale 2: a full redraw of every view (and one at scale 1), the whole
// window composited with no view to draw, one knob dragged a step (its value redraw), one LED
// drawn again, and the main loop's idle frame (one display frame of the virtual clock: display
// links, meters and LEDs, then the window's update), with the views drawn and pixels composited,
// and a frame of what the idle application shows change (two LFO LEDs and a step LED).
#include "app/AppDelegate.h"
#include "app/AppMainScene.h"
#include "app/QXAppViewController.h"
#include "app/driver/AppDriver.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/app/Application.h"
#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"
#include "tools/snapshot/DemoKnob.h"
#include "ui/editor/TZ1PluginViewController.h"
#include "ui/controls/QXLEDButton.h"
#include "ui/controls/QXLevelIndicatorView.h"
#include "ui/controls/QXModernKnob.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>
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

// The application's main screen as tessaryn opens it, in a scratch home, made once.
struct ProductScreen {
    ProductScreen() {
        plat::MainQueue::main().useVirtualClock();
        home = std::filesystem::temp_directory_path() / ("tessaryn-uibench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        ::setenv("TESSARYN_HOME", home.c_str(), 1);
        // A second launch: the first one showed what is new in this version.
        const std::string version(plat::Bundle::main().infoValue("CFBundleShortVersionString").asString().value_or(""));
        plat::UserDefaults::standard().setString(QXAppViewController::kLastVersionWelcomeKey, version);
        offscreen = std::make_shared<plat::OffscreenWindow>(AppMainScene::kDefaultSize, 2.0);
        plat::Application::shared().addWindow(offscreen);
        delegate.window = offscreen->sharedWindow();
        delegate.applicationDidFinishLaunching();
        AppMainScene::registerScenes();
        AppMainScene::registerProductScenes();
        scene = std::make_unique<plat::WindowScene>(offscreen->sharedWindow());
        scene->setRootViewController(plat::Storyboard::named(QXAppViewController::kStoryboard)->instantiateInitialViewController());
        // Past the launch screen's animations.
        for (int i = 0; i < 600; ++i) frame();
        // The first-run set-up answered as a musician answers it: the mode a new unit starts in,
        // presets on this computer, then the last page's button.
        AppDriver::Finger finger(window(), [this](plat::Point p) {
            offscreen->tap(p);
            for (int i = 0; i < 30; ++i) frame();
        });
        for (const char* choice : {"MPE", "THIS COMPUTER", "START PLAYING"})
            if (!finger.tapButton(choice)) missing = std::string("no \"") + choice + "\" button in the first-run set-up";
        if (missing.empty() && scene->topViewController() != scene->rootViewController())
            missing = "a sheet still covers the main screen";
    }
    ProductScreen(const ProductScreen&) = delete;
    ProductScreen& operator=(const ProductScreen&) = delete;
    static ProductScreen& shared() {
        static ProductScreen* const made = std::make_unique<ProductScreen>().release();
        return *made;
    }
    void frame() {
        plat::MainQueue::main().advanceBy(1.0 / 60.0);
        plat::Application::shared().runOnce(0.0);
    }
    plat::Window& window() { return offscreen->window(); }
    // The first visible modern knob of the editor, in window coordinates.
    std::optional<plat::Point> knobCentre() {
        std::optional<plat::Point> found;
        std::function<void(plat::View&)> walk = [&](plat::View& v) {
            if (found || v.isHidden()) return;
            if (dynamic_cast<QXModernKnob*>(&v) && v.bounds().width() > 20) {
                const plat::Point c = v.convertPoint(v.bounds().center(), nullptr);
                const plat::View* hit = window().hitTest(c, nullptr);
                if (hit && hit->isDescendantOf(&v)) found = c;
                return;
            }
            for (const auto& s : v.subviews()) walk(*s);
        };
        walk(window());
        return found;
    }

    // The first LED of the editor in sight.
    QXLevelIndicatorView* led() {
        QXLevelIndicatorView* found = nullptr;
        std::function<void(plat::View&)> walk = [&](plat::View& v) {
            if (found || v.isHidden()) return;
            if (auto* l = dynamic_cast<QXLevelIndicatorView*>(&v); l && l->bounds().width() > 2) {
                const plat::View* hit = window().hitTest(l->convertPoint(l->bounds().center(), nullptr), nullptr);
                if (!hit || hit == l || hit->isDescendantOf(l->superview())) found = l;
                return;
            }
            for (const auto& s : v.subviews()) walk(*s);
        };
        walk(window());
        return found;
    }

    // Why the main screen was not reached; empty when it was.
    std::string missing;
    std::filesystem::path home;
    std::shared_ptr<plat::OffscreenWindow> offscreen;
    AppDelegate delegate;
    std::unique_ptr<plat::WindowScene> scene;
};

// The product screen, or null with the benchmark failed when the main screen was not reached.
ProductScreen* mainScreen(benchmark::State& state) {
    ProductScreen& screen = ProductScreen::shared();
    if (screen.missing.empty()) return &screen;
    state.SkipWithError(screen.missing.c_str());
    return nullptr;
}

void markAll(plat::View& v) {
    v.setNeedsDisplay();
    for (const auto& s : v.subviews()) markAll(*s);
}

// One full redraw on its own, so a profiler can collect it apart from the screen's set-up
// (callgrind --toggle-collect='*productFullRedraw*').
[[gnu::noinline]] void productFullRedraw(ProductScreen& screen) {
    markAll(screen.window());
    screen.window().render();
}

void BM_ProductFullRedraw(benchmark::State& state) {
    ProductScreen* const reached = mainScreen(state);
    if (!reached) return;
    ProductScreen& screen = *reached;
    for (auto _ : state) productFullRedraw(screen);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["views drawn"] = screen.window().lastDrawCount();
}
BENCHMARK(BM_ProductFullRedraw)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same at one pixel per point (the window's scale set back to two afterwards).
void BM_ProductFullRedrawScale1(benchmark::State& state) {
    ProductScreen* const reached = mainScreen(state);
    if (!reached) return;
    ProductScreen& screen = *reached;
    screen.window().setScale(1.0);
    screen.window().render();
    for (auto _ : state) productFullRedraw(screen);
    state.counters["views drawn"] = screen.window().lastDrawCount();
    screen.window().setScale(2.0);
    screen.window().render();
}
BENCHMARK(BM_ProductFullRedrawScale1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole window composited again with every view's drawing current.
void BM_ProductCompositeOnly(benchmark::State& state) {
    ProductScreen* const reached = mainScreen(state);
    if (!reached) return;
    ProductScreen& screen = *reached;
    for (auto _ : state) {
        screen.window().invalidate(screen.window().bounds());
        screen.window().render();
    }
    state.counters["views drawn"] = screen.window().lastDrawCount();
}
BENCHMARK(BM_ProductCompositeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProductKnobDragStep(benchmark::State& state) {
    ProductScreen* const reached = mainScreen(state);
    if (!reached) return;
    ProductScreen& screen = *reached;
    const auto centre = screen.knobCentre();
    if (!centre) {
        state.SkipWithError("no knob on the main screen");
        return;
    }
    screen.offscreen->touchDown(7, *centre);
    int step = 0;
    double drawn = 0, pixels = 0;
    for (auto _ : state) {
        ++step;
        screen.offscreen->touchMove(7, *centre - plat::Point{0, static_cast<double>(step % 40)});
        const auto changed = screen.window().render();
        drawn += screen.window().lastDrawCount();
        for (const plat::Rect& r : changed) pixels += r.width() * r.height() * 4.0;
    }
    screen.offscreen->touchUp(7, *centre);
    screen.window().render();
    const double n = std::max<double>(1.0, static_cast<double>(state.iterations()));
    state.counters["views drawn"] = drawn / n;
    state.counters["pixels"] = pixels / n;
}
BENCHMARK(BM_ProductKnobDragStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One LED's glow drawn again: a region of a few dozen points in a window of about 600 views.
void BM_ProductLEDRedraw(benchmark::State& state) {
    ProductScreen* const reached = mainScreen(state);
    if (!reached) return;
    ProductScreen& screen = *reached;
    QXLevelIndicatorView* led = screen.led();
    if (!led) {
        state.SkipWithError("no LED on the main screen");
        return;
    }
    for (auto _ : state) {
        led->setNeedsDisplay();
        screen.window().render();
    }
    state.counters["views drawn"] = screen.window().lastDrawCount();
    state.counters["views reached"] = screen.window().lastVisitCount();
}
BENCHMARK(BM_ProductLEDRedraw)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ProductIdleFrame(benchmark::State& state) {
    ProductScreen* const reached = mainScreen(state);
    if (!reached) return;
    ProductScreen& screen = *reached;
    int presents = screen.offscreen->presentCount();
    for (auto _ : state) screen.frame();
    presents = screen.offscreen->presentCount() - presents;
    state.counters["presents per frame"] = presents / std::max<double>(1.0, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ProductIdleFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

namespace {

// One frame on its own, so a profiler can collect it apart from the screen's set-up
// (callgrind --toggle-collect='*idleLEDFrame*').
[[gnu::noinline]] void idleLEDFrame(ProductScreen& screen, QXLevelIndicatorView& lfo1, QXLevelIndicatorView& lfo2,
                                    QXLevelIndicatorView& step, int frame) {
    lfo1.setValue(static_cast<float>(frame % 50) / 50.0f);
    lfo2.setValue(static_cast<float>((frame + 25) % 50) / 50.0f);
    step.setHighlighted(frame % 2 == 0);
    screen.offscreen->update();
}

// What the idle application shows change while its transport runs: the two LFO LEDs take a new
// level and the mod section's step LED flashes, then the window renders (at one pixel per point,
// as on a plain display).
void BM_ProductIdleLEDFrame(benchmark::State& state) {
    ProductScreen* const reached = mainScreen(state);
    if (!reached) return;
    ProductScreen& screen = *reached;
    auto* main = dynamic_cast<QXAppViewController*>(screen.scene->rootViewController());
    auto* editor = main ? dynamic_cast<TZ1PluginViewController*>(main->pluginViewController.get()) : nullptr;
    auto* step = editor && editor->modSectionButtons.size() > 1
                     ? dynamic_cast<QXLEDButton*>(editor->modSectionButtons[1].get())
                     : nullptr;
    const auto lfo1 = editor ? editor->lfoLED.lock() : nullptr;
    const auto lfo2 = editor ? editor->lfoResetLED.lock() : nullptr;
    if (!lfo1 || !lfo2 || !step || !step->led()) {
        state.SkipWithError("no LFO or step LED on the main screen");
        return;
    }
    screen.window().setScale(1.0);
    screen.window().render();
    // A few frames first: the lenses and pictures each state shows are made once.
    for (int frame = 1; frame <= 4; ++frame) {
        lfo1->setValue(static_cast<float>(frame % 50) / 50.0f);
        lfo2->setValue(static_cast<float>((frame + 25) % 50) / 50.0f);
        step->led()->setHighlighted(frame % 2 == 0);
        screen.offscreen->update();
    }
    int frame = 4;
    for (auto _ : state) idleLEDFrame(screen, *lfo1, *lfo2, *step->led(), ++frame);
    state.counters["views drawn"] = screen.window().lastDrawCount();
    state.counters["views reached"] = screen.window().lastVisitCount();
    screen.window().setScale(2.0);
    screen.window().render();
}
BENCHMARK(BM_ProductIdleLEDFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
