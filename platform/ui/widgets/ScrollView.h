// A view that shows a part of larger content: its bounds origin is the content offset. A pan
// drags the content (within the content size and insets), lets it glide on when released with
// speed, or settles on a page when paging; the mouse wheel scrolls it directly; a pinch zooms the
// view the delegate names. The delegate hears every movement, the end of a drag (and whether a
// glide follows), the end of the glide and the end of an animated scroll.
//
// Content touches: the pan takes a touch from the content view it began in (cancelling it there)
// when it begins within the delay of delaysContentTouches (the content would not have seen the
// touch yet on a device that delays it), or when canCancelContentTouches is on and
// touchesShouldCancelInContentView says yes (for anything but a control, by default). A drag
// mostly across the only direction the view scrolls stays with the content (a slider, a row's
// swipe). Thin indicators show where the visible part lies while the view scrolls.
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/view/GestureRecognizer.h"
#include "platform/ui/view/View.h"

#include <memory>

namespace plat {

class ScrollView;
class PanGestureRecognizer;
class PinchGestureRecognizer;

// Optional delegate: every method does nothing unless overridden.
class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView&) {}
    virtual void scrollViewWillBeginDragging(ScrollView&) {}
    virtual void scrollViewDidEndDragging(ScrollView&, bool /*willDecelerate*/) {}
    virtual void scrollViewWillBeginDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
    // The view a pinch zooms; none (the default) means the scroll view does not zoom.
    virtual View* viewForZoomingInScrollView(ScrollView&) { return nullptr; }
    virtual void scrollViewDidZoom(ScrollView&) {}
};

class ScrollView : public View, public GestureRecognizerDelegate {
public:
    static constexpr double kScrollAnimationDuration = 0.3;
    // Deceleration: the speed keeps this share of itself per millisecond (the platform's normal rate).
    static constexpr double kDecelerationRate = 0.998;
    // Below this speed (points per second) a release does not glide and a glide stops.
    static constexpr double kMinimumGlideSpeed = 30.0;
    // A paging release faster than this goes to the next page in its direction.
    static constexpr double kPageFlickSpeed = 250.0;
    // A release this long after the last movement has no speed.
    static constexpr double kStaleMovement = 0.1;
    // How long a touch on the content counts as not yet delivered (delaysContentTouches).
    static constexpr double kContentTouchDelay = 0.15;
    // After the last wheel movement, this long without one ends the wheel scroll.
    static constexpr double kWheelSettleDelay = 0.2;
    // The scroll indicators hide this long after the last movement.
    static constexpr double kIndicatorHideDelay = 0.6;

    explicit ScrollView(Rect frame = {});
    ~ScrollView() override;

    ScrollViewDelegate* delegate() const { return delegate_; }
    // Non-owning and nullable.
    void setDelegate(ScrollViewDelegate* delegate) { delegate_ = delegate; }

