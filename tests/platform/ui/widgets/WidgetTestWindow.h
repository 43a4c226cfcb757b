// A window for the widget tests: synthetic touches stamped with the main queue's virtual
// clock, drags a display frame per step, and rendering into the framebuffer; and a pixel count
// that tells two renderings apart.
#pragma once

#include "platform/foundation/MainQueue.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/view/Window.h"

#include <cstdint>
#include <memory>

namespace widgettest {

// The pixels of `a` whose colour or alpha differs at all from `b`'s (`b` at least as large).
inline int differingPixels(const plat::Image& a, const plat::Image& b) {
    int differing = 0;
    for (int y = 0; y < a.pixelHeight(); ++y) {
        for (int x = 0; x < a.pixelWidth(); ++x) {
            const plat::Color p = a.pixel(x, y), q = b.pixel(x, y);
            differing += p.red != q.red || p.green != q.green || p.blue != q.blue || p.alpha != q.alpha;
        }
    }
    return differing;
}

class WidgetTestWindow {
public:
    explicit WidgetTestWindow(plat::Size size, double scale = 1.0)
        : window_(std::make_shared<plat::Window>(plat::Rect{{0, 0}, size}, scale)) {}

    plat::Window& window() { return *window_; }
    void touchDown(std::int64_t id, plat::Point p) { send(id, plat::TouchPhase::began, p); }
    void touchMove(std::int64_t id, plat::Point p) { send(id, plat::TouchPhase::moved, p); }
    void touchUp(std::int64_t id, plat::Point p) { send(id, plat::TouchPhase::ended, p); }
    void tap(plat::Point p) {
        touchDown(0, p);
        touchUp(0, p);
    }
    // Moves touch 0 from a point in steps a display frame apart; the caller lifts it (or not).
    void dragWithoutLifting(plat::Point from, plat::Point to, int steps) {
        touchDown(0, from);
        for (int i = 1; i <= steps; ++i) {
            advance(frame());
            touchMove(0, from + (to - from) * (static_cast<double>(i) / steps));
        }
    }
    void drag(plat::Point from, plat::Point to, int steps = 8) {
        dragWithoutLifting(from, to, steps);
        touchUp(0, to);
    }
    void advance(double seconds) {
        plat::MainQueue::main().advanceBy(seconds);
        window_->render();
    }
    const plat::Image& snapshot() {
        window_->render();
        return window_->framebuffer();
    }
    static double frame() { return 1.0 / plat::MainQueue::main().displayRefreshRate(); }

private:
    void send(std::int64_t id, plat::TouchPhase phase, plat::Point p) {
        window_->sendTouches({{id, phase, p, 0.0, 0.0}}, plat::MainQueue::main().now());
    }
    std::shared_ptr<plat::Window> window_;
};

}  // namespace widgettest
