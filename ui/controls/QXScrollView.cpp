/*
 * Decides whether a drag scrolls the panel or stays with the control under the finger. The hit
 * test climbs from the hit view in search of a control that takes drags and leaves its answer in
 * shouldScroll_. The gesture check reads that flag later, so it relies on the hit test of the same
 * touch having run first. A page count becomes a content height, worked out again at each layout.
 */
#include "ui/controls/QXScrollView.h"

#include "platform/ui/view/PanGestureRecognizer.h"
#include "platform/ui/view/PinchGestureRecognizer.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXKnobHighlightView.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/controls/QXScopeView.h"

QXScrollView::QXScrollView(plat::Rect frame) : ScrollView(frame) { pinchGestureRecognizer().setEnabled(false); }

bool QXScrollView::keepsDrags(const plat::View& view) {
    return dynamic_cast<const QXKnob*>(&view) || dynamic_cast<const QXKnobHighlightView*>(&view) ||
           dynamic_cast<const QXButton*>(&view) ||
           dynamic_cast<const QXLCDControl*>(&view) || dynamic_cast<const QXScopeView*>(&view);
}

bool QXScrollView::landsOnControl(const plat::View* view) const {
    // A part of a control (a knob's highlight or label) counts as the control.
    for (; view && view != this; view = view->superview())
        if (keepsDrags(*view)) return true;
    return false;
}

plat::View* QXScrollView::hitTest(plat::Point point, const plat::Event* event) {
    plat::View* hit = ScrollView::hitTest(point, event);
    selectedView_ = hit ? hit->shared() : nullptr;
    shouldScroll_ = false;
    if (!hit) return nullptr;
    if (!landsOnControl(hit)) shouldScroll_ = true;
    return hit;
}

bool QXScrollView::gestureRecognizerShouldBegin(plat::GestureRecognizer& recognizer) {
    if (trackingWidth_ > 0 && recognizer.locationIn(this).x >= trackingWidth_) return false;
    // A second finger scrolls even over a control; a single finger needs the flag left by the hit
    // test.
    const bool allowed = panGestureRecognizer().numberOfTouches() > 1 || shouldScroll_;
    return allowed && ScrollView::gestureRecognizerShouldBegin(recognizer);
}

void QXScrollView::setNumberOfPages(std::int32_t pages) {
    numberOfPages_ = pages;
    applyPages();
}

void QXScrollView::applyPages() {
    // 0 leaves the content size as it is; 3 pages in a view 400 points high make the content 1200
    // high.
    if (numberOfPages_ == 0) return;
    const plat::Rect b = bounds();
    setContentSize({b.width(), b.height() * numberOfPages_});
}

void QXScrollView::layoutSubviews() {
    ScrollView::layoutSubviews();
    applyPages();
}
