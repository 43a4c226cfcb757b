// The main screen's battery gauge: a battery outline filled to the level, green when full, the
// tint otherwise, with the percentage written across it. On the pad idiom a compact width turns
// it upright (a vertical gauge).
#pragma once

#include "platform/ui/graphics/Image.h"
#include "platform/ui/view/View.h"

namespace plat {
struct TraitCollection;
}

class QXBatteryIndicatorView : public plat::View {
public:
    explicit QXBatteryIndicatorView(plat::Rect frame = {});

    float batteryLevelPercent() const { return batteryLevelPercent_; }
    void setBatteryLevel(float percent);
    const plat::Image& batteryImage() const { return batteryImage_; }

    // The owner's traits changed: on the pad idiom a compact width turns the gauge by -90 degrees.
    void traitCollectionDidChange(const plat::TraitCollection& traits);
    void draw(plat::DrawingContext& ctx, const plat::Rect& rect) override;

    static plat::Color fullColor();
    // The text drawn across the gauge: the percent truncated, then "%".
    static std::string percentText(float percent);

private:
    float batteryLevelPercent_ = 100.0f;
    plat::Image batteryImage_;
};
