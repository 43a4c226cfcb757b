// The Cairo + Pango back end of the drawing context, drawing into an image surface. Clips to a
// stroked band or an image mask, which Cairo cannot clip to, draw into a group that is masked
// when the state that set the clip is restored; inside such a clip blend modes mix with the
// group, not with what lies beneath.
#pragma once

#include "platform/ui/graphics/DrawingContext.h"
#include "platform/ui/graphics/Image.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_pattern cairo_pattern_t;

namespace plat {

class CairoContext : public DrawingContext {
public:
    // Draws into the image (which keeps its pixels; the image's scale is the context's).
    explicit CairoContext(const Image& target);
    ~CairoContext() override;

    const Image& target() const { return target_; }
    cairo_t* cairo() const { return cr_; }
    // Finishes open states and layers so the target holds everything drawn.
    void flush();
    // Makes every pixel of the target transparent, whatever the state's clip; for a context
    // about to draw its target anew, before any layer or mask clip opens.
    void clearTarget();

    // Curved fills and strokes drawn the same way again (same device path, pen and target
    // size) paint through a cached coverage mask instead of being rasterised again. On by
    // default; the cache is shared by every context of the process (main thread only).
    void setShapeCacheEnabled(bool on) { shapeCacheEnabled_ = on; }
    static void clearShapeCache();
    static std::size_t shapeCacheSize();
    // Likewise, upright images drawn at another size than their own and gradients drawn the same
    // way again (same content, device geometry and clip extent) are copied from a cached picture
    // instead of being resampled or computed again. Shared by every context (main thread only).
    void setPictureCacheEnabled(bool on) { pictureCacheEnabled_ = on; }
    static void clearPictureCache();
    static std::size_t pictureCacheSize();

protected:
    void doSave() override;
    void doRestore() override;
    void doFill(const Path& devicePath, FillRule rule) override;
    void doStroke(const Path& devicePath) override;
    void doClear(const Path& devicePath) override;
    void doClip(const Path& devicePath, FillRule rule) override;
    void doClipToStroke(const Path& devicePath) override;
    void doClipToMask(const Rect& userRect, const Image& mask) override;
    void doLinearGradient(const Gradient& g, Point start, Point end, GradientExtension e) override;
    void doRadialGradient(const Gradient& g, Point c0, double r0, Point c1, double r1, GradientExtension e) override;
    void doImage(const Image& image, const Rect& userRect) override;
    void doText(const AttributedString& text, const Rect& userRect) override;
    void doBeginLayer() override;
    void doEndLayer() override;

private:
    class DrawKey;
    struct ClipMask {
        cairo_surface_t* surface = nullptr;
        double x = 0.0, y = 0.0;  // device position of the mask's first pixel
    };
    struct Frame {
        bool layer = false;
        std::vector<ClipMask> masks;
    };

    void appendPath(const Path& devicePath);
    void applyCommon();
    void setMatrix(const AffineTransform& t);
    void setSource(const Color& c);
    void applyStroke();
    // Runs paint with the state's shadow under it when one is set.
    template <class F>
    void withShadow(const Rect& deviceBounds, F paint);
    // A transparent A8 mask covering the device clip, positioned by its device offset.
    cairo_surface_t* createClipMask();
    void pushMask(cairo_surface_t* mask);
    void popMasks(Frame& frame);
    // Paints a fill or stroke through a cached coverage mask; false when it must be drawn directly.
    bool paintCachedShape(const Path& devicePath, bool stroke, FillRule rule);
    // Paints the picture draw() paints into the device area through a cached copy, with alpha;
    // false when it must be drawn directly.
    template <class F>
    bool paintCachedPicture(const DrawKey& key, const Rect& area, double alpha, F draw);
    void changed() { target_.markChanged(); }
    bool cachesPictures() const;
    // The device pixels a picture painted over the whole clip covers, on the target.
    Rect pictureArea() const;
    DrawKey gradientKey(char kind, const Gradient& g, const Rect& area, GradientExtension e) const;
    void paintLinearGradient(const Gradient& g, Point start, Point end, GradientExtension e);
    void paintRadialGradient(const Gradient& g, Point c0, double r0, Point c1, double r1, GradientExtension e);
    // Lays an image at (x, y) over the target at full alpha, pixel for pixel within the clip,
    // in wide vector lanes; false (nothing drawn) where Cairo is to do it.
    bool blendOverByHand(const Image& image, int x, int y);
    bool blendOverByHand(cairo_surface_t* src, int x, int y);
    void paintImage(const Image& image, const Rect& rect, double alpha);

    Image target_;
    cairo_t* cr_ = nullptr;
    std::vector<Frame> frames_;
    bool shapeCacheEnabled_ = true;
    bool pictureCacheEnabled_ = true;
};

}  // namespace plat
