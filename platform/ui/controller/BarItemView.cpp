/*
 * Draws one bar button item and passes taps on to it. The view shares ownership of the item, while
 * the item gets a plain pointer back that the constructor sets and the destructor clears.
 * sizeThatFits and draw build their text through the same helper, so measured and drawn titles
 * share font and size. The BarColors lookups prefer a named colour and fall back to a fixed one.
 */
#include "platform/ui/controller/BarItemView.h"

#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/graphics/DrawingContext.h"

#include <algorithm>
#include <cmath>

namespace plat {

namespace {
AttributedString barItemText(const std::string& text, Color color, bool bold) {
    TextAttributes a;
    a.font = Font::systemFont(BarItemView::kFontSize, bold ? FontWeight::semibold : FontWeight::regular);
    a.color = color;
    return AttributedString(text, a);
}
}  // namespace

Color BarColors::background(int barStyle) { return barStyle == 1 ? Color::hex(0x101114) : Color::hex(0x202328); }
Color BarColors::edge() { return Color::named("panelEdge").value_or(Color::hex(0x2E3239)); }
Color BarColors::legend() { return Color::named("legend").value_or(Color::hex(0xC8CCD2)); }
Color BarColors::dimLegend() { return Color::named("dimLegend").value_or(Color::hex(0x7C828C)); }

BarItemView::BarItemView(std::shared_ptr<BarButtonItem> item) : item_(std::move(item)) {
    setOpaque(false);
    item_->setView(this);
    setEnabled(item_->isEnabled());
    tap_ = addTarget(ControlEvent::touchUpInside, [this](Control&, const Event*) { item_->trigger(); });
}

BarItemView::~BarItemView() {
    // The item can outlive this view or already belong to a newer one, so the pointer is cleared
    // only while it still names this view.
    if (item_->view() == this) item_->setView(nullptr);
}

Size BarItemView::sizeThatFits(Size) const {
    if (item_->width() > 0) return {item_->width(), 44};
    if (item_->isSpace()) return {0, 44};
    if (item_->image()) return {item_->image().size().width + 2 * kPadding, 44};
    // Measured in semibold, the weight draw uses for the done style. A title 41.3 wide gives 42 +
    // 20 = 62.
    const Size t = barItemText(item_->displayTitle(), Color::black(), true).size();
    return {std::ceil(t.width) + 2 * kPadding, 44};
}

void BarItemView::setHighlighted(bool highlighted) {
    Control::setHighlighted(highlighted);
    setNeedsDisplay();
}

void BarItemView::draw(DrawingContext& ctx, const Rect&) {
    if (item_->isSpace()) return;
    Color color = item_->tintColor().value_or(tintColor());
    if (!item_->isEnabled() || !isEnabled()) color = BarColors::dimLegend();
    // Tested last, so a pressed item shows the accent over both its tint and the dimmed colour.
    if (isHighlighted()) color = Color::named("accentColor").value_or(color);
    const Rect b = bounds();
    if (item_->image()) {
        const Size s = item_->image().size();
        ctx.drawImage(item_->image().tinted(color), {b.midX() - s.width / 2, b.midY() - s.height / 2, s.width, s.height});
        return;
    }
    const AttributedString text = barItemText(item_->displayTitle(), color, item_->style() == BarButtonItemStyle::done);
    const Size t = text.size();
    text.drawAtPoint(ctx, {std::round(b.midX() - t.width / 2), std::round(b.midY() - t.height / 2)});
}

}  // namespace plat
