// How a controller presented as a popover is anchored and drawn: the source view with a rect
// in it, or a bar button item; the arrow directions permitted; background colour; passthrough
// views that keep taking touches while it shows; a delegate that can keep it a popover in a
// compact width (adaptive style none) and veto a dismissal by a click outside. place() puts
// the popover beside its anchor inside the window, arrow towards the anchor.
#pragma once

#include "platform/ui/graphics/Color.h"
#include "platform/ui/graphics/Geometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace plat {

class BarButtonItem;
class PopoverPresentationController;
class View;
class ViewController;
struct TraitCollection;
enum class ModalPresentationStyle;

// The platform's numbers; a mask of directions the arrow may point.
namespace PopoverArrowDirection {
enum : std::uint32_t { up = 1u << 0, down = 1u << 1, left = 1u << 2, right = 1u << 3, any = 0xFu, unknown = 0xFFFFFFFFu };
}

class PopoverPresentationControllerDelegate {
public:
    virtual ~PopoverPresentationControllerDelegate() = default;
    // The style to use in a compact width; none keeps the popover. Default: full screen.
    virtual ModalPresentationStyle adaptivePresentationStyle(PopoverPresentationController& controller,
                                                             const TraitCollection& traits);
    virtual void prepareForPopoverPresentation(PopoverPresentationController&) {}
    // Asked before a click outside closes the popover.
    virtual bool popoverShouldDismiss(PopoverPresentationController&) { return true; }
    virtual void popoverDidDismiss(PopoverPresentationController&) {}
};

struct PopoverPlacement {
    Rect frame;                 // the popover with its arrow, in window coordinates
    Rect contentFrame;          // the content inside it
    std::uint32_t arrowDirection = PopoverArrowDirection::unknown;
    Point arrowTip;             // where the arrow points, in window coordinates
};

class PopoverPresentationController {
public:
    explicit PopoverPresentationController(ViewController& presented) : presented_(&presented) {}

    View* sourceView() const { return sourceView_.lock().get(); }
    void setSourceView(View* view);
    // In the source view's coordinates; unset: the source view's bounds.
    std::optional<Rect> sourceRect() const { return sourceRect_; }
    void setSourceRect(std::optional<Rect> rect) { sourceRect_ = rect; }
    BarButtonItem* barButtonItem() const { return barItem_.lock().get(); }
    void setBarButtonItem(const std::shared_ptr<BarButtonItem>& item) { barItem_ = item; }
    std::uint32_t permittedArrowDirections() const { return permitted_; }
    void setPermittedArrowDirections(std::uint32_t directions) { permitted_ = directions; }
    // The direction chosen when shown (unknown before and when adapted away).
    std::uint32_t arrowDirection() const { return arrow_; }
    std::optional<Color> backgroundColor() const { return background_; }
    void setBackgroundColor(std::optional<Color> color) { background_ = color; }
    const std::vector<std::weak_ptr<View>>& passthroughViews() const { return passthrough_; }
    void setPassthroughViews(const std::vector<View*>& views);
    bool isPassthrough(const View* view) const;
    PopoverPresentationControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(PopoverPresentationControllerDelegate* delegate) { delegate_ = delegate; }
    ViewController& presentedViewController() const { return *presented_; }

    // The anchor in window coordinates (the bar item's view, else the source rect in the
    // source view); nullopt when there is neither or they are in no window.
    std::optional<Rect> anchorInWindow() const;

    // Places a popover of contentSize beside anchor within bounds, trying the permitted
    // directions up (below the anchor), down (above), left (to its right), right (to its left)
    // and taking the first where the content fits whole; when none fits, the one with the most
    // room, the content shrunk to it. An arrow tip stays on the anchor's side, clear of the corners.
    static PopoverPlacement place(const Rect& anchor, Size contentSize, std::uint32_t permitted, const Rect& bounds);
    static constexpr double kArrowHeight = 12.0;
    static constexpr double kArrowBase = 24.0;
    static constexpr double kCornerRadius = 6.0;
    static constexpr double kWindowMargin = 8.0;

    // Set by the scene.
    void setArrowDirection(std::uint32_t direction) { arrow_ = direction; }

private:
    ViewController* presented_;
    std::weak_ptr<View> sourceView_;
    std::optional<Rect> sourceRect_;
    std::weak_ptr<BarButtonItem> barItem_;
    std::uint32_t permitted_ = PopoverArrowDirection::any;
    std::uint32_t arrow_ = PopoverArrowDirection::unknown;
    std::optional<Color> background_;
    std::vector<std::weak_ptr<View>> passthrough_;
    PopoverPresentationControllerDelegate* delegate_ = nullptr;
};

}  // namespace plat
