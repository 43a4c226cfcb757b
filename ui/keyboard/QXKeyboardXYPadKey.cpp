/*
 * Shows a touch position as a cross of two lines and passes touches on as movement instead of key
 * presses, except for type 1, whose touch-down goes to the base class. Touch-down and movement
 * both run moveStep and then _updateLines, which places the lines from trackingPoint. Lifting a
 * finger from an unlatched pad picks a new trackingPoint by type and reports it to the delegate.
 * The background glow is a single image shared by all pads.
 */
#include "ui/keyboard/QXKeyboardXYPadKey.h"

#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/graphics/BitmapContext.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/graphics/Image.h"
#include "ui/keyboard/QXKeyboardPadKey.h"

#include <algorithm>

namespace {

// Created empty on first use and shared by every pad; the first pad drawn while it is empty fills
// it.
std::optional<plat::Image>& keyboardXYTexture() {
    static std::optional<plat::Image> texture;
    return texture;
}

}  // namespace

QXKeyboardXYPadKey::QXKeyboardXYPadKey(plat::Rect frame) : QXKeyboardKey(frame) {
    const double w = frame.size.width, h = frame.size.height;
    horizontalLine_ = std::make_shared<plat::View>(plat::Rect{kLineInset, kLineInset, w - kLineInset, kLineThickness});
    verticalLine_ = std::make_shared<plat::View>(plat::Rect{kLineInset, kLineInset, kLineThickness, h - kLineInset});
    for (plat::View* line : {horizontalLine_.get(), verticalLine_.get()}) {
        _styleLine(*line);
        line->setAlpha(0.75);
        // The lines lie on top of the pad, so they must not take the touches meant for it.
        line->setUserInteractionEnabled(false);
    }
    addSubview(horizontalLine_);
    addSubview(verticalLine_);
}

// Background and glow hold the tint as it was when set, so tintColorDidChange has to run this
// again for both lines.
void QXKeyboardXYPadKey::_styleLine(plat::View& line) {
    line.setBackgroundColor(tintColor());
    line.setShadow(tintColor(), 1.0, line.layer().shadowOffset, 10.0);
}

void QXKeyboardXYPadKey::tintColorDidChange() {
    QXKeyboardKey::tintColorDidChange();
    _styleLine(*horizontalLine_);
    _styleLine(*verticalLine_);
}

// --- Touches ----------------------------------------------------------------------------------------

void QXKeyboardXYPadKey::touchesBegan(const plat::TouchSet& touches, const plat::Event* event) {
    if (type == 1) {
        QXKeyboardKey::touchesBegan(touches, event);
        return;
    }
    // No channel requested and no key-down: the delegate learns of the touch from the movement.
    for (const auto& touch : touches) {
        KeyState state;
        auto& states = touchStates();
        auto it = std::find_if(states.begin(), states.end(), [&](const auto& e) { return e.first == touch; });
        // A touch already in the list gets a fresh state in place, so no touch is listed twice.
        if (it != states.end()) {
            it->second = state;
        } else {
            states.emplace_back(touch, state);
        }
        isInitialTouch = true;
        touchEventCounter = 0;
    }
    // A touch-down is the whole movement step: the cross goes to the finger at once.
    moveStep(touches, event);
    _updateLines();
}

void QXKeyboardXYPadKey::touchesMoved(const plat::TouchSet& touches, const plat::Event* event) {
    moveStep(touches, event);
    _updateLines();
}

void QXKeyboardXYPadKey::_updateLines() {
    const double x = trackingPoint.x, y = trackingPoint.y;
    const plat::Size s = frame().size;
    const double margin = 2.0 * kLineInset;
    // Each axis is tested alone, so a finger that slides off one side still moves the other line.
    // At width 200, x from 0 to just under 190 is accepted, and x = 50 puts the line at 55.
    if (x >= 0 && x < s.width - margin)
        verticalLine_->setFrame({kLineInset + x, kLineInset, kLineThickness, s.height - margin});
    if (y >= 0 && y < s.height - margin)
        horizontalLine_->setFrame({kLineInset, kLineInset + y, s.width - margin, kLineThickness});
}

