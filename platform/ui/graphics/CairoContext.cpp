/*
 * Carries out drawing calls with cairo on an image's pixels. Paths arrive in device pixels, while
 * gradients, images and text arrive in user space and are painted under the state's transform.
 * Shapes and pictures first ask one of two caches shared by all contexts, and are drawn directly
 * when the cache has nothing to give. A shadow wraps the paint step in a cairo group; layers and
 * clips by mask open groups too, noted in a stack of frames, so their begins and ends must nest.
 * Helpers draw through the member cr_, which is swapped for a while when a mask or picture is
 * made.
 */
#include "platform/ui/graphics/CairoContext.h"

#include "platform/ui/graphics/PixelBlend.h"
#include "platform/ui/graphics/TextLayout.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

namespace plat {

namespace {

// Modes without a case of their own, normal among them, blend as plain source-over.
cairo_operator_t cairoOperator(BlendMode mode) {
    switch (mode) {
        case BlendMode::multiply: return CAIRO_OPERATOR_MULTIPLY;
        case BlendMode::screen: return CAIRO_OPERATOR_SCREEN;
        case BlendMode::overlay: return CAIRO_OPERATOR_OVERLAY;
        case BlendMode::darken: return CAIRO_OPERATOR_DARKEN;
        case BlendMode::lighten: return CAIRO_OPERATOR_LIGHTEN;
        case BlendMode::softLight: return CAIRO_OPERATOR_SOFT_LIGHT;
        case BlendMode::hardLight: return CAIRO_OPERATOR_HARD_LIGHT;
        case BlendMode::clear: return CAIRO_OPERATOR_CLEAR;
        case BlendMode::copy: return CAIRO_OPERATOR_SOURCE;
        default: return CAIRO_OPERATOR_OVER;
    }
}

constexpr double kFar = 1.0e5;  // "infinitely" far in user space, for half-plane clips

// The overall alpha is multiplied into each stop, so a gradient is painted without a further
// alpha: a stop of alpha 0.5 under a state alpha of 0.5 goes in as 0.25.
void addStops(cairo_pattern_t* pattern, const Gradient& g, double alpha) {
    for (const GradientStop& s : g.stops()) {
        const Color c = s.color.clamped();
        cairo_pattern_add_color_stop_rgba(pattern, s.location, c.red, c.green, c.blue, c.alpha * alpha);
    }
}

// Three box-blur passes over an A8 surface approximate a Gaussian of the given radius.
void blurAlpha(cairo_surface_t* surface, int radius) {
    // A radius below one pixel leaves the surface sharp.
    if (radius < 1) return;
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<unsigned char> line(static_cast<std::size_t>(std::max(w, h)));
    // Blurs one row (step 1) or one column (step of a stride) in place. The values are copied to
    // line first, because the sum still needs old values that have already been overwritten in
    // base.
    auto pass = [&](int count, int step, unsigned char* base) {
        for (int i = 0; i < count; ++i) line[static_cast<std::size_t>(i)] = base[static_cast<std::ptrdiff_t>(i) * step];
        int sum = 0;
        // Samples beyond the ends count as zero, so coverage fades out at the edges. The sum then
        // slides along, dropping one value and taking in one: with radius 1 the values 0, 90, 0
        // have the sum 90 at each place and become 30, 30, 30.
        for (int i = -radius; i <= radius; ++i) sum += i >= 0 && i < count ? line[static_cast<std::size_t>(i)] : 0;
        for (int i = 0; i < count; ++i) {
            base[static_cast<std::ptrdiff_t>(i) * step] = static_cast<unsigned char>(sum / (2 * radius + 1));
            const int out = i - radius, in = i + radius + 1;
            if (out >= 0) sum -= line[static_cast<std::size_t>(out)];
            if (in < count) sum += line[static_cast<std::size_t>(in)];
        }
    };
    // Each round can spread coverage by radius pixels, so three reach 3 * radius; withShadow
    // leaves that much room around the shape.
    for (int round = 0; round < 3; ++round) {
        for (int y = 0; y < h; ++y) pass(w, 1, data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < w; ++x) pass(h, stride, data + x);
    }
    cairo_surface_mark_dirty(surface);
}

// Pixels of costly drawing done again and again the same way, kept as surfaces. Coverage masks
// of shapes (curved fills, strokes): a control's track or outline is the same on every redraw and
// in every control of its size, so its coverage is rasterised once into an A8 mask and later
// painted through it in one pass. Pictures: images resampled to a size and gradients, painted
// once into an ARGB surface and then copied. A drawing is kept from its second sighting on (a
// one-off costs no memory), least recently used ones go first.
class ShapeMaskCache {
public:
    // When this many keys have been noted the set is emptied, which bounds its memory; a drawing
    // noted before then has to be seen twice again.
    static constexpr std::size_t kMaxSightings = 4096;
    static constexpr double kMinArea = 32.0 * 32.0;  // device pixels; smaller shapes draw directly

    // A cached surface and the device pixel of its top-left corner. The cache owns the surface
    // once the mask is inserted and destroys it on eviction or clear.
    struct Mask {
        cairo_surface_t* surface = nullptr;
        int x = 0, y = 0;
        // Device boxes that hold all the coverage, when they cover clearly less than the whole
        // mask (a large outline is mostly empty inside); empty: paint the whole mask.
        std::vector<Rect> boxes;
    };

    // Finds the tiles of the mask that hold any coverage, merged along each band of tiles.
    static void findCoverage(Mask& m) {
        constexpr int kTile = 32;
        cairo_surface_flush(m.surface);
        const int w = cairo_image_surface_get_width(m.surface), h = cairo_image_surface_get_height(m.surface);
        const int stride = cairo_image_surface_get_stride(m.surface);
        const unsigned char* data = cairo_image_surface_get_data(m.surface);
        std::vector<Rect> boxes;
        double covered = 0.0;
        // One flag per tile across, rounded up so that a narrower last tile counts: a width of 70
        // gives 3.
        std::vector<char> used(static_cast<std::size_t>((w + kTile - 1) / kTile));
        for (int y0 = 0; y0 < h; y0 += kTile) {
            const int y1 = std::min(h, y0 + kTile);
            std::fill(used.begin(), used.end(), 0);
            for (int y = y0; y < y1; ++y) {
                const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
                for (int x = 0; x < w; ++x) {
                    if (row[x]) used[static_cast<std::size_t>(x / kTile)] = 1;
                }
            }
            // Neighbouring used tiles become one box, cut at the mask's edge: in a mask 120 wide
            // with tiles 0, 1 and 3 used, the boxes run from 0 to 64 and from 96 to 120.
            for (std::size_t i = 0; i < used.size();) {
                if (!used[i]) {
                    ++i;
                    continue;
                }
                std::size_t j = i;
                while (j < used.size() && used[j]) ++j;
                const int x0 = static_cast<int>(i) * kTile, x1 = std::min(w, static_cast<int>(j) * kTile);
                // Boxes are in device pixels, as they are used for clipping under the identity
                // matrix.
                boxes.push_back(Rect{static_cast<double>(m.x + x0), static_cast<double>(m.y + y0),
                                     static_cast<double>(x1 - x0), static_cast<double>(y1 - y0)});
                covered += static_cast<double>(x1 - x0) * (y1 - y0);
                i = j;
            }
        }
        // Clipping to boxes is kept only when it saves enough: for a 100 by 100 mask they must
        // cover less than 7000 pixels. A mask without any coverage ends with no boxes as well and
        // is painted whole, which shows nothing.
        if (covered < 0.7 * w * h) m.boxes = std::move(boxes);
    }

