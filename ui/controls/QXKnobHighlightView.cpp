#include "ui/controls/QXKnobHighlightView.h"

#include "audiounit/QXMidiMapper.h"
#include "platform/ui/graphics/AttributedString.h"
#include "ui/controls/QXHighlightView.h"
#include "ui/controls/QXPictureCache.h"

#include <algorithm>
#include <cstdio>
#include <numbers>

namespace {

constexpr double kCapPi = std::numbers::pi;
constexpr double kCapDefaultRadius = 0.75;
constexpr double kCapDefaultHighlightAlpha = 0.75;

plat::Color capMagenta() { return plat::Color::rgb(1, 0, 1); }
plat::Color capCyan() { return plat::Color::rgb(0, 1, 1); }

void capRotateAbout(plat::DrawingContext& ctx, plat::Point c, double angle) {
    ctx.translate(c.x, c.y);
    ctx.rotate(angle);
    ctx.translate(-c.x, -c.y);
}

plat::Rect capCircle(plat::Point c, double r) { return {c.x - r, c.y - r, 2 * r, 2 * r}; }

// A rectangle given with a negative height reaches upwards from y.
plat::Rect capUpwardRect(double x, double y, double w, double h) { return plat::Rect{x, y, w, h}.standardized(); }

// Clips to the outline of the circle stroked width wide and lights it through the gradient.
void capRimHighlight(plat::DrawingContext& ctx, plat::Point c, double radius, double width, double alpha,
                     plat::Point from, plat::Point to) {
    ctx.saveGState();
    ctx.setLineWidth(width);
    ctx.addEllipse(capCircle(c, radius));
    ctx.clipToStrokedPath();
    ctx.setAlpha(alpha);
    ctx.setBlendMode(plat::BlendMode::softLight);
    ctx.drawLinearGradient(QXKnobHighlightView::highlightGradient(), from, to, {false, true});
    ctx.restoreGState();
}

}  // namespace

void QXKnobHighlightView::setCapMask(const plat::Image& image, int type) {
    if (!capImages_) capImages_.emplace();
    if (type == kAllKnobTypes) {
        for (int t = 0; t < kAllKnobTypes; ++t) (*capImages_)[t] = image;
    } else {
        (*capImages_)[type] = image;
    }
}

plat::Image QXKnobHighlightView::capMask(int type) const {
    if (!capImages_) return {};
    auto found = capImages_->find(type);
    return found == capImages_->end() ? plat::Image() : found->second;
}

const plat::Image& QXKnobHighlightView::capMaskRef(int type) const {
    static const plat::Image none;
    if (!capImages_) return none;
    auto found = capImages_->find(type);
    return found == capImages_->end() ? none : found->second;
}

double QXKnobHighlightView::capRadius(double width) const {
    return width / 2 * (topCapRadius_ > 0 ? topCapRadius_ : kCapDefaultRadius);
}

// Controller 0 shows "--" like no mapping at all; a cap with no address shows nothing.
std::string QXKnobHighlightView::mappingText() const {
    if (mappingAddress_ < 0) return {};
    const std::int32_t cc = QXMidiMapper::sharedObject().controlForMapping(static_cast<std::uint32_t>(mappingAddress_));
    return cc > 0 ? std::to_string(cc) : std::string("--");
}

// A cap at rest (drawn at the angle it was drawn at before) copies a picture of the whole cap,
// shared by every knob of its look and angle; while it turns, each new angle draws the layers
// and keeps nothing. Styles 5 to 8 light their rims in soft light over what lies below: those
// always draw in place.
void QXKnobHighlightView::draw(plat::DrawingContext& ctx, const plat::Rect& rect) {
    const bool turning = drawnRotation_ && *drawnRotation_ != rotation_;
    drawnRotation_ = rotation_;
    if (turning || (topStyle_ >= 5 && topStyle_ <= 8)) {
        drawLayers(ctx, rect);
        return;
    }
    const std::string mapping = mappingMode_ ? mappingText() : std::string();
    QXPictureKey key("knobCap");
    key.add(bounds()).add(rotation_).add(topStyle_).add(static_cast<double>(topCapRadius_));
    key.add(baseColor_.has_value()).add(baseColor_.value_or(plat::Color::clear()));
    key.add(capMaskRef(type_)).add(highlightAlpha_).add(tintColor());
    key.add(infoMode_).add(routingMode_).add(mappingMode_);
    key.add(routingModeColor_.has_value()).add(routingModeColor_.value_or(plat::Color::clear()));
    key.add(mappingModeColor_.has_value()).add(mappingModeColor_.value_or(plat::Color::clear()));
    key.add(mapping).add(mappingMode_ ? std::string_view() : std::string_view(capText_));
    auto paint = [&](plat::DrawingContext& c) { drawLayers(c, rect); };
    // Straight into the window the picture lands as the cap's own bitmap would.
    if (isDrawingBacking()) QXPictureCache::draw(ctx, bounds(), key, paint);
    else QXPictureCache::drawSnapped(ctx, bounds(), key, paint);
}

