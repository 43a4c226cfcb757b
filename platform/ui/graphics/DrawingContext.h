// The drawing context the views paint into: a graphics state stack (transform, colours, line
// style, alpha, blend mode, antialiasing, shadow), a path under construction in device space
// (points are transformed when added, as the platform does), and operations that back ends
// carry out: Cairo + Pango (CairoContext) or a recording for tests (RecordingContext).
#pragma once

#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/graphics/Color.h"
#include "platform/ui/graphics/Geometry.h"
#include "platform/ui/graphics/Gradient.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/graphics/Path.h"

#include <vector>

namespace plat {

enum class BlendMode { normal, multiply, screen, overlay, darken, lighten, softLight, hardLight, clear, copy };
enum class LineCap { butt, round, square };
enum class LineJoin { miter, round, bevel };

struct Shadow {
    Size offset;
    double blur = 0.0;
    Color color = Color::clear();
};

struct GraphicsState {
    AffineTransform ctm;  // user space to device pixels
    Color fillColor = Color::black();
    Color strokeColor = Color::black();
    double lineWidth = 1.0;
    LineCap lineCap = LineCap::butt;
    LineJoin lineJoin = LineJoin::miter;
    double miterLimit = 10.0;
    std::vector<double> dashLengths;
    double dashPhase = 0.0;
    double alpha = 1.0;
    BlendMode blendMode = BlendMode::normal;
    bool antialias = true;
    Shadow shadow;
};

class DrawingContext {
public:
    DrawingContext(const DrawingContext&) = delete;
    DrawingContext& operator=(const DrawingContext&) = delete;
    virtual ~DrawingContext() = default;

    // Device pixels per point of the surface (the transform of a fresh state scales by it).
    double scale() const { return scale_; }

    // --- State ------------------------------------------------------------------------
    void saveGState();
    // An unbalanced restore does nothing.
    void restoreGState();
    int stateDepth() const { return static_cast<int>(stack_.size()); }
    const GraphicsState& state() const { return state_; }

    void translate(double x, double y);
    void scaleBy(double sx, double sy);
    void rotate(double angle);
    void concat(const AffineTransform& t);
    // The user-space transform, without the surface's scale.
    AffineTransform userTransform() const;

    void setFillColor(const Color& c) { state_.fillColor = c; }
    void setStrokeColor(const Color& c) { state_.strokeColor = c; }
    void setLineWidth(double w);
    void setLineCap(LineCap cap) { state_.lineCap = cap; }
    void setLineJoin(LineJoin join) { state_.lineJoin = join; }
    void setMiterLimit(double limit) { state_.miterLimit = limit; }
    // No lengths: solid lines.
    void setLineDash(double phase, std::vector<double> lengths);
    void setAlpha(double alpha);
    void setBlendMode(BlendMode mode) { state_.blendMode = mode; }
    void setShouldAntialias(bool on) { state_.antialias = on; }
    void setShadow(Size offset, double blur, const Color& color);

    // --- Path under construction ------------------------------------------------------
    void beginPath() { path_.clear(); }
    void moveTo(Point p);
    void addLineTo(Point p);
    void addCurveTo(Point c1, Point c2, Point p);
    void addQuadCurveTo(Point c, Point p);
    void addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise);
    void addRect(const Rect& r);
    void addEllipse(const Rect& r);
    void addRoundedRect(const Rect& r, double radius);
    void addPath(const Path& userPath);
    void closePath() { path_.closePath(); }
    bool isPathEmpty() const { return path_.empty(); }
    // Bounds of the current path in user space.
    Rect pathBoundingBox() const;

    // --- Painting (each consumes the current path) ----------------------------------------
    void fillPath(FillRule rule = FillRule::winding);
    void strokePath();
    // Fills and strokes the one path.
    void drawPath();
    void fillRect(const Rect& r);
    void strokeRect(const Rect& r);
    void fillEllipse(const Rect& r);
    void strokeEllipse(const Rect& r);
    void strokeLine(Point a, Point b);
    // Makes the rectangle transparent.
    void clearRect(const Rect& r);

    // --- Clipping (each consumes the current path; undone by restoreGState) ---------------
    void clip(FillRule rule = FillRule::winding);
    void clipToRect(const Rect& r);
    // Clips to the band the current path would paint when stroked with the current line style.
    void clipToStrokedPath();
    // Clips to the alpha of an image drawn into rect.
    void clipToMask(const Rect& rect, const Image& mask);
    // Bounding box of the clip in user space.
    Rect clipBoundingBox() const;
    // Whether each device pixel lies wholly inside the clip or wholly outside (every clip so far
    // was bounded by horizontal and vertical lines on whole device pixels).
    bool clipOnWholePixels() const { return clipOnPixels_; }
    // Device pixels that lie wholly inside the clip: a rectangle on whole pixels, or empty where
    // the clip's shape is not followed (curves, strokes, masks).
    Rect clipInterior() const { return clipInterior_; }

    // --- Gradients, images, text ----------------------------------------------------
    void drawLinearGradient(const Gradient& g, Point start, Point end, GradientExtension extension);
    void drawRadialGradient(const Gradient& g, Point startCenter, double startRadius, Point endCenter,
                            double endRadius, GradientExtension extension);
    // Draws the image upright into rect; a template image draws in its own colours here (views
    // tint it before drawing).
    void drawImage(const Image& image, const Rect& rect);
    void drawText(const AttributedString& text, const Rect& rect);

    // Groups what follows until endTransparencyLayer and composites it with the state's alpha,
    // blend mode and shadow, as one.
    void beginTransparencyLayer();
    void endTransparencyLayer();

protected:
    explicit DrawingContext(double scale, Rect deviceBounds);

    // Back-end operations. Paths are in device pixels; the state's ctm maps user space to
    // device pixels (for the pen, gradient geometry, images and text).
    virtual void doSave() = 0;
    virtual void doRestore() = 0;
    virtual void doFill(const Path& devicePath, FillRule rule) = 0;
    virtual void doStroke(const Path& devicePath) = 0;
    virtual void doClear(const Path& devicePath) = 0;
    virtual void doClip(const Path& devicePath, FillRule rule) = 0;
    virtual void doClipToStroke(const Path& devicePath) = 0;
    virtual void doClipToMask(const Rect& userRect, const Image& mask) = 0;
    virtual void doLinearGradient(const Gradient& g, Point start, Point end, GradientExtension e) = 0;
    virtual void doRadialGradient(const Gradient& g, Point c0, double r0, Point c1, double r1, GradientExtension e) = 0;
    virtual void doImage(const Image& image, const Rect& userRect) = 0;
    virtual void doText(const AttributedString& text, const Rect& userRect) = 0;
    virtual void doBeginLayer() = 0;
    virtual void doEndLayer() = 0;

    // Device-space bounds of the clip, tracked here for culling and clipBoundingBox().
    Rect deviceClip() const { return clip_; }

private:
    void takePath(Path& out);

    double scale_;
    GraphicsState state_;
    Path path_;
    Rect clip_;
    bool clipOnPixels_ = true;
    Rect clipInterior_;
    struct Saved {
        GraphicsState state;
        Rect clip;
        bool clipOnPixels;
        Rect clipInterior;
        int layers;
    };
    std::vector<Saved> stack_;
};

}  // namespace plat
