/*
 * Draws a pad in layers: the inherited face and the labels in the view itself, and a shared
 * gradient texture in an image view on top. The first draw with a usable size renders that
 * texture, and later draws hand the same image to their own image view, which stretches it to fit.
 * Touches and highlights call the base key first where it has work to do, then change only the
 * view's shadow and the image view's alpha, so neither needs the pad to be drawn again.
 */
#include "ui/keyboard/QXKeyboardPadKey.h"

#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/graphics/BitmapContext.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/widgets/ImageView.h"

#include <algorithm>

namespace {

// Room kept either side of a label, and the least size a label shrinks to.
constexpr double kPadLabelInset = 3.0;
constexpr double kPadLabelMinSize = 7.0;

// One texture for every pad, made at the size of the first pad drawn and never dropped.
std::optional<plat::Image>& keyboardPadTexture() {
    // A function-local static is built on the first call, so it does not depend on the order in
    // which globals are initialised.
    static std::optional<plat::Image> texture;
    return texture;
}

}  // namespace

QXKeyboardPadKey::QXKeyboardPadKey(plat::Rect frame) : QXKeyboardKey(frame) {
    imageView_ = std::make_shared<plat::ImageView>(plat::Rect{0, 0, frame.size.width, frame.size.height});
    imageView_->setContentMode(plat::ContentMode::scaleToFill);
    // The image view covers the whole pad, so it must not take touches or the key beneath would
    // not get them.
    imageView_->setUserInteractionEnabled(false);
    addSubview(imageView_);
}

void QXKeyboardPadKey::layoutSubviews() {
    QXKeyboardKey::layoutSubviews();
    // The image view follows the pad's size here; the texture is not rendered again but scaled to
    // fill.
    imageView_->setFrame(bounds());
}

// --- Touches ------------------------------------------------------------------------------------

void QXKeyboardPadKey::touchesBegan(const plat::TouchSet& touches, const plat::Event* event) {
    QXKeyboardKey::touchesBegan(touches, event);
    // The glow reaches beyond the pad's edge, so the pad moves above its siblings to keep them
    // from covering it.
    if (plat::View* parent = superview()) parent->bringSubviewToFront(this);
    imageView_->setAlpha(0.75);
    setShadow(tintColor(), 0.75, layer().shadowOffset, kGlowRadius);
}

// Shared by ended and cancelled touches, so a touch the system takes away also clears the glow.
// Zero shadow opacity hides it, and the texture returns to full alpha.
void QXKeyboardPadKey::_endGlow() {
    setShadow(plat::Color::black(), 0.0, layer().shadowOffset, 1.0);
    imageView_->setAlpha(1.0);
}

void QXKeyboardPadKey::touchesEnded(const plat::TouchSet& touches, const plat::Event* event) {
    QXKeyboardKey::touchesEnded(touches, event);
    _endGlow();
}

void QXKeyboardPadKey::touchesCancelled(const plat::TouchSet& touches, const plat::Event* event) {
    QXKeyboardKey::touchesCancelled(touches, event);
    _endGlow();
}

// --- Highlight ------------------------------------------------------------------------------------

void QXKeyboardPadKey::triggerHighlight() {
    // setShadow takes all four values at once, so colour, offset and radius are read back from the
    // layer and only the opacity changes.
    setShadow(layer().shadowColor, 1.0, layer().shadowOffset, layer().shadowRadius);
    imageView_->setAlpha(1.0);
    resetHighlightAfter(kHighlightDuration);
}

void QXKeyboardPadKey::resetHighlight() {
    // Colour and radius stay as they are.
    setShadow(layer().shadowColor, 0.75, layer().shadowOffset, layer().shadowRadius);
    imageView_->setAlpha(0.5);
}

// --- Drawing ----------------------------------------------------------------------------------------

plat::Gradient QXKeyboardPadKey::horizontalPadGradient() {
    const plat::Color clear = plat::Color::clear();
    const plat::Color edge = plat::Color::rgb(0, 0, 0, 0.4);
    const plat::Color sheen = plat::Color::rgb(1, 1, 1, 0.05);
    // Hard edges at 0.05 and 0.95.
    return plat::Gradient(std::vector<plat::GradientStop>{
        {edge, 0.0}, {clear, 0.05}, {sheen, 0.05}, {sheen, 0.5}, {sheen, 0.95}, {clear, 0.95}, {edge, 1.0}});
}

