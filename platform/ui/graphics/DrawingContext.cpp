/*
 * Does the transform, path and clip bookkeeping and leaves the drawing to the do... virtuals. Path
 * calls map user points to device pixels at once; painting and clipping calls take the path away
 * and pass it on, while gradients, images and text go through in user coordinates for the back end
 * to map with the state's ctm. The clip records here are kept in step with the back end's own
 * clip, so both must be saved, narrowed and restored together. A transparency layer is a save
 * marked with a count, so layers must nest properly with saves and restores.
 */
#include "platform/ui/graphics/DrawingContext.h"

#include <algorithm>
#include <cmath>

namespace plat {

// A scale that is zero, negative or not finite becomes 1, since userTransform divides by it.
// Members are initialised in declaration order, so scale_ is ready for the ctm below.
DrawingContext::DrawingContext(double scale, Rect deviceBounds)
    : scale_(std::isfinite(scale) && scale > 0.0 ? scale : 1.0),
      clip_(deviceBounds),
      clipInterior_(deviceBounds.integral()) {
    state_.ctm = AffineTransform::scaling(scale_, scale_);
}

void DrawingContext::saveGState() {
    // The trailing 0 marks a plain save; beginTransparencyLayer changes it to 1. The path is not
    // saved, so one under construction survives a save and restore.
    stack_.push_back({state_, clip_, clipOnPixels_, clipInterior_, 0});
    doSave();
}

void DrawingContext::restoreGState() {
    if (stack_.empty()) return;
    while (stack_.back().layers > 0) endTransparencyLayer();
    state_ = stack_.back().state;
    // The clip records live outside GraphicsState and have to be put back one by one, matching the
    // back end's clip that doRestore brings back.
    clip_ = stack_.back().clip;
    clipOnPixels_ = stack_.back().clipOnPixels;
    clipInterior_ = stack_.back().clipInterior;
    stack_.pop_back();
    doRestore();
}

void DrawingContext::translate(double x, double y) { state_.ctm = state_.ctm.translated(x, y); }
void DrawingContext::scaleBy(double sx, double sy) { state_.ctm = state_.ctm.scaled(sx, sy); }
void DrawingContext::rotate(double angle) { state_.ctm = state_.ctm.rotated(angle); }
// t applies to the points first and the existing ctm after it, the same order as translate,
// scaleBy and rotate.
void DrawingContext::concat(const AffineTransform& t) { state_.ctm = t.concat(state_.ctm); }

AffineTransform DrawingContext::userTransform() const {
    // The surface scale was the outermost step, so its inverse goes last. At scale 2,
    // translate(10, 0) makes ctm.tx 20, and this returns it to 10.
    return state_.ctm.concat(AffineTransform::scaling(1.0 / scale_, 1.0 / scale_));
}

void DrawingContext::setLineWidth(double w) {
    // A bad width leaves the previous one in force. Zero is accepted, and strokePath and drawPath
    // then skip the stroke.
    if (std::isfinite(w) && w >= 0.0) state_.lineWidth = w;
}

void DrawingContext::setLineDash(double phase, std::vector<double> lengths) {
    // All-zero or negative lengths are invalid dashes: lines stay solid.
    const bool valid = std::all_of(lengths.begin(), lengths.end(), [](double l) { return std::isfinite(l) && l >= 0.0; }) &&
                       std::any_of(lengths.begin(), lengths.end(), [](double l) { return l > 0.0; });
    // An empty list also fails any_of, so it selects solid lines too.
    state_.dashLengths = valid ? std::move(lengths) : std::vector<double>{};
    state_.dashPhase = std::isfinite(phase) ? phase : 0.0;
}

void DrawingContext::setAlpha(double alpha) {
    // A value that is not finite means opaque here, not transparent.
    state_.alpha = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0;
}

void DrawingContext::setShadow(Size offset, double blur, const Color& color) {
    state_.shadow = {offset, std::isfinite(blur) ? std::max(0.0, blur) : 0.0, color};
}

// The point is fixed in device space now, so changing the transform later does not move it.
void DrawingContext::moveTo(Point p) { path_.moveTo(state_.ctm.apply(p)); }
void DrawingContext::addLineTo(Point p) { path_.lineTo(state_.ctm.apply(p)); }
void DrawingContext::addCurveTo(Point c1, Point c2, Point p) {
    path_.curveTo(state_.ctm.apply(c1), state_.ctm.apply(c2), state_.ctm.apply(p));
}
void DrawingContext::addQuadCurveTo(Point c, Point p) { path_.quadCurveTo(state_.ctm.apply(c), state_.ctm.apply(p)); }

void DrawingContext::addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise) {
    Path arc;
    // path_ holds device points but the arc is built in user space, so the current point is mapped
    // back first. Starting there lets addArc join it to the arc's start with a line.
    if (path_.hasCurrentPoint()) arc.moveTo(state_.ctm.inverted().apply(path_.currentPoint()));
    arc.addArc(center, radius, startAngle, endAngle, clockwise);
    const Path device = arc.transformed(state_.ctm);
    // Keep the connecting line but not the helper move.
    for (std::size_t i = path_.hasCurrentPoint() ? 1 : 0; i < device.elements().size(); ++i) {
        const auto& e = device.elements()[i];
        if (e.kind == Path::Kind::move) path_.moveTo(e.points[0]);
        else if (e.kind == Path::Kind::line) path_.lineTo(e.points[0]);
        else if (e.kind == Path::Kind::curve) path_.curveTo(e.points[0], e.points[1], e.points[2]);
    }
}

