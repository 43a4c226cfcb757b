/*
 * Draws a keyboard key as a rounded outline with an optional note name, and carries a coloured bar
 * as a subview that fades on its own. The orientation decides where the bar lies, which corners
 * are rounded and where the name goes. Changes to the highlight or line width only ask for a
 * redraw; draw then reads the current state. The flash calls go through the main queue and do
 * nothing if the key is gone by then.
 */
#include "ui/keyboard/QXSimpleKeyboardKey.h"

#include "platform/foundation/MainQueue.h"
#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/graphics/Font.h"

#include <algorithm>
#include <numbers>

namespace {

// Shared by titleSize and drawTitle, so the measured size fits the text that is drawn.
plat::TextAttributes simpleKeyNameAttributes(const plat::Color& color) {
    plat::TextAttributes a;
    a.font = plat::Font::systemFont(12.0, plat::FontWeight::semibold);
    a.color = color;
    a.paragraph = plat::ParagraphStyle{plat::TextAlignment::center, plat::LineBreakMode::wordWrap, 0.0};
    return a;
}

}  // namespace

QXSimpleKeyboardKey::QXSimpleKeyboardKey(plat::Rect frame) : QXKeyboardKey(frame) {
    indicatorView_ = std::make_shared<plat::View>(plat::Rect{{0, 0}, frame.size});
    // Without a background the bar cannot be seen, although its alpha is 1, until
    // setIndicatorActive first gives it a colour.
    indicatorView_->setBackgroundColor(std::nullopt);
    indicatorView_->setOpaque(false);
    // The bar only shows: touches belong to the key.
    indicatorView_->setUserInteractionEnabled(false);
    indicatorView_->setAlpha(1.0);
    addSubview(indicatorView_);
    placeIndicator();
}

void QXSimpleKeyboardKey::setOrientation(int orientation) {
    orientation_ = orientation;
    placeIndicator();
}

// Orientation 0: a bar 10 high along the top, 10 in from the top, left and right edges; any
// other: a bar 10 wide along the left side, 10 in from the top, left and bottom edges.
void QXSimpleKeyboardKey::placeIndicator() {
    const plat::Size s = bounds().size;
    const double i = kIndicatorInset;
    const double t = kIndicatorThickness;
    if (orientation_ == 0) {
        // A key 60 wide gets a bar 40 wide. One narrower than 20 would come out negative, so the
        // width stops at 0.
        indicatorView_->setFrame({i, i, std::max(0.0, s.width - 2 * i), t});
    } else {
        indicatorView_->setFrame({i, i, t, std::max(0.0, s.height - 2 * i)});
    }
}

// The bar's frame is computed from the bounds, so it has to be placed again whenever the key is
// laid out.
void QXSimpleKeyboardKey::layoutSubviews() { placeIndicator(); }

void QXSimpleKeyboardKey::setLineWidth(int width) {
    lineWidth_ = width;
    setNeedsDisplay();
}

// The colour changes at once and only the alpha fades. The animation holds the bar itself rather
// than the key, so it does not depend on the key staying alive.
void QXSimpleKeyboardKey::setIndicatorActive(int active) {
    indicatorView_->setBackgroundColor(indicatorColor);
    std::shared_ptr<plat::View> bar = indicatorView_;
    const double target = active ? 1.0 : 0.0;
    plat::View::animate(kIndicatorFade, 0.0, plat::AnimationOptions{}, [bar, target] { bar->setAlpha(target); });
}

// --- Flash: deferred to the main queue, so a call from anywhere lands on the main thread -----------

void QXSimpleKeyboardKey::triggerHighlight() {
    // Holding the key weakly keeps a queued flash from prolonging its life. The key must be owned
    // by a shared_ptr; otherwise the weak pointer is empty and the call has no effect.
    std::weak_ptr<plat::View> weak = weak_from_this();
    plat::MainQueue::main().async([weak] {
        auto self = std::static_pointer_cast<QXSimpleKeyboardKey>(weak.lock());
        if (!self) return;
        self->setHighlighted(true);
        self->resetHighlightAfter(kFlashDuration);
    });
}

void QXSimpleKeyboardKey::resetHighlight() {
    std::weak_ptr<plat::View> weak = weak_from_this();
    plat::MainQueue::main().async([weak] {
        if (auto self = std::static_pointer_cast<QXSimpleKeyboardKey>(weak.lock())) self->setHighlighted(false);
    });
}

