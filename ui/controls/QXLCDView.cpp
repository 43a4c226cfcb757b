/*
 * Paints the LCD plate and its hexagonal badge variant as pictures obtained through
 * QXPictureCache, under a key that holds what the drawing depends on. Both variants fill their own
 * outline with the plate colour and then call drawShading, which lays the shadow, the grid and the
 * rim over it in that order. The fill has to come first, since the shading is meant to show it
 * through. The overlay image takes no part in this: it sits in a subview that exists only when the
 * view came from fromInterface.
 */
#include "ui/controls/QXLCDView.h"

#include "platform/ui/widgets/ImageView.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXPictureCache.h"

#include <cmath>

namespace {
constexpr double kLCDPlateInset = 2.0;
constexpr double kLCDCornerRadius = 3.0;
constexpr double kLCDGridPitch = 4.0;
constexpr double kLCDRimWidth = 3.0;

// Every LCD face is the dark LCD of the look; the segments (labels, traces) bring the colour.
plat::Color lcdPlateColor() { return plat::Color::named("lcdBackground").value_or(plat::Color::black()); }
}  // namespace

QXLCDView::QXLCDView(plat::Rect frame) : View(frame) {}

// With the flag false this ends up like the public constructor, without an overlay view, which is
// why the other methods test overlayView_ before using it.
QXLCDView::QXLCDView(plat::Rect frame, bool fromInterface) : View(frame) {
    if (!fromInterface) return;
    setClipsToBounds(false);
    setContentMode(plat::ContentMode::redraw);
    setBackgroundColor(plat::Color::clear());
    setOpaque(false);
    overlayView_ = std::make_shared<plat::ImageView>(bounds());
    overlayView_->setImage(overlayImage_);
    overlayView_->setContentMode(plat::ContentMode::scaleToFill);
    overlayView_->setOpaque(false);
    overlayView_->setUserInteractionEnabled(false);
    addSubview(overlayView_);
}

std::shared_ptr<QXLCDView> QXLCDView::fromInterface(plat::Rect frame) {
    // The constructor is protected, so std::make_shared could not call it.
    return std::shared_ptr<QXLCDView>(new QXLCDView(frame, true));
}

std::shared_ptr<TessarynLCDView> TessarynLCDView::fromInterface(plat::Rect frame) {
    return std::shared_ptr<TessarynLCDView>(new TessarynLCDView(frame, true));
}

void QXLCDView::setBackgroundMode(std::int32_t mode) {
    backgroundMode_ = mode;
    setNeedsDisplay();
}

void QXLCDView::setTitle(std::string title) {
    title_ = std::move(title);
    // A label connected later does not receive the stored title, because setTitleLabel only keeps
    // the pointer.
    if (titleLabel_) titleLabel_->setText(title_);
}

void QXLCDView::setOverlayImage(plat::Image image) {
    overlayImage_ = std::move(image);
    if (overlayView_) overlayView_->setImage(overlayImage_);
}

// The overlay view is pinned to all four edges.
void QXLCDView::layoutSubviews() {
    if (overlayView_) overlayView_->setFrame(bounds());
}

// drawShading spreads this over a radius of the full width, so on a plate 100 wide the middle of
// the left edge, 50 from the centre, gets about half black.
plat::Gradient QXLCDView::radialGradient() {
    return plat::Gradient({{plat::Color::white(0.0, 0.0), 0.0}, {plat::Color::white(0.0, 1.0), 1.0}});
}

