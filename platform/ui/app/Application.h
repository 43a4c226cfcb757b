// The application object and its main loop: SDL2 events go to their windows, the main queue
// runs its tasks, timers and display links (at the screen's refresh rate) on the real clock,
// and every dirty window is rendered and presented, until stop().
#pragma once

#include "platform/ui/app/WindowBackend.h"

#include <memory>
#include <vector>

namespace plat {

class SDLWindow;

class Application {
public:
    // The longest sleep of an idle loop: render-thread posts cannot wake it, so it looks this often.
    static constexpr double kIdleWait = 0.1;

    static Application& shared();

    void addWindow(std::shared_ptr<WindowBackend> backend);
    void removeWindow(const WindowBackend* backend);
    const std::vector<std::shared_ptr<WindowBackend>>& windows() const { return windows_; }

    // Runs the loop on the calling thread until stop() or the last SDL window closes.
    void run();
    // One turn of the loop, waiting at most timeout seconds for an event; false once stopped.
    bool runOnce(double timeout);
    void stop() { running_ = false; }
    // The event wait for a turn that may sleep `seconds`: whole milliseconds, never short of the
    // next due item, at most kIdleWait.
    static int waitMilliseconds(double seconds);
    bool isRunning() const { return running_; }

private:
    void dispatchSDLEvents(double timeout);
    std::vector<std::shared_ptr<WindowBackend>> windows_;
    bool running_ = true;
    bool sdl_ = false;
};

}  // namespace plat
