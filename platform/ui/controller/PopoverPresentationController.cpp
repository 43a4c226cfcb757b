/*
 * Works out where a popover goes: the rectangle it points at, the side of it that is used, and the
 * frames of content and arrow. anchorInWindow turns a bar item's view or the source view into a
 * window rectangle; place works from its arguments alone, picking a side and keeping the content
 * within the bounds. The source and passthrough views are held weakly, so setting them does not
 * keep them alive.
 */
#include "platform/ui/controller/PopoverPresentationController.h"

#include "platform/ui/controller/BarItem.h"
#include "platform/ui/controller/ViewController.h"
#include "platform/ui/view/View.h"

#include <algorithm>
#include <array>

namespace plat {

ModalPresentationStyle PopoverPresentationControllerDelegate::adaptivePresentationStyle(PopoverPresentationController&,
                                                                                        const TraitCollection&) {
    return ModalPresentationStyle::fullScreen;
}

void PopoverPresentationController::setSourceView(View* view) {
    sourceView_ = view ? view->weak_from_this() : std::weak_ptr<View>{};
}

void PopoverPresentationController::setPassthroughViews(const std::vector<View*>& views) {
    passthrough_.clear();
    for (View* v : views)
        if (v) passthrough_.push_back(v->weak_from_this());
}

// Walks up through the superviews, so whatever lies inside a passthrough view counts too. A
// destroyed entry locks to null and matches nothing, since v is not null in the loop.
bool PopoverPresentationController::isPassthrough(const View* view) const {
    for (const View* v = view; v; v = v->superview())
        for (const auto& p : passthrough_)
            if (p.lock().get() == v) return true;
    return false;
}

std::optional<Rect> PopoverPresentationController::anchorInWindow() const {
    // A bar item wins while its view is in a window; otherwise the source view serves, with its
    // whole bounds when no rectangle was set.
    if (BarButtonItem* item = barButtonItem(); item && item->view() && item->view()->window())
        return item->view()->convertRect(item->view()->bounds(), nullptr);
    View* source = sourceView();
    if (!source || !source->window()) return std::nullopt;
    return source->convertRect(sourceRect_.value_or(source->bounds()), nullptr);
}

namespace {

// std::clamp is undefined when hi is below lo, as happens when the content is too small for the
// arrow's insets; lo is returned then.
double popoverClamp(double v, double lo, double hi) { return hi < lo ? lo : std::clamp(v, lo, hi); }

struct PopoverCandidate {
    std::uint32_t direction;
    bool fits;
    Size content;  // shrunk to the room
};

}  // namespace

PopoverPlacement PopoverPresentationController::place(const Rect& anchorIn, Size contentSize, std::uint32_t permitted,
                                                      const Rect& bounds) {
    namespace A = PopoverArrowDirection;
    permitted &= A::any;
    if (permitted == 0) permitted = A::any;
    const double arrow = kArrowHeight;
    const Size content{std::max(0.0, contentSize.width), std::max(0.0, contentSize.height)};
    // The anchor as far as it lies in the window.
    const Rect given = anchorIn.standardized();
    // An anchor outside the window collapses onto its edge: from x 400 to 450 in a window 320
    // wide, both ends become 320. Taking x0 as the lower limit for x1 keeps the width from going
    // negative.
    const double x0 = popoverClamp(given.minX(), bounds.minX(), bounds.maxX());
    const double y0 = popoverClamp(given.minY(), bounds.minY(), bounds.maxY());
    const double x1 = popoverClamp(given.maxX(), x0, bounds.maxX());
    const double y1 = popoverClamp(given.maxY(), y0, bounds.maxY());
    const Rect anchor{x0, y0, x1 - x0, y1 - y0};

    // A direction says where the arrow points, so up means the popover lies below the anchor and
    // left means it lies to the right.
    auto room = [&](std::uint32_t d) -> Size {  // main axis includes the arrow
        switch (d) {
            case A::up: return {bounds.width(), bounds.maxY() - anchor.maxY()};
            case A::down: return {bounds.width(), anchor.minY() - bounds.minY()};
            case A::left: return {bounds.maxX() - anchor.maxX(), bounds.height()};
            default: return {anchor.minX() - bounds.minX(), bounds.height()};
        }
    };
    // The first direction that holds the whole content wins; failing that, the largest shrunken
    // area, the earlier one on a tie. With only up and down allowed, 240 free below and 200 above,
    // content of 200 by 300 fits neither and up wins with more height.
    std::optional<PopoverCandidate> chosen, best;
    for (std::uint32_t d : std::array<std::uint32_t, 4>{A::up, A::down, A::left, A::right}) {
        if (!(permitted & d)) continue;
        const Size r = room(d);
        const bool vertical = d == A::up || d == A::down;
        Size c = content;
        if (vertical) {
            c.width = std::min(c.width, r.width);
            c.height = std::clamp(r.height - arrow, 0.0, c.height);
        } else {
            c.height = std::min(c.height, r.height);
            c.width = std::clamp(r.width - arrow, 0.0, c.width);
        }
        const PopoverCandidate candidate{d, c == content, c};
        if (candidate.fits) {
            chosen = candidate;
            break;
        }
        if (!best || c.width * c.height > best->content.width * best->content.height) best = candidate;
    }
    const PopoverCandidate pick = chosen ? *chosen : *best;
    const Size c = pick.content;
    // The tip keeps this distance from the content's ends so that half the arrow's base clears the
    // rounded corner.
    const double inset = kCornerRadius + kArrowBase / 2.0;

    PopoverPlacement p;
    p.arrowDirection = pick.direction;
    if (pick.direction == A::up || pick.direction == A::down) {
        // Centred on the anchor, then pushed inside: an anchor middle of 300 and a content width
        // of 200 in a window 320 wide give x 120 instead of 200. The tip still aims at 300 as far
        // as the inset allows.
        const double x = popoverClamp(anchor.midX() - c.width / 2.0, bounds.minX(), bounds.maxX() - c.width);
        const double tipX = popoverClamp(anchor.midX(), x + inset, x + c.width - inset);
        // With no room at all the content is empty and stays on the window's edge.
        if (pick.direction == A::up) {
            const double y = std::min(anchor.maxY() + arrow, bounds.maxY() - c.height);
            p.contentFrame = {x, y, c.width, c.height};
            // frame spans content and arrow together, starting at the anchor's edge; contentFrame
            // leaves the arrow out.
            p.frame = {x, anchor.maxY(), c.width, y + c.height - anchor.maxY()};
            p.arrowTip = {tipX, anchor.maxY()};
        } else {
            const double y = std::max(anchor.minY() - arrow - c.height, bounds.minY());
            p.contentFrame = {x, y, c.width, c.height};
            p.frame = {x, y, c.width, anchor.minY() - y};
            p.arrowTip = {tipX, anchor.minY()};
        }
    } else {
        // The same steps with the axes swapped: centred vertically, with the arrow on the left or
        // right side.
        const double y = popoverClamp(anchor.midY() - c.height / 2.0, bounds.minY(), bounds.maxY() - c.height);
        const double tipY = popoverClamp(anchor.midY(), y + inset, y + c.height - inset);
        if (pick.direction == A::left) {
            const double x = std::min(anchor.maxX() + arrow, bounds.maxX() - c.width);
            p.contentFrame = {x, y, c.width, c.height};
            p.frame = {anchor.maxX(), y, x + c.width - anchor.maxX(), c.height};
            p.arrowTip = {anchor.maxX(), tipY};
        } else {
            const double x = std::max(anchor.minX() - arrow - c.width, bounds.minX());
            p.contentFrame = {x, y, c.width, c.height};
            p.frame = {x, y, anchor.minX() - x, c.height};
            p.arrowTip = {anchor.minX(), tipY};
        }
    }
    return p;
}

}  // namespace plat
