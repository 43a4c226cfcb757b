// Recognises a drag of at least a minimum number of touches (at most a maximum) once their
// centroid has moved past a small threshold; reports the translation and the velocity.
#pragma once

#include "platform/ui/view/GestureRecognizer.h"

#include <limits>

namespace plat {

class PanGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kThreshold = 10.0;  // points the centroid moves before the pan begins

    int minimumNumberOfTouches() const { return minimum_; }
    void setMinimumNumberOfTouches(int n) { minimum_ = n < 1 ? 1 : n; }
    int maximumNumberOfTouches() const { return maximum_; }
    void setMaximumNumberOfTouches(int n) { maximum_ = n < 1 ? 1 : n; }

    // Translation since the pan began, in the coordinates of view (window for null).
    Point translationIn(const View* view) const;
    void setTranslation(Point translation, const View* view);
    // Points per second in the coordinates of view.
    Point velocityIn(const View* view) const;

    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;
    void reset() override;

private:
    Point centroid(const TouchSet& excluding) const;
    void rebase(const TouchSet& excluding);
    bool countFits(std::size_t n) const { return n >= static_cast<std::size_t>(minimum_) && n <= static_cast<std::size_t>(maximum_); }

    int minimum_ = 1;
    int maximum_ = std::numeric_limits<int>::max();
    Point anchor_;       // centroid the current translation is measured from (window)
    Point base_;         // translation carried over when the touch count changed (window)
    Point translation_;  // window
    Point velocity_;     // window, per second
    Point lastCentroid_;
    double lastTime_ = 0.0;
};

}  // namespace plat
