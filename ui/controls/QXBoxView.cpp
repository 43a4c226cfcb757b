/*
 * Paints a decorated box: background, lines between controls and their connection targets, title
 * and border. The setters store a value and ask for a new drawing; draw then works out the
 * connection lines, gathers the look into a picture key and has the picture cache run drawBox when
 * it needs the picture painted. The outline path is kept between paintings and dropped when the
 * size changes. In routing mode the box acts as one large button: its subviews stop taking touches
 * and a touch on the box goes to the routing delegate.
 */
#include "ui/controls/QXBoxView.h"

#include "platform/ui/graphics/AttributedString.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXControlDrawing.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXPictureCache.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double kBoxPi = std::numbers::pi;
constexpr double kBoxTitleMargin = 5.0;
// For style 2: a fill darker than this luminance, or no fill, gets its highlight at the weaker
// alpha below.
constexpr double kBoxStyle2DarkFill = 0.25;
constexpr double kBoxStyle2DarkAlpha = 0.2;

// A rectangle whose corners in the mask are rounded with radius r; the others are square.
plat::Path boxRoundedRect(const plat::Rect& R, std::uint64_t corners, double r) {
    // The outline runs from the top edge round by the right, bottom and left. Each side stops
    // short of a rounded corner by r; a square corner has radius 0, so the sides meet in the
    // corner point and no arc is added. r is not limited here and should stay within half the
    // shorter side.
    const double x0 = R.x(), y0 = R.y(), x1 = R.maxX(), y1 = R.maxY();
    const double tl = corners & QXRectCorner::topLeft ? r : 0.0, tr = corners & QXRectCorner::topRight ? r : 0.0;
    const double bl = corners & QXRectCorner::bottomLeft ? r : 0.0, br = corners & QXRectCorner::bottomRight ? r : 0.0;
    plat::Path p;
    p.moveTo({x0 + tl, y0});
    p.lineTo({x1 - tr, y0});
    // Angles are taken with y pointing down: -pi/2 is the top of the circle, where the top edge
    // has just ended, and 0 is its right side, where the right edge starts.
    if (tr > 0) p.addArc({x1 - tr, y0 + tr}, tr, -kBoxPi / 2, 0, true);
    p.lineTo({x1, y1 - br});
    if (br > 0) p.addArc({x1 - br, y1 - br}, br, 0, kBoxPi / 2, true);
    p.lineTo({x0 + bl, y1});
    if (bl > 0) p.addArc({x0 + bl, y1 - bl}, bl, kBoxPi / 2, kBoxPi, true);
    p.lineTo({x0, y0 + tl});
    if (tl > 0) p.addArc({x0 + tl, y0 + tl}, tl, kBoxPi, 3 * kBoxPi / 2, true);
    p.closePath();
    return p;
}

// Only knobs, buttons and boxes have a connection target here. Another kind of view, or a null
// control, gives null, and the caller then draws no line for it.
plat::View* boxConnectionTargetOf(plat::View* control) {
    if (auto* knob = dynamic_cast<QXKnob*>(control)) return knob->connectionTarget().get();
    if (auto* button = dynamic_cast<QXButton*>(control)) return button->connectionTarget().get();
    if (auto* box = dynamic_cast<QXBoxView*>(control)) return box->connectionTarget().get();
    return nullptr;
}

}  // namespace

QXBoxView::QXBoxView(plat::Rect frame) : View(frame) {
    setContentMode(plat::ContentMode::redraw);
    setClipsToBounds(false);
    setOpaque(false);
    // The shadow starts invisible with a radius of 5, so raising the opacity alone is enough to
    // show it.
    setShadow(plat::Color::black(), 0.0, layer().shadowOffset, 5.0);
}

const plat::Gradient& QXBoxView::highlightGradient() {
    // Built at the first call and shared by all boxes. It is the sheen of background style 1,
    // strong at the top and weak at the bottom.
    static const plat::Gradient g({{plat::Color::white(1.0, 0.9), 0.0}, {plat::Color::white(1.0, 0.2), 1.0}});
    return g;
}

const plat::Gradient& QXBoxView::highlightGradient2() {
    // The edge highlight of style 2. It ends in mid grey, which has no effect under soft light, so
    // the highlight fades out towards the bottom.
    static const plat::Gradient g({{plat::Color::white(1.0, 0.5), 0.0}, {plat::Color::white(0.5, 0.5), 1.0}});
    return g;
}

void QXBoxView::setTitleBoxHeight(float height) {
    titleBoxHeight_ = height;
    setNeedsDisplay();
}

