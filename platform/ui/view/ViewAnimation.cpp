/*
 * Gathers the property changes made while a block runs into a group, then carries each from its
 * old value to its new one. run() opens the group, begin() adds animations to it, and the group's
 * display link calls tick(), which requests repaints and retires animations that are due. No value
 * is pushed to a view: valueAt() computes it for a given time. tick() and interrupt() both count
 * pending down, and whichever brings it to zero calls finish(), which queues the completion.
 */
#include "platform/ui/view/ViewAnimation.h"

#include "platform/foundation/MainQueue.h"

#include <algorithm>
#include <cmath>

namespace plat {

namespace {

// Keeps a group alive from the end of run() until its queued finish, since its animations and
// display link callback hold it only weakly.
std::vector<std::shared_ptr<ViewAnimation::Group>>& activeGroups() {
    static std::vector<std::shared_ptr<ViewAnimation::Group>> groups;
    return groups;
}

std::shared_ptr<ViewAnimation::Group> gOpen;

// Expects t within 0 to 1; each curve leaves both ends in place. At t = 0.25, easeIn gives 0.0625,
// easeOut 0.4375 and the default 0.15625.
double eased(AnimationCurve curve, double t) {
    switch (curve) {
        case AnimationCurve::linear: return t;
        case AnimationCurve::easeIn: return t * t;
        case AnimationCurve::easeOut: return t * (2.0 - t);
        default: return t * t * (3.0 - 2.0 * t);
    }
}

double mix(double a, double b, double f) { return a + (b - a) * f; }

struct Interpolate {
    double f;
    ViewAnimation::Value operator()(double a, double b) const { return mix(a, b, f); }
    ViewAnimation::Value operator()(Point a, Point b) const { return Point{mix(a.x, b.x, f), mix(a.y, b.y, f)}; }
    ViewAnimation::Value operator()(const Rect& a, const Rect& b) const {
        return Rect{mix(a.x(), b.x(), f), mix(a.y(), b.y(), f), mix(a.width(), b.width(), f), mix(a.height(), b.height(), f)};
    }
    // The six components are mixed one by one, with no separate rotation angle: halfway from
    // identity to a half turn, a and d are both 0.
    ViewAnimation::Value operator()(const AffineTransform& a, const AffineTransform& b) const {
        return AffineTransform{mix(a.a, b.a, f), mix(a.b, b.b, f), mix(a.c, b.c, f),
                               mix(a.d, b.d, f), mix(a.tx, b.tx, f), mix(a.ty, b.ty, f)};
    }
    ViewAnimation::Value operator()(const std::optional<Color>& a0, const std::optional<Color>& b0) const {
        if (!a0 && !b0) return std::optional<Color>{};
        const Color a = a0.value_or(b0->withAlpha(0)), b = b0.value_or(a0->withAlpha(0));
        return std::optional<Color>{Color{mix(a.red, b.red, f), mix(a.green, b.green, f), mix(a.blue, b.blue, f),
                                          mix(a.alpha, b.alpha, f)}};
    }
    // Values of different types cannot be mixed, so the end value applies at once. std::visit
    // needs an overload for such pairs too.
    template <class A, class B>
    ViewAnimation::Value operator()(const A&, const B& b) const { return b; }
};

}  // namespace

ViewAnimation::Group* ViewAnimation::openGroup() { return gOpen.get(); }

void ViewAnimation::run(double duration, double delay, AnimationOptions options,
                        const std::function<void()>& animations, std::function<void(bool)> completion) {
    auto group = std::make_shared<Group>();
    group->completion = std::move(completion);
    // Negative, infinite and NaN times all become 0.
    group->duration = std::isfinite(duration) ? std::max(0.0, duration) : 0.0;
    group->delay = std::isfinite(delay) ? std::max(0.0, delay) : 0.0;
    group->options = options;
    // Blocks may nest: changes join the innermost group, and the outer one is put back after the
    // block.
    auto outer = std::exchange(gOpen, group);
    if (group->duration > 0.0 || group->delay > 0.0) {
        if (animations) animations();
    } else {
        // Nothing to animate over: the changes apply at once.
        gOpen.reset();
        if (animations) animations();
    }
    gOpen = outer;
    activeGroups().push_back(group);
    if (group->pending == 0) {
        finish(group);
        return;
    }
    std::weak_ptr<Group> weak = group;
    // A strong capture would let the callback keep its own group alive.
    group->link = MainQueue::main().addDisplayLink(1, [weak](const MainQueue::DisplayFrame& frame) {
        if (auto g = weak.lock()) tick(g, frame.timestamp);
    });
}

void ViewAnimation::begin(View& view, View::Property property, Value from, Value to) {
    auto group = gOpen;
    if (!group) return;
    auto animation = std::make_shared<ViewAnimation>();
    animation->view_ = &view;
    animation->property_ = property;
    animation->from_ = std::move(from);
    animation->to_ = std::move(to);
    // The delay is part of the start: at time 10 with delay 0.5 and duration 2, the from value
    // holds until 10.5 and isDone() turns true at 12.5.
    animation->start_ = MainQueue::main().now() + group->delay;
    animation->duration_ = group->duration;
    animation->curve_ = group->options.curve;
    animation->group_ = group;
    if (auto it = view.animations_.find(property); it != view.animations_.end()) {
        auto previous = it->second;
        view.animations_.erase(it);
        interrupt(previous);
    }
    view.animations_[property] = animation;
    group->animations.push_back(animation);
    ++group->pending;
}

void ViewAnimation::interrupt(const std::shared_ptr<ViewAnimation>& animation) {
    if (!animation || animation->ended_) return;
    // Set first, so a repeated call returns above and cannot lower pending twice.
    animation->ended_ = true;
    if (animation->view_) {
        auto it = animation->view_->animations_.find(animation->property_);
        // The slot may already be empty or hold a successor, which must stay.
        if (it != animation->view_->animations_.end() && it->second == animation) {
            animation->view_->animations_.erase(it);
        }
        animation->view_->invalidateOnScreen();
        animation->view_ = nullptr;
    }
    if (auto group = animation->group_.lock()) {
        group->finished = false;
        if (--group->pending == 0) finish(group);
    }
}

ViewAnimation::Value ViewAnimation::valueAt(double now) const {
    // The clamp holds the from value before the start; a zero duration goes straight to 1 and
    // avoids the division.
    const double t = duration_ > 0.0 ? std::clamp((now - start_) / duration_, 0.0, 1.0) : 1.0;
    return std::visit(Interpolate{eased(curve_, t)}, from_, to_);
}

void ViewAnimation::tick(const std::shared_ptr<Group>& group, double now) {
    std::vector<std::shared_ptr<ViewAnimation>> running = group->animations;
    for (const auto& a : running) {
        if (a->ended_ || !a->view_) continue;
        // Also needed on the last frame, so the view is repainted once its animation is gone.
        a->view_->invalidateOnScreen();
        if (a->isDone(now)) {
            a->ended_ = true;
            auto it = a->view_->animations_.find(a->property_);
            if (it != a->view_->animations_.end() && it->second == a) a->view_->animations_.erase(it);
            a->view_ = nullptr;
            if (--group->pending == 0) finish(group);
        }
    }
}

void ViewAnimation::finish(const std::shared_ptr<Group>& group) {
    // Both interrupt() and run() can get here for one group, when its animations were all
    // interrupted inside the block; the completion is still queued once.
    if (group->done) return;
    group->done = true;
    // Told on the next turn of the loop, never from inside a setter or a display-link pass.
    MainQueue::main().async([group] {
        group->link.cancel();
        auto& groups = activeGroups();
        groups.erase(std::remove(groups.begin(), groups.end(), group), groups.end());
        group->animations.clear();
        // Called last, when the group has already left the active list. A block that animated
        // nothing reports true.
        if (group->completion) group->completion(group->finished);
    });
}

}  // namespace plat
