/*
 * Records shapes as a flat list of move, line, curve and close elements, with arcs and ellipses
 * becoming cubic curves on the way in. The building methods share a pen: the current point, the
 * start of the subpath, and a flag telling whether these hold. Shapes go through moveTo, lineTo,
 * curveTo and closePath, which keep list and pen in step. bounds and contains then only read the
 * list.
 */
#include "platform/ui/graphics/Path.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plat {

Path Path::rect(const Rect& r) {
    Path p;
    p.addRect(r);
    return p;
}

Path Path::roundedRect(const Rect& r, double radius) {
    Path p;
    p.addRoundedRect(r, radius);
    return p;
}

Path Path::ellipse(const Rect& r) {
    Path p;
    p.addEllipse(r);
    return p;
}

Path Path::arc(Point center, double radius, double startAngle, double endAngle, bool clockwise) {
    Path p;
    p.addArc(center, radius, startAngle, endAngle, clockwise);
    return p;
}

void Path::moveTo(Point p) {
    elements_.push_back({Kind::move, {p, {}, {}}});
    current_ = subpathStart_ = p;
    hasCurrent_ = true;
}

void Path::lineTo(Point p) {
    // Without a current point the line becomes a move, so nothing is drawn yet.
    if (!hasCurrent_) return moveTo(p);
    elements_.push_back({Kind::line, {p, {}, {}}});
    current_ = p;
}

void Path::curveTo(Point c1, Point c2, Point p) {
    if (!hasCurrent_) moveTo(c1);
    elements_.push_back({Kind::curve, {c1, c2, p}});
    current_ = p;
}

void Path::quadCurveTo(Point c, Point p) {
    if (!hasCurrent_) moveTo(c);
    const Point p0 = current_;
    // The same curve raised to a cubic, each control point lying two thirds of the way to c: from
    // (0,0) by (3,3) to (6,0) they are (2,2) and (4,2).
    curveTo(p0 + (c - p0) * (2.0 / 3.0), p + (c - p) * (2.0 / 3.0), p);
}

void Path::addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise) {
    if (!std::isfinite(radius) || !std::isfinite(startAngle) || !std::isfinite(endAngle)) return;
    radius = std::fabs(radius);
    constexpr double kTurn = 2.0 * std::numbers::pi;
    double sweep = endAngle - startAngle;
    // Like the platform: a sweep beyond a full turn is one full turn; otherwise the angle is
    // reduced into the direction asked.
    if (clockwise) {
        // Clockwise needs a sweep that is not negative. std::fmod keeps the sign of its input, so
        // a turn is added: from 0 to -pi/2 becomes 3pi/2.
        if (sweep > kTurn) sweep = kTurn;
        else if (sweep < 0.0) sweep = std::fmod(sweep, kTurn) + (std::fmod(sweep, kTurn) < 0.0 ? kTurn : 0.0);
    } else {
        if (sweep < -kTurn) sweep = -kTurn;
        else if (sweep > 0.0) sweep = std::fmod(sweep, kTurn) - (std::fmod(sweep, kTurn) > 0.0 ? kTurn : 0.0);
    }
    const Point start{center.x + radius * std::cos(startAngle), center.y + radius * std::sin(startAngle)};
    if (hasCurrent_) lineTo(start);
    else moveTo(start);
    // Each curve spans at most a quarter turn, which keeps it close to the circle; 3pi/2 takes
    // three. The allowance stops rounding error from adding a segment, and the minimum of 1
    // prevents a division by zero for an empty sweep.
    const int segments = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (std::numbers::pi / 2.0) - 1e-9)));
    const double step = sweep / segments;
    // Length of the control handles relative to the radius, about 0.5523 for a quarter turn. It is
    // negative for a counterclockwise step, which turns the handles round.
    const double k = 4.0 / 3.0 * std::tan(step / 4.0);
    double a = startAngle;
    for (int i = 0; i < segments; ++i) {
        const double b = a + step;
        const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        curveTo({center.x + radius * (ca - k * sa), center.y + radius * (sa + k * ca)},
                {center.x + radius * (cb + k * sb), center.y + radius * (sb - k * cb)},
                {center.x + radius * cb, center.y + radius * sb});
        a = b;
    }
}

void Path::addRect(const Rect& r) {
    moveTo({r.minX(), r.minY()});
    lineTo({r.maxX(), r.minY()});
    lineTo({r.maxX(), r.maxY()});
    lineTo({r.minX(), r.maxY()});
    closePath();
}

