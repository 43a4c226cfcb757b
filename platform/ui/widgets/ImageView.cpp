#include "platform/ui/widgets/ImageView.h"

#include <algorithm>
#include <cmath>

namespace plat {

ImageView::ImageView(Rect frame) : View(frame) {
    setOpaque(false);
    setUserInteractionEnabled(false);
}

ImageView::ImageView(Image image) : ImageView(Rect{{0.0, 0.0}, image ? image.size() : Size{}}) {
    image_ = std::move(image);
}

void ImageView::setImage(Image image) {
    if (image == image_) return;
    image_ = std::move(image);
    setNeedsDisplay();
}

void ImageView::setHighlightedImage(Image image) {
    if (image == highlightedImage_) return;
    highlightedImage_ = std::move(image);
    setNeedsDisplay();
}

void ImageView::setHighlighted(bool highlighted) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    // Without a highlighted image the same image shows.
    if (highlightedImage_) setNeedsDisplay();
}

void ImageView::setContentMode(ContentMode mode) {
    View::setContentMode(mode);
    setNeedsDisplay();
}

const Image& ImageView::displayedImage() const {
    return highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
}

Rect ImageView::imageRect() const {
    const Image& image = displayedImage();
    return contentRect(contentMode(), image ? image.size() : Size{}, bounds());
}

Size ImageView::sizeThatFits(Size) const {
    const Image& image = displayedImage();
    return image ? image.size() : Size{};
}

Image ImageView::imageAt(double contextScale) const {
    Image image = displayedImage();
    if (!image) return image;
    // Named images render again at the scale they are shown at, so they stay sharp.
    const double scale = contextScale * std::max(1.0, imageRect().width() / std::max(1e-9, image.size().width));
    if (!image.name().empty() && scale > image.scale()) image = image.atScale(std::min(scale, 8.0));
    return image;
}

void ImageView::draw(DrawingContext& context, const Rect&) {
    Image image = imageAt(isDrawingInPlace() ? contentScaleFactor() : context.scale());
    if (!image) return;
    if (image.isTemplate()) image = image.tinted(tintColor());
    // Like the platform's image view, content outside the bounds shows unless the view clips.
    context.drawImage(image, imageRect());
}

bool ImageView::drawsInPlace(const DrawingContext& context) const {
    // Only where the window gets the very pixels the view's bitmap would give it: upright at the
    // bitmap's density, the image inside the bitmap, and either the bitmap's place on whole
    // device pixels with the image resampled exactly alike there, or the image at the bounds'
    // corner copied pixel for pixel (inside the drawing's own tolerance for that, by a margin).
    const AffineTransform& t = context.state().ctm;
    const double s = contentScaleFactor();
    if (t.b != 0.0 || t.c != 0.0 || t.a != s || t.d != s) return false;
    const Rect b = bounds();
    if (presentationBounds() != b) return false;
    const Image image = imageAt(s);
    if (!image) return true;
    const Rect r = imageRect();
    const Rect inBitmap = AffineTransform::scaling(s, s).translated(-b.x(), -b.y()).apply(r);
    const double bw = std::ceil(b.width() * s - 1e-6), bh = std::ceil(b.height() * s - 1e-6);
    if (!(inBitmap.minX() >= 0.0 && inBitmap.minY() >= 0.0 && inBitmap.maxX() <= bw && inBitmap.maxY() <= bh)) return false;
    const Rect inWindow = t.apply(r);
    const Point corner = t.apply(b.origin);
    const int pw = image.pixelWidth(), ph = image.pixelHeight();
    // Resampling steps through the image in fixed point: the same pixels come out at another
    // place only where the step and the starting points are exact there (a few binary digits).
    auto exact = [](double v) { return std::fabs(v) < 1e6 && v * 256.0 == std::round(v * 256.0); };
    const double stepX = pw / inWindow.width(), stepY = ph / inWindow.height();
    if (corner.x == std::round(corner.x) && corner.y == std::round(corner.y) && inWindow.size == inBitmap.size &&
        inWindow.x() - inBitmap.x() == corner.x && inWindow.y() - inBitmap.y() == corner.y && exact(stepX) &&
        exact(stepY) && exact(inWindow.x() * stepX) && exact(inWindow.y() * stepY)) {
        return true;
    }
    const double dw = std::fabs(r.width() * s - pw), dh = std::fabs(r.height() * s - ph);
    constexpr double kMargin = 1e-6;  // rounding in the two mappings stays far below it
    return r.origin == b.origin && dw < 1.0 - kMargin && dh < 1.0 - kMargin && dw <= 0.02 * pw - kMargin &&
           dh <= 0.02 * ph - kMargin;
}

}  // namespace plat
