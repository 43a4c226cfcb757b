// The editor's layout: size classes from the shape and height of its view, imposed through the
// parent, with the instrument stack and scroll area sized to match.
#include "ui/editor/QXAUViewController.h"

#include "platform/runtime/Diagnostics.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/view/Appearance.h"
#include "platform/ui/widgets/ScrollView.h"
#include "platform/ui/widgets/StackView.h"
#include "ui/controls/QXBoxView.h"

namespace {
// Each layout pass works from the view's current frame: orientation may propose a pair of size
// classes, resizing may replace it, and the result goes to the parent as this controller's trait
// override. The stack is resized before the scroll view, which copies its size. The two transition
// callbacks only log, so no state passes from them to the layout pass.
constexpr double kLayoutCompactHeightLimit = 450.0;  // points; up to it the stack keeps its short height
constexpr double kLayoutShortStackHeight = 305.0;
constexpr double kLayoutMenuBarHeight = 52.0;  // taken from a tall view for the menu bar
}  // namespace

void QXAUViewController::viewWillLayoutSubviews() {
    const plat::Rect frame = view().frame();
    plat::diag("[QXAUViewController] ******* layout subview %f:%f\n", frame.size.width, frame.size.height);
    // On other idioms, or standalone, neither the frames nor the parent's override are touched.
    if (traitCollection().userInterfaceIdiom != plat::InterfaceIdiom::pad || isStandalone) return;
    const double w = frame.size.width, h = frame.size.height;
    // A square view counts as landscape.
    const bool landscape = h <= w;
    using plat::SizeClass;
    // Both stay empty when neither adjust flag is set, and the parent's override is then left as
    // it was.
    std::optional<SizeClass> horizontal, vertical;
    if (adjustsTraitsOnOrientation) {
        horizontal = landscape ? SizeClass::regular : SizeClass::compact;
        vertical = landscape ? SizeClass::compact : SizeClass::regular;
    }
    if (adjustsTraitsOnResize) {
        // Runs second, so its classes win: at 1024 by 700 orientation gives regular by compact,
        // and this makes it regular by regular.
        auto stack = instrumentStack.lock();
        if (h <= kLayoutCompactHeightLimit) {
            if (stack) stack->setFrame({stack->frame().origin, {stack->frame().size.width, kLayoutShortStackHeight}});
            horizontal = landscape ? SizeClass::regular : SizeClass::compact;
            vertical = landscape ? SizeClass::compact : SizeClass::regular;
        } else {
            // The height jumps at the limit: 450 gives 305, while 451 gives 399.
            if (stack) stack->setFrame({stack->frame().origin, {stack->frame().size.width, h - kLayoutMenuBarHeight}});
            horizontal = landscape ? SizeClass::regular : SizeClass::compact;
            vertical = SizeClass::regular;
        }
        // With the stack gone the content size becomes zero, leaving nothing to scroll.
        if (auto scroll = instrumentScrollView.lock()) scroll->setContentSize(stack ? stack->frame().size : plat::Size{});
        if (adjustsBoxTitleOnTraitChange) {
            plat::Appearance::set<QXBoxView>("titleBoxHeight", [](QXBoxView& b) { b.setTitleBoxHeight(10.0f); });
            plat::Appearance::set<QXBoxView>("titleFontSize", [](QXBoxView& b) { b.setTitleFontSize(8.0f); });
        }
    }
    if (horizontal && vertical && parent()) {
        // A controller cannot override its own traits here, so the parent sets them for this
        // child.
        parent()->setOverrideTraitCollection(plat::TraitCollection::combining({plat::TraitCollection::withHorizontalSizeClass(*horizontal),
                                                                               plat::TraitCollection::withVerticalSizeClass(*vertical)}),
                                             this);
    }
}

// Logs only: the base class is not told.
void QXAUViewController::willTransitionToTraitCollection(const plat::TraitCollection& traits) {
    plat::diag("willTransitionToTraitCollection: %s\n", traits.description().c_str());
}

void QXAUViewController::viewWillTransitionToSize(plat::Size size) {
    plat::diag("viewWillTransitionToSize: %f,%f\n", size.width, size.height);
}