    explicit ShapeMaskCache(std::size_t maxBytes) : maxBytes_(maxBytes) {}
    ~ShapeMaskCache() { clear(); }

    // The cache of coverage masks, 16 MiB at most, created on first use and common to all
    // contexts.
    static ShapeMaskCache& shared() {
        static ShapeMaskCache cache(16u << 20);
        return cache;
    }
    // The cache of ARGB pictures, 64 MiB at most. It has its own budget, so large pictures do not
    // push out shape masks.
    static ShapeMaskCache& pictures() {
        static ShapeMaskCache cache(64u << 20);
        return cache;
    }

    // The cached mask for key, or null; a second sighting asks the caller to make one.
    const Mask* find(std::uint64_t key, bool& make) {
        make = false;
        if (auto it = index_.find(key); it != index_.end()) {
            // Moves the entry to the front as the most recently used. Splicing keeps list
            // iterators valid, so index_ needs no update.
            entries_.splice(entries_.begin(), entries_, it->second);
            return &it->second->second;
        }
        // The key stays noted after its mask is made, so a drawing that was evicted is made again
        // at its next lookup, as long as the set has not been emptied meanwhile.
        if (sightings_.count(key)) {
            make = true;
        } else {
            if (sightings_.size() >= kMaxSightings) sightings_.clear();
            sightings_.insert(key);
        }
        // Null with make false means a first sighting: the caller draws directly and keeps
        // nothing.
        return nullptr;
    }

    // Takes over the mask's surface in either outcome. The pointer returned, like that of find,
    // holds only until a later insert evicts the entry or the cache is cleared, so callers use it
    // at once and do not store it.
    const Mask* insert(std::uint64_t key, Mask&& mask) {
        const std::size_t size = bytes(mask);
        // A mask above half the budget is destroyed rather than kept, since it would push out most
        // other entries; the caller gets null and draws directly. In the 16 MiB cache the limit is
        // 8 MiB.
        if (size > maxBytes_ / 2) {
            cairo_surface_destroy(mask.surface);
            return nullptr;
        }
        // Evicts from the least recently used end until the new mask fits. The size, surface and
        // key are read from the entry before pop_back removes it.
        while (bytes_ + size > maxBytes_ && !entries_.empty()) {
            bytes_ -= bytes(entries_.back().second);
            cairo_surface_destroy(entries_.back().second.surface);
            index_.erase(entries_.back().first);
            entries_.pop_back();
        }
        entries_.emplace_front(key, std::move(mask));
        index_[key] = entries_.begin();
        bytes_ += size;
        return &entries_.front().second;
    }

    // Sightings are forgotten too, so each drawing must again be seen twice before it is kept.
    void clear() {
        for (auto& [key, mask] : entries_) cairo_surface_destroy(mask.surface);
        entries_.clear();
        index_.clear();
        sightings_.clear();
        bytes_ = 0;
    }

    std::size_t size() const { return entries_.size(); }

private:
    // Memory is counted by stride, which includes the padding cairo adds to rows: an A8 mask 33
    // wide and 10 high has a stride of 36 and counts 360 bytes.
    static std::size_t bytes(const Mask& m) {
        return static_cast<std::size_t>(cairo_image_surface_get_stride(m.surface)) *
               static_cast<std::size_t>(cairo_image_surface_get_height(m.surface));
    }

    // Most recently used first. List nodes do not move, which is what lets index_ hold iterators
    // to them.
    std::list<std::pair<std::uint64_t, Mask>> entries_;
    std::unordered_map<std::uint64_t, std::list<std::pair<std::uint64_t, Mask>>::iterator> index_;
    std::unordered_set<std::size_t> sightings_;
    std::size_t bytes_ = 0;
    std::size_t maxBytes_;
};

}  // namespace

// What a cached drawing depends on, hashed eight bytes at a time: the caches key on these 64-bit
// values, so a lookup neither builds nor compares strings.
class CairoContext::DrawKey {
public:
    // The kind letter starts the hash, so drawings of different kinds with the same numbers after
    // it get different sequences, as a linear and a radial gradient do in the picture cache.
    explicit DrawKey(char kind) { mix(static_cast<unsigned char>(kind)); }
    // Adds the bytes of a plain value.
    template <class T>
    DrawKey& add(const T& value) {
        // The raw bytes are hashed; a type that owns memory would contribute its pointer and not
        // its contents.
        static_assert(std::is_trivially_copyable_v<T>);
        unsigned char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        std::size_t i = 0;
        for (; i + 8 <= sizeof value; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            mix(word);
        }
        // The last one to seven bytes are padded with zeros, and their number goes into the top
        // byte so that values of different sizes differ: on a little-endian machine a one-byte 1
        // gives 0x0100000000000001 and a four-byte 1 gives 0x0400000000000001.
        if (i < sizeof value) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + i, sizeof value - i);
            mix(word ^ (std::uint64_t{sizeof value - i} << 56));
        }
        return *this;
    }
    // Stirs the high bits into the low ones on a copy, so the key itself is unchanged and more
    // values may still be added afterwards.
    std::uint64_t value() const {
        std::uint64_t h = h_;
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        return h ^ (h >> 33);
    }

private:
    // Each word goes through the running hash, so the order of the adds matters: code that builds
    // keys for the same kind of drawing must add the same fields in the same order.
    void mix(std::uint64_t word) {
        h_ = (h_ ^ word) * 0x9E3779B97F4A7C15ull;
        h_ ^= h_ >> 32;
    }
    std::uint64_t h_ = 0xCBF29CE484222325ull;
};

// These act on caches common to all contexts, so clearing through one makes the others render
// their shapes and pictures afresh.
void CairoContext::clearShapeCache() { ShapeMaskCache::shared().clear(); }
std::size_t CairoContext::shapeCacheSize() { return ShapeMaskCache::shared().size(); }
void CairoContext::clearPictureCache() { ShapeMaskCache::pictures().clear(); }
std::size_t CairoContext::pictureCacheSize() { return ShapeMaskCache::pictures().size(); }

// The base class gets the target's scale and its whole pixel rectangle; cairo draws straight into
// the pixels of target_.
CairoContext::CairoContext(const Image& target)
    : DrawingContext(target.scale(), Rect{0, 0, static_cast<double>(target.pixelWidth()),
                                          static_cast<double>(target.pixelHeight())}),
      target_(target) {
    cr_ = cairo_create(target_.surface());
    target_.markChanged();
}

