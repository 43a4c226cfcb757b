// A view that lines up its arranged subviews along an axis: one after another with spacing,
// sized by the distribution along the axis and placed by the alignment across it. Hidden
// arranged views take no room. A view's natural size is what it says fits (labels, buttons,
// image views, switches, stack views) or else the size it had when it was arranged. Arranged
// views are subviews; removing one from the arrangement leaves it a subview, as the platform
// does. Hiding or showing an arranged view arranges the stack again.
#pragma once

#include "platform/ui/view/View.h"

#include <memory>
#include <vector>

namespace plat {

enum class LayoutAxis { horizontal, vertical };

enum class StackDistribution { fill, fillEqually, fillProportionally, equalSpacing, equalCentering };

// leading and trailing are top and bottom for a horizontal stack.
enum class StackAlignment { fill, leading, center, trailing };

class StackView : public View {
public:
    explicit StackView(Rect frame = {});
    explicit StackView(std::vector<std::shared_ptr<View>> arranged);

    LayoutAxis axis() const { return axis_; }
    void setAxis(LayoutAxis axis);
    StackDistribution distribution() const { return distribution_; }
    void setDistribution(StackDistribution distribution);
    StackAlignment alignment() const { return alignment_; }
    void setAlignment(StackAlignment alignment);
    double spacing() const { return spacing_; }
    void setSpacing(double spacing);

    std::vector<std::shared_ptr<View>> arrangedSubviews() const;
    void addArrangedSubview(std::shared_ptr<View> view);
    void insertArrangedSubview(std::shared_ptr<View> view, std::size_t index);
    // Takes the view out of the arrangement; it stays a subview.
    void removeArrangedSubview(const View* view);

    // The natural size of an arranged view (see above).
    Size naturalSize(const View& view) const;

    void layoutSubviews() override;
    Size sizeThatFits(Size size) const override;
    void willRemoveSubview(View* view) override;
    void subviewHiddenDidChange(View* view) override;

private:
    struct Arranged {
        std::weak_ptr<View> view;
        Size preferred;
    };
    std::vector<Arranged> arranged_;
    LayoutAxis axis_ = LayoutAxis::horizontal;
    StackDistribution distribution_ = StackDistribution::fill;
    StackAlignment alignment_ = StackAlignment::fill;
    double spacing_ = 0.0;
};

}  // namespace plat
