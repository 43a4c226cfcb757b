/*
 * Draws into a blank image through the cairo context and hands out copies of its pixels.
 */
#include "platform/ui/graphics/BitmapContext.h"

#include <cairo.h>

namespace plat {

BitmapContext::BitmapContext(Size size, double scale) : CairoContext(Image::blank(size, scale)) {}

Image BitmapContext::makeImage() {
    cairo_surface_t* source = target().surface();
    cairo_surface_flush(source);
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, target().pixelWidth(), target().pixelHeight());
    cairo_t* cr = cairo_create(copy);
    // The source operator writes the pixels as they are, alpha included, instead of blending them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // The copy keeps the scale, and so its size in points.
    return Image::fromSurface(copy, target().scale());
}

}  // namespace plat