// Saved states are unwound before the cairo context goes, because content in their open groups
// reaches the target only when the groups are popped.
CairoContext::~CairoContext() {
    flush();
    cairo_destroy(cr_);
}

// Ends the saved states and not just cairo's pending work, so a caller cannot go on with a state
// it saved before the flush.
void CairoContext::flush() {
    while (stateDepth() > 0) restoreGState();
    cairo_surface_flush(cairo_get_target(cr_));
}

// Clears the target's whole surface whatever the clip, transform or open groups of cr_ are, since
// it does not draw through cr_.
void CairoContext::clearTarget() {
    changed();
    cairo_surface_t* surface = target_.surface();
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    // Pixels that cannot be reached directly, or have another format, are cleared through a cairo
    // context of their own, which starts with no clip and no transform.
    if (!data || cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
        cairo_t* cr = cairo_create(surface);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_destroy(cr);
        return;
    }
    // Rows of ARGB32 pixels lie back to back: one run of pixels.
    pixelblend::clear(reinterpret_cast<std::uint32_t*>(data),
                      static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) / 4 *
                          static_cast<std::size_t>(cairo_image_surface_get_height(surface)));
    // Tells cairo that the pixels changed behind its back, as it may otherwise go on with what it
    // knew of them.
    cairo_surface_mark_dirty(surface);
}

void CairoContext::setMatrix(const AffineTransform& t) {
    // The fields of cairo_matrix_t are xx, yx, xy, yy, x0, y0, the same order as a, b, c, d, tx,
    // ty.
    cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
    // Cairo puts a context into a lasting error state when given a matrix without an inverse, and
    // all later drawing would be lost. A scale of 0 by 1 has determinant 0 and is replaced by a
    // tiny uniform scale.
    if (std::fabs(t.a * t.d - t.b * t.c) < 1e-12) {
        m = cairo_matrix_t{1e-6, 0, 0, 1e-6, t.tx, t.ty};  // a degenerate transform paints nothing visible
    }
    cairo_set_matrix(cr_, &m);
}

// Replaces cairo's current path with this one. The points are already in device pixels, so the
// matrix is set to identity and left so; whoever needs the user transform, as a stroke does for
// its pen, must set it afterwards.
void CairoContext::appendPath(const Path& devicePath) {
    cairo_identity_matrix(cr_);
    cairo_new_path(cr_);
    for (const auto& e : devicePath.elements()) {
        switch (e.kind) {
            case Path::Kind::move: cairo_move_to(cr_, e.points[0].x, e.points[0].y); break;
            case Path::Kind::line: cairo_line_to(cr_, e.points[0].x, e.points[0].y); break;
            case Path::Kind::curve:
                cairo_curve_to(cr_, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x,
                               e.points[2].y);
                break;
            case Path::Kind::close: cairo_close_path(cr_); break;
        }
    }
}

