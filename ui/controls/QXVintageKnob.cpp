#include "ui/controls/QXVintageKnob.h"

#include "ui/controls/QXHighlightView.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

void vintageRotateAbout(plat::DrawingContext& ctx, plat::Point p, double angle) {
    ctx.translate(p.x, p.y);
    ctx.rotate(angle);
    ctx.translate(-p.x, -p.y);
}

}  // namespace

void QXVintageKnob::awakeFromNib() {
    QXModernKnob::awakeFromNib();
    setClipsToBounds(false);
    removeHighlightLayer();
}

void QXVintageKnob::draw(plat::DrawingContext& ctx, const plat::Rect& rect) {
    QXModernKnob::draw(ctx, rect);
    drawValueArc(ctx, knobCenter(), knobRadius());
}

// The arc lies outside the body, which the picture above it covers; it sweeps the cap's 270
// degrees from lower left, clockwise.
void QXVintageKnob::drawValueArc(plat::DrawingContext& ctx, plat::Point c, double r) {
    constexpr double kStart = 0.75 * std::numbers::pi, kSweep = 1.5 * std::numbers::pi;
    const double f = std::clamp((vintageAngle() + kSweep / 2) / kSweep, 0.0, 1.0);
    const double w = std::max(2.0, r / 8);
    const double radius = r - w / 2;
    ctx.saveGState();
    ctx.setLineWidth(w);
    ctx.setLineCap(plat::LineCap::round);
    ctx.setStrokeColor(plat::Color::named("panelEdge").value_or(plat::Color::white(0.2)));
    ctx.beginPath();
    ctx.addArc(c, radius, kStart, kStart + kSweep, true);
    ctx.strokePath();
    ctx.setStrokeColor(tintColor());
    ctx.beginPath();
    ctx.addArc(c, radius, kStart, kStart + f * kSweep, true);
    ctx.strokePath();
    ctx.restoreGState();
}

float QXVintageKnob::vintageAngle() const {
    const double range = maxValue() - minValue();
    double f = range != 0.0 ? (value() - minValue()) / range : 0.0;
    if (!std::isfinite(f)) f = 0.0;
    return static_cast<float>(static_cast<float>(f) * 4.712389f - 2.3561945f);
}

double QXVintageKnob::vintageUnit(double radius) const { return 2 * radius / (type() == kStepped ? 8.5 : 7.5); }

// Lengths come in the picture's pixels; the knob's frame and bounds are carried into them too
// (scaled, and moved by the picture's margin), so the painted cap lies on the body at any scale.
void QXVintageKnob::drawKnobHandle(plat::DrawingContext& ctx, plat::Point p, double r) {
    QXModernKnob::drawKnobHandle(ctx, p, r);
    const double s = contentScaleFactor();
    const double m = kTextureMargin * s;
    const plat::Size f{frame().width() * s, frame().height() * s};
    const plat::Rect b = bounds();
    const plat::Rect pixelBounds{m + b.x() * s, m + b.y() * s, b.width() * s, b.height() * s};
    const double a = vintageAngle();
    const double u = vintageUnit(r);
    const plat::Rect capRect = pixelBounds.insetBy(1.85 * u, 1.85 * u);
    const plat::Image mask = maskImage() ? maskImage() : capMaskForType(type());

    ctx.saveGState();
    ctx.translate(0, -4 * s);
    ctx.beginPath();
    ctx.moveTo({m - 30 * s, m});
    ctx.addLineTo({m + f.width + 30 * s, m});
    ctx.addLineTo({m + f.width / 2, m + f.height / 2});
    ctx.closePath();
    ctx.clip();
    vintageRotateAbout(ctx, p, a);
    // Without a mask for the type the cap's oval stands in for it.
    if (mask) {
        ctx.clipToMask(capRect, mask);
    } else {
        ctx.addEllipse(capRect);
        ctx.clip();
    }
    ctx.setBlendMode(plat::BlendMode::hardLight);
    vintageRotateAbout(ctx, p, -a);
    ctx.drawLinearGradient(mainGradient(), {p.x, m + 20 * s}, {p.x, m + f.height}, {true, false});
    ctx.restoreGState();

    ctx.saveGState();
    ctx.setBlendMode(plat::BlendMode::hardLight);
    ctx.translate(0, -4 * s);
    ctx.addEllipse(capRect);
    ctx.clip();
    ctx.drawRadialGradient(metalGradient(), p, 2 * r / 5, p, 2 * r / 1.5, {true, false});
    ctx.restoreGState();
}

// The highlight view's cap gradients.
const plat::Gradient& QXVintageKnob::mainGradient() { return QXHighlightView::mainGradient(); }

const plat::Gradient& QXVintageKnob::detailGradient() { return QXHighlightView::detailGradient(); }

plat::Gradient QXVintageKnob::shadowGradient() {
    return plat::Gradient({{plat::Color::white(0, 0.8), 0.0}, {plat::Color::white(0, 0), 0.7}});
}

plat::Gradient QXVintageKnob::highlightGradient() {
    return plat::Gradient({{plat::Color::white(1, 0.8), 0.0}, {plat::Color::white(0, 0.8), 1.0}});
}

plat::Gradient QXVintageKnob::shapeGradient() {
    return plat::Gradient({{plat::Color::white(0.2, 0), 0.0}, {plat::Color::white(0, 0), 1.0}});
}

// The middle stop at grey 0.4 (the modern knob's is 0.5) is this look's own.
plat::Gradient QXVintageKnob::metalGradient() {
    return plat::Gradient({{plat::Color::white(0.25), 0.0},
                           {plat::Color::white(0.75), 0.25},
                           {plat::Color::white(0.4), 0.5},
                           {plat::Color::white(0.15), 0.75}});
}
