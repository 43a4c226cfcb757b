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
    Image image = imageAt(context.scale());
    if (!image) return;
    if (image.isTemplate()) image = image.tinted(tintColor());
    // Like the platform's image view, content outside the bounds shows unless the view clips.
    context.drawImage(image, imageRect());
}

bool ImageView::drawsInPlace(const DrawingContext& context) const {
    // Only where the window gets the very pixels the view's bitmap would give it: upright at the
    // surface's density, the image at the bounds' corner, copied pixel for pixel (well inside the
    // drawing's own tolerance for that) and no larger than the bitmap.
    const AffineTransform& t = context.state().ctm;
    const double s = context.scale();
    if (t.b != 0.0 || t.c != 0.0 || t.a != s || t.d != s || contentScaleFactor() != s) return false;
    const Rect b = bounds();
    if (presentationBounds() != b) return false;
    const Image image = imageAt(s);
    if (!image) return true;
    const Rect r = imageRect();
    const int pw = image.pixelWidth(), ph = image.pixelHeight();
    const double dw = std::fabs(r.width() * s - pw), dh = std::fabs(r.height() * s - ph);
    return r.origin == b.origin && dw < 0.5 && dh < 0.5 && dw <= 0.01 * pw && dh <= 0.01 * ph &&
           pw <= std::ceil(b.width() * s - 1e-6) && ph <= std::ceil(b.height() * s - 1e-6);
}

}  // namespace plat
