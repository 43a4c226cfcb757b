// A path of lines and cubic Bézier curves. Arcs, ovals and rounded rectangles are turned into
// curves as they are added. Angles are radians in y-down space: 0 points right and a clockwise
// arc runs through increasing angles, clockwise on screen.
#pragma once

#include "platform/ui/graphics/Geometry.h"

#include <vector>

namespace plat {

enum class FillRule { winding, evenOdd };

class Path {
public:
    enum class Kind { move, line, curve, close };
    struct Element {
        Kind kind;
        Point points[3];  // move/line: [0]; curve: control 1, control 2, end
    };

    static Path rect(const Rect& r);
    static Path roundedRect(const Rect& r, double radius);
    static Path ellipse(const Rect& r);
    static Path arc(Point center, double radius, double startAngle, double endAngle, bool clockwise);

    void moveTo(Point p);
    void lineTo(Point p);
    void curveTo(Point c1, Point c2, Point p);
    void quadCurveTo(Point c, Point p);
    // Draws a line from the current point to the arc's start, as the platform's arcs do.
    void addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise);
    void addRect(const Rect& r);
    void addRoundedRect(const Rect& r, double radius);
    void addEllipse(const Rect& r);
    void addLines(const std::vector<Point>& points);
    void append(const Path& other);
    void closePath();
    void clear();

    bool empty() const { return elements_.empty(); }
    bool hasCurrentPoint() const { return hasCurrent_; }
    Point currentPoint() const { return current_; }
    const std::vector<Element>& elements() const { return elements_; }

    Path transformed(const AffineTransform& t) const;
    // Bounds of the points and control points.
    Rect bounds() const;
    bool contains(Point p, FillRule rule = FillRule::winding) const;

private:
    std::vector<Element> elements_;
    Point current_;
    Point subpathStart_;
    bool hasCurrent_ = false;
};

}  // namespace plat
