/*
 * Scrolls content by moving the origin of the view's own bounds. Offset changes from drags, wheel
 * notches, animations and glides all pass through setContentOffset(Point), which places the
 * indicators again and tells the delegate. A drag runs from the gesture checks through handlePan()
 * to endDrag(), which picks a page, a way back into range or a glide. One motion at a time is
 * current, held in animation_; a frame callback whose motion is no longer there does nothing.
 * Delayed work sits on the main queue under two selectors, so a newer event can cancel it and
 * start its wait again.
 */
#include "platform/ui/widgets/ScrollView.h"

#include "platform/foundation/MainQueue.h"
#include "platform/ui/view/Control.h"
#include "platform/ui/view/PanGestureRecognizer.h"
#include "platform/ui/view/PinchGestureRecognizer.h"

#include <algorithm>
#include <cmath>

namespace plat {

namespace {

// A drag past the end of the range moves the content this share of the finger's way.
constexpr double kRubberBandResistance = 0.5;
constexpr const char* kWheelSettleSelector = "scrollViewWheelSettle";
constexpr const char* kIndicatorSelector = "scrollViewHideIndicators";
constexpr double kIndicatorThickness = 3.0;
constexpr double kIndicatorMinimumLength = 20.0;

// Cubic ease-out for t in 0 to 1: fast at first, slow at the end. Half the time covers 1 - 0.5 *
// 0.5 * 0.5 = 0.875 of the way.
double scrollEaseOut(double t) { return 1.0 - (1.0 - t) * (1.0 - t) * (1.0 - t); }

}  // namespace

// A glide (from a speed, slowing down) or an animation to a target.
struct ScrollView::Motion {
    bool glide = false;
    bool fromDrag = false;  // ends with "did end decelerating" rather than "did end scrolling animation"
    double start = 0.0;
    // Stays zero for a glide, which has no set length: it ends when its speed runs out or it meets
    // an end of the range.
    double duration = 0.0;
    Point from;
    Point to;
    // The speed of the offset, not of the finger: a positive value raises the offset.
    Point velocity;
};

ScrollView::ScrollView(Rect frame) : View(frame) {
    setClipsToBounds(true);
    pan_ = std::make_shared<PanGestureRecognizer>();
    pan_->setDelegate(this);
    panTarget_ = pan_->addTarget([this](GestureRecognizer&) { handlePan(); });
    addGestureRecognizer(pan_);
    pinch_ = std::make_shared<PinchGestureRecognizer>();
    pinch_->setDelegate(this);
    pinchTarget_ = pinch_->addTarget([this](GestureRecognizer&) { handlePinch(); });
    addGestureRecognizer(pinch_);
}

// The delayed calls capture this, so both selectors are dropped here. The recognizers are shared
// and may outlive the view, so they must not keep it as their delegate.
ScrollView::~ScrollView() {
    MainQueue::main().cancelPerforms(this);
    pan_->setDelegate(nullptr);
    pinch_->setDelegate(nullptr);
}

// --- Content geometry ----------------------------------------------------------------------------

void ScrollView::setContentSize(Size size) {
    // A size that is not finite is ignored whole, and a negative side counts as zero. The offset
    // is not touched here: the new range takes effect where the limits are next read.
    if (!std::isfinite(size.width) || !std::isfinite(size.height)) return;
    contentSize_ = {std::max(0.0, size.width), std::max(0.0, size.height)};
}

void ScrollView::setContentInset(const EdgeInsets& inset) { inset_ = inset; }

Point ScrollView::minimumContentOffset() const { return {-inset_.left, -inset_.top}; }

Point ScrollView::maximumContentOffset() const {
    const Point lo = minimumContentOffset();
    // The lower limit is also the least value of the upper one, so content smaller than the view
    // has a single resting offset and std::clamp() gets its limits in order. Content 50 high in a
    // view 100 high with a top inset of 20 gives max(-20, 50 - 100) = -20.
    return {std::max(lo.x, contentSize_.width + inset_.right - bounds().width()),
            std::max(lo.y, contentSize_.height + inset_.bottom - bounds().height())};
}

Point ScrollView::clamped(Point p) const {
    const Point lo = minimumContentOffset(), hi = maximumContentOffset();
    return {std::clamp(p.x, lo.x, hi.x), std::clamp(p.y, lo.y, hi.y)};
}

bool ScrollView::scrollsHorizontally() const {
    return alwaysBounceHorizontal_ || maximumContentOffset().x > minimumContentOffset().x;
}

bool ScrollView::scrollsVertically() const {
    return alwaysBounceVertical_ || maximumContentOffset().y > minimumContentOffset().y;
}

void ScrollView::setContentOffset(Point offset) {
    // The offset is deliberately not limited to the range, since a drag past the end passes
    // through here too; callers that need the limits use clamped() first. An unchanged offset
    // returns early, without telling the delegate or showing the indicators.
    if (!std::isfinite(offset.x) || !std::isfinite(offset.y)) return;
    Rect b = bounds();
    if (b.origin == offset) return;
    b.origin = offset;
    setBounds(b);
    updateIndicators();
    didScroll();
    if (delegate_) delegate_->scrollViewDidScroll(*this);
}

void ScrollView::setContentOffset(Point offset, bool animated) {
    // Stopped even without animation, or the next frame of a running motion would overwrite the
    // offset set here.
    stopMotion();
    if (!animated) {
        setContentOffset(offset);
        return;
    }
    startAnimation(offset, false);
}

void ScrollView::scrollRectToVisible(const Rect& rect, bool animated) {
    const Rect visible = bounds();
    Point target = visible.origin;
    // Moves an axis by the least that shows the rectangle. With 0 to 100 visible, a rectangle from
    // 150 to 180 gives 150 + 30 - 100 = 80; one from 150 with a length of 120 does not fit and
    // gives its start, 150.
    auto axis = [](double lo, double len, double rlo, double rlen) {
        if (rlen >= len || rlo < lo) return rlo;           // the start of what does not fit
        if (rlo + rlen > lo + len) return rlo + rlen - len;  // its end at the far edge
        return lo;
    };
    target.x = axis(visible.x(), visible.width(), rect.x(), rect.width());
    target.y = axis(visible.y(), visible.height(), rect.y(), rect.height());
    target = clamped(target);
    if (target == visible.origin) return;
    setContentOffset(target, animated);
}

void ScrollView::setScrollEnabled(bool enabled) {
    scrollEnabled_ = enabled;
    // Turning off the recognizer stops new drags; scrollWheel() checks the flag itself. Scrolling
    // from code still works.
    pan_->setEnabled(enabled);
}

void ScrollView::setShowsVerticalScrollIndicator(bool on) {
    showsVertical_ = on;
    if (!on && indicators_[1]) indicators_[1]->setHidden(true);
}

void ScrollView::setShowsHorizontalScrollIndicator(bool on) {
    showsHorizontal_ = on;
    if (!on && indicators_[0]) indicators_[0]->setHidden(true);
}

void ScrollView::updateIndicators() {
    const Rect b = bounds();
    const Point lo = minimumContentOffset(), hi = maximumContentOffset();
    bool shown = false;
    for (int axis = 0; axis < 2; ++axis) {
        const bool vertical = axis == 1;
        const double range = vertical ? hi.y - lo.y : hi.x - lo.x;
        // Nothing to scroll means no bar, which also keeps the division by range below away from
        // zero.
        if (!(vertical ? showsVertical_ : showsHorizontal_) || !(range > 0.0)) {
            if (indicators_[axis]) indicators_[axis]->setHidden(true);
            continue;
        }
        auto& bar = indicators_[axis];
        if (!bar) {
            bar = std::make_shared<View>();
            bar->setBackgroundColor(Color::named("dimLegend").value_or(Color::white(0.5)).withAlpha(0.8));
            bar->setCornerRadius(kIndicatorThickness / 2.0);
            bar->setUserInteractionEnabled(false);
        }
        const double visible = vertical ? b.height() : b.width();
        const double track = std::max(0.0, visible - 2.0 * kIndicatorThickness);
        // The bar takes the visible share of the track, but no less than the minimum length unless
        // the track itself is shorter. A view 100 high over content 400 high, without insets, has
        // a range of 300 and a track of 94, so the bar is 94 * 100 / 400 = 23.5 long. At offset
        // 150, t is 0.5 and the bar starts 3 + 70.5 * 0.5 = 38.25 down.
        const double length = std::min(track, std::max(kIndicatorMinimumLength, track * visible / (visible + range)));
        const double t = std::clamp(((vertical ? b.y() - lo.y : b.x() - lo.x)) / range, 0.0, 1.0);
        const double along = kIndicatorThickness + (track - length) * t;
        // The bars are subviews and so live in content coordinates: adding the bounds' origin
        // holds them still on screen, which is why they are placed again at each change of offset.
        bar->setFrame(vertical ? Rect{b.maxX() - 2.0 * kIndicatorThickness, b.y() + along, kIndicatorThickness, length}
                               : Rect{b.x() + along, b.maxY() - 2.0 * kIndicatorThickness, length, kIndicatorThickness});
        bar->setHidden(false);
        if (bar->superview() != this) addSubview(bar);
        else bringSubviewToFront(bar.get());
        shown = true;
    }
    if (!shown) return;
    auto& queue = MainQueue::main();
    // Dropping the earlier call makes the delay count from the latest scroll, so the bars stay up
    // while the content keeps moving.
    queue.cancelPerforms(this, kIndicatorSelector);
    queue.performAfter(kIndicatorHideDelay, this, kIndicatorSelector, [this] {
        for (auto& bar : indicators_) {
            if (bar) bar->setHidden(true);
        }
    });
}

// --- Motion --------------------------------------------------------------------------------------

void ScrollView::startAnimation(Point target, bool fromDrag) {
    auto motion = std::make_shared<Motion>();
    motion->fromDrag = fromDrag;
    motion->start = MainQueue::main().now();
    motion->duration = kScrollAnimationDuration;
    motion->from = contentOffset();
    motion->to = target;
    animation_ = motion;
    // Set only for motions that end a drag or a wheel run. A new touch stops those at once, while
    // an animation asked for by code runs on until a drag really begins.
    decelerating_ = fromDrag;
    link_ = MainQueue::main().addDisplayLink(1, [this, motion](const MainQueue::DisplayFrame& frame) {
        // The callback holds its own motion and compares it with the current one, so a late frame
        // of a replaced motion moves nothing.
        if (animation_ != motion) return;
        const double t = std::clamp((frame.timestamp - motion->start) / motion->duration, 0.0, 1.0);
        const double e = scrollEaseOut(t);
        setContentOffset(motion->from + (motion->to - motion->from) * e);
        // Checked again because setContentOffset() calls the delegate, which may have stopped this
        // motion or started another; that one's state must not be cleared below.
        if (t < 1.0 || animation_ != motion) return;
        // All motion state is cleared before the delegate hears of the end, so it can start a new
        // scroll from its callback.
        animation_.reset();
        link_.cancel();
        decelerating_ = false;
        if (!delegate_) return;
        if (motion->fromDrag) delegate_->scrollViewDidEndDecelerating(*this);
        else delegate_->scrollViewDidEndScrollingAnimation(*this);
    });
}

void ScrollView::startGlide(Point velocity) {
    auto motion = std::make_shared<Motion>();
    motion->glide = true;
    motion->fromDrag = true;
    motion->start = MainQueue::main().now();
    motion->from = contentOffset();
    motion->velocity = velocity;
    animation_ = motion;
    decelerating_ = true;
    // The deceleration rate is the share of speed kept per millisecond, so its logarithm times
    // 1000 gives the exponent per second.
    const double k = 1000.0 * std::log(kDecelerationRate);  // per second, negative
    link_ = MainQueue::main().addDisplayLink(1, [this, motion, k](const MainQueue::DisplayFrame& frame) {
        if (animation_ != motion) return;
        const double t = std::max(0.0, frame.timestamp - motion->start);
        const double decay = std::exp(k * t);
        // The integral of velocity * exp(k * t) from the start to t. Both decay - 1 and k are
        // negative, so the way goes along the velocity and approaches velocity / -k. Working from
        // the elapsed time, not frame by frame, makes the path independent of the frame rate.
        const Point travelled = motion->velocity * ((decay - 1.0) / k);
        const Point wanted = motion->from + travelled;
        const Point p = clamped(wanted);
        setContentOffset(p);
        const double speed = std::hypot(motion->velocity.x, motion->velocity.y) * decay;
        // The glide goes on only while it is fast enough and inside the range: p differs from
        // wanted as soon as either axis meets its end, and that ends the motion on both.
        if (animation_ != motion || (speed >= kMinimumGlideSpeed && p == wanted)) return;
        animation_.reset();
        link_.cancel();
        decelerating_ = false;
        if (delegate_) delegate_->scrollViewDidEndDecelerating(*this);
    });
}

// Ends a glide or animation where it is, telling nobody (a touch or a new scroll took over).
void ScrollView::stopMotion() {
    animation_.reset();
    link_.cancel();
    decelerating_ = false;
}

Point ScrollView::pageTarget(Point velocity) const {
    const Point now = contentOffset();
    const Point lo = minimumContentOffset(), hi = maximumContentOffset();
    // Picks a page at most one away from the page the drag started on. With pages of 100 and a
    // start at 100, a slow release at 130 rounds back to 100, while a flick forwards takes max(1,
    // 1 + 1) and lands on 200. The last clamp keeps a shorter last page within the range.
    auto axis = [](double offset, double start, double v, double page, double lo, double hi) {
        if (!(page > 0.0)) return offset;
        const double startPage = std::round(start / page);
        double target = std::round(offset / page);
        if (v > kPageFlickSpeed) target = std::max(target, startPage + 1.0);
        else if (v < -kPageFlickSpeed) target = std::min(target, startPage - 1.0);
        target = std::clamp(target, startPage - 1.0, startPage + 1.0);
        return std::clamp(target * page, lo, hi);
    };
    return {scrollsHorizontally() ? axis(now.x, dragStartOffset_.x, velocity.x, bounds().width(), lo.x, hi.x) : now.x,
            scrollsVertically() ? axis(now.y, dragStartOffset_.y, velocity.y, bounds().height(), lo.y, hi.y) : now.y};
}

// --- Gestures ----------------------------------------------------------------------------------

bool ScrollView::touchesShouldCancelInContentView(View* view) { return !dynamic_cast<Control*>(view); }

bool ScrollView::gestureRecognizerShouldReceiveTouch(GestureRecognizer& recognizer, const Touch& touch) {
    // Only the first finger counts: later ones must not replace the view and time that
    // gestureRecognizerShouldBegin() decides by.
    if (&recognizer == pan_.get() && pan_->numberOfTouches() == 0) {
        touchedView_ = touch.view();
        touchBeganAt_ = touch.timestamp();
        // A touch stops a glide where it is.
        if (decelerating_) stopMotion();
        tracking_ = true;
    }
    return true;
}

bool ScrollView::gestureRecognizerShouldBegin(GestureRecognizer& recognizer) {
    if (&recognizer == pinch_.get()) {
        // Pinching needs both a view to zoom and room between the two limits.
        return delegate_ && delegate_->viewForZoomingInScrollView(*this) && maximumZoom_ > minimumZoom_;
    }
    if (&recognizer != pan_.get()) return true;
    if (!scrollEnabled_ || (!scrollsHorizontally() && !scrollsVertically())) return false;
    // A drag across the only direction the view scrolls is left to the content (a slider, a swipe).
    const Point t = pan_->translationIn(this);
    if (!scrollsHorizontally() && std::fabs(t.x) > std::fabs(t.y)) return false;
    if (!scrollsVertically() && std::fabs(t.y) > std::fabs(t.x)) return false;
    auto touched = touchedView_.lock();
    if (!touched || touched.get() == this) return true;
    // Within the content delay the drag may begin whatever view was touched. After it, the touch
    // has to be taken away from that view, which needs both the setting and
    // touchesShouldCancelInContentView() to agree.
    const bool undelivered = delaysContentTouches_ && MainQueue::main().now() - touchBeganAt_ < kContentTouchDelay;
    return undelivered || (canCancelContentTouches_ && touchesShouldCancelInContentView(touched.get()));
}

bool ScrollView::gestureRecognizerShouldRecognizeSimultaneously(GestureRecognizer& a, GestureRecognizer& b) {
    // Lets two fingers drag and zoom at once; other pairs do not run together.
    return (&a == pan_.get() && &b == pinch_.get()) || (&a == pinch_.get() && &b == pan_.get());
}

void ScrollView::handlePan() {
    switch (pan_->state()) {
        case GestureState::began:
            // The drag takes over from a running motion and from a wheel run, whose pending settle
            // would otherwise still fire. The start offset is read after the motion has stopped,
            // and the case falls through so the first translation is applied at once.
            stopMotion();
            MainQueue::main().cancelPerforms(this, kWheelSettleSelector);
            wheelScrolling_ = false;
            wheelRunActive_ = false;
            dragging_ = true;
            tracking_ = true;
            dragStartOffset_ = contentOffset();
            lastMoveTime_ = MainQueue::main().now();
            if (delegate_) delegate_->scrollViewWillBeginDragging(*this);
            [[fallthrough]];
        case GestureState::changed: {
            // The offset comes from the start of the drag and the whole translation, so rounding
            // does not add up over many moves. With a maximum of 300, a drag to 340 shows 300 + 40
            // * 0.5 = 320 when bouncing, and 300 otherwise.
            const Point t = pan_->translationIn(this);
            Point p = dragStartOffset_;
            if (scrollsHorizontally()) p.x -= t.x;
            if (scrollsVertically()) p.y -= t.y;
            const Point c = clamped(p);
            if (bounces_) p = c + (p - c) * kRubberBandResistance;
            else p = c;
            lastMoveTime_ = MainQueue::main().now();
            setContentOffset(p);
            break;
        }
        case GestureState::ended: {
            // The content follows the finger, so the offset moves the opposite way. A finger that
            // rested before lifting leaves no speed, and the release does not glide.
            Point v = pan_->velocityIn(this) * -1.0;
            if (MainQueue::main().now() - lastMoveTime_ > kStaleMovement) v = {};
            endDrag(v);
            break;
        }
        case GestureState::cancelled:
        case GestureState::failed: endDrag({}); break;
        case GestureState::possible: break;
    }
}

void ScrollView::endDrag(Point velocity) {
    // A gesture that failed or was cancelled before it began has no drag to end, so the delegate
    // hears nothing.
    if (!dragging_) return;
    dragging_ = false;
    tracking_ = false;
    if (!scrollsHorizontally()) velocity.x = 0.0;
    if (!scrollsVertically()) velocity.y = 0.0;
    const Point now = contentOffset();
    Point target = now;
    bool glide = false;
    // Paging goes first, since its target is already within the range. Otherwise content past an
    // end returns to it, and only a release inside the range can glide.
    if (pagingEnabled_) {
        target = pageTarget(velocity);
    } else if (clamped(now) != now) {
        target = clamped(now);  // back from past the end
    } else {
        // A release with speed glides unless it pushes against the end it is at.
        const Point lo = minimumContentOffset(), hi = maximumContentOffset();
        if ((velocity.x < 0 && now.x <= lo.x) || (velocity.x > 0 && now.x >= hi.x)) velocity.x = 0.0;
        if ((velocity.y < 0 && now.y <= lo.y) || (velocity.y > 0 && now.y >= hi.y)) velocity.y = 0.0;
        glide = std::hypot(velocity.x, velocity.y) >= kMinimumGlideSpeed;
    }
    // A page target equal to the present offset needs no motion: the delegate then hears false and
    // no deceleration callbacks follow. Otherwise it hears the end of the drag, then the start of
    // the deceleration, before the motion is set up.
    const bool decelerate = glide || target != now;
    if (delegate_) delegate_->scrollViewDidEndDragging(*this, decelerate);
    if (!decelerate) return;
    if (delegate_) delegate_->scrollViewWillBeginDecelerating(*this);
    if (glide) startGlide(velocity);
    else startAnimation(target, true);
}

void ScrollView::handlePinch() {
    switch (pinch_->state()) {
        // The recognizer's scale is applied to the zoom at the start of the pinch, so a pinch to 2
        // from a zoom of 1.5 asks for 3. setZoomScale() applies the limits.
        case GestureState::began: pinchStartScale_ = zoomScale_; [[fallthrough]];
        case GestureState::changed: setZoomScale(pinchStartScale_ * pinch_->scale()); break;
        default: break;
    }
}

// --- Zoom ---------------------------------------------------------------------------------------

void ScrollView::setMinimumZoomScale(double scale) {
    // A limit that is zero, negative or not finite is ignored. The current zoom is not changed
    // until the next setZoomScale().
    if (std::isfinite(scale) && scale > 0.0) minimumZoom_ = scale;
}

void ScrollView::setMaximumZoomScale(double scale) {
    if (std::isfinite(scale) && scale > 0.0) maximumZoom_ = scale;
}

void ScrollView::setZoomScale(double scale) {
    if (!std::isfinite(scale)) return;
    // A maximum below the minimum counts as the minimum, which keeps the limits in order for
    // std::clamp().
    scale = std::clamp(scale, minimumZoom_, std::max(minimumZoom_, maximumZoom_));
    View* view = delegate_ ? delegate_->viewForZoomingInScrollView(*this) : nullptr;
    zoomScale_ = scale;
    if (!view) return;
    const Size s = view->bounds().size;
    view->setTransform(AffineTransform::scaling(scale, scale));
    // Scaling works about the centre, so the centre moves to half the scaled size to keep the top
    // left corner at the content's origin. A view of 200 by 100 at scale 2 gets its centre at
    // (200, 100) and a content size of 400 by 200.
    view->setCenter({s.width * scale / 2.0, s.height * scale / 2.0});
    contentSize_ = {s.width * scale, s.height * scale};
    if (delegate_) delegate_->scrollViewDidZoom(*this);
}

// --- Wheel ---------------------------------------------------------------------------------------

bool ScrollView::scrollWheel(Point point, double dx, double dy) {
    if (!scrollEnabled_ || !std::isfinite(dx) || !std::isfinite(dy)) return View::scrollWheel(point, dx, dy);
    const Point now = contentOffset();
    // The plain wheel scrolls a view that only scrolls sideways.
    if (!scrollsVertically() && dx == 0.0) std::swap(dx, dy);
    const Point target = clamped({now.x + (scrollsHorizontally() ? dx : 0.0), now.y + (scrollsVertically() ? dy : 0.0)});
    if (target == now) return View::scrollWheel(point, dx, dy);  // at the end: an outer scroll view may move
    if (pagingEnabled_) {
        // A run goes on while its notches keep their direction on the page it started from.
        const Point page = nearestPage(now);
        // Taken from the limited target, so the run counts the distance the content really moves,
        // not what the wheel asked for beyond an end.
        const Point step = target - now;
        // A negative product means opposite signs on that axis. A new run, with its zero distance,
        // gives no reversal.
        const bool reversed = wheelRun_.x * step.x < 0.0 || wheelRun_.y * step.y < 0.0;
        if (!wheelRunActive_ || page != wheelRunPage_ || reversed) {
            wheelRunActive_ = true;
            wheelRunPage_ = page;
            wheelRun_ = {};
        }
        wheelRun_ = wheelRun_ + step;
    }
    stopMotion();
    setContentOffset(target);
    wheelScrolling_ = true;
    scheduleWheelSettle();
    return true;
}

Point ScrollView::nearestPage(Point offset) const {
    const auto axis = [](double v, double page) { return page > 0.0 ? std::round(v / page) * page : v; };
    // Limiting comes after rounding, so a short last page has a resting place too: with pages of
    // 100 and a maximum of 150, offset 150 rounds to 200 and comes back to 150.
    return clamped({axis(offset.x, bounds().width()), axis(offset.y, bounds().height())});
}

void ScrollView::scheduleWheelSettle() {
    auto& queue = MainQueue::main();
    // Each notch restarts the wait, so settling happens once the wheel has paused.
    queue.cancelPerforms(this, kWheelSettleSelector);
    queue.performAfter(kWheelSettleDelay, this, kWheelSettleSelector, [this] {
        wheelScrolling_ = false;
        // A drag in progress finishes the scroll itself, through endDrag().
        if (dragging_) return;
        if (pagingEnabled_) {
            // The run's whole distance decides, as a drag's does: past half a page it lands on
            // the next page; short of it the content goes back to the run's page, and the run
            // goes on with the next notch.
            const Point from = wheelRunActive_ ? wheelRunPage_ : nearestPage(contentOffset());
            const auto axis = [](double start, double run, double page) {
                // With pages of 100 and a run from 100, two notches of 30 make 60, at least half a
                // page, and go to 200. A single one goes back to 100 but leaves 30 in wheelRun_,
                // so another notch of 30 after the pause reaches 60 and turns the page.
                if (!(page > 0.0) || std::fabs(run) < page / 2.0) return start;
                return start + (run > 0.0 ? page : -page);
            };
            Point target = clamped({axis(from.x, wheelRun_.x, bounds().width()), axis(from.y, wheelRun_.y, bounds().height())});
            if (target != from) {
                wheelRunActive_ = false;
                wheelRun_ = {};
            }
            // When an animation is needed, its last frame tells the delegate; content already in
            // place, or without paging, reports the end right away below.
            if (target != contentOffset()) {
                startAnimation(target, true);
                return;
            }
        }
        if (delegate_) delegate_->scrollViewDidEndDecelerating(*this);
    });
}

}  // namespace plat
