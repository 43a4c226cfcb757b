// Recognises touches held still for a minimum time; then reports their moves until they lift.
#pragma once

#include "platform/ui/view/GestureRecognizer.h"

namespace plat {

// Keeps the settings of a press, by default half a second, 10 points and one touch, beside the
// touch callbacks it overrides from GestureRecognizer. The setters force values into range, so the
// fields never hold a negative or a touch count below one.
class LongPressGestureRecognizer : public GestureRecognizer {
public:
    ~LongPressGestureRecognizer() override;

    double minimumPressDuration() const { return duration_; }
    // The comparison is false for NaN as well as for negatives, so both are stored as 0.
    void setMinimumPressDuration(double seconds) { duration_ = seconds >= 0.0 ? seconds : 0.0; }
    double allowableMovement() const { return movement_; }
    void setAllowableMovement(double points) { movement_ = points >= 0.0 ? points : 0.0; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int n) { touchesRequired_ = n < 1 ? 1 : n; }

    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;
    void reset() override;

private:
    void fail();
    double duration_ = 0.5;
    double movement_ = 10.0;
    int touchesRequired_ = 1;
    Point start_;
};

}  // namespace plat
