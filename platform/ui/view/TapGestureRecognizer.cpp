/*
 * Counts fingers down and up to recognise taps, with a main-queue timer limiting the pause between
 * them. A tap is complete when its last finger lifts, and either finishes the gesture or starts
 * the timer.
 */
#include "platform/ui/view/TapGestureRecognizer.h"

#include "platform/foundation/MainQueue.h"

#include <cmath>

namespace plat {

// The pending timeout captures a raw this, so it must not outlive the object.
TapGestureRecognizer::~TapGestureRecognizer() { MainQueue::main().cancelPerforms(this); }

void TapGestureRecognizer::fail() {
    MainQueue::main().cancelPerforms(this);
    if (state() == GestureState::possible) setState(GestureState::failed);
}

void TapGestureRecognizer::touchesBegan(const TouchSet& touches, const Event&) {
    if (state() != GestureState::possible) return;
    MainQueue::main().cancelPerforms(this, "tapTimeout");
    if (seen_ == 0) start_ = touches.front()->locationIn(nullptr);
    seen_ += static_cast<int>(touches.size());
    down_ += static_cast<int>(touches.size());
    if (seen_ > touchesRequired_) fail();
}

void TapGestureRecognizer::touchesMoved(const TouchSet& touches, const Event&) {
    if (state() != GestureState::possible) return;
    for (const auto& t : touches) {
        const Point p = t->locationIn(nullptr);
        if (std::hypot(p.x - start_.x, p.y - start_.y) > kAllowableMovement) return fail();
    }
}

void TapGestureRecognizer::touchesEnded(const TouchSet& touches, const Event& event) {
    if (state() != GestureState::possible) return;
    // Checks the lifting position too; this may fail the gesture, hence the second state test.
    touchesMoved(touches, event);
    if (state() != GestureState::possible) return;
    down_ -= static_cast<int>(touches.size());
    if (down_ > 0) return;
    if (seen_ != touchesRequired_) return fail();
    ++taps_;
    // Makes the next touch count as a new tap, with its own start_.
    seen_ = 0;
    if (taps_ >= tapsRequired_) {
        setState(GestureState::ended);
        return;
    }
    MainQueue::main().performAfter(kMaximumTapInterval, this, "tapTimeout", [this] { fail(); });
}

void TapGestureRecognizer::touchesCancelled(const TouchSet&, const Event&) { fail(); }

void TapGestureRecognizer::reset() {
    // A timeout left from the last attempt would otherwise fail the next one.
    MainQueue::main().cancelPerforms(this);
    taps_ = down_ = seen_ = 0;
    GestureRecognizer::reset();
}

}  // namespace plat
