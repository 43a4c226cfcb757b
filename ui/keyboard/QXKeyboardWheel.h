// The pitch or modulation wheel of the keyboard's side strip: a vertical control whose value,
// 0 at the bottom to 1 at the top, follows the finger. The pitch wheel springs back to the centre
// on release; the mod wheel stays where it was left. Main thread only.
#pragma once

#include "platform/ui/graphics/Gradient.h"
#include "platform/ui/view/Control.h"

#include <cstdint>

class QXKeyboardWheel : public plat::Control {
public:
    explicit QXKeyboardWheel(plat::Rect frame = {});

    float value = 0.5f;
    bool isTracking = false;

    std::int64_t wheelType() const { return wheelType_; }
    // 1: mod wheel, value 0; any other type: pitch wheel, value 0.5. No event, no redraw.
    void setWheelType(std::int64_t type);

    // No touch-down handling: a touch that lifts without moving leaves a mod wheel unchanged.
    void touchesBegan(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesMoved(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesEnded(const plat::TouchSet& touches, const plat::Event* event) override;
    void touchesCancelled(const plat::TouchSet& touches, const plat::Event* event) override;

    void draw(plat::DrawingContext& context, const plat::Rect& rect) override;

    static plat::Gradient shadowGradient();
    static plat::Gradient markerGradient();

private:
    void release(const plat::Event* event);

    std::int64_t wheelType_ = 0;
    float minValue_ = 0.0f;
    float maxValue_ = 1.0f;
};
