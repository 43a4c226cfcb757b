#include "platform/ui/widgets/ImageView.h"

#include <algorithm>

namespace plat {

Rect contentModeRect(ContentMode mode, Size content, const Rect& b) {
    const double w = content.width, h = content.height;
    switch (mode) {
        case ContentMode::scaleToFill:
        case ContentMode::redraw: return b;
        case ContentMode::scaleAspectFit:
        case ContentMode::scaleAspectFill: {
            if (!(w > 0.0) || !(h > 0.0)) return b;
            const double sx = b.width() / w, sy = b.height() / h;
            const double s = mode == ContentMode::scaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
            return {b.midX() - w * s / 2.0, b.midY() - h * s / 2.0, w * s, h * s};
        }
        case ContentMode::center: return {b.midX() - w / 2.0, b.midY() - h / 2.0, w, h};
        case ContentMode::top: return {b.midX() - w / 2.0, b.minY(), w, h};
        case ContentMode::bottom: return {b.midX() - w / 2.0, b.maxY() - h, w, h};
        case ContentMode::left: return {b.minX(), b.midY() - h / 2.0, w, h};
        case ContentMode::right: return {b.maxX() - w, b.midY() - h / 2.0, w, h};
        case ContentMode::topLeft: return {b.minX(), b.minY(), w, h};
        case ContentMode::topRight: return {b.maxX() - w, b.minY(), w, h};
        case ContentMode::bottomLeft: return {b.minX(), b.maxY() - h, w, h};
        case ContentMode::bottomRight: return {b.maxX() - w, b.maxY() - h, w, h};
    }
    return b;
}

ImageView::ImageView(Rect frame) : View(frame) {
    setOpaque(false);
    setUserInteractionEnabled(false);
}

ImageView::ImageView(Image image) : ImageView(Rect{{0.0, 0.0}, image ? image.size() : Size{}}) {
    image_ = std::move(image);
}

void ImageView::setImage(Image image) {
    image_ = std::move(image);
    setNeedsDisplay();
}

void ImageView::setHighlightedImage(Image image) {
    highlightedImage_ = std::move(image);
    setNeedsDisplay();
}

void ImageView::setHighlighted(bool highlighted) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    setNeedsDisplay();
}

void ImageView::setContentMode(ContentMode mode) {
    mode_ = mode;
    setNeedsDisplay();
}

const Image& ImageView::displayedImage() const {
    return highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
}

Rect ImageView::imageRect() const {
    const Image& image = displayedImage();
    return contentModeRect(mode_, image ? image.size() : Size{}, bounds());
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
