// Opens the platform screen in a real SDL2 window, drags its knob with synthetic mouse events
// through SDL's own queue, and checks that the window showed the change. Not part of CI: it
// needs a display (run it under xvfb-run). Exits 0 on success, 1 on failure, 77 when skipped.
#include "platform/foundation/MainQueue.h"
#include "platform/ui/app/Application.h"
#include "platform/ui/app/SDLWindow.h"
#include "tools/snapshot/DemoKnob.h"
#include "tools/snapshot/PlatformScreen.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace {

// SDL_Event is a union, so only the member that belongs to the type is filled in, over zeroed
// memory. The window ID ties the event to the window under test.
void push(Uint32 type, const plat::Point& p, Uint32 windowID) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
        e.motion.windowID = windowID;
        e.motion.x = static_cast<int>(p.x);
        e.motion.y = static_cast<int>(p.y);
        // Marks the left button as held during the motion, which makes it a drag.
        e.motion.state = SDL_BUTTON_LMASK;
    } else {
        e.button.windowID = windowID;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = static_cast<int>(p.x);
        e.button.y = static_cast<int>(p.y);
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
    }
    // Only queues the event; nothing reaches the knob until the main loop is run.
    SDL_PushEvent(&e);
}

constexpr const char* kWindowCheckUsage =
    "Usage: tessaryn-window-check\n"
    "Opens the platform screen in a real SDL2 window, drags its knob through SDL's event queue and checks\n"
    "that the window showed the change. Needs a display: run it under xvfb-run.\n"
    "Exit status: 0 passed, 1 failed, 77 skipped (no display or no window), 2 bad arguments.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const std::string_view argument = argv[1];
        if ((argument == "--help" || argument == "-h") && argc == 2) {
            std::fputs(kWindowCheckUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "tessaryn-window-check: takes no arguments but --help\n%s", kWindowCheckUsage);
        return 2;
    }
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::printf("skipped: no display (DISPLAY and WAYLAND_DISPLAY unset); try xvfb-run tessaryn-window-check\n");
        // 77 is the status that test harnesses such as Automake's read as skipped, which keeps a
        // machine without a display from counting as a failure.
        return 77;
    }
    std::shared_ptr<plat::SDLWindow> sdl;
    // A window that cannot be opened is likewise a skip; only what goes wrong once it is open is a
    // failure.
    try {
        sdl = std::make_shared<plat::SDLWindow>("Tessaryn window check", snapshot::PlatformScreen::kDefaultSize);
    } catch (const std::exception& e) {
        std::printf("skipped: %s\n", e.what());
        return 77;
    }
    auto& app = plat::Application::shared();
    app.addWindow(sdl);
    sdl->window().addSubview(snapshot::PlatformScreen::build(sdl->window().bounds().size));
    // Null both when no view has the tag and when the tagged view is of another type, so the one
    // test below covers both.
    auto* knob = dynamic_cast<snapshot::DemoKnob*>(sdl->window().viewWithTag(snapshot::PlatformScreen::kKnobTag));
    if (!knob) {
        std::printf("failed: no knob on the platform screen\n");
        return 1;
    }
    int frames = 0;
    auto link = plat::MainQueue::main().addDisplayLink(1, [&](const plat::MainQueue::DisplayFrame&) { ++frames; });
    // Ten turns of the loop let the window lay out and draw before the knob's position is read.
    for (int i = 0; i < 10; ++i) app.runOnce(0.02);

    // With no target view the point comes out in window coordinates, which mouse events use.
    const plat::Point centre = knob->convertPoint(knob->bounds().center(), nullptr);
    const double before = knob->value();
    push(SDL_MOUSEBUTTONDOWN, centre, sdl->windowID());
    // y grows downwards, so this drags upwards, from 8 to 80 points above the centre in ten steps.
    for (int step = 1; step <= 10; ++step) push(SDL_MOUSEMOTION, centre - plat::Point{0, 8.0 * step}, sdl->windowID());
    push(SDL_MOUSEBUTTONUP, centre - plat::Point{0, 80}, sdl->windowID());
    // Takes the queued events and leaves turns over for redrawing before anything is measured.
    for (int i = 0; i < 20; ++i) app.runOnce(0.02);

    const double after = knob->value();
    const plat::Color corner = sdl->readPixel({4, 4});
    std::printf("scale %.1f, refresh %.0f Hz, %d display frames, knob %.2f -> %.2f, corner pixel %.3f %.3f %.3f\n",
                sdl->window().scale(), sdl->refreshRate(), frames, before, after, corner.red, corner.green, corner.blue);
    const bool moved = after > before + 0.3;
    // 0.02 allows about 5 of 255 levels, room for rounding on the way to the screen and back.
    const bool drawn = std::abs(corner.red - 0x16 / 255.0) < 0.02 && std::abs(corner.blue - 0x1C / 255.0) < 0.02;
    if (!moved || !drawn || frames == 0) {
        // Names the first condition that failed, in the order drag, pixels, frames.
        std::printf("failed: %s\n", !moved ? "the knob did not follow the drag" : !drawn ? "the window shows the wrong pixels" : "no display frames");
        return 1;
    }
    std::printf("ok\n");
    // The window leaves the application and the last local pointer is dropped before SDL_Quit, so
    // it is destroyed while SDL is still running. The link is cancelled while the counter it
    // refers to still exists.
    app.removeWindow(sdl.get());
    link.cancel();
    sdl.reset();
    SDL_Quit();
    return 0;
}
