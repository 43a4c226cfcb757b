// The instrument's pages: one tall stack in a vertically paging scroll view, two pages in the
// standalone application and on the desktop, three in a plug-in host on pad or phone, and the
// page buttons that follow the scroll position.
#include "ui/editor/TZ1PluginViewController.h"

#include "platform/foundation/ProcessInfo.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/view/Appearance.h"
#include "platform/ui/view/PanGestureRecognizer.h"
#include "platform/ui/view/PinchGestureRecognizer.h"
#include "platform/ui/widgets/ScrollView.h"
#include "platform/ui/widgets/StackView.h"
#include "ui/controls/QXBoxView.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXModernKnob.h"
#include "platform/runtime/DiagnosticsDebug.h"

namespace {

// Compared against the scroll offset in points: a scroll that stops fewer than 10 points short of
// the third page's top already lights the third button.
constexpr double kTZ1PageButtonSlack = 10.0;
// Multiplies the scroll view's frame height to give the stack's height on a phone: a frame 320
// high makes a stack of 1600.
constexpr double kTZ1PhonePages = 5.0;
constexpr double kTZ1PagingHeightLimit = 350.0;
constexpr double kTZ1SmallPadHeight = 600.0;
constexpr double kTZ1WidePadWidth = 1200.0;

void tz1LogLayout(const char* what, plat::Size size) {
    plat::diagDebug("******* %s subview %f:%f\n", what, size.width, size.height);
}

}  // namespace

// Puts the stack into the scroll view, sizes it, and derives the scrollable area from the stack's
// frame. Does nothing if either view is gone. The frame has to be set before the content size is
// read from it, and the content size before the page buttons are refreshed, because pageHeight()
// divides that content size.
void TZ1PluginViewController::_setupPages() {
    auto stack = instrumentStack.lock();
    auto scroll = instrumentScrollView.lock();
    if (!stack || !scroll) return;
    // The check lets this run again without adding the stack a second time.
    if (stack->superview() != scroll.get()) scroll->addSubview(stack);
    stack->setFrame(stack->bounds());

    const plat::Rect frame = scroll->frame();
    if (isStandalone) {
        // One scroll height for each of the two pages: bounds 700 high give a stack of 1400, which
        // pageHeight() halves back to 700.
        stack->setFrame({0, 0, frame.size.width, 2 * scroll->bounds().size.height});
    } else {
        stack->setFrame({0, 0, frame.size.width, kPluginContentHeight});
        // The plug-in form sets the stack's frame itself, so the equal-width constraint is
        // switched off; the desktop form switches it on again.
        if (stacksEqualWidthConstraint) stacksEqualWidthConstraint->active = false;
    }
    scroll->setPagingEnabled(true);
    scroll->setDelaysContentTouches(true);
    scroll->setCanCancelContentTouches(true);
    scroll->setContentInset({0, 0, 0, 0});
    scroll->setContentOffset({0, 0}, false);
    scroll->setContentSize(stack->frame().size);
    scroll->setMultipleTouchEnabled(false);
    scroll->setBackgroundColor(plat::Color::clear());

    const bool pad = traitCollection().userInterfaceIdiom == plat::InterfaceIdiom::pad;
    // On a pad a scroll takes two fingers, which leaves one-finger drags to the controls on the
    // page.
    scroll->panGestureRecognizer().setMinimumNumberOfTouches(pad ? 2 : 1);
    scroll->panGestureRecognizer().setCancelsTouchesInView(true);
    scroll->pinchGestureRecognizer().setEnabled(false);
    // Comes last because it reads both the content size and the offset set above.
    _updateScrollView(*scroll);
}

// The desktop form: the stack fills the scroll view's width and is two scroll heights tall.
void TZ1PluginViewController::_setupDesktopPageConstraints() {
    auto stack = instrumentStack.lock();
    auto scroll = instrumentScrollView.lock();
    if (!stack || !scroll) return;
    if (stacksEqualWidthConstraint) stacksEqualWidthConstraint->active = true;
    const plat::Size size = scroll->bounds().size;
    stack->setFrame({0, 0, size.width, 2.0 * size.height});
    scroll->setContentSize(stack->bounds().size);
}

// The height of one page, taken from the content size and not from the visible area, so it is only
// right once the content size is set. For example, 2100 points of content in a plug-in host on a
// pad give 700. Without a scroll view it is 0.
double TZ1PluginViewController::pageHeight() const {
    auto scroll = instrumentScrollView.lock();
    if (!scroll) return 0.0;
    // The same condition chooses the page count in _updateScrollView; the two must change
    // together, or the lit button would not match the page.
    const float divisor = (isStandalone || plat::ProcessInfo::isMacCatalystApp()) ? 2.0f : 3.0f;
    return static_cast<float>(scroll->contentSize().height) / divisor;
}

void TZ1PluginViewController::_updateScrollView(plat::ScrollView& scrollView) {
    // Two pages in the application and on the desktop: the third page button goes.
    const std::size_t pages = (isStandalone || plat::ProcessInfo::isMacCatalystApp()) ? 2 : 3;
    for (std::size_t i = 0; i < viewButtons.size(); ++i)
        if (viewButtons[i]) viewButtons[i]->setHidden(i >= pages);
    const double h = pageHeight();
    const double y = scrollView.contentOffset().y;
    // With pages 700 high, offsets below 700 light button 0, 700 to 1390 light button 1, and
    // anything above 1390 lights button 2.
    const std::size_t lit = y < h ? 0 : (y <= 2 * h - kTZ1PageButtonSlack ? 1 : 2);
    // Mended: a scene with fewer than three page buttons lights what it has.
    for (std::size_t i = 0; i < viewButtons.size() && i < 3; ++i)
        if (viewButtons[i]) viewButtons[i]->setSelected(i == lit);
}

