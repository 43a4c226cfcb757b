/*
 * Keeps the value and the drawn thumb position apart: setOn changes the value at once, while a
 * display link moves the position towards it over the following frames. The drawing reads the
 * position and not the value, so track colour and thumb change together. A click goes through
 * endTracking to setOn and then notifies the targets.
 */
#include "platform/ui/widgets/Switch.h"

#include "platform/foundation/MainQueue.h"
#include "platform/ui/widgets/WidgetLook.h"

#include <algorithm>

namespace plat {

Switch::Switch(Rect frame) : Control(frame) { setOpaque(false); }

void Switch::setOn(bool on, bool animated) {
    const double target = on ? 1.0 : 0.0;
    on_ = on;
    if (!animated || !window()) {
        slide_.cancel();
        position_ = target;
        setNeedsDisplay();
        return;
    }
    // The slide starts where the thumb is drawn now, so a flip in mid-slide turns back without a
    // jump; from 0.6 towards 1, half the duration gives 0.8.
    slideFrom_ = position_;
    slideStart_ = MainQueue::main().now();
    slide_ = MainQueue::main().addDisplayLink(1, [this](const MainQueue::DisplayFrame& frame) {
        const double t = std::clamp((frame.timestamp - slideStart_) / kAnimationDuration, 0.0, 1.0);
        const double to = on_ ? 1.0 : 0.0;
        position_ = slideFrom_ + (to - slideFrom_) * t;
        setNeedsDisplay();
        if (t >= 1.0) slide_.cancel();
    });
}

void Switch::setOnTintColor(std::optional<Color> color) {
    onTint_ = color;
    setNeedsDisplay();
}

void Switch::setThumbTintColor(std::optional<Color> color) {
    thumbTint_ = color;
    setNeedsDisplay();
}

bool Switch::beginTracking(const Touch&, const Event*) { return true; }

void Switch::endTracking(const Touch*, const Event*) {
    if (!isTouchInside()) return;
    setOn(!on_, true);
    // Sent after setOn, so a target that reads isOn gets the new value.
    sendActionsForControlEvents(ControlEvent::valueChanged);
}

void Switch::setHighlighted(bool highlighted) {
    Control::setHighlighted(highlighted);
    setNeedsDisplay();
}

void Switch::setEnabled(bool enabled) {
    Control::setEnabled(enabled);
    setNeedsDisplay();
}

void Switch::draw(DrawingContext& context, const Rect&) {
    // The track keeps the switch's proportions, centred in the bounds.
    const Rect b = bounds();
    // Bounds of 22 by 24 give a track of 22 by 12; bounds of 100 by 24 give 44 by 24.
    const double h = std::min(b.height(), b.width() * kSize.height / kSize.width);
    const double w = h * kSize.width / kSize.height;
    const Rect track{b.midX() - w / 2.0, b.midY() - h / 2.0, w, h};
    context.saveGState();
    if (!isEnabled()) context.setAlpha(0.45);
    const Color off = widgetColor("panelEdge");
    const Color on = onTintColor();
    const double p = position_;
    context.setFillColor({off.red + (on.red - off.red) * p, off.green + (on.green - off.green) * p,
                          off.blue + (on.blue - off.blue) * p, off.alpha + (on.alpha - off.alpha) * p});
    context.addRoundedRect(track, h / 2.0);
    context.fillPath();
    const double inset = 2.0, d = h - 2.0 * inset;
    // On a 44 by 24 track the thumb is 20 wide and its left edge runs from 2 to 22.
    const Rect thumb{track.x() + inset + (w - h) * p, track.y() + inset, d, d};
    context.setFillColor(thumbTint_.value_or(isHighlighted() ? widgetColor("accentColor") : widgetColor("legend")));
    context.fillEllipse(thumb);
    context.restoreGState();
}

}  // namespace plat
