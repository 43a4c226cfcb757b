// Points, sizes, rectangles, edge insets and affine transforms in y-down view coordinates.
// Angles are radians; a positive rotation turns clockwise on screen.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace plat {

struct Point {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const Point&, const Point&) = default;
    Point operator+(const Point& o) const { return {x + o.x, y + o.y}; }
    Point operator-(const Point& o) const { return {x - o.x, y - o.y}; }
    Point operator*(double s) const { return {x * s, y * s}; }
};

struct Size {
    double width = 0.0;
    double height = 0.0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct EdgeInsets {
    double top = 0.0;
    double left = 0.0;
    double bottom = 0.0;
    double right = 0.0;
    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

// Width and height may be negative, with origin then on the far side. The min and max accessors
// allow for that, while x(), width() and the like return the stored values.
struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
    Rect(Point o, Size s) : origin(o), size(s) {}
    friend bool operator==(const Rect&, const Rect&) = default;

    double x() const { return origin.x; }
    double y() const { return origin.y; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    // For x 10 and width -4, minX is 6 and maxX is 10.
    double minX() const { return std::min(origin.x, origin.x + size.width); }
    double minY() const { return std::min(origin.y, origin.y + size.height); }
    double maxX() const { return std::max(origin.x, origin.x + size.width); }
    double maxY() const { return std::max(origin.y, origin.y + size.height); }
    double midX() const { return origin.x + size.width / 2.0; }
    double midY() const { return origin.y + size.height / 2.0; }
    Point center() const { return {midX(), midY()}; }

    // Written as negated comparisons so that a NaN size counts as empty, as a negative one does.
    bool isEmpty() const { return !(size.width > 0.0) || !(size.height > 0.0); }
    // The rectangle with non-negative width and height covering the same area.
    Rect standardized() const { return {minX(), minY(), maxX() - minX(), maxY() - minY()}; }
    // Half-open: the right and bottom edges are outside.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    // Edges are inclusive here, so a rectangle contains itself, although its right and bottom edge
    // points fail the test above.
    bool contains(const Rect& r) const {
        return r.minX() >= minX() && r.maxX() <= maxX() && r.minY() >= minY() && r.maxY() <= maxY();
    }
    // Rectangles that merely share an edge do not intersect, as the overlap has no area.
    bool intersects(const Rect& r) const { return !intersection(r).isEmpty(); }
    // Empty (zero size at the origin) when the two do not overlap.
    Rect intersection(const Rect& r) const {
        const double x0 = std::max(minX(), r.minX()), y0 = std::max(minY(), r.minY());
        const double x1 = std::min(maxX(), r.maxX()), y1 = std::min(maxY(), r.maxY());
        if (x1 <= x0 || y1 <= y0) return {};
        return {x0, y0, x1 - x0, y1 - y0};
    }
    // An empty rectangle adds nothing.
    Rect unionWith(const Rect& r) const {
        if (isEmpty()) return r.standardized();
        if (r.isEmpty()) return standardized();
        const double x0 = std::min(minX(), r.minX()), y0 = std::min(minY(), r.minY());
        return {x0, y0, std::max(maxX(), r.maxX()) - x0, std::max(maxY(), r.maxY()) - y0};
    }
    // Negative amounts grow the rectangle. The size is not held at zero: insetting a width of 10
    // by 6 gives -2, which isEmpty reports.
    Rect insetBy(double dx, double dy) const {
        return {origin.x + dx, origin.y + dy, size.width - 2.0 * dx, size.height - 2.0 * dy};
    }
    Rect insetBy(const EdgeInsets& e) const {
        return {origin.x + e.left, origin.y + e.top, size.width - e.left - e.right, size.height - e.top - e.bottom};
    }
    Rect offsetBy(double dx, double dy) const { return {origin.x + dx, origin.y + dy, size.width, size.height}; }
    // The smallest rectangle of whole numbers holding this one.
    Rect integral() const {
        // Rounds outwards: 0.4 to 5.7 becomes 0 to 6. The size comes from the rounded edges, since
        // rounding the width 5.3 by itself could miss the far edge.
        const double x0 = std::floor(minX()), y0 = std::floor(minY());
        return {x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0};
    }
};

// Maps (x, y) to (a x + c y + tx, b x + d y + ty).
struct AffineTransform {
    // The defaults form the identity, which identity() and isIdentity() rely on.
    double a = 1.0, b = 0.0, c = 0.0, d = 1.0, tx = 0.0, ty = 0.0;
    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform scaling(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineTransform rotation(double angle) {
        const double cs = std::cos(angle), sn = std::sin(angle);
        // A quarter turn sends (1, 0) to (0, 1), which is downwards in these coordinates and so
        // clockwise on screen.
        return {cs, sn, -sn, cs, 0, 0};
    }
    bool isIdentity() const { return *this == AffineTransform{}; }

    // This transform followed by t.
    AffineTransform concat(const AffineTransform& t) const {
        // Order matters: scaling by 2 and then translating by 10 maps x = 1 to 12, while the
        // reverse maps it to 22.
        return {a * t.a + b * t.c,         a * t.b + b * t.d,         c * t.a + d * t.c,
                c * t.b + d * t.d,         tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
    }
    // Transforms applied before this one (as a context's translate/scale/rotate do).
    AffineTransform translated(double x, double y) const { return translation(x, y).concat(*this); }
    // The new step acts on points before the existing ones: translation(10, 0).scaled(2, 2) maps x
    // = 1 to 12, so the earlier offset is not scaled.
    AffineTransform scaled(double sx, double sy) const { return scaling(sx, sy).concat(*this); }
    AffineTransform rotated(double angle) const { return rotation(angle).concat(*this); }
    // A singular transform inverts to itself.
    AffineTransform inverted() const {
        const double det = a * d - b * c;
        // The limit is the smallest normal double, so only a determinant of practically zero is
        // refused and small scales still invert. Callers get no signal and must check for
        // themselves if it matters.
        if (std::fabs(det) < std::numeric_limits<double>::min()) return *this;
        // For scale 2 with tx 20, det is 4, so the inverse has scale 0.5 and tx -10: x = 1 goes to
        // 22 and back to 1.
        return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
    }
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // Leaves out the translation, since a size has no position. Rotation can make a component
    // negative: a quarter turn gives a width of minus the old height.
    Size applyToSize(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }
    // Bounding box of the transformed corners.
    Rect apply(const Rect& r) const {
        // All four corners are needed because a rotation or flip can make any of them the extreme
        // one. A unit square turned by 45 degrees gets a box about 1.41 wide, so mapping a box
        // there and back can enlarge it.
        const Point p[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}),
                            apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
        double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
        for (const Point& q : p) {
            x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
        }
        return {x0, y0, x1 - x0, y1 - y0};
    }
};

}  // namespace plat
