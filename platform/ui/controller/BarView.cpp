/*
 * Stores the style and optional tint, asks for a redraw on each change, and works out the fill
 * colour from them.
 */
#include "platform/ui/controller/BarView.h"

#include "platform/ui/controller/BarItemView.h"

namespace plat {

void BarView::setBarStyle(int style) {
    barStyle_ = style;
    setNeedsDisplay();
}

void BarView::setBarTintColor(std::optional<Color> color) {
    barTint_ = color;
    setNeedsDisplay();
}

Color BarView::barBackground() const { return barTint_.value_or(BarColors::background(barStyle_)); }

}  // namespace plat
