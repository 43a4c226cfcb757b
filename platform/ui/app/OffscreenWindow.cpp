/*
 * Drives a window by calls instead of a screen: synthetic input goes straight to the window, and
 * drawing stays in its framebuffer. Touches carry the main queue's time, so gestures that depend
 * on time need advance() between them; drag() does this itself, tap() does not.
 */
#include "platform/ui/app/OffscreenWindow.h"

#include "platform/foundation/MainQueue.h"

namespace plat {

OffscreenWindow::OffscreenWindow(Size size, double scale)
    : window_(std::make_shared<Window>(Rect{{0, 0}, size}, scale)) {}

void OffscreenWindow::present(const std::vector<Rect>&) { ++presents_; }

const Image& OffscreenWindow::snapshot() {
    update();
    return window_->framebuffer();
}

bool OffscreenWindow::writePNG(const std::string& path) { return snapshot().writePNG(path); }

void OffscreenWindow::send(std::int64_t id, TouchPhase phase, Point p, double force) {
    // The last value is 6.0 with a force and 0.0 without one.
    window_->sendTouches({{id, phase, p, force, force > 0.0 ? 6.0 : 0.0}}, MainQueue::main().now());
}

void OffscreenWindow::touchDown(std::int64_t id, Point p, double force) { send(id, TouchPhase::began, p, force); }
void OffscreenWindow::touchMove(std::int64_t id, Point p, double force) { send(id, TouchPhase::moved, p, force); }
void OffscreenWindow::touchUp(std::int64_t id, Point p) { send(id, TouchPhase::ended, p, 0.0); }
void OffscreenWindow::touchCancel(std::int64_t id, Point p) { send(id, TouchPhase::cancelled, p, 0.0); }

void OffscreenWindow::tap(Point p) {
    touchDown(0, p);
    touchUp(0, p);
}

void OffscreenWindow::drag(Point from, Point to, int steps) {
    // At least one step, so the drag always sends a move. From x 0 to 80 in 8 steps the moves land
    // on 10, 20 and so on to 80.
    steps = steps < 1 ? 1 : steps;
    const double frame = 1.0 / MainQueue::main().displayRefreshRate();
    touchDown(0, from);
    for (int i = 1; i <= steps; ++i) {
        advance(frame);
        const double f = static_cast<double>(i) / steps;
        touchMove(0, from + (to - from) * f);
    }
    touchUp(0, to);
}

bool OffscreenWindow::secondaryClick(Point p) { return window_->sendSecondaryClick(p); }
bool OffscreenWindow::scroll(Point p, double dx, double dy, bool fine) { return window_->sendScroll(p, dx, dy, fine); }

bool OffscreenWindow::typeText(const std::string& text) { return TextInput::deliverText(*window_, text); }

bool OffscreenWindow::pressKey(EditingKey key) { return TextInput::deliverKey(*window_, key); }

void OffscreenWindow::advance(double seconds) {
    auto& queue = MainQueue::main();
    // On the real clock the seconds are not waited for; only work already due runs.
    if (queue.usesVirtualClock()) queue.advanceBy(seconds);
    else queue.runPending();
    update();
}

}  // namespace plat
