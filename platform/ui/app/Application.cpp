#include "platform/ui/app/Application.h"

#include "platform/foundation/MainQueue.h"
#include "platform/ui/app/SDLWindow.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace plat {

Application& Application::shared() {
    static Application app;
    return app;
}

void Application::addWindow(std::shared_ptr<WindowBackend> backend) {
    if (!backend) return;
    if (auto sdl = std::dynamic_pointer_cast<SDLWindow>(backend)) {
        if (!sdl_) {
            // A task posted from another thread ends the wait for window events at once.
            if (const Uint32 type = SDL_RegisterEvents(1); type != static_cast<Uint32>(-1)) {
                MainQueue::main().setWakeHandler([type] {
                    SDL_Event wake{};
                    wake.type = type;
                    SDL_PushEvent(&wake);
                });
            }
        }
        sdl_ = true;
        MainQueue::main().setDisplayRefreshRate(sdl->refreshRate());
    }
    windows_.push_back(std::move(backend));
}

void Application::removeWindow(const WindowBackend* backend) {
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.get() == backend; }),
                   windows_.end());
}

int Application::waitMilliseconds(double seconds) {
    // Rounded up: a wait cut short of the due time would come back to poll until it falls due.
    return std::isfinite(seconds) ? static_cast<int>(std::ceil(std::clamp(seconds * 1000.0, 0.0, 1000.0 * kIdleWait)))
                                  : 0;
}

void Application::dispatchSDLEvents(double timeout) {
    SDL_Event event;
    if (!SDL_WaitEventTimeout(&event, waitMilliseconds(timeout))) return;
    // The wait fetched what the window system had; the rest of the turn takes the queue as it is.
    do {
        if (event.type == SDL_QUIT) {
            running_ = false;
            continue;
        }
        for (auto& w : windows_) {
            if (auto sdl = std::dynamic_pointer_cast<SDLWindow>(w); sdl && sdl->handle(event)) break;
        }
    } while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1);
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                  [](const auto& w) {
                                      auto sdl = std::dynamic_pointer_cast<SDLWindow>(w);
                                      return sdl && sdl->closeRequested();
                                  }),
                   windows_.end());
    if (windows_.empty()) running_ = false;
}

bool Application::runOnce(double timeout) {
    auto& queue = MainQueue::main();
    if (!running_) return false;
    // Sleeps until an event, a post from another thread or the next due timer or display link.
    const double wait = std::min(timeout, queue.nextDueIn().value_or(timeout));
    if (sdl_) dispatchSDLEvents(std::max(0.0, wait));
    queue.runPending();
    for (auto& w : windows_) w->update();
    return running_;
}

void Application::run() {
    running_ = true;
    while (runOnce(kIdleWait)) {
    }
}

}  // namespace plat
