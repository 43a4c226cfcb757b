// An on/off switch: a capsule track filled with the on tint when on and a round thumb that
// slides to the side of the value. A click (a touch that ends inside) flips it and sends
// value-changed; setting the value from code sends nothing.
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/view/Control.h"

#include <optional>

namespace plat {

class Switch : public Control {
public:
    static constexpr Size kSize{44.0, 24.0};
    static constexpr double kAnimationDuration = 0.2;

    explicit Switch(Rect frame = {{0.0, 0.0}, kSize});

    bool isOn() const { return on_; }
    void setOn(bool on, bool animated = false);
    // The track's colour when on (the tint colour unless set).
    Color onTintColor() const { return onTint_.value_or(tintColor()); }
    void setOnTintColor(std::optional<Color> color);
    std::optional<Color> thumbTintColor() const { return thumbTint_; }
    void setThumbTintColor(std::optional<Color> color);
    // Where the thumb is drawn: 0 off, 1 on, between while it slides.
    double thumbPosition() const { return position_; }

    Size sizeThatFits(Size) const override { return kSize; }
    bool beginTracking(const Touch& touch, const Event* event) override;
    void endTracking(const Touch* touch, const Event* event) override;
    void setHighlighted(bool highlighted) override;
    void setEnabled(bool enabled) override;
    void tintColorDidChange() override { setNeedsDisplay(); }
    void draw(DrawingContext& context, const Rect& dirtyRect) override;

private:
    bool on_ = false;
    double position_ = 0.0;
    double slideFrom_ = 0.0;
    double slideStart_ = 0.0;
    std::optional<Color> onTint_;
    std::optional<Color> thumbTint_;
    RegistrationToken slide_;
};

}  // namespace plat