void DrawingContext::addRect(const Rect& r) { path_.append(Path::rect(r).transformed(state_.ctm)); }
void DrawingContext::addEllipse(const Rect& r) { path_.append(Path::ellipse(r).transformed(state_.ctm)); }
void DrawingContext::addRoundedRect(const Rect& r, double radius) {
    path_.append(Path::roundedRect(r, radius).transformed(state_.ctm));
}
void DrawingContext::addPath(const Path& userPath) { path_.append(userPath.transformed(state_.ctm)); }

// Maps the device bounds back, so under a rotation the result can be larger than the tightest
// user-space box.
Rect DrawingContext::pathBoundingBox() const { return state_.ctm.inverted().apply(path_.bounds()); }

void DrawingContext::takePath(Path& out) {
    out = std::move(path_);
    // Guarantees an empty path whatever the move left behind, so the next shape cannot pick up old
    // elements.
    path_.clear();
}

void DrawingContext::fillPath(FillRule rule) {
    Path p;
    takePath(p);
    // The path is already consumed here, even when there is nothing to paint.
    if (!p.empty()) doFill(p, rule);
}

void DrawingContext::strokePath() {
    Path p;
    takePath(p);
    if (!p.empty() && state_.lineWidth > 0.0) doStroke(p);
}

void DrawingContext::drawPath() {
    Path p;
    // Taken once for both steps: calling fillPath and then strokePath would leave the stroke an
    // empty path. The stroke goes second so that it lies over the fill.
    takePath(p);
    if (p.empty()) return;
    doFill(p, FillRule::winding);
    if (state_.lineWidth > 0.0) doStroke(p);
}

void DrawingContext::fillRect(const Rect& r) {
    // Discards any path the caller had under construction; the other rectangle, ellipse and line
    // helpers do the same.
    beginPath();
    addRect(r);
    fillPath();
}

void DrawingContext::strokeRect(const Rect& r) {
    beginPath();
    addRect(r);
    strokePath();
}

void DrawingContext::fillEllipse(const Rect& r) {
    beginPath();
    addEllipse(r);
    fillPath();
}

void DrawingContext::strokeEllipse(const Rect& r) {
    beginPath();
    addEllipse(r);
    strokePath();
}

