#include "ui/keyboard/QXKeyboardPadKey.h"

#include "platform/foundation/MainQueue.h"
#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/graphics/BitmapContext.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/widgets/ImageView.h"

#include <algorithm>
#include <numbers>

namespace {

// One texture for every pad, made at the size of the first pad drawn and never dropped.
std::optional<plat::Image>& keyboardPadTexture() {
    static std::optional<plat::Image> texture;
    return texture;
}

constexpr const char* kPadKeyResetSelector = "resetHighlight";

}  // namespace

QXKeyboardPadKey::QXKeyboardPadKey(plat::Rect frame) : QXKeyboardKey(frame) {
    imageView_ = std::make_shared<plat::ImageView>(plat::Rect{0, 0, frame.size.width, frame.size.height});
    imageView_->setContentMode(plat::ContentMode::scaleToFill);
    imageView_->setUserInteractionEnabled(false);
    addSubview(imageView_);
}

void QXKeyboardPadKey::layoutSubviews() {
    QXKeyboardKey::layoutSubviews();
    imageView_->setFrame(bounds());
}

// --- Touches ------------------------------------------------------------------------------------

void QXKeyboardPadKey::touchesBegan(const plat::TouchSet& touches, const plat::Event* event) {
    QXKeyboardKey::touchesBegan(touches, event);
    if (plat::View* parent = superview()) parent->bringSubviewToFront(this);
    imageView_->setAlpha(0.75);
    setShadow(tintColor(), 0.75, layer().shadowOffset, kGlowRadius);
}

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
    setShadow(layer().shadowColor, 1.0, layer().shadowOffset, layer().shadowRadius);
    imageView_->setAlpha(1.0);
    plat::MainQueue& queue = plat::MainQueue::main();
    queue.cancelPerforms(this, kPadKeyResetSelector);
    std::weak_ptr<plat::View> weak = weak_from_this();
    queue.performAfter(kHighlightDuration, this, kPadKeyResetSelector, [weak] {
        if (auto self = std::static_pointer_cast<QXKeyboardPadKey>(weak.lock())) self->resetHighlight();
    });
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

void QXKeyboardPadKey::dropPadTexture() { keyboardPadTexture().reset(); }

void QXKeyboardPadKey::_drawPadTexture() {
    const plat::Size size = bounds().size;
    if (!(size.width >= 1.0 && size.height >= 1.0)) return;
    plat::BitmapContext ctx(size, contentScaleFactor());
    ctx.drawLinearGradient(horizontalPadGradient(), {0, 0}, {size.width, 0}, {true, false});
    ctx.drawLinearGradient(horizontalPadGradient(), {0, 0}, {0, size.height}, {false, true});
    ctx.setAlpha(0.2);
    const plat::Point c{size.width / 2.0, size.height / 2.0};
    ctx.drawRadialGradient(radialGradient(), c, 0.0, c, size.width, {true, false});
    keyboardPadTexture() = ctx.makeImage();
}

void QXKeyboardPadKey::draw(plat::DrawingContext& ctx, const plat::Rect& r) {
    const bool lit = isSelected() || isHighlighted();
    const double rad = std::min({kPadCornerRadius, r.size.width / 2.0, r.size.height / 2.0});
    const double x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.size.width, y1 = y0 + r.size.height;
    ctx.beginPath();
    ctx.moveTo({x0, y0});
    ctx.addLineTo({x1, y0});
    ctx.addLineTo({x1, y1 - rad});
    ctx.addArc({x1 - rad, y1 - rad}, rad, 0.0, std::numbers::pi / 2.0, true);
    ctx.addLineTo({x0 + rad, y1});
    ctx.addArc({x0 + rad, y1 - rad}, rad, std::numbers::pi / 2.0, std::numbers::pi, true);
    ctx.closePath();
    ctx.setFillColor(lit ? highlightColor() : keyColor());
    ctx.setStrokeColor(plat::Color::black());
    ctx.setLineWidth(1.0);
    ctx.drawPath();

    if (!keyboardPadTexture()) _drawPadTexture();
    if (keyboardPadTexture()) imageView_->setImage(*keyboardPadTexture());

    if (!displayNoteName) return;
    plat::TextAttributes attributes;
    attributes.font = plat::Font::systemFont(12.0, plat::FontWeight::semibold);
    attributes.color = titleColor;
    attributes.paragraph = plat::ParagraphStyle{plat::TextAlignment::center, plat::LineBreakMode::wordWrap, 0.0};
    const auto drawCentred = [&](const std::string& text, double y) {
        plat::AttributedString s(text, attributes);
        s.drawAtPoint(ctx, {r.size.width / 2.0 - s.size().width / 2.0, y});
    };
    const std::string name = noteNames()[static_cast<std::size_t>(((note % 12) + 12) % 12)];
    drawCentred(name + std::to_string(note / 12 - 1), r.size.height - 35.0);
    if (label) drawCentred(*label, r.size.height - 55.0);
}
