// A real window through SDL2: the framebuffer goes to a streaming texture (changed rectangles
// only), the mouse is one touch, the right button a secondary click, the wheel scrolls, touch
// screens give several touches with their pressure, and the window's scale follows the ratio of
// drawable pixels to window points (HiDPI).
#pragma once

#include "platform/ui/app/WindowBackend.h"

#include <cstdint>
#include <memory>
#include <string>

union SDL_Event;
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace plat {

class SDLWindow : public WindowBackend {
public:
    // Points scrolled per wheel notch.
    static constexpr double kWheelStep = 24.0;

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
    // Reads back a pixel of what the renderer shows (for the window check tool).
    Color readPixel(Point p) const;

private:
    void syncSize();
    void recreateTexture();
    std::shared_ptr<Window> window_;
    SDL_Window* sdlWindow_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    bool mouseDown_ = false;
    bool closeRequested_ = false;
};

}  // namespace plat
