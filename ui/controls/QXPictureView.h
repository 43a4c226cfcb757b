// A view that draws one image scaled into its bounds (the knob's top image, the fader's handle).
#pragma once

#include "platform/ui/graphics/Image.h"
#include "platform/ui/view/View.h"

class QXPictureView : public plat::View {
public:
    explicit QXPictureView(plat::Rect frame = {}) : View(frame) {
        setOpaque(false);
        setUserInteractionEnabled(false);
    }
    const plat::Image& image() const { return image_; }
    void setImage(plat::Image image) {
        image_ = std::move(image);
        setNeedsDisplay();
    }
    void draw(plat::DrawingContext& context, const plat::Rect&) override {
        if (image_) context.drawImage(image_, bounds());
    }

private:
    plat::Image image_;
};