bool QXKnobHighlightView::drawsInPlace(const plat::DrawingContext& ctx) const {
    // A cap at rest is one picture; a turning cap and the soft-light rims keep a bitmap.
    const bool resting = drawnRotation_ && *drawnRotation_ == rotation_;
    return resting && !(topStyle_ >= 5 && topStyle_ <= 8) && QXPictureCache::uprightDensity(ctx, bounds()) > 0;
}

// Drawn by the bounds: the context's clip keeps a partial redraw to its part. The turned mask
// shows a face that does not turn, and the cap under the pointer does not turn either: both are
// pictures drawn once per look and size; only the mask and the pointer are drawn at each turn.
void QXKnobHighlightView::drawLayers(plat::DrawingContext& ctx, const plat::Rect&) {
    const plat::Rect b = bounds();
    const double W = b.width();
    const plat::Point C = b.center();
    const double R = capRadius(W);
    const double u = W / 7.5;
    const double outer = R - u;
    const plat::Color base = baseColor_.value_or(plat::Color::white(0.2));
    const plat::Color innerBase = baseColor_.value_or(plat::Color::white(0.1));
    const plat::Color tint = tintColor();

    ctx.setFillColor(base);
    ctx.setStrokeColor(base);
    ctx.saveGState();
    double i = 1.5 * u;
    const plat::Image& mask = capMaskRef(type_);
    if (!mask) {
        ctx.fillEllipse(capCircle(C, outer));
    } else {
        ctx.saveGState();
        capRotateAbout(ctx, C, rotation_);
        ctx.clipToMask(b.insetBy(1.85 * u, 1.85 * u), mask);
        capRotateAbout(ctx, C, -rotation_);
        QXPictureKey key("capFace");
        key.add(base).add(W);
        QXPictureCache::draw(ctx, b, key, [&](plat::DrawingContext& c) {
            // The face fills the whole bounds: the turned mask never reaches past them.
            c.saveGState();
            c.setFillColor(base.withAlpha(1.0));
            c.fillRect(b);
            c.setBlendMode(plat::BlendMode::softLight);
            c.drawRadialGradient(highlightGradient(), C, W / 5, C, W / 1.5, {true, false});
            c.setAlpha(0.8);
            c.setBlendMode(plat::BlendMode::hardLight);
            c.drawLinearGradient(highlightGradient(), {C.x, 0}, {C.x, W}, {true, false});
            c.restoreGState();
        });
        ctx.restoreGState();
        i = 1.6 * u;
    }
    if (topStyle_ == 3) i = 1.25 * u;
    if (topStyle_ == 4) i = 1.5 * u;

    const plat::Color cap = infoMode_      ? plat::Color::whiteColor()
                            : routingMode_ ? routingModeColor_.value_or(capMagenta())
                            : mappingMode_ ? mappingModeColor_.value_or(capCyan())
                            : topStyle_ == 1 ? plat::Color::black()
                                             : tint;
    const double alpha = highlightAlpha_ > 0 ? highlightAlpha_ : kCapDefaultHighlightAlpha;
    auto drawCap = [&](plat::DrawingContext& c) {
        c.saveGState();
        c.setFillColor(cap);
        c.fillEllipse(capCircle(C, R - i));

        c.setStrokeColor(plat::Color::white(0, 0.3));
        c.setLineWidth(2.0);
        c.beginPath();
        c.addArc(C, R - i, 0, 2 * kCapPi - kCapPi / 180, true);
        c.strokePath();

        c.setFillColor(plat::Color::white(0.3));
        c.setStrokeColor(plat::Color::white(0.3));
        auto innerDisc = [&](double r) {
            c.saveGState();
            c.setFillColor(innerBase);
            c.fillEllipse(capCircle(C, r));
            c.restoreGState();
        };
        auto lowRim = [&] {
            innerDisc(R - 1.25 * u);
            capRimHighlight(c, C, outer, 2.0, alpha, {C.x, C.y - R}, {C.x, C.y + 2 * R});
        };
        switch (topStyle_) {
        case 3:
            innerDisc(R - 1.5 * u);
            break;
        case 4:
            innerDisc(R - 1.6 * u);
            break;
        case 5:
            lowRim();
            c.saveGState();
            c.addEllipse(capCircle(C, outer));
            c.clip();
            c.setBlendMode(plat::BlendMode::softLight);
            c.drawLinearGradient(highlightGradient(), {C.x, C.y - R}, {C.x, C.y + 4 * R}, {false, true});
            c.restoreGState();
            break;
        case 6:
            lowRim();
            c.saveGState();
            c.addEllipse(capCircle(C, outer));
            c.clip();
            c.setBlendMode(plat::BlendMode::softLight);
            c.drawLinearGradient(highlightGradient(), {C.x, C.y + R}, {C.x, C.y - R}, {false, true});
            c.drawRadialGradient(highlightGradient(), C, W / 20, C, W / 1.5, {true, false});
            c.restoreGState();
            break;
        case 7:
            lowRim();
            break;
        case 8:
            capRimHighlight(c, C, outer, 4.0, 1.0, {C.x, C.y - R}, {C.x, C.y + R});
            break;
        default:
            c.setLineWidth(3.0);
            c.strokeEllipse(capCircle(C, R - 1.8 * u));
            break;
        }
        c.restoreGState();
    };
    // Styles 5 to 8 light their rims in soft light over what lies below: those draw in place.
    if (topStyle_ >= 5 && topStyle_ <= 8) {
        drawCap(ctx);
    } else {
        QXPictureKey key("capBody");
        key.add(topStyle_).add(W).add(R).add(i).add(cap).add(innerBase);
        QXPictureCache::draw(ctx, b, key, drawCap);
    }

    capRotateAbout(ctx, C, rotation_);
    const plat::Color pointer = infoMode_      ? plat::Color::whiteColor()
                                : routingMode_ ? routingModeColor_.value_or(capMagenta())
                                : mappingMode_ ? plat::Color::clear()
                                               : tint;
    ctx.setFillColor(pointer);
    switch (topStyle_) {
    case 0:
    case 3:
        ctx.fillRect(capUpwardRect(C.x - 2, C.y - 5, 4, -R / 2));
        break;
    case 1:
        ctx.setFillColor(tint);
        ctx.fillEllipse({C.x - 0.17 * u, C.y - R / 1.5, 0.35 * u, 0.35 * u});
        break;
    case 4:
        ctx.fillRect(capUpwardRect(C.x - 0.1 * u, C.y - 5, 0.2 * u, -R / 2));
        break;
    case 5:
    case 7:
    case 8:
        ctx.fillRect(capUpwardRect(C.x - 0.1 * u, 0.8 * C.y, 0.2 * u, -R / 2));
        break;
    case 6:
        ctx.fillRect(capUpwardRect(C.x - 0.1 * u, 0.8 * C.y, 0.2 * u, -R / 2.75));
        break;
    default:
        break;
    }
    capRotateAbout(ctx, C, -rotation_);
    ctx.restoreGState();

    if (!mappingMode_ && !capText_.empty()) {
        // Under the cap's centre (an LED may sit in it), light on the black cap, dark on a tinted one.
        plat::TextAttributes attributes;
        attributes.font = plat::Font::systemFont(std::min(kCapTextSize, W / 5), plat::FontWeight::semibold);
        attributes.color = topStyle_ == 1 ? plat::Color::white(0.85) : plat::Color::black();
        const plat::AttributedString text(capText_, attributes);
        const plat::Size s = text.size();
        text.drawInRect(ctx, {C.x - s.width / 2, C.y + W / 10, s.width, s.height});
    }
    if (mappingMode_) {
        plat::TextAttributes attributes;
        attributes.color = topStyle_ == 3 ? mappingModeColor_.value_or(capCyan()) : plat::Color::black();
        const plat::AttributedString text(mappingText(), attributes);
        const plat::Size s = text.size();
        text.drawInRect(ctx, {C.x - s.width / 2, C.y - s.height / 2, s.width, s.height});
    }
}

// The highlight view's cap gradients.
const plat::Gradient& QXKnobHighlightView::mainGradient() { return QXHighlightView::mainGradient(); }

const plat::Gradient& QXKnobHighlightView::detailGradient() { return QXHighlightView::detailGradient(); }

const plat::Gradient& QXKnobHighlightView::highlightGradient() {
    static const plat::Gradient gradient({{plat::Color::white(1.0, 1.0), 0.0}, {plat::Color::white(0, 0.8), 0.6}});
    return gradient;
}

plat::Gradient QXKnobHighlightView::radialGradient() {
    return plat::Gradient({{plat::Color::white(0.9, 0.1), 0.0},
                           {plat::Color::white(0.9, 0.9), 0.2},
                           {plat::Color::rgb(0, 1, 0), 0.22},
                           {plat::Color::white(0.9, 0.7), 1.0}});
}
