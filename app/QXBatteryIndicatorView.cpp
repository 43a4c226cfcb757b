/*
 * Draws a battery gauge in two layers: an icon of outline, fill and tip rendered into an offscreen
 * bitmap, then the percentage as text over it. setBatteryLevel stores the level and asks for a
 * redraw; draw later reads it for the colour, the fill and the text. The last icon stays in
 * batteryImage_, so batteryImage() returns what the latest draw made.
 */
#include "app/QXBatteryIndicatorView.h"

#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/graphics/BitmapContext.h"
#include "platform/ui/graphics/DrawingContext.h"
#include "platform/ui/graphics/Font.h"

#include <algorithm>
#include <cmath>
#include <numbers>

QXBatteryIndicatorView::QXBatteryIndicatorView(plat::Rect frame) : View(frame) {
    setBackgroundColor(plat::Color::clear());
    setOpaque(false);
}

// The level counts from 0 to 100, not from 0 to 1. It is stored as given; the fill width is
// clamped in draw.
void QXBatteryIndicatorView::setBatteryLevel(float percent) {
    batteryLevelPercent_ = percent;
    setNeedsDisplay();
}

plat::Color QXBatteryIndicatorView::fullColor() { return plat::Color::rgb(0.0, 1.0, 120.0 / 255.0, 1.0); }

// Truncation keeps 99.9 at "99%", so "100%" does not show early. NaN and infinity become "0%".
std::string QXBatteryIndicatorView::percentText(float percent) {
    const double p = std::isfinite(percent) ? std::trunc(static_cast<double>(percent)) : 0.0;
    return std::to_string(static_cast<int>(p)) + "%";
}

void QXBatteryIndicatorView::traitCollectionDidChange(const plat::TraitCollection& traits) {
    if (traits.userInterfaceIdiom != plat::InterfaceIdiom::pad) return;
    setTransform(traits.horizontalSizeClass == plat::SizeClass::compact
                     ? plat::AffineTransform::rotation(-std::numbers::pi / 2.0)
                     : plat::AffineTransform::identity());
}

void QXBatteryIndicatorView::draw(plat::DrawingContext& ctx, const plat::Rect& rect) {
    const plat::Rect b = bounds();
    if (b.size.width <= 0 || b.size.height <= 0) return;
    const double w = b.size.width, h = b.size.height;
    const double tip = w / 10.0;
    // The full colour needs exactly 100; 99.9 still gets the tint.
    const plat::Color color = batteryLevelPercent_ == 100.0f ? fullColor() : tintColor();
    {
        plat::BitmapContext icon(b.size, contentScaleFactor());
        icon.setStrokeColor(color);
        icon.setFillColor(color);
        icon.setLineWidth(2.0);
        icon.strokeRect({0, 0, w - tip, h});
        const double fill = (w - tip) * std::clamp(static_cast<double>(batteryLevelPercent_), 0.0, 100.0) / 100.0;
        // The 2-point inset keeps the fill off the outline. At width 100 and level 50, tip is 10,
        // fill is 45 and the bar is 41 wide; a fill of 4 or less draws no bar.
        if (fill - 4.0 > 0.0) icon.fillRect({2.0, 2.0, fill - 4.0, h - 4.0});
        icon.strokeRect({w - tip, h / 2.0 - h / 4.0, tip, h / 2.0});
        batteryImage_ = icon.makeImage();
    }
    ctx.drawImage(batteryImage_, rect);

    plat::TextAttributes attributes;
    attributes.font = plat::Font::systemFont(frame().size.width / 5.0);
    attributes.color = plat::Color::black();
    attributes.paragraph = plat::ParagraphStyle{plat::TextAlignment::center, plat::LineBreakMode::wordWrap, 0.0};
    const plat::AttributedString text(percentText(batteryLevelPercent_), attributes);
    const double textHeight = text.size().height;
    ctx.drawText(text, {0, rect.size.height / 2.0 - textHeight / 2.0, rect.size.width - (frame().size.width / 10.0) / 2.0,
                        textHeight});
}
