#include "platform/ui/widgets/ImageView.h"

#include <algorithm>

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

void ImageView::draw(DrawingContext& context, const Rect&) {
    Image image = displayedImage();
    if (!image) return;
    // Named images render again at the scale they are shown at, so they stay sharp.
    const double scale = context.scale() * std::max(1.0, imageRect().width() / std::max(1e-9, image.size().width));
    if (!image.name().empty() && scale > image.scale()) image = image.atScale(std::min(scale, 8.0));
    if (image.isTemplate()) image = image.tinted(tintColor());
    // Like the platform's image view, content outside the bounds shows unless the view clips.
    context.drawImage(image, imageRect());
}

}  // namespace plat
