/*
 * Derives a scale from the distance between the first two tracked touches. touchesBegan() measures
 * the starting distance, touchesMoved() relates the current one to it, and reset() clears it.
 * Until initial_ is positive, moves are ignored.
 */
#include "platform/ui/view/PinchGestureRecognizer.h"

#include <algorithm>
#include <cmath>

namespace plat {

double PinchGestureRecognizer::distance() const {
    const auto& t = trackedTouches();
    if (t.size() < 2) return 0.0;
    const Point a = t[0]->locationIn(nullptr), b = t[1]->locationIn(nullptr);
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Later moves multiply this scale: set to 2 at a distance of 100, it becomes 3 at 150.
void PinchGestureRecognizer::setScale(double scale) {
    if (!std::isfinite(scale)) return;
    baseScale_ = scale;
    scale_ = scale;
    initial_ = distance();
}

void PinchGestureRecognizer::touchesBegan(const TouchSet&, const Event& event) {
    if (trackedTouches().size() == 2 && state() == GestureState::possible) {
        initial_ = distance();
        lastTime_ = event.timestamp();
    }
}

void PinchGestureRecognizer::touchesMoved(const TouchSet&, const Event& event) {
    if (trackedTouches().size() < 2 || !(initial_ > 0.0)) return;
    const double d = distance();
    const double next = baseScale_ * d / initial_;
    const double dt = event.timestamp() - lastTime_;
    // Needs the previous scale_, so it must run before scale_ is updated.
    if (dt > 0.0) velocity_ = (next - scale_) / dt;
    lastTime_ = event.timestamp();
    scale_ = next;
    if (state() == GestureState::possible) {
        // Compares points, not scale, in either direction: from 100, a distance of 94 begins the
        // pinch and 95 does not.
        if (std::fabs(d - initial_) > kThreshold) setState(GestureState::began);
    } else if (state() == GestureState::began || state() == GestureState::changed) {
        setState(GestureState::changed);
    }
}

void PinchGestureRecognizer::touchesEnded(const TouchSet& touches, const Event&) {
    const std::size_t remaining = trackedTouches().size() - std::min(trackedTouches().size(), touches.size());
    if (state() == GestureState::began || state() == GestureState::changed) {
        // With one finger left there is no distance to measure, so a running pinch ends; one still
        // possible waits for another finger.
        if (remaining < 2) setState(GestureState::ended);
    } else if (state() == GestureState::possible && remaining == 0) {
        setState(GestureState::failed);
    }
}

void PinchGestureRecognizer::touchesCancelled(const TouchSet&, const Event&) {
    setState(state() == GestureState::possible ? GestureState::failed : GestureState::cancelled);
}

void PinchGestureRecognizer::reset() {
    initial_ = 0.0;
    baseScale_ = scale_ = 1.0;
    velocity_ = 0.0;
    GestureRecognizer::reset();
}

}  // namespace plat
