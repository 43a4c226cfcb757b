// A view that shows an image placed by its content mode; a template image takes the view's tint
// through its alpha. A highlighted image, when set, replaces the image while highlighted.
#pragma once

#include "platform/ui/graphics/Image.h"
#include "platform/ui/view/View.h"

namespace plat {

class ImageView : public View {
public:
    explicit ImageView(Rect frame = {});
    explicit ImageView(Image image);

    const Image& image() const { return image_; }
    void setImage(Image image);
    const Image& highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(Image image);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    // The view's content mode, redrawing the image when it changes.
    void setContentMode(ContentMode mode);

    // The image drawn now (the highlighted one while highlighted) and where it goes.
    const Image& displayedImage() const;
    Rect imageRect() const;

    Size sizeThatFits(Size size) const override;
    void draw(DrawingContext& context, const Rect& dirtyRect) override;
    void tintColorDidChange() override { setNeedsDisplay(); }
    void layoutSubviews() override { setNeedsDisplay(); }

protected:
    bool drawsInPlace(const DrawingContext& context) const override;
    bool drawsInOnePaint() const override { return true; }

private:
    // The image draw() paints into a context of the density given, before a template's tint.
    Image imageAt(double contextScale) const;

    Image image_;
    Image highlightedImage_;
    bool highlighted_ = false;
};

}  // namespace plat
