// One finger (or the mouse) on a window: its identity stays the same object from the touch's
// beginning to its end, so it can key dictionaries. The window updates it; views read it.
#pragma once

#include "platform/ui/graphics/Geometry.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace plat {

class View;
class Window;
class GestureRecognizer;

enum class TouchPhase { began, moved, stationary, ended, cancelled };

class Touch {
public:
    TouchPhase phase() const { return phase_; }
    // Location in the view's bounds coordinates (window coordinates for a null view).
    Point locationIn(const View* view) const;
    Point previousLocationIn(const View* view) const;
    double timestamp() const { return timestamp_; }
    int tapCount() const { return tapCount_; }
    // Pressure, 1.0 being an average touch; 0 where the device does not report it.
    double force() const { return force_; }
    double maximumPossibleForce() const { return maximumForce_; }
    // Device identity (the mouse is 0).
    std::int64_t identifier() const { return identifier_; }
    // The view the touch began in (null once that view is gone).
    std::shared_ptr<View> view() const { return view_.lock(); }
    Window* window() const { return window_; }
    const std::vector<GestureRecognizer*>& gestureRecognizers() const { return recognizers_; }

private:
    friend class Window;
    friend class GestureRecognizer;

    TouchPhase phase_ = TouchPhase::began;
    Point location_;          // window coordinates
    Point previousLocation_;  // window coordinates
    double timestamp_ = 0.0;
    int tapCount_ = 1;
    double force_ = 0.0;
    double maximumForce_ = 0.0;
    std::int64_t identifier_ = 0;
    std::weak_ptr<View> view_;
    Window* window_ = nullptr;
    std::vector<GestureRecognizer*> recognizers_;
    // Delivery to the view: began delivered (or held back by a recogniser that delays it),
    // cancelled for the view by a recogniser, an end held back while a recogniser may still
    // recognise.
    bool deliveredBegan_ = false;
    bool beganDelayed_ = false;
    bool cancelledForView_ = false;
    bool endPending_ = false;
};

using TouchSet = std::vector<std::shared_ptr<Touch>>;

// A touch event: the touches that changed and every touch on the window.
class Event {
public:
    Event(double timestamp, TouchSet allTouches) : timestamp_(timestamp), all_(std::move(allTouches)) {}
    double timestamp() const { return timestamp_; }
    const TouchSet& allTouches() const { return all_; }
    // The touches that began in view.
    TouchSet touchesFor(const View* view) const;

private:
    double timestamp_;
    TouchSet all_;
};

}  // namespace plat