// The sender's tag is the page index. The buttons are not relit here: the scroll is animated, and
// scrollViewDidEndScrollingAnimation refreshes them from the offset where it came to rest.
void TZ1PluginViewController::switchView(plat::Sender sender) {
    auto scroll = instrumentScrollView.lock();
    if (!scroll || !sender.view) return;
    const int tag = sender.view->tag();
    // Mended: a tag outside the three pages leaves the scroll view where it is.
    if (tag < 0 || tag > 2) return;
    // Kept: on the desktop the last page's rectangle lies below the content (the view goes to its end).
    const double h = pageHeight();
    // The page's top is tag times the page height: tag 2 with pages of 700 asks for the rectangle
    // starting at 1400.
    scroll->scrollRectToVisible({0, tag * h, view().bounds().size.width, scroll->bounds().size.height}, true);
}

// If the view is still going to coast, its offset is not final, so the refresh is left to
// scrollViewDidEndDecelerating.
void TZ1PluginViewController::scrollViewDidEndDragging(plat::ScrollView& scrollView, bool willDecelerate) {
    if (!willDecelerate) _updateScrollView(scrollView);
}

void TZ1PluginViewController::scrollViewDidEndDecelerating(plat::ScrollView& scrollView) { _updateScrollView(scrollView); }

void TZ1PluginViewController::scrollViewDidEndScrollingAnimation(plat::ScrollView&) {
    if (auto scroll = instrumentScrollView.lock()) _updateScrollView(*scroll);
}

// Replaces the generic editor's trait adaptation.
void TZ1PluginViewController::viewWillLayoutSubviews() { tz1LogLayout("will layout", view().frame().size); }

// The cast passes over null entries and controls of other kinds, so the whole control list can be
// walked.
void TZ1PluginViewController::setLabelFontOfModernKnobs(double size) {
    for (const auto& c : controls)
        if (auto* knob = dynamic_cast<QXModernKnob*>(c.get())) knob->setLabelFont(plat::Font::boldSystemFont(size));
}

// Adapts fonts, box titles, size classes and the scrollable area to the view's size after each
// layout pass. The desktop returns at once and so keeps the frame that
// _setupDesktopPageConstraints gave the stack. Idioms other than pad and phone change nothing.
void TZ1PluginViewController::viewDidLayoutSubviews() {
    if (plat::ProcessInfo::isMacCatalystApp()) return;
    tz1LogLayout("did layout", view().frame().size);
    const plat::Size bounds = view().bounds().size;
    const double W = bounds.width, H = bounds.height;
    auto scroll = instrumentScrollView.lock();
    auto stack = instrumentStack.lock();
    const plat::InterfaceIdiom idiom = traitCollection().userInterfaceIdiom;

    if (idiom == plat::InterfaceIdiom::pad) {
        plat::TraitCollection traits;
        if (isStandalone) {
            traits.verticalSizeClass = plat::SizeClass::regular;
            traits.horizontalSizeClass = plat::SizeClass::regular;
            // The limit itself counts as small: a height of 600 hides the quantizer and uses the
            // 8-point font, 601 uses 11.
            if (H <= kTZ1SmallPadHeight) {
                if (auto q = quantizerStack.lock()) q->setHidden(true);
                setLabelFontOfModernKnobs(8);
            } else {
                setLabelFontOfModernKnobs(11);
            }
            if (W >= kTZ1WidePadWidth) {
                if (vcoWidthConstraint) vcoWidthConstraint->constant = 300;
                if (scopeHeightConstraint) scopeHeightConstraint->constant = 150;
            }
        } else {
            traits.verticalSizeClass = plat::SizeClass::compact;
            traits.horizontalSizeClass = plat::SizeClass::regular;
            // Replaces the paging that _setupPages switched on: a view 350 high still pages, a
            // taller one scrolls freely.
            if (scroll) scroll->setPagingEnabled(H <= kTZ1PagingHeightLimit);
            setLabelFontOfModernKnobs(8);
        }
        plat::Appearance::set<QXBoxView>("titleBoxHeight", [](QXBoxView& b) { b.setTitleBoxHeight(12); });
        plat::Appearance::set<QXBoxView>("titleFontSize", [](QXBoxView& b) { b.setTitleFontSize(10); });
        // The override is set through the parent, for this controller as its child, so without a
        // parent the size classes chosen above have no effect.
        if (parent()) parent()->setOverrideTraitCollection(traits, this);
        // Layout may have resized the stack; the content size has to follow, since pageHeight()
        // and the page buttons are worked out from it.
        if (scroll && stack) scroll->setContentSize(stack->frame().size);
    } else if (idiom == plat::InterfaceIdiom::phone) {
        plat::Appearance::set<QXBoxView>("titleBoxHeight", [](QXBoxView& b) { b.setTitleBoxHeight(10); });
        plat::Appearance::set<QXBoxView>("titleFontSize", [](QXBoxView& b) { b.setTitleFontSize(8); });
        if (!isStandalone && parent()) {
            plat::TraitCollection traits;
            traits.verticalSizeClass = plat::SizeClass::compact;
            traits.horizontalSizeClass = plat::SizeClass::compact;
            parent()->setOverrideTraitCollection(traits, this);
        }
        // Before the scroll view has a height, the product below would shrink the stack and the
        // content to nothing.
        if (scroll && stack && scroll->frame().size.height > 0) {
            const plat::Rect f = stack->frame();
            stack->setFrame({f.origin.x, f.origin.y, f.size.width, kTZ1PhonePages * scroll->frame().size.height});
            scroll->setPagingEnabled(H <= kTZ1PagingHeightLimit);
            // Read after the new frame is set, so the content covers the full five heights.
            scroll->setContentSize(stack->frame().size);
        }
    }
}
