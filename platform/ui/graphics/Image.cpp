/*
 * Keeps bitmaps in Cairo surfaces that copies of an Image share, and makes them from SVG
 * resources, PNG files or blank memory. These routes end in fromSurface, which takes over the
 * surface and gives the pixels a fresh version number. Drawing into an image must be followed by
 * markChanged, because the tint cache and the ink scan tell old pixels from new by that version.
 * Scale, name, tint and template flag belong to each copy, so changing them leaves the pixels
 * shared.
 */
#include "platform/ui/graphics/Image.h"

#include "platform/foundation/Bundle.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <compare>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace plat {

namespace {
// Counting starts at 1, which leaves 0 for the null image and for ink that was never asked about.
std::uint64_t nextContentVersion() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}
}  // namespace

// Owns one reference to the surface, dropped with the last Image sharing it; a copy would drop it
// twice, hence no copying.
struct Image::Data {
    explicit Data(cairo_surface_t* s) : surface(s), version(nextContentVersion()) {}
    ~Data() { cairo_surface_destroy(surface); }
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
    cairo_surface_t* surface;
    std::uint64_t version;
    // The content version last asked for its inked parts, and whether they were found for it.
    std::uint64_t inkAskedVersion = 0;
    // Set before the scan runs, so a scan that gives up early is not repeated for the same
    // version.
    bool inkFound = false;
    bool inkSparse = false;
    std::vector<Rect> ink;
};

namespace {

double gDefaultScale = 1.0;

// Turns zero, negative and non-finite scales into 1 and caps the rest at 8. The result is never
// NaN, which matters because it is part of the ordered cache key.
double sanitizedScale(double scale) { return std::isfinite(scale) && scale > 0.0 ? std::min(scale, 8.0) : 1.0; }

std::map<std::pair<std::string, double>, Image>& cache() {
    static std::map<std::pair<std::string, double>, Image> images;
    return images;
}

// The name becomes a single path component: a slash would lead to another directory, and a NUL
// would end the path early.
bool validName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Renders an SVG file at scale; null when the file is missing or not an SVG.
Image renderSVG(const std::string& path, double scale, bool& isTemplate) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string svg = buffer.str();
    isTemplate = svg.find("data-template=\"true\"") != std::string::npos;

    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (!handle) {
        if (error) g_error_free(error);
        return {};
    }
    rsvg_handle_set_dpi(handle, 72.0);
    gdouble w = 0, h = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h) || !(w > 0) || !(h > 0)) {
        g_object_unref(handle);
        return {};
    }
    // Rounds up so that no partial pixel is lost, while the small allowance absorbs floating-point
    // error: 100 points at 1.1 come to 110.00000000000001 and must give 110 pixels, not 111.
    const int pw = static_cast<int>(std::ceil(w * scale - 1e-6)), ph = static_cast<int>(std::ceil(h * scale - 1e-6));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    const RsvgRectangle viewport{0, 0, w, h};
    const gboolean ok = rsvg_handle_render_document(handle, cr, &viewport, &error);
    cairo_destroy(cr);
    g_object_unref(handle);
    if (!ok) {
        if (error) g_error_free(error);
        cairo_surface_destroy(surface);
        return {};
    }
    cairo_surface_flush(surface);
    return Image::fromSurface(surface, scale);
}

}  // namespace

Image Image::blank(Size size, double scale) {
    scale = sanitizedScale(scale);
    const int w = std::max(0, static_cast<int>(std::ceil(size.width * scale - 1e-6)));
    const int h = std::max(0, static_cast<int>(std::ceil(size.height * scale - 1e-6)));
    return fromSurface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), scale);
}

// Owns the surface from the call on, also on failure, so callers must not destroy it afterwards.
Image Image::fromSurface(cairo_surface_t* surface, double scale) {
    Image image;
    if (!surface) return image;
    // Cairo reports a failed creation through an error surface rather than null, and that too has
    // to be released.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return image;
    }
    image.data_ = std::make_shared<Data>(surface);
    image.scale_ = sanitizedScale(scale);
    return image;
}

Image Image::fromPNG(const std::string& path, double scale) {
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(png);
        return {};
    }
    // Normalise to ARGB32 so pixel reads need one format only.
    const int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
    cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, png, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(png);
    return fromSurface(argb, scale);
}

Image Image::named(std::string_view name, double scale) {
    // Settled before the key is built, so a request without a scale and one naming the default
    // share an entry.
    scale = sanitizedScale(scale > 0.0 ? scale : gDefaultScale);
    if (!validName(name)) return {};
    const auto key = std::make_pair(std::string(name), scale);
    // The copy handed out shares the cached bitmap, so drawing into it changes the image for later
    // callers at this scale.
    if (auto it = cache().find(key); it != cache().end()) return it->second;
    const std::string path = Bundle::main().resourceRoot() + "/Images/" + std::string(name) + ".svg";
    bool isTemplate = false;
    Image image = renderSVG(path, scale, isTemplate);
    // Failures are not cached: a file added later is found on the next call.
    if (!image) return {};
    image.name_ = std::string(name);
    image.template_ = isTemplate;
    cache().emplace(key, image);
    return image;
}

