/*
 * Hashes what a drawing depends on and keeps the finished pictures in one table under that hash.
 * The drawing templates in the header ask fits or uprightDensity whether a picture can stand in
 * for the drawing, then call find, and paint and store on a miss. The table takes no lock, so the
 * calls have to stay on one thread.
 */
#include "ui/controls/QXPictureCache.h"

#include "platform/ui/graphics/RecordingContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

QXPictureKey& QXPictureKey::add(std::string_view text) {
    // The length goes in first, so adding "ab" then "c" hashes differently from "a" then "bc".
    const std::uint64_t n = text.size();
    mix(&n, sizeof n);
    mix(text.data(), text.size());
    return *this;
}

QXPictureKey& QXPictureKey::add(double v) {
    if (v == 0.0) v = 0.0;  // -0 and +0 draw alike
    mix(&v, sizeof v);
    return *this;
}

QXPictureKey& QXPictureKey::add(std::int64_t v) {
    mix(&v, sizeof v);
    return *this;
}

QXPictureKey& QXPictureKey::add(const plat::Color& c) {
    return add(c.red).add(c.green).add(c.blue).add(c.alpha);
}

QXPictureKey& QXPictureKey::add(const plat::Rect& r) { return add(r.x()).add(r.y()).add(r.width()).add(r.height()); }

QXPictureKey& QXPictureKey::add(const plat::Font& font) {
    return add(font.name()).add(font.family()).add(font.weightValue()).add(font.size()).add(font.isSystemFont());
}

QXPictureKey& QXPictureKey::add(const plat::Image& image) {
    // An empty image still mixes in a null pointer, so a key with an absent image differs from one
    // where no image was added.
    const void* identity = image ? static_cast<const void*>(image.surface()) : nullptr;
    mix(&identity, sizeof identity);
    if (image && imageCount_ < kMaxImages) images_[imageCount_++] = image;
    return *this;
}

void QXPictureKey::mix(const void* bytes, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < n; ++i) {
        hash_ ^= p[i];
        hash_ *= 1099511628211ull;
    }
}

namespace QXPictureCache {
namespace {

// Past this many pictures or bytes the table starts again: sizes come and go as windows resize.
constexpr std::size_t kMaxPictures = 1024;
// 64 MiB at four bytes a pixel: a picture of 400 by 100 pixels counts 160,000 bytes, so about 419
// of them fit.
constexpr std::size_t kMaxBytes = std::size_t{64} << 20;

struct Entry {
    plat::Image picture;
    std::array<plat::Image, QXPictureKey::kMaxImages> pinned;
};

struct Table {
    std::unordered_map<std::uint64_t, Entry> entries;
    std::size_t bytes = 0;
    unsigned builds = 0;
};

Table& table() {
    static Table t;
    return t;
}

// Works on a copy, leaving the caller's key reusable. The rect's origin is left out, so equal
// artwork at two places shares one picture.
std::uint64_t fullHash(const QXPictureKey& key, const plat::Rect& rect, double scale) {
    QXPictureKey k = key;
    k.add(rect.width()).add(rect.height()).add(scale);
    return k.hash();
}

std::size_t pictureBytes(const plat::Image& picture) {
    return static_cast<std::size_t>(std::max(0, picture.pixelWidth())) *
           static_cast<std::size_t>(std::max(0, picture.pixelHeight())) * 4;
}

// Allows for rounding in the transform: 12.0000004 counts as whole, 12.00001 does not.
bool whole(double v) { return std::fabs(v - std::round(v)) < 1e-6; }

}  // namespace

bool fits(const plat::DrawingContext& ctx, const plat::Rect& rect) {
    if (dynamic_cast<const plat::RecordingContext*>(&ctx)) return false;
    if (!(rect.width() > 0 && rect.height() > 0)) return false;
    const plat::AffineTransform& t = ctx.state().ctm;
    const double s = ctx.scale();
    // A turn undone leaves rounding in the last bits: that still lands pixel for pixel.
    constexpr double kSlack = 1e-9;
    if (!(s > 0) || std::fabs(t.a - s) > kSlack * s || std::fabs(t.d - s) > kSlack * s || t.b != 0 || t.c != 0) return false;
    // The origin is tested in device pixels: at scale 2 without an offset, x = 10.5 lands on 21
    // and fits, while 10.25 lands on 20.5 and does not.
    const plat::Point origin = t.apply(rect.origin);
    return whole(origin.x) && whole(origin.y);
}

double uprightDensity(const plat::DrawingContext& ctx, const plat::Rect& rect) {
    if (dynamic_cast<const plat::RecordingContext*>(&ctx)) return 0.0;
    if (!(rect.width() > 0 && rect.height() > 0)) return 0.0;
    const plat::AffineTransform& t = ctx.state().ctm;
    constexpr double kSlack = 1e-9;
    // Written as !(t.a > 0) so that a NaN scale is turned down too.
    if (!(t.a > 0) || std::fabs(t.d - t.a) > kSlack * t.a || t.b != 0 || t.c != 0 || t.a > 8.0) return 0.0;
    return t.a;
}

plat::Image find(const QXPictureKey& key, const plat::Rect& rect, double scale) {
    auto found = table().entries.find(fullHash(key, rect, scale));
    return found == table().entries.end() ? plat::Image() : found->second.picture;
}

void store(const QXPictureKey& key, const plat::Rect& rect, double scale, plat::Image picture) {
    Table& t = table();
    const std::size_t bytes = pictureBytes(picture);
    // Clearing comes before the insert, so a picture that alone exceeds the byte limit is still
    // stored, as the only entry.
    if (t.entries.size() >= kMaxPictures || t.bytes + bytes > kMaxBytes) clear();
    ++t.builds;
    Entry& e = t.entries[fullHash(key, rect, scale)];
    // An entry replaced under the same hash gives its bytes back first; the min keeps the unsigned
    // total from wrapping below zero.
    if (e.picture) t.bytes -= std::min(t.bytes, pictureBytes(e.picture));
    e = Entry{std::move(picture), key.images()};
    t.bytes += bytes;
}

unsigned buildCount() { return table().builds; }
std::size_t size() { return table().entries.size(); }
// Leaves builds alone, so buildCount keeps counting across clears.
void clear() {
    table().entries.clear();
    table().bytes = 0;
}

}  // namespace QXPictureCache
