// The gloss over the image-based knob: light falling into the wedge from the top edge to the
// centre, clipped to the knob's top image turned with the knob, under the foreground image.
#pragma once

#include "platform/ui/graphics/Gradient.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/view/View.h"

#include <optional>

class QXHighlightView : public plat::View {
public:
    explicit QXHighlightView(plat::Rect frame = {});

    const plat::Image& maskImage() const { return maskImage_; }
    void setMaskImage(plat::Image image);
    double rotation() const { return rotation_; }
    void setRotation(double radians) { rotation_ = radians; }
    bool isHighlighted() const { return highlighted_; }
    void setIsHighlighted(bool on) { highlighted_ = on; }

    // Class-wide tint, read only by highLightGradient().
    static void setClassTintColor(std::optional<plat::Color> color);
    // Built once for the process.
    static const plat::Gradient& mainGradient();
    static const plat::Gradient& detailGradient();
    // Built at each call.
    static plat::Gradient highLightGradient();
    static plat::Gradient radialGradient();

    void draw(plat::DrawingContext& context, const plat::Rect& dirtyRect) override;

private:
    plat::Image maskImage_;
    double rotation_ = 0.0;
    bool highlighted_ = false;
};
