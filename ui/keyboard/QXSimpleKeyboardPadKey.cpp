/*
 * Draws a pad as a face, a shared shading texture and centred text, and flashes it by raising the
 * texture's alpha and the shadow's opacity together. The texture is rendered lazily by the first
 * draw with a usable size, then stretched into later pads whatever their own size. A trigger sets
 * the bright state and schedules the reset, which leaves the texture at half alpha, so a pad looks
 * dimmer after its first flash than when new.
 */
#include "ui/keyboard/QXSimpleKeyboardPadKey.h"

#include "platform/ui/graphics/BitmapContext.h"

#include <vector>

namespace {

// A function-local static behind a reference, so drawing, reading and resetting all reach the same
// image.
std::optional<plat::Image>& simplePadTexture() {
    static std::optional<plat::Image> texture;
    return texture;
}

}  // namespace

QXSimpleKeyboardPadKey::QXSimpleKeyboardPadKey(plat::Rect frame) : QXSimpleKeyboardKey(frame) {
    setClipsToBounds(false);
}

const std::optional<plat::Image>& QXSimpleKeyboardPadKey::padTexture() { return simplePadTexture(); }

// The next pad to draw renders the texture again, at its own size. Nothing here asks for that
// redraw.
void QXSimpleKeyboardPadKey::resetPadTexture() { simplePadTexture().reset(); }

// Two stops share 0.05 and two share 0.95, which gives a hard step instead of a blend. On a
// 200-point pad the dark edge fades out over the first 10 points, then the faint white starts at
// once.
plat::Gradient QXSimpleKeyboardPadKey::horizontalPadGradient() {
    const plat::Color edge = plat::Color::rgb(0, 0, 0, 0.4);
    const plat::Color faint = plat::Color::rgb(1, 1, 1, 0.05);
    return plat::Gradient(std::vector<plat::GradientStop>{{edge, 0.0},
                                                          {plat::Color::rgb(0, 0, 0, 0.0), 0.05},
                                                          {faint, 0.05},
                                                          {faint, 0.5},
                                                          {faint, 0.95},
                                                          {plat::Color::rgb(0, 0, 0, 0.0), 0.95},
                                                          {edge, 1.0}});
}

plat::Gradient QXSimpleKeyboardPadKey::radialGradient() {
    return plat::Gradient(
        std::vector<plat::GradientStop>{{plat::Color::rgb(1, 1, 1, 1.0), 0.0}, {plat::Color::rgb(1, 1, 1, 0.0), 1.0}});
}

void QXSimpleKeyboardPadKey::touchesBegan(const plat::TouchSet& touches, const plat::Event* event) {
    QXKeyboardKey::touchesBegan(touches, event);
    if (plat::View* parent = superview()) parent->bringSubviewToFront(this);
}

// --- Flash: at once on the calling thread --------------------------------------------------------------

void QXSimpleKeyboardPadKey::triggerHighlight() {
    // setShadow takes the whole shadow, so the colour, offset and radius are read back and only
    // the opacity changes.
    const plat::LayerStyle& l = layer();
    setShadow(l.shadowColor, 1.0, l.shadowOffset, l.shadowRadius);
    imageAlpha_ = 1.0;
    setNeedsDisplay();
    // This is the pad's own kFlashDuration of 0.1, which hides the simple key's 0.25.
    resetHighlightAfter(kFlashDuration);
}

void QXSimpleKeyboardPadKey::resetHighlight() {
    const plat::LayerStyle& l = layer();
    setShadow(l.shadowColor, kShadowOpacity, l.shadowOffset, l.shadowRadius);
    imageAlpha_ = 0.5;
    setNeedsDisplay();
}

// --- Drawing -----------------------------------------------------------------------------------------

void QXSimpleKeyboardPadKey::_drawTextureWithColor(const plat::Color&) {
    const plat::Size size = bounds().size;
    // Written as a negation so that a NaN size is refused too. The texture then stays empty and a
    // later draw tries again.
    if (!(size.width >= 1.0 && size.height >= 1.0)) return;
    plat::BitmapContext ctx(size, contentScaleFactor());
    const plat::Gradient edges = horizontalPadGradient();
    ctx.drawLinearGradient(edges, {0, 0}, {size.width, 0}, plat::GradientExtension{true, false});
    ctx.drawLinearGradient(edges, {0, 0}, {0, size.height}, plat::GradientExtension{false, true});
    // Set after the edge gradients, so it weakens only the glow. The glow's radius is the full
    // width, so halfway to its end, at the left and right edges, white is at about 0.5 * 0.4 =
    // 0.2.
    ctx.setAlpha(0.4);
    const plat::Point c{size.width / 2.0, size.height / 2.0};
    ctx.drawRadialGradient(radialGradient(), c, 0.0, c, frame().size.width, plat::GradientExtension{true, false});
    simplePadTexture() = ctx.makeImage();
}

void QXSimpleKeyboardPadKey::draw(plat::DrawingContext& ctx, const plat::Rect& dirty) {
    (void)dirty;
    const plat::Rect r = bounds();
    // The rim is centred on the outline: half of it lies outside, a 5-point rim stays inside.
    drawFace(ctx, r, kCornerRadius, kRimStroke);

    if (!simplePadTexture()) _drawTextureWithColor(keyColor());
    if (simplePadTexture()) {
        ctx.saveGState();
        ctx.setAlpha(imageAlpha_);
        ctx.drawImage(*simplePadTexture(), {kImageInset, kImageInset, r.size.width - 2 * kImageInset,
                                            r.size.height - 2 * kImageInset});
        ctx.restoreGState();
    }

    // This return also skips the caption, which therefore shows only together with the note name.
    if (!displayNoteName) return;
    // Light text; black while highlighted or selected (both together fall back to the light one).
    const bool dark = isSelected() != isHighlighted();
    const plat::Color text = dark ? plat::Color::black() : titleColor;
    const std::string name = noteName();
    const plat::Size t = titleSize(name);
    const plat::Point at = orientation_ == 1
                               ? plat::Point{r.size.width / 2.0 - t.width / 2.0, r.size.height / 2.0 - t.height / 2.0}
                               : plat::Point{r.size.width / 2.0 - t.width / 2.0, r.size.height - 35.0};
    drawTitle(ctx, name, text, at);
    if (label) drawTitle(ctx, *label, text, {r.size.width / 2.0 - titleSize(*label).width / 2.0, r.size.height - 55.0});
}
