/*
 * Draws a knob from a value held between 0 and 1 and changes that value by vertical drags. A drag
 * goes from beginTracking to continueTracking and on to setValue, which clamps, asks for a redraw
 * and sends the change event. Drawing maps the value to an angle that the arc and the indicator
 * line share, while the shaded body comes from a picture cache common to all knobs.
 */
#include "tools/snapshot/DemoKnob.h"

#include "platform/ui/graphics/BitmapContext.h"

#include <algorithm>
#include <map>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace snapshot {

using namespace plat;

namespace {

// Angles grow clockwise because y points down. The value 0.5 lands on 0.75 pi + 0.75 pi = 1.5 pi,
// the top, and 1 ends at 2.25 pi, down-right.
constexpr double kStart = 0.75 * std::numbers::pi;  // down-left
constexpr double kSweep = 1.5 * std::numbers::pi;   // 270 degrees, clockwise through the top

}  // namespace

DemoKnob::DemoKnob(Rect frame, std::string title) : Control(frame), title_(std::move(title)) {
    setOpaque(false);
}

// NaN and both infinities become 0, since clamp alone would let NaN through. An unchanged value
// returns early, so a drag held against an end stop sends no further events.
void DemoKnob::setValue(double value, bool sendEvents) {
    value = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
    if (value == value_) return;
    value_ = value;
    setNeedsDisplay();
    if (sendEvents) sendActionsForControlEvents(ControlEvent::valueChanged);
}

// Changes only the arc and the printed number; the stored value still runs from 0 to 1.
void DemoKnob::setBipolar(bool bipolar) {
    bipolar_ = bipolar;
    setNeedsDisplay();
}

// Paints the whole knob whatever rect is asked for. In bounds of 80 by 94 the title takes 14, so
// size is 80, r is 38, the track is 3.42 wide and the body radius is 31.58.
void DemoKnob::draw(DrawingContext& ctx, const Rect& rect) {
    const Rect b = bounds();
    const double titleHeight = 14.0;
    const double size = std::min(b.width(), b.height() - titleHeight);
    const Point c{b.midX(), b.y() + size / 2.0};
    const double r = size / 2.0 - 2.0;
    const double track = std::max(2.0, r * 0.09);
    const Color accent = tintColor();

    // Track and value arc.
    ctx.setLineCap(LineCap::round);
    ctx.setLineWidth(track);
    ctx.setStrokeColor(Color::hex(0x2E3239));
    // The radius is pulled in by half the line width so that the outer edge of the stroke lies
    // exactly at r.
    ctx.addArc(c, r - track / 2.0, kStart, kStart + kSweep, true);
    ctx.strokePath();
    ctx.setStrokeColor(accent);
    const double angle = kStart + kSweep * value_;
    const double top = 1.5 * std::numbers::pi;
    if (bipolar_) {
        // The arc runs between the top and the value, and min and max keep it clockwise on either
        // side. A value of 0.25 gives 1.125 pi, so it spans 1.125 pi to 1.5 pi. At the centre no
        // arc is added.
        if (std::fabs(angle - top) > 1e-6) ctx.addArc(c, r - track / 2.0, std::min(top, angle), std::max(top, angle), true);
    } else if (value_ > 0.0) {
        ctx.addArc(c, r - track / 2.0, kStart, angle, true);
    }
    ctx.strokePath();

    // Body: matte radial gradient with a soft top highlight, rendered once per size and scale
    // and reused, as the controls keep their costly pictures.
    const double body = r - track - 3.0;
    ctx.drawImage(bodyImage(body, contentScaleFactor()), {c.x - body, c.y - body, 2 * body, 2 * body});

    // Indicator line.
    ctx.setLineWidth(std::max(1.5, r * 0.06));
    ctx.setStrokeColor(Color::hex(0xC8CCD2));
    ctx.strokeLine({c.x + std::cos(angle) * body * 0.35, c.y + std::sin(angle) * body * 0.35},
                   {c.x + std::cos(angle) * body * 0.85, c.y + std::sin(angle) * body * 0.85});

    // Value in the body, title under the knob.
    char text[16];
    // The default 0.35 prints as 35, or as -30 when bipolar, from 0.35 * 2 - 1.
    std::snprintf(text, sizeof text, "%.0f", (bipolar_ ? value_ * 2.0 - 1.0 : value_) * 100.0);
    TextAttributes valueStyle;
    valueStyle.font = Font::systemFont(std::max(8.0, body * 0.42), FontWeight::semibold);
    valueStyle.color = isHighlighted() ? Color::hex(0xF2C46D) : Color::hex(0xC8CCD2);
    valueStyle.paragraph = ParagraphStyle{TextAlignment::center};
    AttributedString value(text, valueStyle);
    const double vh = valueStyle.font->lineHeight();
    value.drawInRect(ctx, {c.x - body, c.y - vh / 2.0, 2 * body, vh});

    TextAttributes titleStyle;
    titleStyle.font = Font::systemFont(9, FontWeight::medium);
    titleStyle.color = Color::hex(0x7C828C);
    titleStyle.kern = 0.6;
    titleStyle.paragraph = ParagraphStyle{TextAlignment::center};
    AttributedString(title_, titleStyle).drawInRect(ctx, {b.x(), b.y() + size + 1.0, b.width(), titleHeight});
    (void)rect;
}

// Radius and scale are rounded to eighths for the key, so radii of 31.58 and 31.6 both give 253
// and share one picture, which draw stretches to its exact rectangle. Entries stay until the
// process ends.
Image DemoKnob::bodyImage(double radius, double scale) {
    static std::map<std::pair<long, long>, Image> cache;
    const auto key = std::make_pair(std::lround(radius * 8), std::lround(scale * 8));
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    BitmapContext ctx({2 * radius, 2 * radius}, scale);
    const Point c{radius, radius};
    ctx.addEllipse({0, 0, 2 * radius, 2 * radius});
    ctx.clip();
    ctx.drawRadialGradient(Gradient::evenly({Color::hex(0x2A2D33), Color::hex(0x1E2126)}), {c.x, c.y - radius * 0.3}, 0,
                           c, radius, GradientExtension::both());
    ctx.setBlendMode(BlendMode::softLight);
    // The highlight fades out at 0.6 of the height, a little below the centre.
    ctx.drawLinearGradient(Gradient({{Color::white(1, 0.35), 0}, {Color::white(1, 0), 0.6}}), {c.x, 0},
                           {c.x, 2 * radius}, GradientExtension::none());
    Image image = ctx.makeImage();
    cache.emplace(key, image);
    return image;
}

bool DemoKnob::beginTracking(const Touch& touch, const Event*) {
    lastY_ = touch.locationIn(this).y;
    return true;
}

// Each move adds only the step since the last one, and up is positive because y grows downwards:
// 50 points up add 0.25. lastY_ follows the finger even when the value is clamped, so turning back
// from an end stop takes effect at once.
bool DemoKnob::continueTracking(const Touch& touch, const Event*) {
    const double y = touch.locationIn(this).y;
    setValue(value_ + (lastY_ - y) / kDragRange, true);
    lastY_ = y;
    return true;
}

}  // namespace snapshot
