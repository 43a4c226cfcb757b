// Static artwork drawn once per look, size and scale, then copied pixel for pixel: the pictures
// live in one table keyed by a hash of everything the drawing depends on, so identical controls
// share them. A context that cannot take a picture as it would be drawn (a recording context, a
// rotated or fractionally placed target) gets the drawing itself. Main thread only.
#pragma once

#include "platform/ui/graphics/BitmapContext.h"
#include "platform/ui/graphics/Color.h"
#include "platform/ui/graphics/DrawingContext.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/graphics/Image.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// What a picture depends on, hashed as it is added (FNV-1a, 64 bits). Images count by identity
// and are kept alive with the picture, so a freed image's address cannot name a stale one.
class QXPictureKey {
public:
    static constexpr std::size_t kMaxImages = 2;

    explicit QXPictureKey(std::string_view kind) { add(kind); }
    QXPictureKey& add(std::string_view text);
    QXPictureKey& add(double v);
    QXPictureKey& add(std::int64_t v);
    QXPictureKey& add(int v) { return add(static_cast<std::int64_t>(v)); }
    QXPictureKey& add(bool v) { return add(static_cast<std::int64_t>(v)); }
    QXPictureKey& add(const plat::Color& c);
    QXPictureKey& add(const plat::Rect& r);
    QXPictureKey& add(const plat::Font& font);
    // Only the first kMaxImages images may be added.
    QXPictureKey& add(const plat::Image& image);

    std::uint64_t hash() const { return hash_; }
    const std::array<plat::Image, kMaxImages>& images() const { return images_; }

private:
    void mix(const void* bytes, std::size_t n);
    std::uint64_t hash_ = 14695981039346656037ull;
    std::array<plat::Image, kMaxImages> images_{};
    std::size_t imageCount_ = 0;
};

namespace QXPictureCache {

// Whether a picture of rect drawn into ctx would land on whole device pixels, upright and
// unscaled beyond the context's own scale (the only case where it matches drawing directly).
bool fits(const plat::DrawingContext& ctx, const plat::Rect& rect);
// The picture for the key, size and scale; the null image when there is none yet.
plat::Image find(const QXPictureKey& key, const plat::Rect& rect, double scale);
void store(const QXPictureKey& key, const plat::Rect& rect, double scale, plat::Image picture);
// How many pictures were drawn (for tests and benchmarks), and how many are held.
unsigned buildCount();
std::size_t size();
void clear();

// Draws paint (taking a DrawingContext&, in rect's coordinates) through the picture of key made
// at density pixels per point, drawn back at its own size.
template <class Paint>
void drawAtDensity(plat::DrawingContext& ctx, const plat::Rect& rect, const QXPictureKey& key, double density,
                   Paint&& paint) {
    plat::Image picture = find(key, rect, density);
    if (!picture) {
        plat::BitmapContext bitmap(rect.size, density);
        bitmap.translate(-rect.x(), -rect.y());
        paint(static_cast<plat::DrawingContext&>(bitmap));
        picture = bitmap.makeImage();
        store(key, rect, density, picture);
    }
    // At the picture's own size, whole pixels: a fractional size would resample it.
    ctx.drawImage(picture, plat::Rect{rect.origin, picture.size()});
}

// Draws paint (taking a DrawingContext&, in rect's coordinates) through the picture of key.
template <class Paint>
void draw(plat::DrawingContext& ctx, const plat::Rect& rect, const QXPictureKey& key, Paint&& paint) {
    if (!fits(ctx, rect)) {
        paint(ctx);
        return;
    }
    drawAtDensity(ctx, rect, key, ctx.scale(), paint);
}

// The density of an upright context scaling alike on both axes (a view's own bitmap would be
// drawn at it and placed on the nearest whole pixel); 0 for any other.
double uprightDensity(const plat::DrawingContext& ctx, const plat::Rect& rect);

// As draw, for a picture drawn straight into a context under scaled ancestors: made at the
// context's density and placed on the nearest whole pixel, as the view's own bitmap would be.
template <class Paint>
void drawSnapped(plat::DrawingContext& ctx, const plat::Rect& rect, const QXPictureKey& key, Paint&& paint) {
    const double density = uprightDensity(ctx, rect);
    if (!(density > 0)) {
        paint(ctx);
        return;
    }
    drawAtDensity(ctx, rect, key, density, paint);
}

}  // namespace QXPictureCache
