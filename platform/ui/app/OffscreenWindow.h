// A window without a screen, for tests and snapshots: it renders into its framebuffer at a
// scale, writes PNG files, takes synthetic touches and clicks, and moves on with the main
// queue's virtual clock.
#pragma once

#include "platform/ui/app/WindowBackend.h"
#include "platform/ui/widgets/TextInput.h"

#include <cstdint>
#include <string>

namespace plat {

class OffscreenWindow : public WindowBackend {
public:
    OffscreenWindow(Size size, double scale = 1.0);

    Window& window() override { return *window_; }
    std::shared_ptr<Window> sharedWindow() const { return window_; }
    void present(const std::vector<Rect>& changed) override;

    // Renders what is dirty and returns the framebuffer.
    const Image& snapshot();
    // Renders and writes a PNG file (atomically); false on failure.
    bool writePNG(const std::string& path);
    int presentCount() const { return presents_; }

    // Synthetic input at window coordinates; the time is the main queue's clock.
    void touchDown(std::int64_t id, Point p, double force = 0.0);
    void touchMove(std::int64_t id, Point p, double force = 0.0);
    void touchUp(std::int64_t id, Point p);
    void touchCancel(std::int64_t id, Point p);
    void tap(Point p);
    // A one-finger drag in steps, each step a display frame apart on the virtual clock.
    void drag(Point from, Point to, int steps = 8);
    bool secondaryClick(Point p);
    bool scroll(Point p, double dx, double dy, bool fine = false);
    // Typed text and editing keys for the view with the keyboard focus; false when none has it.
    bool typeText(const std::string& text);
    bool pressKey(EditingKey key);
    // Advances the virtual clock (display links, timers, animations) and renders.
    void advance(double seconds);

private:
    void send(std::int64_t id, TouchPhase phase, Point p, double force);
    std::shared_ptr<Window> window_;
    int presents_ = 0;
};

}  // namespace plat