    Size contentSize() const { return contentSize_; }
    void setContentSize(Size size);
    Point contentOffset() const { return bounds().origin; }
    // Sets the offset as given (a content offset may lie outside the scrolling range).
    void setContentOffset(Point offset);
    // Animated: over kScrollAnimationDuration, ending with scrollViewDidEndScrollingAnimation.
    void setContentOffset(Point offset, bool animated);
    EdgeInsets contentInset() const { return inset_; }
    void setContentInset(const EdgeInsets& inset);
    // The offsets the scrolling range spans (the content and insets against the bounds).
    Point minimumContentOffset() const;
    Point maximumContentOffset() const;
    // Scrolls the least that shows rect (in content coordinates); nothing when it shows.
    void scrollRectToVisible(const Rect& rect, bool animated);

    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool enabled);
    bool isPagingEnabled() const { return pagingEnabled_; }
    void setPagingEnabled(bool enabled) { pagingEnabled_ = enabled; }
    bool bounces() const { return bounces_; }
    void setBounces(bool bounces) { bounces_ = bounces; }
    bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
    void setAlwaysBounceVertical(bool on) { alwaysBounceVertical_ = on; }
    bool alwaysBounceHorizontal() const { return alwaysBounceHorizontal_; }
    void setAlwaysBounceHorizontal(bool on) { alwaysBounceHorizontal_ = on; }
    bool showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(bool on);
    bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    void setShowsHorizontalScrollIndicator(bool on);
    bool delaysContentTouches() const { return delaysContentTouches_; }
    void setDelaysContentTouches(bool on) { delaysContentTouches_ = on; }
    bool canCancelContentTouches() const { return canCancelContentTouches_; }
    void setCanCancelContentTouches(bool on) { canCancelContentTouches_ = on; }
    // Whether a pan may take a touch that began in view; the default says yes but for controls.
    virtual bool touchesShouldCancelInContentView(View* view);

    double zoomScale() const { return zoomScale_; }
    void setZoomScale(double scale);
    double minimumZoomScale() const { return minimumZoom_; }
    void setMinimumZoomScale(double scale);
    double maximumZoomScale() const { return maximumZoom_; }
    void setMaximumZoomScale(double scale);

    bool isTracking() const { return tracking_; }
    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return decelerating_; }
    bool isScrollAnimating() const { return static_cast<bool>(animation_); }
    // From a wheel notch that moved the content until the wheel has rested for the settle delay.
    bool isWheelScrolling() const { return wheelScrolling_; }

    PanGestureRecognizer& panGestureRecognizer() const { return *pan_; }
    PinchGestureRecognizer& pinchGestureRecognizer() const { return *pinch_; }

    bool scrollWheel(Point point, double dx, double dy) override;

    bool gestureRecognizerShouldBegin(GestureRecognizer& recognizer) override;
    bool gestureRecognizerShouldReceiveTouch(GestureRecognizer& recognizer, const Touch& touch) override;
    bool gestureRecognizerShouldRecognizeSimultaneously(GestureRecognizer& a, GestureRecognizer& b) override;

protected:
    // Called after every change of the content offset (before the delegate hears of it).
    virtual void didScroll() {}

private:
    void handlePan();
    void handlePinch();
    void endDrag(Point velocity);
    void startGlide(Point velocity);
    void startAnimation(Point target, bool fromDrag);
    void stopMotion();
    void scheduleWheelSettle();
    bool scrollsHorizontally() const;
    bool scrollsVertically() const;
    Point clamped(Point offset) const;
    Point pageTarget(Point velocity) const;
    void updateIndicators();

    ScrollViewDelegate* delegate_ = nullptr;
    Size contentSize_;
    EdgeInsets inset_;
    bool scrollEnabled_ = true;
    bool pagingEnabled_ = false;
    bool bounces_ = true;
    bool alwaysBounceVertical_ = false;
    bool alwaysBounceHorizontal_ = false;
    bool showsVertical_ = true;
    bool showsHorizontal_ = true;
    // Thin bars that show where the visible part lies while the view scrolls; made on first use.
    std::shared_ptr<View> indicators_[2];
    bool delaysContentTouches_ = true;
    bool canCancelContentTouches_ = true;
    double zoomScale_ = 1.0;
    double minimumZoom_ = 1.0;
    double maximumZoom_ = 1.0;
    double pinchStartScale_ = 1.0;

    bool tracking_ = false;
    bool dragging_ = false;
    bool wheelScrolling_ = false;
    bool decelerating_ = false;
    Point dragStartOffset_;
    double lastMoveTime_ = 0.0;
    std::weak_ptr<View> touchedView_;
    double touchBeganAt_ = 0.0;

    // A glide or an animated scroll, run by a display link.
    struct Motion;
    std::shared_ptr<Motion> animation_;
    RegistrationToken link_;
    bool wheelPending_ = false;
    int wheelGeneration_ = 0;
    // Paging by the wheel: the notches of one run add up from the page it started on, even where
    // the content settled back on that page between them, until they pass the snapping threshold.
    bool wheelRunActive_ = false;
    Point wheelRunPage_;
    Point wheelRun_;
    Point nearestPage(Point offset) const;

    std::shared_ptr<PanGestureRecognizer> pan_;
    std::shared_ptr<PinchGestureRecognizer> pinch_;
    RegistrationToken panTarget_;
    RegistrationToken pinchTarget_;
};

}  // namespace plat
