// The view of one bar button item in a navigation bar or toolbar: its title (or image) in the
// tint colour, dimmed while disabled, highlighted while pressed; a click triggers the item.
#pragma once

#include "platform/ui/controller/BarItem.h"
#include "platform/ui/view/Control.h"

#include <memory>

namespace plat {

class BarItemView : public Control {
public:
    explicit BarItemView(std::shared_ptr<BarButtonItem> item);
    ~BarItemView() override;
    BarButtonItem& item() const { return *item_; }
    Size sizeThatFits(Size) const override;
    void draw(DrawingContext& context, const Rect& dirtyRect) override;
    void tintColorDidChange() override { setNeedsDisplay(); }
    void setHighlighted(bool highlighted) override;

    static constexpr double kFontSize = 13.0;
    static constexpr double kPadding = 10.0;

private:
    std::shared_ptr<BarButtonItem> item_;
    RegistrationToken tap_;
};

// Bar colours of the look by bar style (0 default, 1 black).
struct BarColors {
    static Color background(int barStyle);
    static Color edge();
    static Color legend();
    static Color dimLegend();
};

}  // namespace plat