void Image::setDefaultScale(double scale) { gDefaultScale = sanitizedScale(scale); }
double Image::defaultScale() { return gDefaultScale; }
void Image::clearCache() { cache().clear(); }
std::size_t Image::cacheSize() { return cache().size(); }

Size Image::size() const {
    if (!data_) return {};
    return {pixelWidth() / scale_, pixelHeight() / scale_};
}

int Image::pixelWidth() const { return data_ ? cairo_image_surface_get_width(data_->surface) : 0; }
int Image::pixelHeight() const { return data_ ? cairo_image_surface_get_height(data_->surface) : 0; }

Image Image::asTemplate(bool isTemplate) const {
    Image copy = *this;
    copy.template_ = isTemplate;
    return copy;
}

Image Image::tinted(const Color& color) const {
    if (!data_) return {};
    // Views tint their template images at every redraw: a tint of the same pixels is made once
    // and shared (the tints are only drawn from). Keyed by content version, so drawing into the
    // source makes a new one; a few hundred at most.
    struct Key {
        // Colours are compared by their bits, which gives a strict order even for NaN; 0.0 and
        // -0.0 merely get separate tints.
        std::uint64_t version, red, green, blue, alpha;
        auto operator<=>(const Key&) const = default;
    };
    constexpr std::size_t kMaxTints = 256;
    constexpr std::size_t kMaxTintBytes = std::size_t{32} << 20;
    static std::map<Key, Image> tints;
    static std::size_t tintBytes = 0;
    const Key key{data_->version, std::bit_cast<std::uint64_t>(color.red), std::bit_cast<std::uint64_t>(color.green),
                  std::bit_cast<std::uint64_t>(color.blue), std::bit_cast<std::uint64_t>(color.alpha)};
    // The key covers pixels and colour only, so an entry with another scale or name counts as a
    // miss and is replaced below.
    if (auto it = tints.find(key); it != tints.end() && it->second.scale_ == scale_ && it->second.name_ == name_) {
        return it->second;
    }
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth(), pixelHeight());
    cairo_t* cr = cairo_create(out);
    const Color c = color.clamped();
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    // Only the source's alpha counts: a half-transparent pixel under opaque red becomes
    // half-transparent red, whatever its own colour was.
    cairo_mask_surface(cr, data_->surface, 0, 0);
    cairo_destroy(cr);
    Image image = fromSurface(out, scale_);
    image.name_ = name_;
    image.tint_ = color;
    const std::size_t bytes = static_cast<std::size_t>(cairo_image_surface_get_stride(out)) * static_cast<std::size_t>(pixelHeight());
    // Empties the whole cache instead of picking single entries, which also sheds tints of
    // outdated versions; images in use live on through their shared data.
    if (tints.size() >= kMaxTints || tintBytes + bytes > kMaxTintBytes) {
        tints.clear();
        tintBytes = 0;
    }
    // A tint above 8 MiB, a quarter of the limit, is returned but not kept. Bytes are added for a
    // new key only, as a replaced entry has the same pixel size.
    if (bytes <= kMaxTintBytes / 4 && tints.insert_or_assign(key, image).second) tintBytes += bytes;
    return image;
}

Image Image::atScale(double scale) const {
    scale = sanitizedScale(scale);
    if (!data_ || name_.empty() || std::fabs(scale - scale_) < 1e-9) return *this;
    Image image = named(name_, scale);
    if (!image) return *this;
    // named returns the plain rendering, so the tint is applied again, and then the template flag,
    // which tinted does not carry over.
    if (tint_) image = image.tinted(*tint_);
    return image.asTemplate(template_);
}

Color Image::pixel(int x, int y) const {
    if (!data_ || x < 0 || y < 0 || x >= pixelWidth() || y >= pixelHeight()) return Color::clear();
    cairo_surface_flush(data_->surface);
    const unsigned char* row = cairo_image_surface_get_data(data_->surface) +
                               static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(data_->surface);
    std::uint32_t v;
    std::memcpy(&v, row + 4 * x, 4);
    const double a = ((v >> 24) & 0xFF) / 255.0;
    if (a <= 0.0) return Color::clear();
    // Undoes the premultiplication: stored alpha 128 and red 64 give 64 / 128 = 0.5 red.
    return {((v >> 16) & 0xFF) / 255.0 / a, ((v >> 8) & 0xFF) / 255.0 / a, (v & 0xFF) / 255.0 / a, a};
}

