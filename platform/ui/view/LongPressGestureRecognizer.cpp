/*
 * Sets a main-queue timer against movement and release: touchesBegan starts it once the required
 * number of touches is down, and if it fires while the state is still possible, the press begins.
 * After that, moves report changed and a lift reports ended.
 */
#include "platform/ui/view/LongPressGestureRecognizer.h"

#include "platform/foundation/MainQueue.h"
#include "platform/ui/view/View.h"
#include "platform/ui/view/Window.h"

#include <cmath>

namespace plat {

// The pending timer block captures this, so it must not outlive the recogniser.
LongPressGestureRecognizer::~LongPressGestureRecognizer() { MainQueue::main().cancelPerforms(this); }

void LongPressGestureRecognizer::fail() {
    MainQueue::main().cancelPerforms(this);
    if (state() == GestureState::possible) setState(GestureState::failed);
}

void LongPressGestureRecognizer::touchesBegan(const TouchSet&, const Event&) {
    if (state() != GestureState::possible) return;
    MainQueue::main().cancelPerforms(this);
    const int n = static_cast<int>(trackedTouches().size());
    if (n > touchesRequired_) return fail();
    if (n < touchesRequired_) return;
    // Window coordinates keep the measure steady if the view itself moves under the finger.
    start_ = locationIn(nullptr);
    MainQueue::main().performAfter(duration_, this, "longPress", [this] {
        // Movement received before this moment wins, however late the main loop hands it on.
        if (View* v = view(); v && state() == GestureState::possible)
            if (Window* w = v->window()) w->pumpInput();
        // Checked again because the pumped input may have failed the press.
        if (state() == GestureState::possible && view()) setState(GestureState::began);
    });
}

void LongPressGestureRecognizer::touchesMoved(const TouchSet&, const Event&) {
    if (state() == GestureState::possible) {
        const Point p = locationIn(nullptr);
        if (trackedTouches().size() == static_cast<std::size_t>(touchesRequired_) &&
            std::hypot(p.x - start_.x, p.y - start_.y) > movement_) {
            fail();
        }
    } else if (state() == GestureState::began || state() == GestureState::changed) {
        setState(GestureState::changed);
    }
}

void LongPressGestureRecognizer::touchesEnded(const TouchSet&, const Event&) {
    // Lifting any one touch early fails the press, even when several are required.
    if (state() == GestureState::possible) fail();
    else if (state() == GestureState::began || state() == GestureState::changed) setState(GestureState::ended);
}

void LongPressGestureRecognizer::touchesCancelled(const TouchSet&, const Event&) {
    MainQueue::main().cancelPerforms(this);
    setState(state() == GestureState::possible ? GestureState::failed : GestureState::cancelled);
}

void LongPressGestureRecognizer::reset() {
    MainQueue::main().cancelPerforms(this);
    GestureRecognizer::reset();
}

}  // namespace plat
