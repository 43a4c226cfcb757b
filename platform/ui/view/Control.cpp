/*
 * Follows one touch at a time from down to up or cancel and turns it into control events for the
 * registered actions. touchesBegan stores the touch, and the later handlers ignore any set that
 * lacks it, so a second finger changes nothing while the first is tracked. Highlight and tracking
 * flags are updated before actions are sent, so an action that queries the control sees the new
 * state.
 */
#include "platform/ui/view/Control.h"

#include <algorithm>

namespace plat {

Control::Control(Rect frame) : View(frame) {}

void Control::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    setNeedsDisplay();
}

void Control::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    setNeedsDisplay();
}

void Control::setHighlighted(bool highlighted) {
    // touchesMoved calls this on every move, so the early return is what limits redraws to real
    // changes.
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    setNeedsDisplay();
}

std::uint32_t Control::state() const {
    // The flags combine: a highlighted, disabled and selected control gives 1 | 2 | 4 = 7, and a
    // plain enabled one gives 0.
    return (highlighted_ ? ControlState::highlighted : 0u) | (enabled_ ? 0u : ControlState::disabled) |
           (selected_ ? ControlState::selected : 0u);
}

RegistrationToken Control::addTarget(std::uint32_t events, Action action) {
    const int id = nextTarget_++;
    targets_->push_back({id, events, std::move(action)});
    // The token may outlive the control; the weak pointer then fails to lock and removal does
    // nothing.
    std::weak_ptr<std::vector<Target>> weak = targets_;
    return RegistrationToken([weak, id] {
        if (auto targets = weak.lock()) {
            targets->erase(std::remove_if(targets->begin(), targets->end(), [id](const Target& t) { return t.id == id; }),
                           targets->end());
        }
    });
}

void Control::sendActionsForControlEvents(std::uint32_t events, const Event* event) {
    auto targets = *targets_;  // an action may add or remove targets
    auto keepAlive = shared();
    for (auto& t : targets) {
        // One call per target however many bits match: a target for touchDown and touchDownRepeat
        // runs once when both are sent. A target removed by an earlier action still runs in this
        // round.
        if ((t.events & events) && t.action) t.action(*this, event);
    }
}

std::uint32_t Control::allControlEvents() const {
    std::uint32_t all = 0;
    for (const auto& t : *targets_) all |= t.events;
    return all;
}

bool Control::beginTracking(const Touch&, const Event*) { return true; }
bool Control::continueTracking(const Touch&, const Event*) { return true; }
void Control::endTracking(const Touch*, const Event*) {}
void Control::cancelTracking(const Event*) {}

// Returning null without asking View also hides the subviews of a disabled control from touches.
View* Control::hitTest(Point point, const Event* event) { return enabled_ ? View::hitTest(point, event) : nullptr; }

void Control::touchesBegan(const TouchSet& touches, const Event* event) {
    if (touches.empty() || trackedTouch_) return;
    trackedTouch_ = touches.front();
    touchInside_ = true;
    setHighlighted(true);
    // The answer governs only the tracking hooks; highlighting and control events go on even when
    // it is false.
    tracking_ = beginTracking(*trackedTouch_, event);
    sendActionsForControlEvents(trackedTouch_->tapCount() > 1 ? ControlEvent::touchDown | ControlEvent::touchDownRepeat
                                                               : ControlEvent::touchDown,
                                event);
}

void Control::touchesMoved(const TouchSet& touches, const Event* event) {
    if (!trackedTouch_ || std::find(touches.begin(), touches.end(), trackedTouch_) == touches.end()) return;
    const Rect zone = bounds().insetBy(-kTouchInsideMargin, -kTouchInsideMargin);
    const bool inside = zone.contains(trackedTouch_->locationIn(this));
    const bool wasInside = touchInside_;
    touchInside_ = inside;
    setHighlighted(inside);
    if (tracking_) tracking_ = continueTracking(*trackedTouch_, event);
    std::uint32_t events = inside ? ControlEvent::touchDragInside : ControlEvent::touchDragOutside;
    // Crossing the edge adds to the drag event: leaving sends touchDragOutside | touchDragExit, 8
    // | 32 = 40.
    if (inside != wasInside) events |= inside ? ControlEvent::touchDragEnter : ControlEvent::touchDragExit;
    sendActionsForControlEvents(events, event);
}

void Control::touchesEnded(const TouchSet& touches, const Event* event) {
    if (!trackedTouch_ || std::find(touches.begin(), touches.end(), trackedTouch_) == touches.end()) return;
    // Clears the member first while the local pointer keeps the touch alive for endTracking.
    auto touch = std::exchange(trackedTouch_, nullptr);
    const Rect zone = bounds().insetBy(-kTouchInsideMargin, -kTouchInsideMargin);
    touchInside_ = zone.contains(touch->locationIn(this));
    setHighlighted(false);
    if (tracking_) endTracking(touch.get(), event);
    tracking_ = false;
    sendActionsForControlEvents(
        touchInside_ ? ControlEvent::touchUpInside : ControlEvent::touchUpOutside,
        event);
    // Cleared only after the actions, which can still read where the touch ended.
    touchInside_ = false;
}

void Control::touchesCancelled(const TouchSet& touches, const Event* event) {
    if (!trackedTouch_ || std::find(touches.begin(), touches.end(), trackedTouch_) == touches.end()) return;
    trackedTouch_.reset();
    setHighlighted(false);
    if (tracking_) cancelTracking(event);
    tracking_ = false;
    touchInside_ = false;
    sendActionsForControlEvents(ControlEvent::touchCancel, event);
}

}  // namespace plat