// The plate is drawn by the bounds (a partial redraw is held to its part by the clip), once per
// size, scale and colour into a picture that plates alike share.
void QXLCDView::draw(plat::DrawingContext& ctx, const plat::Rect&) {
    if (backgroundMode_ == 1) return;
    const plat::Rect r = bounds();
    const plat::Color plate = lcdPlateColor();
    QXPictureKey key("lcdPlate");
    // The frame's size is in the key beside the bounds because drawShading measures the shadow and
    // grid by frame(), which can differ from the bounds under a transform.
    key.add(r).add(frame().width()).add(frame().height()).add(plate);
    QXPictureCache::draw(ctx, r, key, [&](plat::DrawingContext& c) {
        c.saveGState();
        c.setFillColor(plate);
        c.addRoundedRect(r.insetBy(kLCDPlateInset, kLCDPlateInset), kLCDCornerRadius);
        c.fillPath();
        c.restoreGState();
        drawShading(c, r);
    });
}

void QXLCDView::drawShading(plat::DrawingContext& ctx, const plat::Rect& r) {
    const double W = frame().width(), H = frame().height();
    const plat::Point c = r.center();
    // Unclipped: the shadow darkens the corners outside the plate too.
    ctx.drawRadialGradient(radialGradient(), c, 0.0, c, W, {true, false});

    ctx.saveGState();
    ctx.setStrokeColor(plat::Color::white(1.0, 0.01));
    ctx.setLineWidth(1.0);
    // A width of 10 gives 2 columns, at x = 4 and 8. Below one pitch there are none.
    const int columns = W >= kLCDGridPitch ? static_cast<int>(std::trunc(W / kLCDGridPitch)) : 0;
    const int rows = H >= kLCDGridPitch ? static_cast<int>(std::trunc(H / kLCDGridPitch)) : 0;
    for (int i = 0; i < columns; ++i) {
        const double x = kLCDGridPitch + kLCDGridPitch * i;
        ctx.strokeLine({x, 2.0}, {x, H - 4.0});
    }
    for (int j = 0; j < rows; ++j) {
        const double y = kLCDGridPitch + kLCDGridPitch * j;
        ctx.strokeLine({2.0, y}, {W - 4.0, y});
    }
    ctx.restoreGState();

    ctx.saveGState();
    ctx.setBlendMode(plat::BlendMode::normal);
    ctx.setStrokeColor(plat::Color::black());
    ctx.setLineWidth(kLCDRimWidth);
    // A 3-point stroke centred 1 point inside the bounds reaches 2.5 points inward, so it overlaps
    // the plate, which starts at 2, and leaves no gap.
    ctx.addRoundedRect(r.insetBy(1.0, 1.0), kLCDCornerRadius);
    ctx.strokePath();
    ctx.restoreGState();
}

void TessarynLCDView::draw(plat::DrawingContext& ctx, const plat::Rect&) {
    const plat::Rect rect = bounds();
    // The separate name keeps a badge from being served the rectangular plate of the same size and
    // colour.
    QXPictureKey key("lcdBadge");
    key.add(rect).add(frame().width()).add(frame().height()).add(lcdPlateColor());
    QXPictureCache::draw(ctx, rect, key, [&](plat::DrawingContext& c) { drawBadge(c, rect); });
}

void TessarynLCDView::drawBadge(plat::DrawingContext& ctx, const plat::Rect& rect) {
    const float w = static_cast<float>(rect.width()), h = static_cast<float>(rect.height());
    const plat::Path badge = [&] {
        plat::Path p;
        // For a 40 by 40 view the corners are (0,10), (0,30), (20,40), (40,30), (40,10) and
        // (20,0).
        p.moveTo({0, h / 4});
        p.lineTo({0, 3 * h / 4});
        p.lineTo({w / 2, h});
        p.lineTo({w, 3 * h / 4});
        p.lineTo({w, h / 4});
        p.lineTo({w / 2, 0});
        p.closePath();
        return p;
    }();
    ctx.saveGState();
    ctx.beginPath();
    ctx.addPath(badge);
    ctx.setFillColor(lcdPlateColor());
    ctx.fillPath();
    // The outline is added a second time as the clip, which holds the shading to the hexagon.
    ctx.addPath(badge);
    ctx.clip();
    drawShading(ctx, rect);
    ctx.restoreGState();
}
