/*
 * Turns attributed text into Pango layouts, and measures and draws them. measure(), ink() and
 * draw() all go through cachedLayout(), which looks a layout up by a byte key of its inputs and
 * builds it with makeLayout() on a miss, so the three agree on line breaks for the same text and
 * width. Layouts and font queries share one Pango context whose hinting and rounding are off.
 * Pango counts in integer units, PANGO_SCALE to the point, so sizes are multiplied on the way in
 * and divided on the way out.
 */
#include "platform/ui/graphics/TextLayout.h"

#include "platform/foundation/Bundle.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>

namespace plat {

namespace {

// Built on the first call and kept for the life of the process, since the cached layouts refer to
// it.
PangoContext* sharedContext() {
    static PangoContext* context = [] {
        // The bundle's own faces (the icon font) beside the system's.
        const std::string fonts = Bundle::main().resourceRoot() + "/Fonts";
        // Null means fontconfig's current configuration. The fonts are added before the context
        // exists, so its first font lookup can already find them.
        FcConfigAppFontAddDir(nullptr, reinterpret_cast<const FcChar8*>(fonts.c_str()));
        PangoFontMap* map = pango_cairo_font_map_get_default();
        PangoContext* ctx = pango_font_map_create_context(map);
        pango_cairo_context_set_resolution(ctx, 72.0);
        cairo_font_options_t* options = cairo_font_options_create();
        // Hinted metrics would snap advances to whole pixels, and line widths would then change
        // with the scale.
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        // Pango keeps its own copy of the options, so ours can be destroyed right after.
        pango_cairo_context_set_font_options(ctx, options);
        cairo_font_options_destroy(options);
        // Keeps fractional glyph positions, which Pango would otherwise round to whole units.
        pango_context_set_round_glyph_positions(ctx, FALSE);
        return ctx;
    }();
    return context;
}

// A font description is a plain Pango structure with its own free function, unlike the layout
// below, which is a reference-counted GObject.
struct DescriptionDeleter {
    void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
using Description = std::unique_ptr<PangoFontDescription, DescriptionDeleter>;

Description describe(const Font& font) {
    Description d(pango_font_description_new());
    pango_font_description_set_family(d.get(), font.family().c_str());
    pango_font_description_set_weight(d.get(), static_cast<PangoWeight>(font.weightValue()));
    // An absolute size is in device units and is not scaled by the context's resolution: a size of
    // 14 is passed as 14 * 1024 = 14336.
    pango_font_description_set_absolute_size(d.get(), font.size() * PANGO_SCALE);
    return d;
}

// Maps 0..1 to Pango's 16-bit range, clamping what lies outside: 0.5 gives 32768, 1.7 gives 65535.
// NaN and infinities give 0, so lround never sees a value it cannot convert.
guint16 channel(double v) {
    const double c = std::isfinite(v) ? std::fmin(std::fmax(v, 0.0), 1.0) : 0.0;
    return static_cast<guint16>(std::lround(c * 65535.0));
}

// Pango reads an alpha of 0 as "unset": the faintest alpha it knows stands for transparent.
guint16 alphaChannel(double v) { return std::max<guint16>(1, channel(v)); }

struct LayoutDeleter {
    void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using Layout = std::unique_ptr<PangoLayout, LayoutDeleter>;

// Builds an uncached layout. Whatever this reads from the text, width or alpha must also go into
// layoutKey(), or two different layouts would share one cache entry.
Layout makeLayout(const AttributedString& text, double width, double alpha) {
    Layout layout(pango_layout_new(sharedContext()));
    pango_layout_set_text(layout.get(), text.string().c_str(), static_cast<int>(text.string().size()));

    const ParagraphStyle style = text.paragraphStyle();
    // Zero, negative, infinite and NaN widths all mean unbounded: no width is set, and the line
    // break mode has no effect.
    const bool bounded = std::isfinite(width) && width > 0.0;
    if (bounded) {
        pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
        switch (style.lineBreakMode) {
            case LineBreakMode::charWrap: pango_layout_set_wrap(layout.get(), PANGO_WRAP_CHAR); break;
            case LineBreakMode::truncateHead: pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_START); break;
            case LineBreakMode::truncateTail: pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END); break;
            case LineBreakMode::truncateMiddle:
                pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_MIDDLE);
                break;
            // Takes in word wrapping and clip alike: lines break between words, or inside a word
            // too long for the line. The cutting that clip asks for is done by ink() and draw().
            default: pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR); break;
        }
    }
    switch (style.alignment) {
        case TextAlignment::center: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER); break;
        case TextAlignment::right: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_RIGHT); break;
        case TextAlignment::justified: pango_layout_set_justify(layout.get(), TRUE); break;
        default: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_LEFT); break;
    }
    if (style.lineSpacing > 0.0) pango_layout_set_spacing(layout.get(), static_cast<int>(style.lineSpacing * PANGO_SCALE));

    PangoAttrList* list = pango_attr_list_new();
    // Run offsets are used as byte offsets into the UTF-8 text, which is how Pango counts. The
    // list takes ownership of the attribute.
    auto add = [list](PangoAttribute* attribute, const AttributedString::Run& run) {
        attribute->start_index = static_cast<guint>(run.start);
        attribute->end_index = static_cast<guint>(run.start + run.length);
        pango_attr_list_insert(list, attribute);
    };
    for (const auto& run : text.runs()) {
        if (run.length == 0) continue;
        const TextAttributes& a = run.attributes;
        const Font font = a.font.value_or(Font::systemFont(12.0));
        // The attribute copies the description, so the temporary may go at the end of the
        // statement.
        add(pango_attr_font_desc_new(describe(font).get()), run);
        const Color color = a.color.value_or(Color::black());
        add(pango_attr_foreground_new(channel(color.red), channel(color.green), channel(color.blue)), run);
        // The caller's alpha is baked into the layout's colours: a colour alpha of 0.5 drawn at
        // 0.5 is stored as 0.25, or 16384. Each alpha therefore needs a layout of its own.
        add(pango_attr_foreground_alpha_new(alphaChannel(color.alpha * alpha)), run);
        if (a.backgroundColor) {
            const Color& b = *a.backgroundColor;
            add(pango_attr_background_new(channel(b.red), channel(b.green), channel(b.blue)), run);
            add(pango_attr_background_alpha_new(alphaChannel(b.alpha * alpha)), run);
        }
        if (a.baselineOffset != 0.0 && std::isfinite(a.baselineOffset)) {
            add(pango_attr_rise_new(static_cast<int>(a.baselineOffset * PANGO_SCALE)), run);
        }
        if (a.kern != 0.0 && std::isfinite(a.kern)) {
            add(pango_attr_letter_spacing_new(static_cast<int>(a.kern * PANGO_SCALE)), run);
        }
    }
    pango_layout_set_attributes(layout.get(), list);
    // The layout holds its own reference to the list; this drops ours.
    pango_attr_list_unref(list);
    return layout;
}

