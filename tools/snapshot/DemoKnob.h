// A knob drawn the way the look describes one (matte body, track, value arc, indicator, value
// text), driven by vertical drags: the test control of the platform screen and the benchmark.
#pragma once

#include "platform/ui/view/Control.h"

#include <string>

namespace snapshot {

class DemoKnob : public plat::Control {
public:
    // Points of vertical drag for the full range.
    static constexpr double kDragRange = 200.0;

    explicit DemoKnob(plat::Rect frame, std::string title = "CUTOFF");

    double value() const { return value_; }
    // 0..1; sends value-changed when asked.
    void setValue(double value, bool sendEvents = false);
    bool bipolar() const { return bipolar_; }
    void setBipolar(bool bipolar);

    void draw(plat::DrawingContext& ctx, const plat::Rect& rect) override;
    bool beginTracking(const plat::Touch& touch, const plat::Event* event) override;
    bool continueTracking(const plat::Touch& touch, const plat::Event* event) override;
    void tintColorDidChange() override { setNeedsDisplay(); }

private:
    static plat::Image bodyImage(double radius, double scale);
    std::string title_;
    double value_ = 0.35;
    bool bipolar_ = false;
    double lastY_ = 0.0;
};

}  // namespace snapshot
