/*
 * Keeps a list of weakly held views, each with the size it had when it was arranged, and places
 * the visible ones in a row or column. A change to the list or to a setting ends in a layout
 * request; layoutSubviews then works out the lengths along the axis, the start positions and the
 * place across it, and sets each frame once. Both layoutSubviews and sizeThatFits take their sizes
 * from naturalSize, so what the stack reports and what it lays out start from the same numbers.
 */
#include "platform/ui/widgets/StackView.h"

#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/ImageView.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/Switch.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace plat {

StackView::StackView(Rect frame) : View(frame) { setOpaque(false); }

StackView::StackView(std::vector<std::shared_ptr<View>> arranged) : StackView(Rect{}) {
    for (auto& v : arranged) addArrangedSubview(std::move(v));
}

void StackView::setAxis(LayoutAxis axis) {
    axis_ = axis;
    setNeedsLayout();
}

void StackView::setDistribution(StackDistribution distribution) {
    distribution_ = distribution;
    setNeedsLayout();
}

void StackView::setAlignment(StackAlignment alignment) {
    alignment_ = alignment;
    setNeedsLayout();
}

void StackView::setSpacing(double spacing) {
    spacing_ = std::isfinite(spacing) ? spacing : 0.0;
    setNeedsLayout();
}

std::vector<std::shared_ptr<View>> StackView::arrangedSubviews() const {
    std::vector<std::shared_ptr<View>> out;
    for (const auto& a : arranged_) {
        if (auto v = a.view.lock()) out.push_back(std::move(v));
    }
    return out;
}

// Adding a view that is already arranged moves it to the end: the count is taken before the old
// entry goes, and insertArrangedSubview clamps it afterwards.
void StackView::addArrangedSubview(std::shared_ptr<View> view) { insertArrangedSubview(std::move(view), arranged_.size()); }

// Drops an earlier entry of the view first, so a view is listed once, and index counts in the list
// without it: moving A of [A, B, C] to 2 gives [B, C, A]. The size recorded is the one the view
// has now, so a view that a layout has already stretched is recorded stretched.
void StackView::insertArrangedSubview(std::shared_ptr<View> view, std::size_t index) {
    if (!view || view.get() == this) return;
    removeArrangedSubview(view.get());
    index = std::min(index, arranged_.size());
    arranged_.insert(arranged_.begin() + static_cast<std::ptrdiff_t>(index), Arranged{view, view->bounds().size});
    if (view->superview() != this) addSubview(view);
    setNeedsLayout();
}

// Also sweeps out entries whose view no longer exists. When there is nothing to drop, as for a
// view being arranged for the first time, the early return avoids a layout request.
void StackView::removeArrangedSubview(const View* view) {
    const auto end = std::remove_if(arranged_.begin(), arranged_.end(), [view](const Arranged& a) {
        auto v = a.view.lock();
        return !v || v.get() == view;
    });
    if (end == arranged_.end()) return;
    arranged_.erase(end, arranged_.end());
    setNeedsLayout();
}

// A view leaving the stack leaves the arrangement too.
void StackView::willRemoveSubview(View* view) { removeArrangedSubview(view); }

void StackView::subviewHiddenDidChange(View*) { setNeedsLayout(); }

// Views that measure themselves are asked each time. For the others the recorded size comes before
// the bounds, because layoutSubviews overwrites the bounds and one layout's result would otherwise
// feed the next.
Size StackView::naturalSize(const View& view) const {
    if (dynamic_cast<const Label*>(&view) || dynamic_cast<const Button*>(&view) ||
        dynamic_cast<const ImageView*>(&view) || dynamic_cast<const StackView*>(&view) ||
        dynamic_cast<const Switch*>(&view)) {
        return view.sizeThatFits({0.0, 0.0});
    }
    for (const auto& a : arranged_) {
        if (a.view.lock().get() == &view) return a.preferred;
    }
    return view.bounds().size;
}

namespace {

double stackAlong(Size s, LayoutAxis axis) { return axis == LayoutAxis::horizontal ? s.width : s.height; }
double stackAcross(Size s, LayoutAxis axis) { return axis == LayoutAxis::horizontal ? s.height : s.width; }

}  // namespace