void Path::addRoundedRect(const Rect& r0, double radius) {
    const Rect r = r0.standardized();
    // At most half the shorter side, so that corners never overlap: a 100 by 20 rectangle asked
    // for radius 30 gets 10.
    const double rad = std::clamp(std::isfinite(radius) ? radius : 0.0, 0.0, std::min(r.width(), r.height()) / 2.0);
    if (rad <= 0.0) return addRect(r);
    constexpr double pi = std::numbers::pi;
    // Makes the first arc start with a move; otherwise a line would join it to the previous shape.
    // The later arcs rely on that joining line for the straight sides.
    hasCurrent_ = false;
    addArc({r.maxX() - rad, r.minY() + rad}, rad, -pi / 2.0, 0.0, true);
    addArc({r.maxX() - rad, r.maxY() - rad}, rad, 0.0, pi / 2.0, true);
    addArc({r.minX() + rad, r.maxY() - rad}, rad, pi / 2.0, pi, true);
    addArc({r.minX() + rad, r.minY() + rad}, rad, pi, 1.5 * pi, true);
    closePath();
}

void Path::addEllipse(const Rect& r0) {
    const Rect r = r0.standardized();
    const double rx = r.width() / 2.0, ry = r.height() / 2.0, cx = r.midX(), cy = r.midY();
    constexpr double k = 0.5522847498307936;  // 4/3 (sqrt 2 - 1): a quarter circle as one cubic
    moveTo({cx + rx, cy});
    curveTo({cx + rx, cy + k * ry}, {cx + k * rx, cy + ry}, {cx, cy + ry});
    curveTo({cx - k * rx, cy + ry}, {cx - rx, cy + k * ry}, {cx - rx, cy});
    curveTo({cx - rx, cy - k * ry}, {cx - k * rx, cy - ry}, {cx, cy - ry});
    curveTo({cx + k * rx, cy - ry}, {cx + rx, cy - k * ry}, {cx + rx, cy});
    closePath();
}

void Path::addLines(const std::vector<Point>& points) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i == 0) moveTo(points[i]);
        else lineTo(points[i]);
    }
}

void Path::append(const Path& other) {
    elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
    if (other.hasCurrent_) {
        current_ = other.current_;
        subpathStart_ = other.subpathStart_;
        hasCurrent_ = true;
    }
}

void Path::closePath() {
    if (!hasCurrent_) return;
    elements_.push_back({Kind::close, {}});
    // The pen stays valid, so a lineTo after closing continues from the subpath's start.
    current_ = subpathStart_;
}

void Path::clear() {
    elements_.clear();
    // The old current point remains stored, so hasCurrentPoint has to be asked before currentPoint
    // is used.
    hasCurrent_ = false;
}

Path Path::transformed(const AffineTransform& t) const {
    Path out = *this;
    for (Element& e : out.elements_) {
        // An affine map of the control points maps the whole curve exactly, so no curve has to be
        // split.
        for (Point& p : e.points) p = t.apply(p);
    }
    out.current_ = t.apply(current_);
    out.subpathStart_ = t.apply(subpathStart_);
    return out;
}

Rect Path::bounds() const {
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const Element& e : elements_) {
        // Unused slots hold zeros and would stretch the box to the origin, so only the points of
        // each kind are read.
        const int n = e.kind == Kind::curve ? 3 : e.kind == Kind::close ? 0 : 1;
        for (int i = 0; i < n; ++i) {
            const Point p = e.points[i];
            if (!any) x0 = x1 = p.x, y0 = y1 = p.y, any = true;
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
    }
    return any ? Rect{x0, y0, x1 - x0, y1 - y0} : Rect{};
}

bool Path::contains(Point p, FillRule rule) const {
    // Flattens curves into 16 chords each and counts crossings of a ray to the right.
    int winding = 0;
    Point cur, start;
    auto edge = [&](Point a, Point b) {
        // An end exactly at the ray's height counts as above it, so a corner shared by two edges
        // is not counted twice. Horizontal edges drop out here too, which keeps the division below
        // from dividing by zero.
        if ((a.y <= p.y) == (b.y <= p.y)) return;
        const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
        if (x > p.x) winding += b.y > a.y ? 1 : -1;
    };
    for (const Element& e : elements_) {
        switch (e.kind) {
            case Kind::move:
                // Filling treats an open subpath as closed, so its missing edge is counted before
                // the next one begins.
                edge(cur, start);
                cur = start = e.points[0];
                break;
            case Kind::line:
                edge(cur, e.points[0]);
                cur = e.points[0];
                break;
            case Kind::curve: {
                Point prev = cur;
                for (int i = 1; i <= 16; ++i) {
                    const double t = i / 16.0, u = 1.0 - t;
                    const Point q = cur * (u * u * u) + e.points[0] * (3 * u * u * t) + e.points[1] * (3 * u * t * t) +
                                    e.points[2] * (t * t * t);
                    edge(prev, q);
                    prev = q;
                }
                cur = e.points[2];
                break;
            }
            case Kind::close:
                edge(cur, start);
                cur = start;
                break;
        }
    }
    edge(cur, start);
    // Each crossing changes the sum by one up or down, so its parity is that of the number of
    // crossings.
    return rule == FillRule::winding ? winding != 0 : (winding % 2) != 0;
}

}  // namespace plat