void QXBoxView::setTitleFontSize(float size) {
    titleFontSize_ = size;
    setNeedsDisplay();
}

void QXBoxView::setTintColor(std::optional<plat::Color> color) {
    View::setTintColor(std::move(color));
    setNeedsDisplay();
}

void QXBoxView::setStyle(std::int64_t style) {
    style_ = style;
    // drawBox paints the border of each style, so the view's own border is cleared; otherwise both
    // would show.
    setBorder(0.0, plat::Color::clear());
    setNeedsDisplay();
}

// The layer takes its shadow as a whole, so each of these four setters passes the layer's current
// values for the other three parts. They can be called in any order without undoing each other.
void QXBoxView::setShadowColor(const plat::Color& color) {
    setShadow(color, layer().shadowOpacity, layer().shadowOffset, layer().shadowRadius);
}
void QXBoxView::setShadowOffset(plat::Size offset) {
    setShadow(layer().shadowColor, layer().shadowOpacity, offset, layer().shadowRadius);
}
void QXBoxView::setShadowRadius(double radius) {
    setShadow(layer().shadowColor, layer().shadowOpacity, layer().shadowOffset, radius);
}
void QXBoxView::setShadowOpacity(double opacity) {
    setShadow(layer().shadowColor, opacity, layer().shadowOffset, layer().shadowRadius);
}

void QXBoxView::setConnectedControls(std::vector<std::weak_ptr<plat::View>> controls) {
    // The controls are held weakly, so the box does not keep them alive. Lines are worked out at
    // drawing time: a control that moves keeps its old line until the box is drawn again.
    connectedControls_ = std::move(controls);
    setNeedsDisplay();
}

void QXBoxView::setRoutingModeEnabled(bool enabled) {
    routingMode_ = enabled;
    // With the direct subviews out of the way, a touch over them reaches the box itself and
    // touchesBegan can report it.
    for (const auto& view : subviews()) view->setUserInteractionEnabled(!enabled);
    setNeedsDisplay();
}

void QXBoxView::setFrame(const plat::Rect& frame) {
    View::setFrame(frame);
    // The outline is built for one size, so it is dropped here and drawBox builds it again when
    // next needed.
    boxPath_.reset();
    setNeedsDisplay();
}

void QXBoxView::setBounds(const plat::Rect& bounds) {
    View::setBounds(bounds);
    boxPath_.reset();
    setNeedsDisplay();
}

// Halved at every change into compact height; nothing restores them.
void QXBoxView::traitCollectionDidChange(const plat::TraitCollection& previous, const plat::TraitCollection& current) {
    if (!adjustsTraitsOnOrientation_) return;
    // A change of the horizontal class alone counts too while the height is compact: a corner
    // radius of 8 becomes 4, and 2 after a second such change.
    const bool changed = previous.verticalSizeClass != current.verticalSizeClass ||
                         previous.horizontalSizeClass != current.horizontalSizeClass;
    if (!changed || current.verticalSizeClass != plat::SizeClass::compact) return;
    setCornerRadius(cornerRadius_ / 2);
    setTitleBoxHeight(titleBoxHeight_ / 2);
    setTitleFontSize(titleFontSize_ / 2);
}

void QXBoxView::touchesBegan(const plat::TouchSet& touches, const plat::Event* event) {
    if (!routingMode_) {
        View::touchesBegan(touches, event);
        return;
    }
    // In routing mode the touch stops here, with or without a delegate, and is not passed on to
    // the base class.
    if (routingDelegate_) routingDelegate_->boxViewDidSelectModSource(*this);
}

std::vector<std::pair<plat::Point, plat::Point>> QXBoxView::connectionSegments() const {
    std::vector<std::pair<plat::Point, plat::Point>> segments;
    for (const auto& weak : connectedControls_) {
        // A control that no longer exists, or one without a target, is skipped.
        const auto control = weak.lock();
        plat::View* target = control ? boxConnectionTargetOf(control.get()) : nullptr;
        if (!target) continue;
        // A frame is in its superview's coordinates, so both are converted to this box's, in which
        // the lines are drawn. A view without a superview gives its frame unchanged.
        const plat::Rect A = control->superview() ? control->superview()->convertRect(control->frame(), this) : control->frame();
        const plat::Rect B = target->superview() ? target->superview()->convertRect(target->frame(), this) : target->frame();
        auto f = [](double x, double y) { return plat::Point{static_cast<float>(x), static_cast<float>(y)}; };
        // The centres must match exactly; a pair aligned on neither axis gets no line. The line
        // joins the facing edges: a control spanning y 10 to 30 above a target spanning 50 to 70,
        // both centred on x 40, gives (40, 30) to (40, 50).
        if (A.midX() == B.midX()) {
            if (B.y() > A.y())
                segments.push_back({f(A.midX(), A.maxY()), f(B.midX(), B.y())});
            else
                segments.push_back({f(A.midX(), A.y()), f(B.midX(), B.maxY())});
        } else if (A.midY() == B.midY()) {
            // The same sideways: a control spanning x 0 to 20 and a target spanning 50 to 70 are
            // joined from x 20 to x 50 at their common middle height.
            if (B.x() > A.x())
                segments.push_back({f(A.maxX(), A.midY()), f(B.x(), B.midY())});
            else
                segments.push_back({f(A.x(), A.midY()), f(B.maxX(), B.midY())});
        }
    }
    return segments;
}

