/*
 * Draws the static scale for a stereo meter in one pass: it measures the three decibel labels,
 * strokes the ticks around the middle one, then draws the labels and the two channel letters. The
 * ticks span the width left between two end columns, and the mirror flag swaps the end labels and
 * moves the letters to the other column. The setters only store their value, so a caller has to
 * ask for a redraw afterwards.
 */
#include "ui/controls/QXLevelMeterBackgroundView.h"

#include "platform/ui/graphics/AttributedString.h"

#include <cmath>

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

    const plat::Color color = textColor_.value_or(plat::Color::white(1, 0.7));
    const plat::Font small = plat::Font::systemFont(8, plat::FontWeight::semibold);
    const plat::AttributedString left = meterScaleText(mirror_ ? "0db" : "-inf", small, color);
    const plat::AttributedString right = meterScaleText(mirror_ ? "-inf" : "0db", small, color);
    // -6 dB is an amplitude of about 0.501, so on a linear scale this label belongs at the middle.
    const plat::AttributedString middle = meterScaleText("-6db", small, color);
    const plat::Size ls = left.size(), rs = right.size(), ms = middle.size();
    const plat::Rect middleRect{R.width() / 2 - ms.width / 2 - 1, m - ms.height / 2, ms.width, ms.height};

    // Every division at 1 pt apart is a grey smear: draw every stride-th, at least kMinTickSpacing
    // apart, on whole device pixels, and leave the middle label clear.
    int stride = 1;
    // At 200 pt wide the step is 160 / 60 = 2.67 pt, so every second division is drawn, 5.33 pt
    // apart. Each stride divides 10, so the long ticks and the last division are kept.
    for (const int s : {1, 2, 5, 10}) {
        stride = s;
        if (step * s >= kMinTickSpacing) break;
    }
    const double scale = contentScaleFactor() > 0 ? contentScaleFactor() : 1.0;
    const double lineWidth = 1;
    // A line an odd number of pixels wide is sharp when centred on a pixel, an even one when
    // centred on a pixel edge: the offset is 0.5 at scale 1 and 0 at scale 2.
    const double pixelOffset = static_cast<long>(std::lround(lineWidth * scale)) % 2 == 1 ? 0.5 : 0.0;
    ctx.saveGState();
    ctx.setLineWidth(lineWidth);
    ctx.beginPath();
    for (int i = 0; i <= kDivisions; i += stride) {
        const double x = (std::round(S.x() * scale + step * i * scale - pixelOffset) + pixelOffset) / scale;
        if (x > middleRect.minX() - 3 && x < middleRect.maxX() + 3) continue;
        const double t = i % 10 == 0 ? 8 : 4;  // a long tick every tenth, clear of the bars
        ctx.moveTo({x, m + t});
        ctx.addLineTo({x, m - t});
    }
    ctx.setStrokeColor(plat::Color::white(1.0 / 3.0));
    ctx.strokePath();
    ctx.restoreGState();

    left.drawInRect(ctx, {0, m - ls.height / 2, ls.width, ls.height});
    right.drawInRect(ctx, {R.width() - rs.width, m - rs.height / 2, rs.width, rs.height});
    middle.drawInRect(ctx, middleRect);

    // The channel letters sit beside the bars, in the end column the bars grow from.
    const plat::Font letters = plat::Font::systemFont(10);
    const plat::AttributedString L = meterScaleText("L", letters, color);
    const plat::AttributedString Rt = meterScaleText("R", letters, color);
    const plat::Size Ls = L.size(), Rs = Rt.size();
    // Must match the bar height in QXLevelMeterView::draw, which subtracts kChannelGap, also 10.
    // At 100 pt high, b is 40 and the letters centre on 20 and 80.
    const double b = R.height() / 2 - 10;  // a bar's height
    const double column = mirror_ ? R.width() - kInset : 0;
    L.drawInRect(ctx, {column + (kInset - Ls.width) / 2, b / 2 - Ls.height / 2, Ls.width, Ls.height});
    Rt.drawInRect(ctx, {column + (kInset - Rs.width) / 2, R.height() - b / 2 - Rs.height / 2, Rs.width, Rs.height});
}