void StackView::layoutSubviews() {
    std::vector<std::shared_ptr<View>> views;
    for (auto& v : arrangedSubviews()) {
        if (!v->isHidden()) views.push_back(std::move(v));
    }
    const std::size_t n = views.size();
    // This return also keeps the unsigned n - 1 below from wrapping around.
    if (n == 0) return;
    const Rect b = bounds();
    const double available = stackAlong(b.size, axis_), cross = stackAcross(b.size, axis_);
    std::vector<double> length(n), natural(n), crossNatural(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Size s = naturalSize(*views[i]);
        natural[i] = std::max(0.0, stackAlong(s, axis_));
        crossNatural[i] = std::max(0.0, stackAcross(s, axis_));
    }
    const double gaps = spacing_ * static_cast<double>(n - 1);
    const double sum = std::accumulate(natural.begin(), natural.end(), 0.0);
    double gap = spacing_;
    length = natural;
    // Gives the difference to the views from the last one back (shrinking none below zero), or,
    // when growing, to the last view.
    auto absorb = [&](double delta) {
        if (delta >= 0.0) {
            length[n - 1] += delta;
            return;
        }
        // Lengths 50, 40 and 30 with a delta of -50: the last gives 30 and the middle one 20,
        // leaving 50, 20 and 0.
        for (std::size_t i = n; i-- > 0 && delta < 0.0;) {
            const double take = std::min(length[i], -delta);
            length[i] -= take;
            delta += take;
        }
    };
    switch (distribution_) {
        case StackDistribution::fill: absorb(available - gaps - sum); break;
        case StackDistribution::fillEqually:
            std::fill(length.begin(), length.end(), std::max(0.0, (available - gaps) / static_cast<double>(n)));
            break;
        case StackDistribution::fillProportionally:
            if (sum > 0.0) {
                // With 210 available, spacing 10 and natural lengths 30 and 70, the views get 60
                // and 140.
                for (std::size_t i = 0; i < n; ++i) length[i] = std::max(0.0, (available - gaps) * natural[i] / sum);
            } else {
                std::fill(length.begin(), length.end(), std::max(0.0, (available - gaps) / static_cast<double>(n)));
            }
            break;
        case StackDistribution::equalSpacing:
            // The gap can grow but not fall below the spacing: three views of 40 in 200 with
            // spacing 10 leave 80 over, so each gap becomes 40. With less room the spacing stays
            // and the views shrink as in fill.
            if (available - sum >= gaps) gap = n > 1 ? (available - sum) / static_cast<double>(n - 1) : 0.0;
            else absorb(available - gaps - sum);
            break;
        case StackDistribution::equalCentering: break;  // placed below
    }
    std::vector<double> start(n);
    double pos = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        start[i] = pos;
        pos += length[i] + gap;
    }
    if (distribution_ == StackDistribution::equalCentering && n > 1) {
        // Centres equally apart, the first view at the start and the last at the end.
        const double first = length[0] / 2.0, last = available - length[n - 1] / 2.0;
        // Lengths 40, 100 and 60 in 300 give centres at 20, 145 and 270, so starts at 0, 95 and
        // 240. The floor of zero keeps the centres from running backwards when the views are too
        // long for the stack.
        const double step = std::max((last - first) / static_cast<double>(n - 1),
                                     0.0);
        for (std::size_t i = 0; i < n; ++i) start[i] = first + step * static_cast<double>(i) - length[i] / 2.0;
    }
    for (std::size_t i = 0; i < n; ++i) {
        double c0 = 0.0, cl = cross;
        if (alignment_ != StackAlignment::fill) {
            cl = crossNatural[i];
            // A view larger than the stack across the axis gets a negative start when centred or
            // trailing, and so overhangs.
            c0 = alignment_ == StackAlignment::leading ? 0.0
                 : alignment_ == StackAlignment::center ? (cross - cl) / 2.0
                                                        : cross - cl;
        }
        const Rect f = axis_ == LayoutAxis::horizontal ? Rect{b.x() + start[i], b.y() + c0, length[i], cl}
                                                       : Rect{b.x() + c0, b.y() + start[i], cl, length[i]};
        views[i]->setFrame(f);
    }
}

Size StackView::sizeThatFits(Size) const {
    double along = 0.0, across = 0.0;
    std::size_t n = 0;
    for (const auto& v : arrangedSubviews()) {
        if (v->isHidden()) continue;
        const Size s = naturalSize(*v);
        along += stackAlong(s, axis_);
        across = std::max(across, stackAcross(s, axis_));
        ++n;
    }
    if (n > 1) along += spacing_ * static_cast<double>(n - 1);
    return axis_ == LayoutAxis::horizontal ? Size{along, across} : Size{across, along};
}

}  // namespace plat
