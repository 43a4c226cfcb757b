// A vertically scrolling container for control panels: its content can be a whole number of
// view heights (pages), and a one-finger drag that starts on a control that takes drags (a knob or
// any part of one, a button, an LCD control, a scope) stays with the control, while drags anywhere
// else, and drags with two or more fingers everywhere, scroll. No zooming.
#pragma once

#include "platform/ui/widgets/ScrollView.h"

#include <cstdint>
#include <memory>

class QXScrollView : public plat::ScrollView {
public:
    explicit QXScrollView(plat::Rect frame = {});

    // Above 0: only gestures that begin less than this many points from the left edge scroll.
    std::int32_t trackingWidth() const { return trackingWidth_; }
    void setTrackingWidth(std::int32_t w) { trackingWidth_ = w; }
    // Not 0: the content is this many view heights tall.
    std::int32_t numberOfPages() const { return numberOfPages_; }
    void setNumberOfPages(std::int32_t pages);
    std::int32_t numberOfTouches() const { return numberOfTouches_; }
    void setNumberOfTouches(std::int32_t n) { numberOfTouches_ = n; }
    // What the last hit test decided.
    bool shouldScroll() const { return shouldScroll_; }
    plat::View* selectedView() const { return selectedView_.lock().get(); }

    // Whether a one-finger drag starting on view stays with it.
    static bool keepsDrags(const plat::View& view);
    bool landsOnControl(const plat::View* view) const;

    plat::View* hitTest(plat::Point point, const plat::Event* event) override;
    bool gestureRecognizerShouldBegin(plat::GestureRecognizer& recognizer) override;
    bool touchesShouldCancelInContentView(plat::View*) override { return true; }
    void layoutSubviews() override;

private:
    void applyPages();

    std::int32_t trackingWidth_ = 0;
    std::int32_t numberOfPages_ = 0;
    std::int32_t numberOfTouches_ = 0;
    bool shouldScroll_ = false;
    // Weak: the hit view may be the scroll view itself.
    std::weak_ptr<plat::View> selectedView_;
};