void DrawingContext::strokeLine(Point a, Point b) {
    beginPath();
    moveTo(a);
    addLineTo(b);
    strokePath();
}

void DrawingContext::clearRect(const Rect& r) {
    // Goes straight to the back end, leaving the path under construction alone.
    doClear(Path::rect(r).transformed(state_.ctm));
}

namespace {

// Whether the device path covers each pixel wholly or not at all: only horizontal and vertical
// edges between whole-pixel corners.
bool onWholePixels(const Path& p) {
    // Exact comparison is intended: a corner even slightly off the grid leaves partly covered
    // pixels.
    auto whole = [](Point q) { return q.x == std::round(q.x) && q.y == std::round(q.y); };
    Point start, last;
    for (const auto& e : p.elements()) {
        switch (e.kind) {
        case Path::Kind::move:
            // A sub-path left open closes back to its start when filled.
            if (!whole(e.points[0]) || (start.x != last.x && start.y != last.y)) return false;
            start = last = e.points[0];
            break;
        case Path::Kind::line:
            // An edge must keep x or y unchanged; a slanted one cuts through pixels even between
            // whole corners.
            if (!whole(e.points[0]) || (e.points[0].x != last.x && e.points[0].y != last.y)) return false;
            last = e.points[0];
            break;
        case Path::Kind::curve:
            return false;
        case Path::Kind::close:
            if (start.x != last.x && start.y != last.y) return false;
            // Closing returns the pen to the start, so a line that follows is checked from there.
            last = start;
            break;
        }
    }
    // The last sub-path may be open as well, and its implied closing edge must be straight too.
    return start.x == last.x || start.y == last.y;
}

// The rectangle a path of one upright rectangle outlines (as addRect makes it, in either
// direction); false for any other path.
bool singleRect(const Path& p, Rect& out) {
    const auto& es = p.elements();
    // A move and three lines make the shortest form; a line back to the start and a close may each
    // be added, giving at most six elements.
    if (es.size() < 4 || es.size() > 6 || es[0].kind != Path::Kind::move) return false;
    Point corners[5];
    std::size_t n = 0;
    for (std::size_t i = 0; i < es.size(); ++i) {
        const auto& e = es[i];
        if (i > 0 && e.kind == Path::Kind::close) {
            if (i != es.size() - 1) return false;
            continue;
        }
        if (i > 0 && e.kind != Path::Kind::line) return false;
        if (n == 5) return false;
        corners[n++] = e.points[0];
    }
    // A last line back to the start adds nothing.
    if (n == 5) {
        if (corners[4].x != corners[0].x || corners[4].y != corners[0].y) return false;
        n = 4;
    }
    if (n != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        const Point a = corners[i], b = corners[(i + 1) % 4];
        // Exactly one coordinate may match: neither matching is a slanted side, both matching a
        // side of no length.
        const bool upright = (a.x == b.x) != (a.y == b.y);
        if (!upright) return false;
    }
    // Sides alternate between upright and level: a rectangle.
    if ((corners[0].x == corners[1].x) == (corners[1].x == corners[2].x)) return false;
    const double x0 = std::min(corners[0].x, corners[2].x), x1 = std::max(corners[0].x, corners[2].x);
    const double y0 = std::min(corners[0].y, corners[2].y), y1 = std::max(corners[0].y, corners[2].y);
    if (!(std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1))) return false;
    out = Rect{x0, y0, x1 - x0, y1 - y0};
    return true;
}

