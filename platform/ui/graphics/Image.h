// A bitmap image at a scale (pixels per point), shared by value: copies refer to the same
// pixels. Named images come from resources/Images/<name>.svg, rendered by librsvg at the scale
// asked and cached; an SVG whose root carries data-template="true" is a template image, which
// views draw in their tint colour through its alpha.
#pragma once

#include "platform/ui/graphics/Color.h"
#include "platform/ui/graphics/Geometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace plat {

class Image {
public:
    // The null image (what a failed lookup gives).
    Image() = default;
    // A transparent image of size points at scale.
    static Image blank(Size size, double scale);
    // Takes over a Cairo image surface (ARGB32).
    static Image fromSurface(cairo_surface_t* surface, double scale);
    static Image fromPNG(const std::string& path, double scale = 1.0);

    // The named image at scale (the default scale when 0); null when no such image exists.
    static Image named(std::string_view name, double scale = 0.0);
    // Scale used by named() when none is asked: the main screen's.
    static void setDefaultScale(double scale);
    static double defaultScale();
    // Forgets every rendered named image (tests, or after the resources change).
    static void clearCache();
    static std::size_t cacheSize();

    explicit operator bool() const { return static_cast<bool>(data_); }
    Size size() const;  // points
    double scale() const { return scale_; }
    int pixelWidth() const;
    int pixelHeight() const;
    const std::string& name() const { return name_; }

    bool isTemplate() const { return template_; }
    Image asTemplate(bool isTemplate) const;
    // The image's alpha filled with color (a template re-tinted).
    Image tinted(const Color& color) const;
    // The same named image rendered at another scale; other images are returned unchanged.
    Image atScale(double scale) const;

    // The pixel at device coordinates, not premultiplied; clear outside the image.
    Color pixel(int x, int y) const;
    // The pixel under a point in point coordinates.
    Color pixelAtPoint(Point p) const;
    // Writes a PNG file atomically (temporary file, then rename). False on failure.
    bool writePNG(const std::string& path) const;

    // Names the pixels' present content: another image, or this one drawn into since, gives
    // another value (0: the null image). Caches of pixels made from an image key on it.
    std::uint64_t contentVersion() const;
    // Drawing into the image (a context targeting it) gives it a new content version.
    void markChanged() const;

    cairo_surface_t* surface() const;
    // Where the pixels hold anything (a pixel not wholly zero): boxes in pixels on whole tiles,
    // when they leave a good part of the image out; drawn over something, the rest changes
    // nothing. Null when the whole image is to be drawn, and until the image is drawn a second
    // time with the same content (one drawn once is not worth the scan).
    const std::vector<Rect>* inkedParts() const;
    // The pixels (premultiplied ARGB, native endian) for back ends that upload them; null for
    // the null image.
    const unsigned char* rawData() const;
    int rawStride() const;

    friend bool operator==(const Image& a, const Image& b) { return a.data_ == b.data_; }

private:
    struct Data;
    std::shared_ptr<Data> data_;
    double scale_ = 1.0;
    bool template_ = false;
    std::string name_;
    std::optional<Color> tint_;
};

}  // namespace plat
