#include "ui/controls/QXLevelMeterBackgroundView.h"

#include "platform/ui/graphics/AttributedString.h"

namespace {
plat::AttributedString meterScaleText(const char* s, const plat::Font& font, const plat::Color& color) {
    plat::TextAttributes a;
    a.font = font;
    a.color = color;
    a.backgroundColor = plat::Color::white(1, 0);
    a.paragraph = plat::ParagraphStyle{plat::TextAlignment::right};
    return plat::AttributedString(s, a);
}
}  // namespace

QXLevelMeterBackgroundView::QXLevelMeterBackgroundView(plat::Rect frame) : View(frame) {
    setBackgroundColor(plat::Color::clear());
    setOpaque(false);
}

void QXLevelMeterBackgroundView::draw(plat::DrawingContext& ctx, const plat::Rect&) {
    const plat::Rect R = bounds();
    const plat::Rect S{R.x() + kInset, R.y(), R.width() - 2 * kInset, R.height()};
    const double step = S.width() / kDivisions, m = S.height() / 2;
    ctx.saveGState();
    ctx.beginPath();
    for (int i = 0; i <= kDivisions; ++i) {
        if (i >= 28 && i <= 32) continue;  // room for the middle label
        const double x = S.x() + step * i, t = i % 10 == 0 ? 10 : 5;
        ctx.moveTo({x, m + t});
        ctx.addLineTo({x, m - t});
    }
    ctx.setStrokeColor(plat::Color::white(1.0 / 3.0));
    ctx.strokePath();
    ctx.restoreGState();

    const plat::Color color = textColor_.value_or(plat::Color::white(1, 0.7));
    const plat::Font small = plat::Font::systemFont(8, plat::FontWeight::semibold);
    const plat::AttributedString left = meterScaleText(mirror_ ? "0db" : "-inf", small, color);
    const plat::AttributedString right = meterScaleText(mirror_ ? "-inf" : "0db", small, color);
    const plat::AttributedString middle = meterScaleText("-6db", small, color);
    const plat::Size ls = left.size(), rs = right.size(), ms = middle.size();
    left.drawInRect(ctx, {0, m - ls.height / 2, ls.width, ls.height});
    right.drawInRect(ctx, {R.width() - rs.width, m - rs.height / 2, rs.width, rs.height});
    middle.drawInRect(ctx, {R.width() / 2 - ms.width / 2 - 1, m - ms.height / 2, ms.width, ms.height});

    const plat::Font letters = plat::Font::systemFont(10);
    const plat::AttributedString L = meterScaleText("L", letters, color);
    const plat::AttributedString Rt = meterScaleText("R", letters, color);
    const double hL = L.size().height / 2, b = R.height() / 2 - 10;
    const double x = mirror_ ? R.width() - 25 : 20;
    L.drawInRect(ctx, {x, b / 2 - hL, L.size().width, L.size().height});
    Rt.drawInRect(ctx, {x, R.height() / 2 + 10 + b / 2 - hL, Rt.size().width, Rt.size().height});
}