// Everything a layout is made from, as bytes: equal keys give equal layouts.
std::string layoutKey(const AttributedString& text, double width, double alpha) {
    std::string key;
    key.reserve(text.string().size() + 96 * text.runs().size() + 40);
    auto put = [&key](const auto& value) {
        char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        key.append(bytes, sizeof value);
    };
    // The same test as in makeLayout(), so that all unbounded widths share one key.
    const bool bounded = std::isfinite(width) && width > 0.0;
    put(bounded ? width : 0.0);
    put(alpha);
    const ParagraphStyle style = text.paragraphStyle();
    put(style.alignment);
    put(style.lineBreakMode);
    put(style.lineSpacing);
    for (const auto& run : text.runs()) {
        if (run.length == 0) continue;
        const TextAttributes& a = run.attributes;
        // The defaults for font and colour must match those in makeLayout(): a run without a font
        // then shares its key with one that names the 12 point system font.
        const Font font = a.font.value_or(Font::systemFont(12.0));
        put(run.start);
        put(run.length);
        key += font.family();
        // Ends the family name, whose length varies; the fields after it have fixed sizes, so one
        // run's bytes cannot pass for another's.
        key += '\0';
        put(font.weightValue());
        put(font.size());
        const Color c = a.color.value_or(Color::black());
        put(c.red), put(c.green), put(c.blue), put(c.alpha);
        put(a.backgroundColor.has_value());
        if (a.backgroundColor) {
            const Color& b = *a.backgroundColor;
            put(b.red), put(b.green), put(b.blue), put(b.alpha);
        }
        put(a.baselineOffset);
        put(a.kern);
    }
    // The text goes last and so needs no length or terminator.
    key += text.string();
    return key;
}

// Laying text out (itemising, shaping) costs far more than drawing it: views draw the same
// texts frame after frame, so layouts are kept with their extents, a few hundred at most.
struct CachedLayout {
    Layout layout;
    std::uint64_t hash = 0;  // of the key
    // In Pango units, relative to the layout's top left corner.
    PangoRectangle ink{}, logical{};
};

std::uint64_t hashBytes(const std::string& bytes) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (const char c : bytes) {
        // The cast keeps bytes from 0x80 up positive; a signed char would be sign-extended and
        // flip the upper bits of the hash as well.
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

// The reference stays good while entries are added, as the map does not move its elements, but a
// miss on a full table destroys them all. Callers must use it before asking for another layout.
const CachedLayout& cachedLayout(const AttributedString& text, double width, double alpha) {
    // The product's main screen measures and draws about 700 texts (ink, size and drawing each
    // ask at their own width): a table smaller than that is emptied on every full redraw.
    constexpr std::size_t kMaxLayouts = 2048;
    static std::unordered_map<std::string, CachedLayout> cache;
    std::string key = layoutKey(text, width, alpha);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    // The whole table goes at once, with no record of which entries were used last; those still
    // needed are rebuilt as they are asked for.
    if (cache.size() >= kMaxLayouts) cache.clear();
    CachedLayout made;
    made.layout = makeLayout(text, width, alpha);
    made.hash = hashBytes(key);
    pango_layout_get_extents(made.layout.get(), &made.ink, &made.logical);
    return cache.emplace(std::move(key), std::move(made)).first->second;
}

// With an infinite height there is no lower edge to cut at, so nothing is clipped.
bool clips(const AttributedString& text, const Rect& rect) {
    return text.paragraphStyle().lineBreakMode == LineBreakMode::clip && std::isfinite(rect.height());
}

}  // namespace