Color Image::pixelAtPoint(Point p) const {
    // A plain cast would round towards zero: x = -0.25 at scale 2 is -0.5, which floor sends to
    // -1, outside the image, and not to pixel 0.
    return pixel(static_cast<int>(std::floor(p.x * scale_)), static_cast<int>(std::floor(p.y * scale_)));
}

bool Image::writePNG(const std::string& path) const {
    if (!data_ || pixelWidth() == 0 || pixelHeight() == 0) return false;
    // Lies beside the target so that the rename stays within one file system; the process id keeps
    // two processes writing the same path apart.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    if (cairo_surface_write_to_png(data_->surface, temporary.c_str()) != CAIRO_STATUS_SUCCESS) {
        std::remove(temporary.c_str());
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) std::remove(temporary.c_str());
    return !ec;
}

std::uint64_t Image::contentVersion() const { return data_ ? data_->version : 0; }

void Image::markChanged() const {
    if (data_) data_->version = nextContentVersion();
}

cairo_surface_t* Image::surface() const { return data_ ? data_->surface : nullptr; }

const std::vector<Rect>* Image::inkedParts() const {
    if (!data_) return nullptr;
    Data& d = *data_;
    // The first request for a version only notes it; the second runs the scan, and later ones
    // reuse its result until markChanged.
    if (d.inkAskedVersion != d.version) {
        d.inkAskedVersion = d.version;
        d.inkFound = false;
        return nullptr;
    }
    if (!d.inkFound) {
        d.inkFound = true;
        d.ink.clear();
        d.inkSparse = false;
        cairo_surface_flush(d.surface);
        const unsigned char* data = cairo_image_surface_get_data(d.surface);
        const int w = cairo_image_surface_get_width(d.surface), h = cairo_image_surface_get_height(d.surface);
        const int stride = cairo_image_surface_get_stride(d.surface);
        if (!data || w <= 0 || h <= 0) return nullptr;
        if (cairo_image_surface_get_format(d.surface) != CAIRO_FORMAT_ARGB32) return nullptr;
        // Tiles of 32 pixels, those with ink merged along each band.
        constexpr int kTile = 32;
        const int columns = (w + kTile - 1) / kTile;
        std::vector<char> used(static_cast<std::size_t>(columns));
        double covered = 0.0;
        for (int y0 = 0; y0 < h; y0 += kTile) {
            const int y1 = std::min(h, y0 + kTile);
            std::fill(used.begin(), used.end(), 0);
            for (int y = y0; y < y1; ++y) {
                const unsigned char* bytes = data + static_cast<std::ptrdiff_t>(y) * stride;
                const auto* row = reinterpret_cast<const std::uint32_t*>(bytes);
                for (int c = 0; c < columns; ++c) {
                    if (used[static_cast<std::size_t>(c)]) continue;
                    const int x1 = std::min(w, (c + 1) * kTile);
                    std::uint32_t any = 0;
                    // The combined bits are zero only if every pixel in this stretch is wholly
                    // zero.
                    for (int x = c * kTile; x < x1; ++x) any |= row[x];
                    used[static_cast<std::size_t>(c)] = any != 0;
                }
            }
            for (int c = 0; c < columns;) {
                if (!used[static_cast<std::size_t>(c)]) {
                    ++c;
                    continue;
                }
                // Extends the run over neighbouring used tiles: in an image 70 pixels wide with
                // columns 1 and 2 used, one box runs from 32 to 70, cut at the image's edge.
                int e = c;
                while (e < columns && used[static_cast<std::size_t>(e)]) ++e;
                const int x0 = c * kTile, x1 = std::min(w, e * kTile);
                d.ink.push_back(Rect{static_cast<double>(x0), static_cast<double>(y0), static_cast<double>(x1 - x0),
                                     static_cast<double>(y1 - y0)});
                covered += static_cast<double>(x1 - x0) * (y1 - y0);
                c = e;
            }
        }
        // Boxes pay off only below 70% of the area: in a 100 by 100 image they must cover fewer
        // than 7000 pixels.
        d.inkSparse = covered < 0.7 * w * h;
        if (!d.inkSparse) d.ink = {};
    }
    // A wholly transparent image gives a pointer to an empty list, meaning nothing to draw,
    // whereas null means draw it all.
    return d.inkSparse ? &d.ink : nullptr;
}

const unsigned char* Image::rawData() const {
    if (!data_) return nullptr;
    cairo_surface_flush(data_->surface);
    return cairo_image_surface_get_data(data_->surface);
}

int Image::rawStride() const { return data_ ? cairo_image_surface_get_stride(data_->surface) : 0; }

}  // namespace plat