void QXSimpleKeyboardKey::setHighlighted(bool highlighted) {
    QXKeyboardKey::setHighlighted(highlighted);
    setNeedsDisplay();
}

// --- Drawing -------------------------------------------------------------------------------------

std::string QXSimpleKeyboardKey::noteName() const {
    // The remainder of a negative note is negative in C++, so 12 is added before the second
    // remainder: note -1 gives index 11, and note 61 gives 1.
    return noteNames()[static_cast<std::size_t>(((note % 12) + 12) % 12)];
}

plat::Size QXSimpleKeyboardKey::titleSize(const std::string& text) {
    // The colour has no influence on the size, so any will do.
    return plat::AttributedString(text, simpleKeyNameAttributes(plat::Color::black())).size();
}

void QXSimpleKeyboardKey::drawTitle(plat::DrawingContext& ctx, const std::string& text, const plat::Color& color,
                                    plat::Point origin) {
    plat::AttributedString(text, simpleKeyNameAttributes(color)).drawAtPoint(ctx, origin);
}

void QXSimpleKeyboardKey::draw(plat::DrawingContext& ctx, const plat::Rect& dirty) {
    (void)dirty;
    const plat::Rect r = bounds();
    const double x0 = r.origin.x + kOutlineInset, y0 = r.origin.y + kOutlineInset;
    const double x1 = r.origin.x + r.size.width - kOutlineInset, y1 = r.origin.y + r.size.height - kOutlineInset;
    // Limits the radius to half the shorter side so that the two arcs cannot overlap, and to 0
    // when the insets leave no area.
    const double rad = std::max(0.0, std::min({kOutlineRadius, (x1 - x0) / 2.0, (y1 - y0) / 2.0}));
    constexpr double q = std::numbers::pi / 2.0;
    ctx.beginPath();
    if (orientation_ == 1) {
        // Rounded at the top-left and bottom-left corners.
        ctx.moveTo({x0 + rad, y0});
        ctx.addLineTo({x1, y0});
        ctx.addLineTo({x1, y1});
        ctx.addLineTo({x0 + rad, y1});
        // The angles run from the bottom point of the corner (a quarter turn) to its left point (a
        // half turn); the second arc goes on from there to the top, where the path began.
        ctx.addArc({x0 + rad, y1 - rad}, rad, q, 2 * q, true);
        ctx.addLineTo({x0, y0 + rad});
        ctx.addArc({x0 + rad, y0 + rad}, rad, 2 * q, 3 * q, true);
    } else {
        addBottomRoundedOutline(ctx, x0, y0, x1, y1, rad);
    }
    ctx.closePath();
    const bool lit = isHighlighted();
    const bool picked = isSelected();
    const plat::Color key = keyColor();
    plat::Color fill = plat::Color::white(0.1);
    plat::Color stroke = plat::Color::black();
    // A latched key (latching lights it as well) fills with the key colour, the accent: never a
    // light grey that reads as the key turned inside out.
    if (lit || picked) {
        fill = key;
    } else {
        // An unlit key keeps its dark fill and shows the key colour only in the outline, at half
        // its alpha; a lit one has a black outline.
        stroke = plat::Color::rgb(key.red, key.green, key.blue, key.alpha * 0.5);
    }
    ctx.setFillColor(fill);
    ctx.setStrokeColor(stroke);
    // A width of 0 or less means one device pixel: at a scale of 2 that is 0.5. The lower limit of
    // 1 keeps the division valid for a scale of 0.
    ctx.setLineWidth(lineWidth_ > 0 ? lineWidth_ : 1.0 / std::max(1.0, contentScaleFactor()));
    ctx.drawPath();

    if (!displayNoteName) return;
    const std::string name = noteName();
    const plat::Size t = titleSize(name);
    // With orientation 1 the name starts 25 from the left, centred in height; otherwise it is
    // centred in width, its origin 25 above the bottom. A name 20 wide on a key 60 wide starts at
    // 20.
    const plat::Point at = orientation_ == 1 ? plat::Point{25.0, r.size.height / 2.0 - t.height / 2.0}
                                             : plat::Point{r.size.width / 2.0 - t.width / 2.0, r.size.height - 25.0};
    drawTitle(ctx, name, titleColor, at);
}