// Kept per family, weight and size, the same three properties describe() hands to Pango.
TextLayout::FontMetrics TextLayout::fontMetrics(const Font& font) {
    static std::map<std::tuple<std::string, int, double>, FontMetrics> cache;
    const auto key = std::make_tuple(font.family(), font.weightValue(), font.size());
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    PangoFontMetrics* m = pango_context_get_metrics(sharedContext(), describe(font).get(), nullptr);
    FontMetrics out;
    out.ascender = pango_font_metrics_get_ascent(m) / static_cast<double>(PANGO_SCALE);
    out.descender = pango_font_metrics_get_descent(m) / static_cast<double>(PANGO_SCALE);
    const int height = pango_font_metrics_get_height(m);
    // Pango reports a height of 0 when it has none to give; an ascender of 12 and a descender of 3
    // then make a line height of 15.
    out.lineHeight = height > 0 ? height / static_cast<double>(PANGO_SCALE) : out.ascender + out.descender;
    pango_font_metrics_unref(m);
    cache.emplace(key, out);
    return out;
}

Size TextLayout::measure(const AttributedString& text, double width) {
    if (text.empty()) return {};
    // Alpha does not affect the size; 1.0 is passed so that measuring and drawing opaque text at
    // the same width share one layout.
    const PangoRectangle& logical = cachedLayout(text, width, 1.0).logical;
    return {logical.width / static_cast<double>(PANGO_SCALE), logical.height / static_cast<double>(PANGO_SCALE)};
}

TextLayout::Ink TextLayout::ink(const AttributedString& text, const Rect& rect, double alpha) {
    // Written as a negation so that a NaN alpha also counts as nothing to paint.
    if (text.empty() || !(alpha > 0.0)) return {};
    const CachedLayout& made = cachedLayout(text, rect.width(), alpha);
    Ink out;
    // The hash takes in the width but not the height. Where clips() holds, the height decides what
    // shows too, so equal keys mean equal pixels only for rects of equal size.
    out.key = made.hash;
    constexpr double unit = PANGO_SCALE;
    out.bounds = Rect{made.ink.x / unit, made.ink.y / unit, made.ink.width / unit, made.ink.height / unit};
    // Backgrounds fill the logical extent, which the ink may not cover.
    const auto& runs = text.runs();
    if (std::any_of(runs.begin(), runs.end(), [](const AttributedString::Run& r) { return r.attributes.backgroundColor.has_value(); })) {
        out.bounds = out.bounds.unionWith(
            Rect{made.logical.x / unit, made.logical.y / unit, made.logical.width / unit, made.logical.height / unit});
    }
    // Bounds are relative to rect's origin, hence the clip at 0, 0: ink 40 high in a rect 30 high
    // is reported as 30 at most.
    if (clips(text, rect)) out.bounds = out.bounds.intersection(Rect{0.0, 0.0, rect.width(), rect.height()});
    return out;
}

void TextLayout::draw(cairo_t* cr, const AttributedString& text, const Rect& rect, double alpha) {
    if (text.empty() || !(alpha > 0.0)) return;
    PangoLayout* layout = cachedLayout(text, rect.width(), alpha).layout.get();
    // The save and restore pair keeps the clip below from reaching the caller's later drawing.
    cairo_save(cr);
    if (clips(text, rect)) {
        cairo_rectangle(cr, rect.x(), rect.y(), rect.width(), rect.height());
        cairo_clip(cr);
    }
    // Pango places the layout's top left corner at the current point, not the baseline of the
    // first line.
    cairo_move_to(cr, rect.x(), rect.y());
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
}

std::string TextLayout::resolvedFamily(const Font& font) {
    PangoFont* loaded = pango_context_load_font(sharedContext(), describe(font).get());
    if (!loaded) return {};
    PangoFontDescription* d = pango_font_describe(loaded);
    // The name belongs to the description, so it is copied before that is freed.
    std::string family = pango_font_description_get_family(d) ? pango_font_description_get_family(d) : "";
    pango_font_description_free(d);
    g_object_unref(loaded);
    return family;
}

}  // namespace plat

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig, Pango and GLib (and X11 under SDL2) keep their configuration and caches for the
// life of the process and never free them; the leak checker is told not to count those.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libpango\nleak:libglib\nleak:libgobject\nleak:libharfbuzz\n"
           "leak:libX11\nleak:libxcb\nleak:libSDL2\nleak:libdbus\n";
}
#endif
