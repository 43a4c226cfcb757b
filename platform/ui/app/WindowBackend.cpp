/*
 * Renders a window only when dirty, and presents it only when rectangles changed.
 */
#include "platform/ui/app/WindowBackend.h"

namespace plat {

bool WindowBackend::update() {
    if (!window().needsRender()) return false;
    const auto changed = window().render();
    if (changed.empty()) return false;
    present(changed);
    return true;
}

}  // namespace plat
