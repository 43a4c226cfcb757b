// The narrow bar that follows the finger while a knob is dragged: a level mark at the knob's
// normalized value (1 at the top) and the value as text.
#pragma once

#include "platform/ui/view/View.h"

#include <memory>

class QXLabel;

class QXKnobOverlayView : public plat::View {
public:
    explicit QXKnobOverlayView(plat::Rect frame = {});
    float value() const { return value_; }
    void setValue(float value);
    const plat::View& indicator() const { return *indicator_; }
    const QXLabel& textLabel() const { return *label_; }
    void tintColorDidChange() override { setBackgroundColor(tintColor()); }

private:
    float value_ = 0.0f;
    std::shared_ptr<plat::View> indicator_;
    std::shared_ptr<QXLabel> label_;
};
