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

bool PopoverPresentationController::isPassthrough(const View* view) const {
    for (const View* v = view; v; v = v->superview())
        for (const auto& p : passthrough_)
            if (p.lock().get() == v) return true;
    return false;
}

std::optional<Rect> PopoverPresentationController::anchorInWindow() const {
    if (BarButtonItem* item = barButtonItem(); item && item->view() && item->view()->window())
        return item->view()->convertRect(item->view()->bounds(), nullptr);
    View* source = sourceView();
    if (!source || !source->window()) return std::nullopt;
    return source->convertRect(sourceRect_.value_or(source->bounds()), nullptr);
}

namespace {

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
    Rect anchor = anchorIn.standardized();
    anchor.origin.x = popoverClamp(anchor.minX(), bounds.minX(), bounds.maxX());
    anchor.origin.y = popoverClamp(anchor.minY(), bounds.minY(), bounds.maxY());
    anchor.size.width = std::min(anchor.width(), bounds.maxX() - anchor.minX());
    anchor.size.height = std::min(anchor.height(), bounds.maxY() - anchor.minY());

    auto room = [&](std::uint32_t d) -> Size {  // main axis includes the arrow
        switch (d) {
            case A::up: return {bounds.width(), bounds.maxY() - anchor.maxY()};
            case A::down: return {bounds.width(), anchor.minY() - bounds.minY()};
            case A::left: return {bounds.maxX() - anchor.maxX(), bounds.height()};
            default: return {anchor.minX() - bounds.minX(), bounds.height()};
        }
    };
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
    const double inset = kCornerRadius + kArrowBase / 2.0;

    PopoverPlacement p;
    p.arrowDirection = pick.direction;
    if (pick.direction == A::up || pick.direction == A::down) {
        const double x = popoverClamp(anchor.midX() - c.width / 2.0, bounds.minX(), bounds.maxX() - c.width);
        const double tipX = popoverClamp(anchor.midX(), x + inset, x + c.width - inset);
        if (pick.direction == A::up) {
            p.contentFrame = {x, anchor.maxY() + arrow, c.width, c.height};
            p.frame = {x, anchor.maxY(), c.width, c.height + arrow};
            p.arrowTip = {tipX, anchor.maxY()};
        } else {
            p.contentFrame = {x, anchor.minY() - arrow - c.height, c.width, c.height};
            p.frame = {x, anchor.minY() - arrow - c.height, c.width, c.height + arrow};
            p.arrowTip = {tipX, anchor.minY()};
        }
    } else {
        const double y = popoverClamp(anchor.midY() - c.height / 2.0, bounds.minY(), bounds.maxY() - c.height);
        const double tipY = popoverClamp(anchor.midY(), y + inset, y + c.height - inset);
        if (pick.direction == A::left) {
            p.contentFrame = {anchor.maxX() + arrow, y, c.width, c.height};
            p.frame = {anchor.maxX(), y, c.width + arrow, c.height};
            p.arrowTip = {anchor.maxX(), tipY};
        } else {
            p.contentFrame = {anchor.minX() - arrow - c.width, y, c.width, c.height};
            p.frame = {anchor.minX() - arrow - c.width, y, c.width + arrow, c.height};
            p.arrowTip = {anchor.minX(), tipY};
        }
    }
    return p;
}

}  // namespace plat