void CairoContext::applyCommon() {
    cairo_set_operator(cr_, cairoOperator(state().blendMode));
    cairo_set_antialias(cr_, state().antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

// The source carries the state's alpha, so a plain fill, stroke or mask with it applies both the
// colour's and the state's alpha.
void CairoContext::setSource(const Color& color) {
    const Color c = color.clamped();
    cairo_set_source_rgba(cr_, c.red, c.green, c.blue, c.alpha * state().alpha);
}

// Call this after appendPath: cairo keeps the path in device space, so setting the transform now
// affects only the pen and dashes. A width of 2 under a scale of 2 strokes 4 pixels wide. Called
// before, the transform would be reset by appendPath.
void CairoContext::applyStroke() {
    const GraphicsState& s = state();
    setMatrix(s.ctm);
    cairo_set_line_width(cr_, s.lineWidth);
    cairo_set_line_cap(cr_, s.lineCap == LineCap::round    ? CAIRO_LINE_CAP_ROUND
                            : s.lineCap == LineCap::square ? CAIRO_LINE_CAP_SQUARE
                                                           : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr_, s.lineJoin == LineJoin::round   ? CAIRO_LINE_JOIN_ROUND
                             : s.lineJoin == LineJoin::bevel ? CAIRO_LINE_JOIN_BEVEL
                                                             : CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr_, s.miterLimit);
    // A count of zero turns dashing off, which also clears dashes set by an earlier stroke.
    cairo_set_dash(cr_, s.dashLengths.data(), static_cast<int>(s.dashLengths.size()), s.dashPhase);
}

// Runs paint once, either straight onto the current target or, when the shadow colour has any
// alpha, into a group whose alpha then gives the shadow. deviceBounds must enclose what paint
// draws, since the shadow is made from that area only.
template <class F>
void CairoContext::withShadow(const Rect& deviceBounds, F paint) {
    const Shadow& shadow = state().shadow;
    if (!(shadow.color.alpha > 0.0)) return paint();
    // Paint into a group, then lay the group's blurred alpha in the shadow colour beneath it.
    const double s = scale();
    // The blur is in points and the radius in pixels: a blur of 4 at scale 2 gives a radius of 4,
    // and the area grows by 3 * 4 + 2 = 14 pixels on each side, room for three blur passes.
    const int radius = static_cast<int>(std::lround(shadow.blur * s / 2.0));
    const Rect area = deviceBounds.insetBy(-radius * 3.0 - 2.0, -radius * 3.0 - 2.0).integral();
    cairo_save(cr_);
    cairo_push_group(cr_);
    paint();
    cairo_pattern_t* group = cairo_pop_group(cr_);
    const int w = std::max(1, static_cast<int>(area.width())), h = std::max(1, static_cast<int>(area.height()));
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t* m = cairo_create(mask);
    // Moves the area's corner to the mask's first pixel. As the mask is A8, only the group's alpha
    // is kept.
    cairo_translate(m, -area.x(), -area.y());
    cairo_set_source(m, group);
    cairo_paint(m);
    cairo_destroy(m);
    blurAlpha(mask, radius);
    cairo_identity_matrix(cr_);
    const Color c = shadow.color.clamped();
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cr_, c.red, c.green, c.blue, c.alpha * state().alpha);
    // The offset is scaled from points to pixels but not turned or stretched by the current
    // transform, so shadows fall the same way under a rotated drawing.
    cairo_mask_surface(cr_, mask, area.x() + shadow.offset.width * s, area.y() + shadow.offset.height * s);
    cairo_surface_destroy(mask);
    // The drawing goes on top after its shadow, with the operator still set to over.
    cairo_set_source(cr_, group);
    cairo_paint(cr_);
    cairo_pattern_destroy(group);
    cairo_restore(cr_);
}

// Each save pushes a frame along with cairo's own state, so that a restore finds the mask clips
// made since then.
void CairoContext::doSave() {
    cairo_save(cr_);
    frames_.push_back({});
}

// Ends the frame's mask clips, newest first, because their groups are nested. What was drawn since
// a clip was set is in its group and now goes through the mask to the target below. The masks
// belong to the frame and are destroyed here.
void CairoContext::popMasks(Frame& frame) {
    while (!frame.masks.empty()) {
        // Copied, since pop_back removes the element while its surface and position are still
        // needed.
        const ClipMask clip = frame.masks.back();
        cairo_surface_t* mask = clip.surface;
        frame.masks.pop_back();
        cairo_pattern_t* content = cairo_pop_group(cr_);
        cairo_save(cr_);
        cairo_identity_matrix(cr_);
        cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
        cairo_set_source(cr_, content);
        cairo_mask_surface(cr_, mask, clip.x, clip.y);
        cairo_restore(cr_);
        cairo_pattern_destroy(content);
        cairo_surface_destroy(mask);
    }
}

// Counts as drawing, because ending a mask clip paints the group's content.
void CairoContext::doRestore() {
    changed();
    // Without a frame there is no matching cairo_save, and an unmatched cairo_restore would put
    // the context into an error state.
    if (frames_.empty()) return;
    // The mask groups were pushed inside the saved state, so they must be popped before
    // cairo_restore.
    popMasks(frames_.back());
    frames_.pop_back();
    cairo_restore(cr_);
}

// Takes over the mask and starts a group, so that drawing from here on is collected and goes
// through the mask only when the frame ends.
void CairoContext::pushMask(cairo_surface_t* mask) {
    if (frames_.empty()) {
        // A mask clip outside any saved state lasts until the context finishes.
        doSave();
    }
    // The group covers only the mask's extent: nothing outside it shows.
    double x = 0, y = 0;
    // The device offset holds the mask's place with its sign reversed. It is read and then reset,
    // because the mask is later placed by explicit coordinates and the offset would count twice:
    // for an area at (40, 10) it is (-40, -10), and the mask is noted at (40, 10).
    cairo_surface_get_device_offset(mask, &x, &y);
    cairo_surface_set_device_offset(mask, 0, 0);
    cairo_surface_flush(mask);
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    cairo_rectangle(cr_, -x, -y, cairo_image_surface_get_width(mask), cairo_image_surface_get_height(mask));
    cairo_restore(cr_);
    // The clip comes after cairo_restore, which would otherwise undo it. The rectangle survives
    // the restore because a path is not part of cairo's saved state.
    cairo_clip(cr_);
    cairo_push_group(cr_);
    frames_.back().masks.push_back({mask, -x, -y});
}

void CairoContext::doFill(const Path& devicePath, FillRule rule) {
    changed();
    withShadow(devicePath.bounds(), [&] {
        // A cached shape stands in for the whole direct drawing below; false means that nothing
        // has been painted yet.
        if (paintCachedShape(devicePath, false, rule)) return;
        appendPath(devicePath);
        applyCommon();
        cairo_set_fill_rule(cr_, rule == FillRule::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        setSource(state().fillColor);
        cairo_fill(cr_);
    });
}

void CairoContext::doStroke(const Path& devicePath) {
    changed();
    // Room for the line's width beyond the path, plus two pixels for soft edges: a width of 3
    // under a scale of 2 gives 8. It is only used for the shadow's area.
    const double grow = state().lineWidth * std::hypot(state().ctm.a, state().ctm.b) + 2.0;
    withShadow(devicePath.bounds().insetBy(-grow, -grow), [&] {
        if (paintCachedShape(devicePath, true, FillRule::winding)) return;
        appendPath(devicePath);
        applyCommon();
        applyStroke();
        setSource(state().strokeColor);
        cairo_stroke(cr_);
    });
}

// Paints the shape through a coverage mask and returns true, or returns false with nothing painted
// so that the caller draws it directly. False comes with the cache off, for straight-edged fills,
// for small or wholly outside shapes, on a first sighting and for masks too large to keep.
bool CairoContext::paintCachedShape(const Path& devicePath, bool stroke, FillRule rule) {
    if (!shapeCacheEnabled_) return false;
    const auto& elements = devicePath.elements();
    const bool curved = std::any_of(elements.begin(), elements.end(), [](const Path::Element& e) { return e.kind == Path::Kind::curve; });
    // Straight-edged fills (rectangles above all) are cheap to draw directly.
    if (!stroke && !curved) return false;
    const GraphicsState& s = state();
    // The device area the shape may cover: a stroke reaches half its width out, further at
    // miter joins.
    const double penScale = std::max(std::hypot(s.ctm.a, s.ctm.b), std::hypot(s.ctm.c, s.ctm.d));
    // A width of 2 under a scale of 2 with a miter limit of 10 reaches 2 * 2 * 10 / 2 + 2 = 22
    // pixels; with round joins it reaches 4.
    const double reach = stroke ? s.lineWidth * penScale * (s.lineJoin == LineJoin::miter ? std::max(1.0, s.miterLimit) : 1.0) / 2.0 + 2.0
                                : 1.0;
    const Rect area = devicePath.bounds()
                          .insetBy(-reach, -reach)
                          .intersection(Rect{0, 0, static_cast<double>(target_.pixelWidth()),
                                             static_cast<double>(target_.pixelHeight())})
                          .integral();
    // A 20 by 20 area has 400 pixels, below the limit of 1024, and is drawn directly; one of 40 by
    // 40 has 1600 and may be cached.
    if (area.isEmpty() || area.width() * area.height() < ShapeMaskCache::kMinArea) return false;

    // Colour, alpha and blend mode stay out of the key, since the mask holds coverage alone and
    // they are applied when it is painted; one mask serves a control in its normal and highlighted
    // colours. Anything new that alters coverage has to be added here.
    DrawKey key(stroke ? 'S' : 'F');
    key.add(s.antialias);
    // Area and points are absolute device pixels, so the same shape at another place has another
    // key and another mask.
    key.add(area.x()).add(area.y()).add(area.width()).add(area.height());
    if (stroke) {
        key.add(s.lineWidth).add(s.lineCap).add(s.lineJoin).add(s.miterLimit);
        // The transform's translation is left out: it is already in the points, and the pen
        // depends only on the other four values.
        key.add(s.ctm.a).add(s.ctm.b).add(s.ctm.c).add(s.ctm.d);
        // The number of dashes goes in before the dashes, so that the fields after them cannot be
        // taken for more dashes.
        key.add(s.dashPhase).add(s.dashLengths.size());
        for (double d : s.dashLengths) key.add(d);
    } else {
        key.add(rule);
    }
    key.add(elements.size());
    for (const auto& e : elements) {
        key.add(e.kind);
        // Only the points that the element's kind uses are added: three for a curve, none for a
        // close, else one.
        const int n = e.kind == Path::Kind::curve ? 3 : e.kind == Path::Kind::close ? 0 : 1;
        for (int i = 0; i < n; ++i) key.add(e.points[i]);
    }

    ShapeMaskCache& cache = ShapeMaskCache::shared();
    bool make = false;
    const ShapeMaskCache::Mask* mask = cache.find(key.value(), make);
    if (!mask && make) {
        ShapeMaskCache::Mask m;
        m.x = static_cast<int>(area.x());
        m.y = static_cast<int>(area.y());
        m.surface = cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(area.width()), static_cast<int>(area.height()));
        // The offset lets the path keep its device coordinates while its area lands at the mask's
        // first pixel.
        cairo_surface_set_device_offset(m.surface, -area.x(), -area.y());
        // appendPath and applyStroke draw through cr_, so it points at the mask for a while. It
        // must be put back before anything else is painted.
        cairo_t* saved = cr_;
        cr_ = cairo_create(m.surface);
        appendPath(devicePath);
        cairo_set_antialias(cr_, s.antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
        // Opaque black, so that the mask's alpha is exactly the coverage.
        cairo_set_source_rgba(cr_, 0, 0, 0, 1);
        if (stroke) {
            applyStroke();
            cairo_stroke(cr_);
        } else {
            cairo_set_fill_rule(cr_, rule == FillRule::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            cairo_fill(cr_);
        }
        cairo_destroy(cr_);
        cr_ = saved;
        // The mask is placed by its x and y when painted; an offset left on it would shift it
        // twice.
        cairo_surface_set_device_offset(m.surface, 0, 0);
        // Comes after the drawing is finished and before the insert, which moves the mask into the
        // cache.
        ShapeMaskCache::findCoverage(m);
        mask = cache.insert(key.value(), std::move(m));
    }
    // Either a first sighting or a mask that insert refused.
    if (!mask) return false;
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    if (!mask->boxes.empty()) {
        // Only the tiles that hold coverage: pixel-aligned boxes clip without a mask of their own.
        cairo_new_path(cr_);
        for (const Rect& b : mask->boxes) cairo_rectangle(cr_, b.x(), b.y(), b.width(), b.height());
        cairo_clip(cr_);
    }
    // Blend mode and colour are those of this call, whatever was in force when the mask was made.
    applyCommon();
    setSource(stroke ? s.strokeColor : s.fillColor);
    cairo_mask_surface(cr_, mask->surface, mask->x, mask->y);
    cairo_restore(cr_);
    return true;
}

// Copies a picture that draw has painted once, or returns false with nothing painted. The key must
// tell everything that draw depends on, relative to area, because a picture made at one place is
// also used at others. The alpha is applied while copying; a drawing with alpha already in its
// pixels passes 1.
template <class F>
bool CairoContext::paintCachedPicture(const DrawKey& key, const Rect& area, double alpha, F draw) {
    if (!pictureCacheEnabled_ || area.isEmpty()) return false;
    ShapeMaskCache& cache = ShapeMaskCache::pictures();
    bool make = false;
    const ShapeMaskCache::Mask* picture = cache.find(key.value(), make);
    if (!picture && make) {
        ShapeMaskCache::Mask m;
        m.x = static_cast<int>(area.x());
        m.y = static_cast<int>(area.y());
        m.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(area.width()), static_cast<int>(area.height()));
        // Lets draw work in the same device coordinates as on the target.
        cairo_surface_set_device_offset(m.surface, -area.x(), -area.y());
        // draw paints through cr_, so it is pointed at the picture until draw is done. The
        // graphics state stays that of the current call.
        cairo_t* saved = cr_;
        cr_ = cairo_create(m.surface);
        draw();
        cairo_destroy(cr_);
        cr_ = saved;
        cairo_surface_set_device_offset(m.surface, 0, 0);
        cairo_surface_flush(m.surface);
        // Null for a picture above half the cache's budget, which is then drawn directly by the
        // caller.
        picture = cache.insert(key.value(), std::move(m));
    }
    if (!picture) return false;
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    applyCommon();
    // Where it is drawn now: keys tell the drawing relative to its area, wherever that lies.
    const bool byHand = alpha == 1.0 && std::fabs(area.x()) < 1e8 && std::fabs(area.y()) < 1e8 &&
                        blendOverByHand(picture->surface, static_cast<int>(area.x()), static_cast<int>(area.y()));
    // Cairo does the copy when alpha, coordinates, clip, operator or target rule out the direct
    // one.
    if (!byHand) {
        cairo_set_source_surface(cr_, picture->surface, area.x(), area.y());
        cairo_paint_with_alpha(cr_, alpha);
    }
    cairo_restore(cr_);
    return true;
}

// Erases to transparent inside the path, without shadow or cache. The operator set here stays on
// cr_, so each later drawing has to set its own, as applyCommon does.
void CairoContext::doClear(const Path& devicePath) {
    changed();
    appendPath(devicePath);
    cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
    cairo_fill(cr_);
}

void CairoContext::doClip(const Path& devicePath, FillRule rule) {
    appendPath(devicePath);
    cairo_set_antialias(cr_, state().antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_set_fill_rule(cr_, rule == FillRule::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    // Narrows the clip already in force; only restoring the saved state widens it again.
    cairo_clip(cr_);
}

// The mask starts empty and belongs to the caller, who passes it on to pushMask. Its device offset
// lets callers draw into it in device coordinates.
cairo_surface_t* CairoContext::createClipMask() {
    // Only the clip's extent: nothing outside it shows, and a whole-target mask per clip would
    // cost a bitmap of the target's size each time.
    const Rect area = deviceClip()
                          .intersection(Rect{0, 0, static_cast<double>(target_.pixelWidth()),
                                             static_cast<double>(target_.pixelHeight())})
                          .integral();
    // An empty clip still gets a surface of 1 by 1, so that later steps have one to work with.
    const int w = std::max(1, static_cast<int>(area.width())), h = std::max(1, static_cast<int>(area.height()));
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_surface_set_device_offset(mask, -area.x(), -area.y());
    return mask;
}

void CairoContext::doClipToStroke(const Path& devicePath) {
    cairo_surface_t* mask = createClipMask();
    // The stroke helpers draw through cr_, so it points at the mask until the stroke is done and
    // is put back before pushMask opens the group on the real context.
    cairo_t* saved = cr_;
    cr_ = cairo_create(mask);
    appendPath(devicePath);
    applyStroke();
    cairo_set_source_rgba(cr_, 0, 0, 0, 1);
    cairo_stroke(cr_);
    cairo_destroy(cr_);
    cr_ = saved;
    pushMask(mask);
}

void CairoContext::doClipToMask(const Rect& userRect, const Image& mask) {
    cairo_surface_t* surface = createClipMask();
    // Without an image, or with an empty rectangle, the mask stays blank and hides everything
    // drawn until the state is restored.
    if (mask && !userRect.isEmpty()) {
        const AffineTransform& t = state().ctm;
        // Device pixels per point of the mask image: 50 units under a scale of 2, filled by an
        // image 25 points wide, need 100 / 25 = 4.
        const double density = userRect.width() * std::hypot(t.a, t.b) / std::max(1e-9, mask.size().width);
        // A density above the image's own asks for it at a finer scale, rounded up to a quarter
        // and at most 8: 2.1 becomes 2.25. The steps keep small size changes from asking for a new
        // scale each time.
        const Image source = density > mask.scale() + 0.01 ? mask.atScale(std::min(8.0, std::ceil(density * 4.0) / 4.0)) : mask;
        cairo_t* m = cairo_create(surface);
        cairo_matrix_t matrix{t.a, t.b, t.c, t.d, t.tx, t.ty};
        cairo_set_matrix(m, &matrix);
        cairo_translate(m, userRect.x(), userRect.y());
        // Maps the image's pixels onto the rectangle. Painting into an A8 surface keeps only their
        // alpha, so the image's colours play no part.
        cairo_scale(m, userRect.width() / source.pixelWidth(), userRect.height() / source.pixelHeight());
        cairo_set_source_surface(m, source.surface(), 0, 0);
        cairo_paint(m);
        cairo_destroy(m);
    }
    pushMask(surface);
}

bool CairoContext::cachesPictures() const {
    // A picture painted on a clear surface holds its source pixels, its edges' coverage in their
    // alpha: painted back, it mixes as the source would under every mode that leaves what lies
    // outside the source as it was.
    return pictureCacheEnabled_ && state().blendMode != BlendMode::copy && state().blendMode != BlendMode::clear;
}

// A gradient has no outline of its own and fills the clip, so the clip in whole pixels within the
// target is the size of its picture.
Rect CairoContext::pictureArea() const {
    return deviceClip()
        .intersection(Rect{0, 0, static_cast<double>(target_.pixelWidth()), static_cast<double>(target_.pixelHeight())})
        .integral();
}

// Callers add the gradient's own points and radii, which are in user space; the transform here
// settles where they fall.
CairoContext::DrawKey CairoContext::gradientKey(char kind, const Gradient& g, const Rect& area, GradientExtension e) const {
    // The gradient's geometry relative to the picture's first pixel, its colours and its clip extent.
    const GraphicsState& s = state();
    DrawKey key(kind);
    key.add(area.width()).add(area.height());
    key.add(s.ctm.a).add(s.ctm.b).add(s.ctm.c).add(s.ctm.d);
    // Taken relative to the area, so that equal controls share a picture: a tx of 110 in an area
    // at 100 and one of 310 in an area at 300 both give 10.
    key.add(s.ctm.tx - area.x()).add(s.ctm.ty - area.y());
    // Alpha belongs in the key because addStops puts it into the picture's colours.
    key.add(s.alpha).add(s.antialias).add(e.beforeStart).add(e.afterEnd);
    key.add(g.stops().size());
    for (const GradientStop& stop : g.stops()) {
        key.add(stop.location);
        key.add(stop.color.red).add(stop.color.green).add(stop.color.blue).add(stop.color.alpha);
    }
    return key;
}

void CairoContext::doLinearGradient(const Gradient& g, Point start, Point end, GradientExtension e) {
    changed();
    const double dx = end.x - start.x, dy = end.y - start.y, length = std::hypot(dx, dy);
    // Start and end at the same point give no direction, so nothing is painted;
    // paintLinearGradient divides by this length and relies on the check.
    if (!(length > 0.0)) return;
    if (cachesPictures()) {
        const Rect area = pictureArea();
        DrawKey key = gradientKey('L', g, area, e);
        key.add(start).add(end);
        // The copy uses alpha 1, since the state's alpha is already in the stops.
        if (paintCachedPicture(key, area, 1.0, [&] { paintLinearGradient(g, start, end, e); })) return;
    }
    paintLinearGradient(g, start, end, e);
}

void CairoContext::paintLinearGradient(const Gradient& g, Point start, Point end, GradientExtension e) {
    const double dx = end.x - start.x, dy = end.y - start.y, length = std::hypot(dx, dy);
    cairo_save(cr_);
    setMatrix(state().ctm);
    applyCommon();
    if (!e.beforeStart || !e.afterEnd) {
        // Clip to the band of the axis that the extension leaves painted.
        const double ux = dx / length, uy = dy / length;
        // t runs along the axis from start to end. For a gradient from (0, 0) to (10, 0) that
        // extends only after its end, t goes from 0 to kFar, so nothing left of x = 0 is painted.
        const double t0 = e.beforeStart ? -kFar : 0.0, t1 = e.afterEnd ? kFar : length;
        // The point t along the axis and side across it, (-uy, ux) being the direction across.
        auto at = [&](double t, double side) {
            return Point{start.x + ux * t - uy * side, start.y + uy * t + ux * side};
        };
        cairo_new_path(cr_);
        const Point a = at(t0, -kFar), b = at(t1, -kFar), c = at(t1, kFar), d = at(t0, kFar);
        cairo_move_to(cr_, a.x, a.y);
        cairo_line_to(cr_, b.x, b.y);
        cairo_line_to(cr_, c.x, c.y);
        cairo_line_to(cr_, d.x, d.y);
        cairo_close_path(cr_);
        cairo_clip(cr_);
    }
    cairo_pattern_t* pattern = cairo_pattern_create_linear(start.x, start.y, end.x, end.y);
    addStops(pattern, g, state().alpha);
    // Padding continues the end colours on both sides; the clip above takes away the side that is
    // not wanted.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_set_source(cr_, pattern);
    cairo_paint(cr_);
    cairo_pattern_destroy(pattern);
    cairo_restore(cr_);
}

void CairoContext::doRadialGradient(const Gradient& g, Point c0, double r0, Point c1, double r1, GradientExtension e) {
    changed();
    if (cachesPictures()) {
        const Rect area = pictureArea();
        DrawKey key = gradientKey('R', g, area, e);
        key.add(c0).add(r0).add(c1).add(r1);
        // As for the linear gradient, alpha is in the stops and the copy is made at 1.
        if (paintCachedPicture(key, area, 1.0, [&] { paintRadialGradient(g, c0, r0, c1, r1, e); })) return;
    }
    paintRadialGradient(g, c0, r0, c1, r1, e);
}

void CairoContext::paintRadialGradient(const Gradient& g, Point c0, double r0, Point c1, double r1, GradientExtension e) {
    cairo_save(cr_);
    setMatrix(state().ctm);
    applyCommon();
    cairo_pattern_t* pattern = cairo_pattern_create_radial(c0.x, c0.y, r0, c1.x, c1.y, r1);
    addStops(pattern, g, state().alpha);
    const bool any = e.beforeStart || e.afterEnd;
    // With neither extension the pattern is transparent outside the circles and needs no clip.
    cairo_pattern_set_extend(pattern, any ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    if (any && !e.afterEnd) {
        // Before the start only: nothing outside the end circle.
        cairo_new_path(cr_);
        cairo_arc(cr_, c1.x, c1.y, r1, 0, 2 * M_PI);
        cairo_clip(cr_);
    } else if (any && !e.beforeStart) {
        // After the end only: nothing inside the start circle.
        cairo_new_path(cr_);
        cairo_rectangle(cr_, -kFar, -kFar, 2 * kFar, 2 * kFar);
        cairo_arc_negative(cr_, c0.x, c0.y, r0, 2 * M_PI, 0);
        // Under the even-odd rule the circle inside the large rectangle counts twice and becomes a
        // hole, so the start circle stays unpainted.
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_clip(cr_);
    }
    cairo_set_source(cr_, pattern);
    cairo_paint(cr_);
    cairo_pattern_destroy(pattern);
    cairo_restore(cr_);
}

// Takes one of three ways: an upright image at about its own density is copied pixel for pixel,
// another upright one is resampled once into a cached picture, and the rest are resampled on each
// call.
void CairoContext::doImage(const Image& image0, const Rect& rect) {
    changed();
    const AffineTransform& t = state().ctm;
    // Named images are rendered again at the density they are drawn at.
    const double density = rect.width() * std::hypot(t.a, t.b) / std::max(1e-9, image0.size().width);
    const Image image = density > image0.scale() + 0.01 ? image0.atScale(std::min(8.0, std::ceil(density * 4.0) / 4.0))
                                                        : image0;
    const int pw = image.pixelWidth(), ph = image.pixelHeight();
    // Standardized, so that a mirrored image still has a positive size to compare with its pixels.
    const Rect device = t.apply(rect).standardized();
    // An image drawn at its own density (upright, within a pixel and 2 % of its size, as a cached
    // picture drawn back into the rectangle it was made for) goes pixel for pixel to the nearest
    // whole pixel: resampling it by so little would only blur it, at several times the cost.
    const double dw = device.width() - pw, dh = device.height() - ph;
    const bool upright = t.b == 0.0 && t.c == 0.0 && t.a > 0.0 && t.d > 0.0;
    // Both limits hold: an image 200 pixels wide may be off by less than 1 pixel, though 2 % would
    // be 4, and one 20 pixels wide by at most 0.4.
    if (upright && std::fabs(dw) < 1.0 && std::fabs(dh) < 1.0 && std::fabs(dw) <= 0.02 * pw &&
        std::fabs(dh) <= 0.02 * ph) {
        const double x = std::round(device.x()), y = std::round(device.y());
        // Over what lies below, pixels with nothing in them change nothing: only the inked parts
        // of an image drawn again and again are painted.
        const GraphicsState& s = state();
        const bool shadowed = s.shadow.color.alpha > 0.0;
        const std::vector<Rect>* inked =
            s.alpha == 1.0 && s.blendMode == BlendMode::normal && !shadowed ? image.inkedParts() : nullptr;
        // Wholly inside the clip, the image needs none: a clip inside pixels would have it
        // painted a row at a time, each pixel at full coverage.
        const Rect pixels{x, y, static_cast<double>(pw), static_cast<double>(ph)};
        // A shadow rules this out because the image is then drawn into a group, and a clip already
        // on whole pixels gains nothing from it.
        const bool inside = !clipOnWholePixels() && !shadowed && clipInterior().contains(pixels);
        withShadow(device, [&] {
            cairo_save(cr_);
            cairo_identity_matrix(cr_);
            applyCommon();
            // Dropping the clip lasts until the cairo_restore below. The image's own whole-pixel
            // rectangle is then the clip, which blendOverByHand can work with.
            if (inside) cairo_reset_clip(cr_);
            cairo_rectangle(cr_, x, y, pw, ph);
            cairo_clip(cr_);
            cairo_set_source_surface(cr_, image.surface(), x, y);
            if (inked) {
                // Only the parts the clip reaches: a small region meets a tile or two, or none.
                const Rect reach = deviceClip();
                bool any = false;
                for (const Rect& r : *inked) {
                    // The inked parts are in the image's pixels and are moved to where it is
                    // drawn.
                    const Rect at = r.offsetBy(x, y);
                    if (!at.intersects(reach)) continue;
                    cairo_rectangle(cr_, at.x(), at.y(), at.width(), at.height());
                    any = true;
                }
                // Nothing inked lies within the clip. The restore pairs with the save above, also
                // on this early way out.
                if (!any) {
                    cairo_restore(cr_);
                    return;
                }
                cairo_clip(cr_);
            }
            const bool byHand = state().alpha == 1.0 && std::fabs(x) < 1e8 && std::fabs(y) < 1e8 &&
                                blendOverByHand(image, static_cast<int>(x), static_cast<int>(y));
            // The by-hand blend has painted the image when it returns true; painting again would
            // blend it twice.
            if (!byHand) {
                cairo_paint_with_alpha(cr_, state().alpha);
            }
            cairo_restore(cr_);
        });
        return;
    }
    withShadow(device, [&] {
        // Only upright images are cached, as the key below has no place for a rotation, skew or
        // flip.
        if (upright && cachesPictures()) {
            // Resampled once per size and sub-pixel position, then copied.
            const Rect area = device.integral();
            DrawKey key('I');
            // A change to the image's content gives a new key, and the old picture ages out of the
            // cache.
            key.add(image.contentVersion());
            key.add(device.width()).add(device.height());
            // The part of a pixel by which the image is shifted: at x = 10.25 and at x = 50.25 it
            // is 0.25, so both places share a picture.
            key.add(device.x() - area.x()).add(device.y() - area.y());
            key.add(area.width()).add(area.height()).add(state().antialias);
            // The picture is painted at full alpha and faded while copying, so an image that fades
            // in or out needs just one.
            if (paintCachedPicture(key, area, state().alpha, [&] { paintImage(image, rect, 1.0); })) return;
        }
        paintImage(image, rect, state().alpha);
    });
}

bool CairoContext::blendOverByHand(const Image& image, int x, int y) { return blendOverByHand(image.surface(), x, y); }

// Blends src at whole-pixel position (x, y) into the target's memory, or returns false with
// nothing changed so that the caller lets cairo do it. The caller must have set the operator and
// the identity matrix, because cairo reports clip rectangles in user space, and must want full
// alpha.
bool CairoContext::blendOverByHand(cairo_surface_t* src, int x, int y) {
    // Straight into the target (no group open), over a clip of whole pixels.
    cairo_surface_t* dst = cairo_get_group_target(cr_);
    // The group target differs from the target's surface while a shadow, layer or mask clip has a
    // group open; the pixels then belong in that group.
    if (!pixelblend::wideLanes() || dst != target_.surface() || src == dst ||
        cairo_get_operator(cr_) != CAIRO_OPERATOR_OVER ||
        cairo_image_surface_get_format(dst) != CAIRO_FORMAT_ARGB32 ||
        cairo_image_surface_get_format(src) != CAIRO_FORMAT_ARGB32) {
        return false;
    }
    cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr_);
    // Cairo returns an error status for a clip that is not made of rectangles. Edges inside a
    // pixel would need partial coverage, which this copy cannot give. The list has to be destroyed
    // on both ways out.
    bool whole = clip->status == CAIRO_STATUS_SUCCESS;
    for (int i = 0; whole && i < clip->num_rectangles; ++i) {
        const cairo_rectangle_t& r = clip->rectangles[i];
        whole = r.x == std::round(r.x) && r.y == std::round(r.y) && r.width == std::round(r.width) &&
                r.height == std::round(r.height);
    }
    if (!whole) {
        cairo_rectangle_list_destroy(clip);
        return false;
    }
    // Finishes cairo's pending drawing on both surfaces before their memory is used directly.
    cairo_surface_flush(dst);
    cairo_surface_flush(src);
    unsigned char* dstData = cairo_image_surface_get_data(dst);
    const unsigned char* srcData = cairo_image_surface_get_data(src);
    const int dstStride = cairo_image_surface_get_stride(dst), srcStride = cairo_image_surface_get_stride(src);
    // The image's pixels within the target.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    // At x = -5 an image 20 wide covers target columns 0 to 15 and starts at its own column 5,
    // which is the left - x used below.
    const int x1 = std::min(x + cairo_image_surface_get_width(src), cairo_image_surface_get_width(dst));
    const int y1 = std::min(y + cairo_image_surface_get_height(src), cairo_image_surface_get_height(dst));
    for (int i = 0; i < clip->num_rectangles; ++i) {
        const cairo_rectangle_t& r = clip->rectangles[i];
        const int left = std::max(x0, static_cast<int>(r.x)), right = std::min(x1, static_cast<int>(r.x + r.width));
        const int top = std::max(y0, static_cast<int>(r.y)), bottom = std::min(y1, static_cast<int>(r.y + r.height));
        if (left >= right || top >= bottom) continue;
        for (int row = top; row < bottom; ++row) {
            // Strides count bytes, so the row is found on the byte pointer and the column only
            // after the cast to pixels.
            auto* d = reinterpret_cast<std::uint32_t*>(dstData + static_cast<std::ptrdiff_t>(row) * dstStride) + left;
            const auto* s =
                reinterpret_cast<const std::uint32_t*>(srcData + static_cast<std::ptrdiff_t>(row - y) * srcStride) + (left - x);
            pixelblend::blendOver(d, s, right - left);
        }
        // Cairo must learn of the pixels written without it, or it may go on with older ones.
        cairo_surface_mark_dirty_rectangle(dst, left, top, right - left, bottom - top);
    }
    cairo_rectangle_list_destroy(clip);
    // True also when clip and image do not meet, as there is then nothing left to paint.
    return true;
}

// Resamples the image into rect under the current transform. It draws through cr_, so it serves
// both the target and a cached picture.
void CairoContext::paintImage(const Image& image, const Rect& rect, double alpha) {
    cairo_save(cr_);
    setMatrix(state().ctm);
    applyCommon();
    cairo_rectangle(cr_, rect.x(), rect.y(), rect.width(), rect.height());
    // Keeps the padded edges set below from spreading beyond the rectangle.
    cairo_clip(cr_);
    cairo_translate(cr_, rect.x(), rect.y());
    cairo_scale(cr_, rect.width() / image.pixelWidth(), rect.height() / image.pixelHeight());
    cairo_set_source_surface(cr_, image.surface(), 0, 0);
    // Set after the source, since these belong to its pattern. Padding makes the filter read edge
    // pixels beyond the border; transparent ones would give the image a faint rim.
    cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cr_, alpha);
    cairo_restore(cr_);
}

void CairoContext::doText(const AttributedString& text, const Rect& rect) {
    changed();
    // The direct way to draw, also used to fill the cached picture while cr_ points at it.
    auto paintText = [&] {
        cairo_save(cr_);
        setMatrix(state().ctm);
        applyCommon();
        TextLayout::draw(cr_, text, rect, state().alpha);
        cairo_restore(cr_);
    };
    auto paint = [&] {
        if (cachesPictures() && !text.empty() && state().alpha > 0.0) {
            // Glyphs rendered once per text, transform and sub-pixel position, then copied.
            const TextLayout::Ink ink = TextLayout::ink(text, rect, state().alpha);
            // Text without ink, such as spaces, leaves nothing to paint.
            if (ink.bounds.isEmpty()) return;
            const AffineTransform& t = state().ctm;
            const Rect inked = t.apply(ink.bounds.offsetBy(rect.x(), rect.y())).standardized();
            // Cairo clips glyphs to whole pixels but a picture to the clip's exact edges: a clip
            // edge inside a pixel that holds ink would show the two apart.
            const Rect clip = deviceClip();
            auto inside = [](double v) { return std::fabs(v - std::round(v)) > 1e-6; };
            // Tells whether a clip edge within a pixel meets ink: with the left edge at 10.5, ink
            // starting at 10.2 is cut, while ink starting at 12 is not and may come from a
            // picture.
            const bool cut = (inside(clip.minX()) && inked.minX() < std::ceil(clip.minX())) ||
                             (inside(clip.maxX()) && inked.maxX() > std::floor(clip.maxX())) ||
                             (inside(clip.minY()) && inked.minY() < std::ceil(clip.minY())) ||
                             (inside(clip.maxY()) && inked.maxY() > std::floor(clip.maxY()));
            if (!cut) {
                // One pixel of margin holds soft glyph edges. The area is cropped to the clip, and
                // its size and offset are in the key, so a text shown in part gets a picture of
                // its own.
                const Rect area = inked.insetBy(-1.0, -1.0).intersection(pictureArea()).integral();
                const Point origin = t.apply(rect.origin);
                DrawKey key('T');
                key.add(ink.key).add(rect.width()).add(rect.height());
                key.add(t.a).add(t.b).add(t.c).add(t.d);
                key.add(origin.x - area.x()).add(origin.y - area.y());
                key.add(area.width()).add(area.height()).add(state().antialias);
                // paintText already applies the state's alpha, so the copy does not.
                if (paintCachedPicture(key, area, 1.0, paintText)) return;
            }
        }
        paintText();
    };
    if (!(state().shadow.color.alpha > 0.0)) return paint();
    // Measured only when there is a shadow, to find the area it needs; the margin of 4 pixels
    // leaves room for glyphs that reach beyond their measured box.
    const Rect measured = text.boundingRect(rect.size);
    withShadow(state().ctm.apply(Rect{rect.origin, measured.size}).insetBy(-4, -4), paint);
}

// Drawing from here on goes into a group. The frame keeps mask clips made inside the layer apart
// from those around it.
void CairoContext::doBeginLayer() {
    cairo_push_group(cr_);
    frames_.push_back({true, {}});
}

void CairoContext::doEndLayer() {
    changed();
    if (frames_.empty()) return;
    // Mask groups opened inside the layer lie within its group, so they are popped first;
    // otherwise the pop below would take a mask's group for the layer's.
    popMasks(frames_.back());
    frames_.pop_back();
    cairo_pattern_t* content = cairo_pop_group(cr_);
    // Shadow, blend mode and alpha are applied to the finished layer as one picture, so shapes
    // overlapping inside it do not show through each other. Its content may lie anywhere in the
    // clip, which therefore serves as its bounds.
    withShadow(deviceClip(), [&] {
        cairo_save(cr_);
        cairo_identity_matrix(cr_);
        applyCommon();
        cairo_set_source(cr_, content);
        cairo_paint_with_alpha(cr_, state().alpha);
        cairo_restore(cr_);
    });
    cairo_pattern_destroy(content);
}

}  // namespace plat
