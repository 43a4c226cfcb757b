/*
 * Runs the state machine that concrete recognisers drive through setState, which lets a change
 * through, holds it back or turns it into a failure. A recognition, meaning possible to began or
 * ended, is parked in deferred_ while a required recogniser may still succeed; requirementFailed
 * replays it and requirementRecognized drops it. One that goes through must pass the delegate and
 * the touched views before the window and then the targets are told. reset makes the recogniser
 * ready for another gesture.
 */
#include "platform/ui/view/GestureRecognizer.h"

#include "platform/ui/view/View.h"
#include "platform/ui/view/Window.h"

#include <algorithm>

namespace plat {

GestureRecognizer::~GestureRecognizer() = default;

RegistrationToken GestureRecognizer::addTarget(Action action) {
    const int id = nextTarget_++;
    targets_->push_back({id, std::move(action)});
    std::weak_ptr<std::vector<Target>> weak = targets_;
    return RegistrationToken([weak, id] {
        if (auto targets = weak.lock()) {
            targets->erase(std::remove_if(targets->begin(), targets->end(), [id](const Target& t) { return t.id == id; }),
                           targets->end());
        }
    });
}

void GestureRecognizer::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (!enabled) {
        // A running gesture is cancelled, which its targets hear about; one still possible fails
        // without calling them. The touches are cleared afterwards, so those actions can still
        // read locations.
        if (state_ == GestureState::began || state_ == GestureState::changed) setState(GestureState::cancelled);
        else if (state_ == GestureState::possible) setState(GestureState::failed);
        touches_.clear();
        // Virtual, so a subclass also drops its own pending work, such as a timer.
        reset();
    }
}

Point GestureRecognizer::locationIn(const View* view) const {
    if (touches_.empty()) return {};
    Point sum;
    for (const auto& t : touches_) sum = sum + t->locationIn(view);
    // Touches at (0, 0) and (10, 20) give (5, 10). The empty case returned earlier, so this never
    // divides by zero.
    return sum * (1.0 / static_cast<double>(touches_.size()));
}

Point GestureRecognizer::locationOfTouch(std::size_t index, const View* view) const {
    return index < touches_.size() ? touches_[index]->locationIn(view) : Point{};
}

void GestureRecognizer::touchesBegan(const TouchSet&, const Event&) {}
void GestureRecognizer::touchesMoved(const TouchSet&, const Event&) {}
void GestureRecognizer::touchesEnded(const TouchSet&, const Event&) {}
void GestureRecognizer::touchesCancelled(const TouchSet&, const Event&) {}

void GestureRecognizer::requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other) {
    if (!other || other.get() == this || dependsOn(other.get())) return;
    requirements_.push_back(other);
}

bool GestureRecognizer::dependsOn(const GestureRecognizer* other) const {
    return std::any_of(requirements_.begin(), requirements_.end(),
                       [other](const auto& w) { return !w.expired() && w.lock().get() == other; });
}

// A requirement holds this one back only while it is alive, attached, enabled, engaged in the
// gesture and still possible.
bool GestureRecognizer::awaitsRequirement() const {
    for (const auto& weak : requirements_) {
        auto r = weak.lock();
        // One that waits for this recogniser in turn cannot hold it (no deadlock).
        if (r && r->view_ && r->enabled_ && r->engaged_ && r->state_ == GestureState::possible && !r->dependsOn(this)) {
            return true;
        }
    }
    return false;
}

void GestureRecognizer::requirementRecognized() {
    deferred_.reset();
    if (state_ == GestureState::possible && engaged_) setState(GestureState::failed);
}

void GestureRecognizer::requirementFailed() {
    // With several requirements, the first failure is not enough: the recognition stays parked
    // until none of them blocks it.
    if (!deferred_ || awaitsRequirement()) return;
    const GestureState next = *deferred_;
    deferred_.reset();
    // The delegate and the touched views are asked only now, so the replayed recognition can still
    // end as failed.
    if (state_ == GestureState::possible) setState(next);
}

void GestureRecognizer::reset() {
    // Set directly rather than through setState, so neither the window nor the targets are
    // notified.
    state_ = GestureState::possible;
    touches_.clear();
    deferred_.reset();
    engaged_ = false;
}

void GestureRecognizer::forget(const TouchSet& touches) {
    touches_.erase(std::remove_if(touches_.begin(), touches_.end(),
                                  [&](const auto& t) { return std::find(touches.begin(), touches.end(), t) != touches.end(); }),
                   touches_.end());
}

void GestureRecognizer::setState(GestureState next) {
    // A repeated changed is let through because each one reports a further movement; other repeats
    // would notify twice.
    if (next == state_ && next != GestureState::changed) return;
    const bool recognising = state_ == GestureState::possible && (next == GestureState::began || next == GestureState::ended);
    if (recognising && awaitsRequirement()) {
        // state_ stays possible while parked, so blocksEnd and blocksBegan go on holding touches
        // if those delays are on.
        deferred_ = next;
        return;
    }
    deferred_.reset();
    if (recognising && delegate_ && !delegate_->gestureRecognizerShouldBegin(*this)) next = GestureState::failed;
    if (recognising && next != GestureState::failed && !touchedViewsAllowBegin()) next = GestureState::failed;
    state_ = next;
    Window* window = view_ ? view_->window() : nullptr;
    if (recognising && state_ != GestureState::failed && window) window->recognizerRecognized(*this);
    if (state_ == GestureState::began || state_ == GestureState::changed || state_ == GestureState::ended ||
        state_ == GestureState::cancelled) {
        fire();
    }
    // Called for ended and cancelled too, not just failed, despite its name.
    if (window && state_ != GestureState::began && state_ != GestureState::changed) window->recognizerFailed(*this);
}

// The views the touches began on, and their ancestors below the recogniser's own view.
bool GestureRecognizer::touchedViewsAllowBegin() {
    for (const auto& touch : touches_) {
        // The shared pointer keeps each view alive while its override runs; one refusal ends the
        // walk.
        for (auto v = touch ? touch->view() : nullptr; v && v.get() != view_; v = v->superview() ? v->superview()->shared() : nullptr) {
            if (!v->gestureRecognizerShouldBegin(*this)) return false;
        }
    }
    return true;
}

void GestureRecognizer::fire() {
    // Works on a copy so that an action may add or remove targets during the loop.
    auto targets = *targets_;
    for (auto& t : targets) {
        if (t.action) t.action(*this);
    }
}

}  // namespace plat