// The whole device pixels inside r.
Rect wholePixelsIn(const Rect& r) {
    // Rounds inwards, dropping partly covered pixels: 0.4 to 5.7 keeps 1 to 5, four pixels. A span
    // with no whole pixel gives an empty rectangle.
    const double x0 = std::ceil(r.minX()), y0 = std::ceil(r.minY());
    const double x1 = std::floor(r.maxX()), y1 = std::floor(r.maxY());
    if (!(x1 > x0 && y1 > y0)) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

void DrawingContext::clip(FillRule rule) {
    Path p;
    takePath(p);
    // Only the bounding box is tracked, so clip_ may cover more than the true clip, as with an
    // ellipse.
    clip_ = clip_.intersection(p.bounds());
    clipOnPixels_ = clipOnPixels_ && onWholePixels(p);
    Rect r;
    // Anything but a single rectangle empties the interior. It then stays empty through later
    // clips until a restore brings an older one back.
    const Rect inside = singleRect(p, r) ? wholePixelsIn(r) : Rect{};
    clipInterior_ = inside.isEmpty() || clipInterior_.isEmpty() ? Rect{} : clipInterior_.intersection(inside);
    doClip(p, rule);
}

void DrawingContext::clipToRect(const Rect& r) {
    beginPath();
    addRect(r);
    clip();
}

void DrawingContext::clipToStrokedPath() {
    Path p;
    takePath(p);
    // Line width is in user units, so it is scaled by the longer of the two transformed axes. The
    // bounds grow by the full width on each side: width 2 at scale 2 adds 4 pixels, where a
    // straight edge's stroke reaches 2.
    const double grow = state_.lineWidth * std::max(std::hypot(state_.ctm.a, state_.ctm.b), std::hypot(state_.ctm.c, state_.ctm.d));
    clip_ = clip_.intersection(p.bounds().insetBy(-grow, -grow));
    clipOnPixels_ = false;
    clipInterior_ = {};
    doClipToStroke(p);
}

void DrawingContext::clipToMask(const Rect& rect, const Image& mask) {
    // Uses the box of the transformed rectangle; the mask's own alpha is not looked at, hence the
    // two resets below.
    clip_ = clip_.intersection(state_.ctm.apply(rect));
    clipOnPixels_ = false;
    clipInterior_ = {};
    doClipToMask(rect, mask);
}

Rect DrawingContext::clipBoundingBox() const { return state_.ctm.inverted().apply(clip_); }

void DrawingContext::drawLinearGradient(const Gradient& g, Point start, Point end, GradientExtension extension) {
    if (g.stops().empty()) return;
    doLinearGradient(g, start, end, extension);
}

void DrawingContext::drawRadialGradient(const Gradient& g, Point startCenter, double startRadius, Point endCenter,
                                        double endRadius, GradientExtension extension) {
    // Radii that are not finite cancel the drawing, while negative ones are raised to 0.
    if (g.stops().empty() || !std::isfinite(startRadius) || !std::isfinite(endRadius)) return;
    doRadialGradient(g, startCenter, std::max(0.0, startRadius), endCenter, std::max(0.0, endRadius), extension);
}

void DrawingContext::drawImage(const Image& image, const Rect& rect) {
    if (!image || rect.isEmpty()) return;
    doImage(image, rect);
}

void DrawingContext::drawText(const AttributedString& text, const Rect& rect) {
    if (text.empty()) return;
    doText(text, rect);
}

void DrawingContext::beginTransparencyLayer() {
    // Saves first, so the entry holds the alpha, blend mode and shadow that the finished group
    // will need.
    saveGState();
    stack_.back().layers = 1;
    doBeginLayer();
    // Contents draw with neutral settings, because the group's apply once at the end. With alpha
    // 0.5 left on, each shape would fade by itself and then again with the group.
    state_.alpha = 1.0;
    state_.blendMode = BlendMode::normal;
    state_.shadow = {};
}

void DrawingContext::endTransparencyLayer() {
    // Looks only at the top entry: with a plain save still open inside the layer, the call does
    // nothing.
    if (stack_.empty() || stack_.back().layers == 0) return;
    // The layer composites with the state it began in.
    state_ = stack_.back().state;
    // Must be cleared before restoreGState, whose loop would otherwise call back here for the same
    // layer.
    stack_.back().layers = 0;
    doEndLayer();
    restoreGState();
}

}  // namespace plat
