/*
 * Keeps a small level indicator in step with a button and paints the body beneath it. State
 * changes go to QXButton first and are then passed on to the LED, as a level of 0 or 1 or as its
 * highlight. Each route that changes the size ends in updateLEDFrame, which records the size it
 * placed the LED for so that layoutSubviews can skip needless work. The body is a shared picture
 * whose fill comes from ledBodyFillColor.
 */
#include "ui/controls/QXLEDButton.h"

#include "ui/controls/QXLevelIndicatorView.h"
#include "ui/controls/QXPictureCache.h"

namespace {
constexpr double kLEDButtonBaseAlpha = 0.8;
constexpr double kLEDButtonPressedAlpha = 0.75;
constexpr double kLEDButtonDisabledAlpha = 0.6;
}  // namespace

QXLEDButton::QXLEDButton(plat::Rect frame) : QXButton(frame) { setUpLED(); }

QXLEDButton::QXLEDButton(plat::Rect frame, const Decoded& decoded) : QXButton(frame, decoded) { setUpLED(); }

QXLEDButton::~QXLEDButton() = default;

// Both constructors end here. The LED starts at level 0 of 1, so it is dark, and zero shadow
// opacity hides its drop shadow.
void QXLEDButton::setUpLED() {
    const double h = bounds().height();
    led_ = std::make_shared<QXLevelIndicatorView>(plat::Rect{ledOffset_, h / 2 - kLEDSize / 2, kLEDSize, kLEDSize});
    led_->setTintColor(tintColor());
    led_->setValue(0.0f);
    led_->setMaxValue(1.0f);
    led_->setShadowType(1);
    led_->setShadowOpacity(0.0f);
    // Touches on the LED must reach the button.
    led_->setUserInteractionEnabled(false);
    addSubview(led_);
    updateLEDFrame();
}

void QXLEDButton::updateLEDFrame() {
    if (!led_) return;
    const double w = frame().width(), h = frame().height();
    bool onTop = ledOrientation_ == kTop;
    // A 40 by 60 button has a ratio of 0.67 and gets the LED on top at x = 14; a square one gets
    // it at the side. Zero height also means the side, and the test avoids dividing by it.
    if (ledOrientation_ == kAutomatic) onTop = h > 0 && w / h < kTallRatio;
    led_->setFrame(onTop ? plat::Rect{w / 2 - kLEDSize / 2, ledOffset_, kLEDSize, kLEDSize}
                         : plat::Rect{ledOffset_, h / 2 - kLEDSize / 2, kLEDSize, kLEDSize});
    ledPlacedFor_ = bounds().size;
}

void QXLEDButton::setFrame(const plat::Rect& frame) {
    QXButton::setFrame(frame);
    updateLEDFrame();
}

void QXLEDButton::setBounds(const plat::Rect& bounds) {
    QXButton::setBounds(bounds);
    updateLEDFrame();
}

// A size change made through the plain view setters places the LED too.
void QXLEDButton::layoutSubviews() {
    QXButton::layoutSubviews();
    if (!(bounds().size == ledPlacedFor_)) updateLEDFrame();
}

void QXLEDButton::setLedOffset(float offset) {
    ledOffset_ = offset;
    updateLEDFrame();
}

// The LED has one tint, so the later call of this and setTintColor decides what it shows;
// ledColor() reports only what was set here.
void QXLEDButton::setLedColor(std::optional<plat::Color> color) {
    ledColor_ = color;
    if (led_) led_->setTintColor(std::move(color));
}

void QXLEDButton::setTintColor(std::optional<plat::Color> color) {
    View::setTintColor(color);
    if (led_) led_->setTintColor(std::move(color));
}

void QXLEDButton::setHighlightColor(std::optional<plat::Color> color) {
    if (led_) led_->setHighlightColor(std::move(color));
}

void QXLEDButton::setSelected(bool selected) {
    QXButton::setSelected(selected);
    if (!led_) return;
    // An LED bound to a parameter takes its level from there, so selection uses the highlight and
    // leaves that level alone.
    if (led_->auParameter())
        led_->setHighlighted(selected);
    else
        led_->setValue(selected ? 1.0f : 0.0f);
}

void QXLEDButton::setHighlighted(bool highlighted) {
    QXButton::setHighlighted(highlighted);
    // On release the LED returns to the opacity of its own level, so an unbound LED of a selected
    // button stays lit.
    if (led_) led_->setHighlighted(highlighted);
}

void QXLEDButton::triggerMomentaryIndicator() {
    // Another trigger during the flash cancels the pending reset and starts the half second again.
    if (led_) led_->triggerMomentaryHighlightWithDuration(static_cast<float>(kMomentaryIndicatorSeconds));
}

plat::Color QXLEDButton::ledBodyFillColor() const {
    const plat::Color c = color().value_or(plat::Color::white(0.1, 1.0));
    plat::Color fill = c;
    if (isHighlighted())
        fill = c.withAlpha(kLEDButtonPressedAlpha);
    else if (!isEnabled())
        fill = c.withAlpha(kLEDButtonDisabledAlpha);
    // Info mode wins over mapping mode, and both override the pressed and disabled fills. Pressed
    // in turn wins over disabled.
    if (infoModeEnabled()) return plat::Color::whiteColor();
    if (mappingModeEnabled()) return mappingModeTintColor().value_or(plat::Color::whiteColor());
    return fill;
}

// A dark base under every LED button, then the body; the state shows through the LED and the
// outline, whatever the style and even over a background image.
void QXLEDButton::draw(plat::DrawingContext& ctx, const plat::Rect&) {
    const plat::Rect r = bounds();
    if (titleOverflows(r)) return;
    setInset({kBodyInset, kBodyInset});
    const double radius = cornerRadius();
    if (!color()) setColor(plat::Color::white(0.1, 1.0));
    const plat::Color fill = ledBodyFillColor();
    const bool outlined = isSelected() && isEnabled();
    // The body is the same for every button of a size, colour and state: one shared picture.
    QXPictureKey key("ledButtonBody");
    // Whatever the lambda draws from must be in this key, or buttons that differ would share one
    // picture.
    key.add(r).add(radius).add(fill).add(outlined);
    QXPictureCache::draw(ctx, r, key, [&](plat::DrawingContext& c) {
        c.saveGState();
        c.setFillColor(plat::Color::white(0.0, kLEDButtonBaseAlpha));
        c.addRoundedRect(r, radius);
        c.fillPath();
        c.restoreGState();
        const plat::Rect body = r.insetBy(kBodyInset, kBodyInset);
        c.saveGState();
        if (outlined) {
            // The inner save keeps the outline's drawing state from reaching the sheen fill.
            c.saveGState();
            strokeBodyOutline(c, body, radius, fill);
            c.restoreGState();
        }
        fillBodyWithSheen(c, r, body, radius, fill);
        c.restoreGState();
    });
    // A background image lies over the body.
    if (currentBackgroundImage()) Button::draw(ctx, r);
}