plat::Gradient QXKeyboardPadKey::radialGradient() {
    return plat::Gradient(
        std::vector<plat::GradientStop>{{plat::Color::rgb(1, 1, 1, 1.0), 0.0}, {plat::Color::rgb(1, 1, 1, 0.0), 1.0}});
}

bool QXKeyboardPadKey::hasPadTexture() { return keyboardPadTexture().has_value(); }

// The next pad drawn finds no texture and renders a new one at its own size.
void QXKeyboardPadKey::dropPadTexture() { keyboardPadTexture().reset(); }

void QXKeyboardPadKey::_drawPadTexture() {
    const plat::Size size = bounds().size;
    // Written as a negated test so that a NaN size is refused too. Nothing is stored then, and a
    // later draw tries again.
    if (!(size.width >= 1.0 && size.height >= 1.0)) return;
    plat::BitmapContext ctx(size, contentScaleFactor());
    ctx.drawLinearGradient(horizontalPadGradient(), {0, 0}, {size.width, 0}, {true, false});
    ctx.drawLinearGradient(horizontalPadGradient(), {0, 0}, {0, size.height}, {false, true});
    drawCentreGlow(ctx, size);
    keyboardPadTexture() = ctx.makeImage();
}

void QXKeyboardPadKey::drawCentreGlow(plat::DrawingContext& ctx, plat::Size size) {
    // Nothing here sets the alpha back, so the glow comes after the gradients in _drawPadTexture,
    // which need full strength.
    ctx.setAlpha(0.2);
    const plat::Point c{size.width / 2.0, size.height / 2.0};
    ctx.drawRadialGradient(radialGradient(), c, 0.0, c, size.width, {true, false});
}

void QXKeyboardPadKey::draw(plat::DrawingContext& ctx, const plat::Rect& r) {
    drawFace(ctx, r, kPadCornerRadius);

    if (!keyboardPadTexture()) _drawPadTexture();
    // Tested again because a pad under one point in either direction leaves the texture unset.
    if (keyboardPadTexture()) imageView_->setImage(*keyboardPadTexture());

    if (!displayNoteName) return;
    plat::TextAttributes attributes;
    attributes.font = plat::Font::systemFont(12.0, plat::FontWeight::semibold);
    attributes.color = titleColor;
    attributes.paragraph = plat::ParagraphStyle{plat::TextAlignment::center, plat::LineBreakMode::wordWrap, 0.0};
    // A line wider than the pad (narrow pads of five octaves) shrinks to fit inside it.
    const auto drawCentred = [&](const std::string& text, double y) {
        plat::AttributedString s(text, attributes);
        const double room = r.size.width - 2.0 * kPadLabelInset;
        // A pad 6 points wide or narrower leaves no room, and a zero or negative ratio would make
        // no usable font size, so the text keeps its size.
        if (s.size().width > room && room > 0.0 && attributes.font) {
            plat::TextAttributes smaller = attributes;
            // Scales the font by the ratio of room to text width: on a 30 point pad the room is
            // 24, so a 32 point wide label at size 12 is drawn at 9. A result below 7 is raised to
            // 7.
            smaller.font = attributes.font->withSize(std::max(kPadLabelMinSize, attributes.font->size() * room / s.size().width));
            s = plat::AttributedString(text, smaller);
        }
        s.drawAtPoint(ctx, {r.size.width / 2.0 - s.size().width / 2.0, y});
    };
    // The remainder takes the sign of note in C++, so 12 is added to keep the index within 0 to
    // 11. Note 60 gives index 0 and, on the next line, octave 4.
    const std::string name = noteNames()[static_cast<std::size_t>(((note % 12) + 12) % 12)];
    drawCentred(name + std::to_string(note / 12 - 1), r.size.height - 35.0);
    if (label) drawCentred(*label, r.size.height - 55.0);
}
