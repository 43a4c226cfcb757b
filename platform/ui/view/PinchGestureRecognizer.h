// Recognises two touches moving apart or together: scale is the distance between them over
// the distance when they both were down, velocity its change per second.
#pragma once

#include "platform/ui/view/GestureRecognizer.h"

namespace plat {

class PinchGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kThreshold = 5.0;  // points the distance changes before the pinch begins

    double scale() const { return scale_; }
    // Restarts the scale from the current distance (for incremental use).
    void setScale(double scale);
    double velocity() const { return velocity_; }

    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;
    void reset() override;

private:
    double distance() const;
    double initial_ = 0.0;
    double baseScale_ = 1.0;
    double scale_ = 1.0;
    double velocity_ = 0.0;
    double lastTime_ = 0.0;
};

}  // namespace plat
