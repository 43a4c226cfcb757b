// The metal-look variant of the modern knob: no separate cap layer; the cap mask, a gloss and a
// metal sheen are painted into the knob's cached picture at the angle of the value the picture
// was built with. That picture turns only when rebuilt, so a value arc drawn at every redraw
// shows the position. Everything else is the modern knob's. Main thread only.
#pragma once

#include "ui/controls/QXModernKnob.h"

class QXVintageKnob : public QXModernKnob {
public:
    using QXModernKnob::QXModernKnob;

    // The modern set-up, then the cap layer goes: the handle drawing paints the cap instead.
    void awakeFromNib() override;
    // The modern drawing, then the value arc.
    void draw(plat::DrawingContext& ctx, const plat::Rect& rect) override;
    // The value as an arc on a track around the body, from the start of the cap's sweep to its
    // angle; drawn at every redraw, so it shows the value of the moment.
    void drawValueArc(plat::DrawingContext& ctx, plat::Point center, double radius);
    void drawKnobHandle(plat::DrawingContext& ctx, plat::Point center, double radius) override;
    void drawKnobSuffix(plat::DrawingContext&) override {}

    const plat::Image& shapeImage() const { return shapeImage_; }
    void setShapeImage(plat::Image image) { shapeImage_ = std::move(image); }

    // The painted cap's angle: 270 degrees centred on straight up, linear in the value (no skew);
    // an empty range stands at the start.
    float vintageAngle() const;
    // The unit that sizes the painted cap: smaller for a stepped knob, so its cap is larger.
    double vintageUnit(double radius) const;

    static const plat::Gradient& mainGradient();
    static const plat::Gradient& detailGradient();
    static plat::Gradient shadowGradient();
    static plat::Gradient highlightGradient();
    static plat::Gradient shapeGradient();
    // Like the modern knob's, but grey 0.4 at the middle stop.
    static plat::Gradient metalGradient();

private:
    plat::Image shapeImage_;
};