// The box is one picture per look and size (shared by boxes alike), drawn again only when
// something it shows changes.
void QXBoxView::draw(plat::DrawingContext& ctx, const plat::Rect&) {
    const plat::Rect r = bounds();
    const plat::Color tint = tintColor();
    const plat::Color titleColor = titleColor_.value_or(tint);
    // Worked out once, so the key and the painted lines come from the same points.
    const auto segments = connectionSegments();
    QXPictureKey key("box");
    // A value that newly affects drawBox must be added to this key as well, or a change to it
    // could go on showing the old picture.
    key.add(r).add(insets_.width).add(insets_.height).add(static_cast<double>(lineWidth_));
    key.add(static_cast<std::int64_t>(cornersRounded_)).add(static_cast<double>(cornerRadius_)).add(tint);
    // An optional colour goes in as its value plus a flag, so that an unset colour and one set to
    // clear give different keys.
    key.add(routingMode_).add(routingModeColor_.value_or(plat::Color::clear())).add(routingModeColor_.has_value());
    key.add(fillColor_.value_or(plat::Color::clear())).add(fillColor_.has_value()).add(backgroundStyle_);
    key.add(backgroundColor().value_or(plat::Color::clear())).add(backgroundColor().has_value()).add(backgroundImage_);
    for (const auto& [a, b] : segments) key.add(a.x).add(a.y).add(b.x).add(b.y);
    key.add(connectionColor_.value_or(plat::Color::clear())).add(connectionColor_.has_value());
    key.add(static_cast<double>(connectionLineWidth_)).add(titleHidden_).add(static_cast<double>(titleFontSize_));
    key.add(supportsOrientation_).add(static_cast<double>(titleBoxHeight_)).add(static_cast<std::int64_t>(titleStyle_));
    key.add(static_cast<std::int64_t>(titleBoxWidth_)).add(titleFont_.has_value());
    if (titleFont_) key.add(*titleFont_);
    key.add(titleColor).add(title_).add(static_cast<std::int64_t>(titleAlignment_)).add(style_);
    key.add(static_cast<double>(shadowAlpha_)).add(static_cast<double>(highlightAlpha_));
    // The lambda captures locals by reference, so it must not be kept beyond this call of draw.
    auto paint = [&](plat::DrawingContext& c) { drawBox(c, tint, titleColor, segments); };
    // Straight into the window the picture lands as the box's own bitmap would.
    if (isDrawingBacking()) QXPictureCache::draw(ctx, r, key, paint);
    else QXPictureCache::drawSnapped(ctx, r, key, paint);
    // The first title of a box without a title colour is drawn in the tint, later ones in grey.
    if (!titleColor_) titleColor_ = plat::Color::white(0.75, 1.0);
}

// draw fills in a missing title colour, so the answer can turn from false to true after the first
// drawing.
bool QXBoxView::drawsInPlace(const plat::DrawingContext& ctx) const {
    // The first drawing goes through a bitmap, as it always did: it settles the title's colour.
    return titleColor_.has_value() && QXPictureCache::uprightDensity(ctx, bounds()) > 0;
}

plat::Rect QXBoxView::opaqueContentRect() const {
    // The routing fill is painted at half alpha, so nothing under it is fully covered.
    if (routingMode_) return {};
    const plat::Rect R = bounds().insetBy(insets_.width, insets_.height);
    const plat::Color tint = tintColor();
    if (backgroundStyle_ == 1) {
        // Soft light over an opaque fill keeps it opaque.
        const plat::Color fill = fillColor_ ? *fillColor_ : backgroundColor() ? *backgroundColor() : tint;
        // This style fills the whole inset rectangle, rounded corners or not. The colour must be
        // chosen in the same order as in drawBox.
        return fill.alpha >= 1.0 ? R : plat::Rect{};
    }
    // Style 0 fills the outline path, so only square corners and an opaque fill count. With a line
    // width of 2 and no insets, a 100 by 50 box reports 98 by 48, starting at (1, 1).
    if (backgroundStyle_ == 0 && fillColor_ && fillColor_->alpha >= 1.0 && cornersRounded_ == 0) {
        return R.insetBy(lineWidth_ / 2.0, lineWidth_ / 2.0);
    }
    // An image may have see-through parts, so style 2 promises no covered area.
    return {};
}