void QXKeyboardXYPadKey::touchesEnded(const plat::TouchSet& touches, const plat::Event* event) {
    auto& states = touchStates();
    if (isLatched) {
        // The pad keeps its position; the ended touch's state goes, as nothing reads it again.
        for (const auto& touch : touches)
            states.erase(std::remove_if(states.begin(), states.end(), [&](const auto& e) { return e.first == touch; }),
                         states.end());
        return;
    }
    // Copied before the base class handles the lift, so the movement report below does not depend
    // on what that call leaves in the list. If several touches end together, the last match in the
    // list is reported.
    KeyState released;
    for (const auto& [t, state] : states)
        for (const auto& touch : touches)
            if (t == touch) released = state;
    QXKeyboardKey::touchesEnded(touches, event);
    if (type == 1) return;
    if (type == 2) {
        // Only y returns to the middle, which centres the pitch bend; x keeps the mod wheel where
        // the finger left it.
        trackingPoint = {trackingPoint.x, bounds().size.height / 2.0};
    } else if (!states.empty()) {
        // Another finger is still down, so the pad jumps to the last touch in the list instead of
        // resting.
        trackingPoint = states.back().first->locationIn(this);
    } else {
        trackingPoint = {0.0, bounds().size.height - kRestInset};
    }
    if (delegate) delegate->keyboardKeyDidRegisterMovement(*this, released);
    _updateLines();
}

// --- Drawing ------------------------------------------------------------------------------------------

bool QXKeyboardXYPadKey::hasXYTexture() { return keyboardXYTexture().has_value(); }

// The next draw of any pad builds the image again, at that pad's size and scale.
void QXKeyboardXYPadKey::dropXYTexture() { keyboardXYTexture().reset(); }

void QXKeyboardXYPadKey::_drawXYTexture() {
    const plat::Size size = bounds().size;
    // Written as a negated test so that NaN sizes are refused as well; the texture then stays
    // empty and draw leaves the glow out.
    if (!(size.width >= 1.0 && size.height >= 1.0)) return;
    plat::BitmapContext ctx(size, contentScaleFactor());
    QXKeyboardPadKey::drawCentreGlow(ctx, size);
    keyboardXYTexture() = ctx.makeImage();
}

void QXKeyboardXYPadKey::draw(plat::DrawingContext& ctx, const plat::Rect& r) {
    const bool lit = isSelected() || isHighlighted();
    ctx.beginPath();
    ctx.addRoundedRect(r, 10.0);
    ctx.setFillColor(lit ? highlightColor().withAlpha(0.5) : keyColor());
    ctx.setStrokeColor(plat::Color::black());
    // Half the stroke lies outside r: a 5-point border shows inside the edge.
    ctx.setLineWidth(10.0);
    ctx.drawPath();

    if (!keyboardXYTexture()) _drawXYTexture();
    if (keyboardXYTexture())
        ctx.drawImage(*keyboardXYTexture(), {r.origin.x + 5.0, r.origin.y + 5.0, r.size.width - 10.0, r.size.height - 10.0});

    plat::TextAttributes attributes;
    attributes.font = plat::Font::systemFont(12.0, plat::FontWeight::semibold);
    attributes.color = titleColor;
    if (xLabel) plat::AttributedString(*xLabel, attributes).drawAtPoint(ctx, {25.0, r.size.height - 25.0});
    if (yLabel) {
        plat::AttributedString s(*yLabel, attributes);
        // Right-aligned by measured width: in a pad 300 wide, a label 40 wide starts at 235 and
        // ends 25 points from the edge.
        s.drawAtPoint(ctx, {r.size.width - s.size().width - 25.0, 12.5});
    }
}
