/*
 * Paints two fading vertical gradients through a wedge and a turned mask, then lays a foreground
 * image on top. The rotation and mask come from the owner; setMaskImage asks for a redraw, while
 * the rotation setter just stores its angle, so the owner must call setNeedsDisplay after turning
 * it. The class tint is one value shared by all instances.
 */
#include "ui/controls/QXHighlightView.h"

#include <numbers>

namespace {
// Being static inside a function, the tint is built at first use and can be set from other
// start-up code.
std::optional<plat::Color>& highlightClassTint() {
    static std::optional<plat::Color> tint;
    return tint;
}
// Insets of the foreground image, as a share of the height.
constexpr double kHighlightForegroundInset = 0.14;
}  // namespace

QXHighlightView::QXHighlightView(plat::Rect frame) : View(frame) { setClipsToBounds(false); }

void QXHighlightView::setMaskImage(plat::Image image) {
    maskImage_ = std::move(image);
    setNeedsDisplay();
}

void QXHighlightView::setClassTintColor(std::optional<plat::Color> color) { highlightClassTint() = color; }

const plat::Gradient& QXHighlightView::mainGradient() {
    // Alpha reaches 0 at 0.42 of the height, before the wedge's tip at one half, so no hard edge
    // shows there.
    static const plat::Gradient g({{plat::Color::white(0.9, 0.6), 0.0},
                                   {plat::Color::hsb(0.625, 0, 0.85, 0.2), 0.2},
                                   {plat::Color::hsb(0.625, 0, 0.7, 0.0), 0.42},
                                   {plat::Color::hsb(0.625, 0, 0.4, 0.0), 0.5}});
    return g;
}

const plat::Gradient& QXHighlightView::detailGradient() {
    static const plat::Gradient g({{plat::Color::white(0.9, 0.4), 0.0},
                                   {plat::Color::hsb(0.625, 0, 0.85, 0.2), 0.1},
                                   {plat::Color::hsb(0.625, 0, 0.7, 0.0), 0.3},
                                   {plat::Color::hsb(0.625, 0, 0.4, 0.0), 1.0}});
    return g;
}

plat::Gradient QXHighlightView::highLightGradient() {
    // Looked up at each call because the class tint can change: first the tint, then the named
    // colour, then black.
    const plat::Color tint = highlightClassTint().value_or(plat::Color::named("mainColor").value_or(plat::Color::black()));
    return plat::Gradient({{tint, 0.0}, {plat::Color::white(0, 0), 0.2}});
}

plat::Gradient QXHighlightView::radialGradient() {
    return plat::Gradient({{plat::Color::white(0.9, 0.1), 0.0},
                           {plat::Color::white(0.9, 0.9), 0.2},
                           {plat::Color::rgb(0, 1, 0), 0.22},
                           {plat::Color::white(0.9, 0.7), 1.0}});
}

void QXHighlightView::draw(plat::DrawingContext& ctx, const plat::Rect&) {
    const plat::Rect b = bounds();
    const double w = b.width(), h = b.height();
    const plat::Point c = b.center();
    ctx.saveGState();
    ctx.beginPath();
    // The wedge starts 20 points outside both sides, so its slanted edges cut less of the top
    // corners.
    ctx.moveTo({-20, 0});
    ctx.addLineTo({w + 20, 0});
    ctx.addLineTo({w / 2, h / 2});
    ctx.closePath();
    ctx.clip();
    const double angle = rotation_ + std::numbers::pi;
    ctx.translate(c.x, c.y);
    ctx.rotate(angle);
    ctx.translate(-c.x, -c.y);
    if (maskImage_) ctx.clipToMask(b, maskImage_);
    // Undoes the turn once the mask is set: the mask stays turned while the gradients still run
    // straight down.
    ctx.translate(c.x, c.y);
    ctx.rotate(-angle);
    ctx.translate(-c.x, -c.y);
    const plat::GradientExtension before{true, false};
    ctx.drawLinearGradient(mainGradient(), {w / 2, 0}, {w / 2, h}, before);
    ctx.drawLinearGradient(detailGradient(), {w / 2, 0}, {w / 2, h}, before);
    ctx.restoreGState();
    ctx.saveGState();
    if (const plat::Image foreground = plat::Image::named("knob_foreground", contentScaleFactor())) {
        // The wedge clip is gone by now, so the whole image shows; at a height of 100 it sits 14
        // points in from each edge.
        const double inset = kHighlightForegroundInset * h;
        ctx.setBlendMode(plat::BlendMode::normal);
        ctx.setAlpha(1.0);
        ctx.drawImage(foreground, b.insetBy(inset, inset));
    }
    ctx.restoreGState();
}
