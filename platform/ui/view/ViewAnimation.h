// One animated property of one view, from a value to a value over a time on the main queue's
// clock, and the group of animations one animate() call made, which tells its completion once
// all of them ended (finished only if none was interrupted). Each group runs on its own display
// link, so a test's virtual clock drives it frame by frame.
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/view/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace plat {

class ViewAnimation {
public:
    using Value = std::variant<double, Point, Rect, AffineTransform, std::optional<Color>>;

    struct Group {
        std::function<void(bool)> completion;
        int pending = 0;
        bool finished = true;
        bool done = false;
        double delay = 0.0;
        double duration = 0.0;
        AnimationOptions options;
        RegistrationToken link;
        std::vector<std::shared_ptr<ViewAnimation>> animations;
    };

    // Inside animate(): the group that property changes join.
    static Group* openGroup();
    static void run(double duration, double delay, AnimationOptions options, const std::function<void()>& animations,
                    std::function<void(bool)> completion);

    // Called by a view whose property changed inside an animation block.
    static void begin(View& view, View::Property property, Value from, Value to);
    // Called when the view's animation of that property ends early (replaced, set again, removed).
    static void interrupt(const std::shared_ptr<ViewAnimation>& animation);

    Value valueAt(double now) const;
    bool isDone(double now) const { return now >= start_ + duration_; }

private:
    static void tick(const std::shared_ptr<Group>& group, double now);
    static void finish(const std::shared_ptr<Group>& group);

    View* view_ = nullptr;
    View::Property property_{};
    Value from_, to_;
    double start_ = 0.0;
    double duration_ = 0.0;
    AnimationCurve curve_ = AnimationCurve::easeInOut;
    std::weak_ptr<Group> group_;
    bool ended_ = false;
};

}  // namespace plat
