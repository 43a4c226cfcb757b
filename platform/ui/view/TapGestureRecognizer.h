// Recognises a number of taps, each of a number of touches, that stay within a small distance
// of where they began; the next tap must start soon after the last one ends.
#pragma once

#include "platform/ui/view/GestureRecognizer.h"

namespace plat {

class TapGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kAllowableMovement = 10.0;  // points
    static constexpr double kMaximumTapInterval = 0.35;  // seconds from one tap's end to the next's start

    ~TapGestureRecognizer() override;
    int numberOfTapsRequired() const { return tapsRequired_; }
    void setNumberOfTapsRequired(int taps) { tapsRequired_ = taps < 1 ? 1 : taps; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int touches) { touchesRequired_ = touches < 1 ? 1 : touches; }

    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;
    void reset() override;

private:
    void fail();
    int tapsRequired_ = 1;
    int touchesRequired_ = 1;
    int taps_ = 0;
    int down_ = 0;       // touches of the current tap still down
    int seen_ = 0;       // touches of the current tap so far
    Point start_;
};

}  // namespace plat
