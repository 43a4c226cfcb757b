/*
 * Turns the window-space centroid of the tracked touches into a drag. Fingers joining or leaving
 * rebase the measurement, and each move adds the centroid's travel since anchor_ to base_ and
 * drives the state. Values are stored in window coordinates and converted only when a caller reads
 * or sets them.
 */
#include "platform/ui/view/PanGestureRecognizer.h"

#include "platform/ui/view/View.h"

#include <algorithm>
#include <cmath>

namespace plat {

namespace {

// A window-space vector in view's coordinates (its linear part only).
Point vectorIn(const View* view, Point v) {
    if (!view) return v;
    // Under a view scaled by 2, a window vector of (20, 0) reads as (10, 0).
    const AffineTransform t = view->transformToRoot().inverted();
    return {t.a * v.x + t.c * v.y, t.b * v.x + t.d * v.y};
}

Point vectorFrom(const View* view, Point v) {
    if (!view) return v;
    const AffineTransform t = view->transformToRoot();
    return {t.a * v.x + t.c * v.y, t.b * v.x + t.d * v.y};
}

}  // namespace

Point PanGestureRecognizer::centroid(const TouchSet& excluding) const {
    Point sum;
    int n = 0;
    for (const auto& t : trackedTouches()) {
        if (std::find(excluding.begin(), excluding.end(), t) != excluding.end()) continue;
        sum = sum + t->locationIn(nullptr);
        ++n;
    }
    return n ? sum * (1.0 / n) : lastCentroid_;
}

// Keeps the translation steady when the centroid jumps. At a translation of 30, a second finger
// may shift the centroid from 100 to 150; with base_ 30 and anchor_ 150, a move to 155 gives 35,
// not 85.
void PanGestureRecognizer::rebase(const TouchSet& excluding) {
    base_ = translation_;
    anchor_ = centroid(excluding);
    lastCentroid_ = anchor_;
}

Point PanGestureRecognizer::translationIn(const View* view) const { return vectorIn(view, translation_); }

void PanGestureRecognizer::setTranslation(Point translation, const View* view) {
    translation_ = vectorFrom(view, translation);
    base_ = translation_;
    anchor_ = lastCentroid_;
}

Point PanGestureRecognizer::velocityIn(const View* view) const { return vectorIn(view, velocity_); }

void PanGestureRecognizer::touchesBegan(const TouchSet&, const Event& event) {
    rebase({});
    lastTime_ = event.timestamp();
}

void PanGestureRecognizer::touchesMoved(const TouchSet&, const Event& event) {
    const Point c = centroid({});
    const double dt = event.timestamp() - lastTime_;
    // Without elapsed time the last velocity stands, which avoids dividing by zero.
    if (dt > 0.0) {
        // Smoothed over the last moves, as a finger's speed is.
        const Point instant = (c - lastCentroid_) * (1.0 / dt);
        velocity_ = velocity_ * 0.25 + instant * 0.75;
    }
    lastCentroid_ = c;
    lastTime_ = event.timestamp();
    const std::size_t n = trackedTouches().size();
    if (state() == GestureState::possible && !countFits(n)) {
        // Travel counts only from when enough fingers are down.
        anchor_ = c;
        base_ = translation_ = {};
        return;
    }
    translation_ = base_ + (c - anchor_);
    if (state() == GestureState::possible) {
        // The travel must exceed the threshold: (6, 8) is exactly 10 and does not begin the pan.
        if (countFits(n) && std::hypot(translation_.x, translation_.y) > kThreshold) setState(GestureState::began);
    } else if (state() == GestureState::began || state() == GestureState::changed) {
        setState(GestureState::changed);
    }
}

void PanGestureRecognizer::touchesEnded(const TouchSet& touches, const Event&) {
    // Lifted touches are still tracked here, so they are subtracted; the min() keeps the unsigned
    // result from wrapping.
    const std::size_t remaining = trackedTouches().size() - std::min(trackedTouches().size(), touches.size());
    if (state() == GestureState::began || state() == GestureState::changed) {
        if (remaining < static_cast<std::size_t>(minimum_)) setState(GestureState::ended);
        else rebase(touches);
    } else if (state() == GestureState::possible) {
        if (remaining == 0) setState(GestureState::failed);
        else rebase(touches);
    }
}

// One cancelled touch ends the whole gesture, whatever fingers remain.
void PanGestureRecognizer::touchesCancelled(const TouchSet&, const Event&) {
    setState(state() == GestureState::possible ? GestureState::failed : GestureState::cancelled);
}

void PanGestureRecognizer::reset() {
    anchor_ = base_ = translation_ = velocity_ = lastCentroid_ = {};
    GestureRecognizer::reset();
}

}  // namespace plat