void QXBoxView::drawBox(plat::DrawingContext& ctx, const plat::Color& tint, const plat::Color& titleColor,
                        const std::vector<std::pair<plat::Point, plat::Point>>& segments) {
    const plat::Rect r = bounds();
    const plat::Rect R = r.insetBy(insets_.width, insets_.height);
    const float cx = static_cast<float>(r.width() / 2);
    // A resize through any path drops the outline too.
    if (boxPath_ && boxPathBounds_ != r) boxPath_.reset();
    if (!boxPath_) {
        boxPathBounds_ = r;
        // A stroke lies half on each side of its path. Moving the path in by half the line width
        // keeps the border within R: a width of 2 puts the path 1 inside and the stroke covers 0
        // to 2.
        const plat::Rect shape = R.insetBy(lineWidth_ / 2.0, lineWidth_ / 2.0);
        boxPath_ = cornersRounded_ != 0 ? boxRoundedRect(shape, cornersRounded_, cornerRadius_) : plat::Path::rect(shape);
    }
    // The colour the steps leave set; the title tab's strip takes it.
    plat::Color current = tint.withAlpha(0.9);

    ctx.saveGState();
    if (routingMode_) {
        // Routing mode replaces all background styles. The alpha becomes 0.5 whatever the chosen
        // colour had, with red when none is set.
        current = routingModeColor_.value_or(plat::Color::rgb(1, 0, 0)).withAlpha(0.5);
        ctx.setFillColor(current);
        ctx.addPath(*boxPath_);
        ctx.fillPath();
    } else {
        // The fill colour is taken over even when style 2 does not paint it, since the title strip
        // may use it later.
        if (fillColor_) current = *fillColor_;
        if (backgroundStyle_ == 0) {
            if (fillColor_) {
                ctx.setFillColor(current);
                ctx.addPath(*boxPath_);
                ctx.fillPath();
            }
        } else if (backgroundStyle_ == 1) {
            current = fillColor_ ? *fillColor_ : backgroundColor() ? *backgroundColor() : tint;
            ctx.setFillColor(current);
            ctx.fillRect(R);
            ctx.saveGState();
            // The blend mode is set inside its own saved state, so that the lines, title and
            // border after it are painted normally.
            ctx.setBlendMode(plat::BlendMode::softLight);
            ctx.drawLinearGradient(highlightGradient(), {cx, 0}, {cx, r.height()}, {true, false});
            ctx.restoreGState();
        } else if (backgroundStyle_ == 2) {
            if (backgroundImage_) ctx.drawImage(backgroundImage_, R);
        }
    }

    if (!connectedControls_.empty()) {
        current = connectionColor_.value_or(tint);
        ctx.saveGState();
        ctx.setLineWidth(connectionLineWidth_);
        ctx.setStrokeColor(current);
        ctx.beginPath();
        for (const auto& [a, b] : segments) {
            ctx.moveTo(a);
            ctx.addLineTo(b);
        }
        // When no control lines up with its target the path stays empty and there is nothing to
        // stroke.
        if (!ctx.isPathEmpty()) ctx.strokePath();
        ctx.restoreGState();
    }

    if (!titleHidden_ && r.height() - titleFontSize_ >= kTitleRoom) {
        // A box at least as wide as it is high, a square included, gets the fixed bar height if it
        // supports orientation. The height sets the bar of title style 2 and the middle of the
        // text; style 4 keeps titleBoxHeight_ for its tab.
        const double barHeight = supportsOrientation_ && r.width() >= r.height() ? kOrientedTitleBarHeight : titleBoxHeight_;
        if (titleStyle_ == 2) {
            // The bar leaves one line width free at each side for the border.
            ctx.setFillColor(tint);
            ctx.fillRect({r.x() + lineWidth_, r.y(), r.width() - 2.0 * lineWidth_, barHeight});
        } else if (titleStyle_ == 4) {
            ctx.setFillColor(current);
            ctx.fillRect({0, titleBoxHeight_, r.width(), 2});
            ctx.setFillColor(tint);
            ctx.beginPath();
            // The tab's right edge slants by as much as the tab is high: a width of 80 and a
            // height of 20 give (0, 0), (60, 0), (80, 20) and (0, 20).
            ctx.moveTo({0, 0});
            ctx.addLineTo({static_cast<double>(titleBoxWidth_) - titleBoxHeight_, 0});
            ctx.addLineTo({static_cast<double>(titleBoxWidth_), titleBoxHeight_});
            ctx.addLineTo({0, titleBoxHeight_});
            ctx.closePath();
            ctx.fillPath();
        }
        plat::TextAttributes attributes;
        attributes.font = titleFont_ ? *titleFont_ : plat::Font::boldSystemFont(titleFontSize_);
        attributes.color = titleColor;
        const plat::Size measured = plat::AttributedString(title_, attributes).size();
        const float y = static_cast<float>(barHeight / 2 - measured.height / 2);
        // Right-aligned unless the alignment is 0 (centred) or 1 (left). For a box 100 wide and a
        // measured width of 40, x is 55, 30 or 5.
        double x = r.width() - measured.width - kBoxTitleMargin;
        if (titleAlignment_ == 0) x = r.width() / 2 - measured.width / 2;
        if (titleAlignment_ == 1) x = kBoxTitleMargin;
        plat::AttributedString(qxcontrols::upperCased(title_), attributes).drawAtPoint(ctx, {x, y});
    }
    const double w = r.width(), h = r.height(), c = cornerRadius_;
    ctx.setStrokeColor(tint.withAlpha(1.0));
    ctx.setLineWidth(lineWidth_);
    switch (style_) {
    case 0:
        ctx.addPath(*boxPath_);
        ctx.strokePath();
        break;
    case 1:
        // Four corner brackets with arms as long as the corner radius and gaps between them. At
        // 100 by 50 with a radius of 8, the top right one runs (92, 0), (100, 0), (100, 8). They
        // follow the bounds, not the insets.
        ctx.beginPath();
        ctx.moveTo({0, 0});
        ctx.addLineTo({c, 0});
        ctx.moveTo({w - c, 0});
        ctx.addLineTo({w, 0});
        ctx.addLineTo({w, c});
        ctx.moveTo({w, h - c});
        ctx.addLineTo({w, h});
        ctx.addLineTo({w - c, h});
        ctx.moveTo({c, h});
        ctx.addLineTo({0, h});
        ctx.addLineTo({0, h - c});
        ctx.moveTo({0, c});
        ctx.addLineTo({0, 0});
        ctx.strokePath();
        break;
    case 2: {
        // Black replaces the tint for this outline. A shadowAlpha_ of 0 or less means full black,
        // not an invisible line.
        ctx.setStrokeColor(plat::Color::white(0.0, shadowAlpha_ > 0 ? shadowAlpha_ : 1.0));
        ctx.addPath(*boxPath_);
        ctx.strokePath();
        ctx.saveGState();
        ctx.addPath(*boxPath_);
        ctx.clip();
        if (!fillColor_ || fillColor_->luminance() < kBoxStyle2DarkFill) ctx.setAlpha(kBoxStyle2DarkAlpha);
        // A value of 0 or more overrides the alpha chosen from the fill; a negative one leaves
        // that choice in place.
        if (highlightAlpha_ >= 0) ctx.setAlpha(highlightAlpha_);
        ctx.setFillColor(plat::Color::whiteColor());
        // The stroke is twice the line width because the clip to the outline's inside cuts off its
        // outer half: a line width of 2 gives a stroke of 4, of which the inner 2 take the
        // highlight.
        ctx.setLineWidth(2.0 * lineWidth_);
        ctx.addPath(*boxPath_);
        ctx.clipToStrokedPath();
        ctx.setBlendMode(plat::BlendMode::softLight);
        ctx.drawLinearGradient(highlightGradient2(), {cx, 0}, {cx, h}, {false, true});
        ctx.restoreGState();
        break;
    }
    case 3:
        // Fixed black and white lines take the place of the tint: dark at the top, lighter at the
        // sides and faint white at the bottom, like a recess lit from above.
        ctx.setStrokeColor(plat::Color::white(0.0, 0.7));
        ctx.strokeLine({0, 0}, {w, 0});
        ctx.setStrokeColor(plat::Color::white(0.0, 0.5));
        ctx.strokeLine({0, 0}, {0, h});
        ctx.strokeLine({w, 0}, {w, h});
        ctx.setStrokeColor(plat::Color::white(1.0, 0.1));
        ctx.strokeLine({0, h}, {w, h});
        break;
    default:
        // Other style values draw no border; background, lines and title are still painted.
        break;
    }
    // Matches the save before the background, so the caller gets its colours, line width and clip
    // back.
    ctx.restoreGState();
}
