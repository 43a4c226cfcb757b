// A bar of items along the bottom of a navigation controller: items left to right, flexible
// spaces sharing what is left over; the bar style and tint as the navigation bar's.
#pragma once

#include "platform/ui/controller/BarItem.h"
#include "platform/ui/controller/BarView.h"

#include <memory>
#include <optional>
#include <vector>

namespace plat {

class BarItemView;

class Toolbar : public BarView {
public:
    Toolbar();
    const std::vector<std::shared_ptr<BarButtonItem>>& items() const { return items_; }
    void setItems(std::vector<std::shared_ptr<BarButtonItem>> items);
    std::vector<BarItemView*> itemViews() const;

    void layoutSubviews() override;
    void draw(DrawingContext& context, const Rect& dirtyRect) override;
    static constexpr double kHeight = 44.0;

private:
    std::vector<std::shared_ptr<BarButtonItem>> items_;
    std::vector<std::shared_ptr<BarItemView>> views_;
};

}  // namespace plat
