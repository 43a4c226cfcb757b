// What a navigation bar and a toolbar share: the bar style (0 the panel colour, 1 black) and an
// optional tint that replaces the style's background.
#pragma once

#include "platform/ui/view/View.h"

#include <optional>

namespace plat {

class BarView : public View {
public:
    explicit BarView(Rect frame) : View(frame) {}
    int barStyle() const { return barStyle_; }
    void setBarStyle(int style);
    std::optional<Color> barTintColor() const { return barTint_; }
    void setBarTintColor(std::optional<Color> color);

protected:
    // The bar's fill: the tint when set, else the style's background.
    Color barBackground() const;

private:
    int barStyle_ = 0;
    std::optional<Color> barTint_;
};

}  // namespace plat
