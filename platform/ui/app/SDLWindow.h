// A real window through SDL2: the changed rectangles of the framebuffer are copied into the
// window's surface and only they are sent to the screen (the surface keeps the rest, so an
// exposed window is shown again without drawing), the mouse is one touch, the right button a secondary click, the wheel scrolls, touch
// screens give several touches with their pressure, and the window's scale follows the ratio of
// the window surface's pixels to window points (HiDPI).
#pragma once

#include "platform/ui/app/WindowBackend.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

union SDL_Event;
struct SDL_Window;

namespace plat {

class SDLWindow : public WindowBackend {
public:
    // Points scrolled per wheel notch.
    static constexpr double kWheelStep = Window::kWheelNotch;

    // Throws std::runtime_error when SDL cannot open a window (no display).
    SDLWindow(const std::string& title, Size size);
    ~SDLWindow() override;
    SDLWindow(const SDLWindow&) = delete;
    SDLWindow& operator=(const SDLWindow&) = delete;

    Window& window() override { return *window_; }
    std::shared_ptr<Window> sharedWindow() const { return window_; }
    void present(const std::vector<Rect>& changed) override;
    std::uint32_t windowID() const;
    // Handles an SDL event meant for this window; false when it was not.
    bool handle(const SDL_Event& event);
    bool closeRequested() const { return closeRequested_; }
    // The display's refresh rate in frames per second (60 when SDL does not know).
    double refreshRate() const;
    // Reads back a pixel of what the window shows (for the window check tool).
    Color readPixel(Point p) const;
    // How many rectangles and pixels the presents so far sent to the screen.
    std::size_t presentedRects() const { return presentedRects_; }
    double presentedPixels() const { return presentedPixels_; }

private:
    void syncSize();
    std::shared_ptr<Window> window_;
    SDL_Window* sdlWindow_ = nullptr;
    std::size_t presentedRects_ = 0;
    double presentedPixels_ = 0;
    bool mouseDown_ = false;
    bool closeRequested_ = false;
};

}  // namespace plat
