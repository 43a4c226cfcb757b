// The bar at the top of a navigation controller: the top item's title in the middle, its
// left items (or a back button naming the item below) and its right items at the sides.
// Bar style 0 is the panel colour, 1 (black) darker; the tint colours the items.
#pragma once

#include "platform/ui/controller/BarItem.h"
#include "platform/ui/controller/BarView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {

class BarItemView;

class NavigationBar : public BarView {
public:
    NavigationBar();

    // What the bar shows; backTitle empty: no back button.
    void show(const std::string& title, const std::vector<std::shared_ptr<BarButtonItem>>& left,
              const std::vector<std::shared_ptr<BarButtonItem>>& right, const std::string& backTitle);
    const std::string& title() const { return title_; }
    // The back button (null when there is none).
    BarButtonItem* backItem() const { return back_.get(); }
    // The views of the items now shown, left to right (the back button first).
    std::vector<BarItemView*> itemViews() const;
    void setBackAction(std::function<void()> action) { backAction_ = std::move(action); }
    // The room the title has between the items (it keeps clear of the wider side, to stay
    // centred), and whether the whole title fits in it (else its end is cut).
    Rect titleRect() const;
    bool showsWholeTitle() const;

    void layoutSubviews() override;
    void draw(DrawingContext& context, const Rect& dirtyRect) override;
    static constexpr double kHeight = 44.0;

private:
    std::string title_;
    std::shared_ptr<BarButtonItem> back_;
    std::vector<std::shared_ptr<BarItemView>> left_, right_;
    std::function<void()> backAction_;
};

}  // namespace plat
