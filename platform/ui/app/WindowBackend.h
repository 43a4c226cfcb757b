// What shows a window's framebuffer and feeds it input: a real SDL2 window or an offscreen
// surface. The application renders each backend's window when it is dirty and presents it.
#pragma once

#include "platform/ui/view/Window.h"

#include <memory>
#include <vector>

namespace plat {

class WindowBackend {
public:
    virtual ~WindowBackend() = default;
    virtual Window& window() = 0;
    // Shows the framebuffer after a render that changed these window rectangles.
    virtual void present(const std::vector<Rect>& changed) = 0;
    // Renders the window if anything is dirty and presents it; true when something was drawn.
    bool update();
};

}  // namespace plat
