// The modern knob's scales, drawn into its picture in pixels: eight tick styles with range or
// value-string labels, one labelled position per step for a stepped knob, and a numbers-only
// ring. A direction vector of length 0.9 r starts straight down and turns clockwise by a fixed
// step after every position.
#include "ui/controls/QXModernKnob.h"

#include "platform/ui/graphics/AttributedString.h"
#include "ui/controls/QXControlDrawing.h"
#include "ui/controls/QXLabel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

namespace {

constexpr double kScalePi = std::numbers::pi;
// A stepped scale with more positions than this could not be read; it shows this many.
constexpr int kScaleMaxSteps = 256;
// Step names smaller than this (in points) cannot be read at scale 1.
constexpr double kScaleReadableFontSize = 6.0;

struct ScaleStyleRow {
    int total;
    double lineWidthFactor;
    double inner, outer;
};

// Styles 0 to 6; 7 is the numbers-only ring.
constexpr ScaleStyleRow kScaleStyles[] = {
    {40, 1.0, 0.8, 0.85}, {50, 0.5, 0.75, 0.7}, {40, 1.0, 0.86, 0.88}, {40, 1.0, 0.65, 0.9},
    {40, 0.5, 0.65, 0.85}, {20, 0.5, 0.85, 0.99}, {20, 1.0, 1.0, 1.0},
};

struct ScaleVector {
    double x, y;
    void turn(double theta) {
        const double cs = std::cos(theta), sn = std::sin(theta);
        const double nx = cs * x - sn * y, ny = sn * x + cs * y;
        x = nx;
        y = ny;
    }
};

plat::Point scalePoint(plat::Point c, const ScaleVector& v, double f) { return {c.x + f * v.x, c.y + f * v.y}; }

void scaleLine(plat::DrawingContext& ctx, plat::Point c, const ScaleVector& v, double from, double to) {
    ctx.moveTo(scalePoint(c, v, from));
    ctx.addLineTo(scalePoint(c, v, to));
}

plat::TextAttributes scaleTextAttributes(const plat::Font& font, const plat::Color& color) {
    plat::TextAttributes a;
    a.font = font;
    a.color = color;
    a.backgroundColor = plat::Color::clear();
    a.paragraph = plat::ParagraphStyle{plat::TextAlignment::center, plat::LineBreakMode::wordWrap, 0.0};
    return a;
}

void scaleDrawText(plat::DrawingContext& ctx, const std::string& text, const plat::TextAttributes& a, double x, double y) {
    const plat::AttributedString s(text, a);
    const plat::Size size = s.size();
    s.drawInRect(ctx, {x, y, size.width, size.height});
}

plat::Size scaleTextSize(const std::string& text, const plat::TextAttributes& a) {
    return plat::AttributedString(text, a).size();
}

void scaleDrawCentred(plat::DrawingContext& ctx, const std::string& text, const plat::TextAttributes& a, plat::Point p) {
    const plat::Size s = scaleTextSize(text, a);
    scaleDrawText(ctx, text, a, p.x - s.width / 2, p.y - s.height / 2);
}

// A stepped scale's label centred at its position on the ring; where it would touch a label
// already placed (the close steps at the top of a long list) or reach over the step ticks (a long
// name at the side), it moves outward along its radius until clear, by at most twice its own
// height plus the clearance, never out of the picture nor onto the title, else it stays put and
// isClear reports that it crowds.
plat::Rect scaleClearLabelBox(const std::vector<plat::Rect>& placed, const plat::Rect& picture,
                              const std::optional<plat::Rect>& title, plat::Point c, const ScaleVector& v,
                              plat::Size size, double clearance, bool& isClear) {
    isClear = true;
    const double length = std::hypot(v.x, v.y);
    const auto boxAt = [&](double push) {
        const double f = length > 0 ? 1.0 + push / length : 1.0;
        const plat::Point p = scalePoint(c, v, f);
        return plat::Rect{p.x - size.width / 2, p.y - size.height / 2, size.width, size.height};
    };
    // The step ticks end at 0.79 r; the position itself lies at 0.9 r.
    const double ring = length / 0.9 * 0.79;
    const auto clear = [&](const plat::Rect& box) {
        const double dx = std::max({box.minX() - c.x, 0.0, c.x - box.maxX()});
        const double dy = std::max({box.minY() - c.y, 0.0, c.y - box.maxY()});
        if (std::hypot(dx, dy) < ring) return false;
        const plat::Rect grown = box.insetBy(-clearance, -clearance);
        return std::none_of(placed.begin(), placed.end(), [&](const plat::Rect& r) { return r.intersects(grown); });
    };
    const plat::Rect natural = boxAt(0);
    if (clear(natural)) return natural;
    const double limit = 2 * (size.height + clearance);
    for (double push = 1; push <= limit; push += 1) {
        const plat::Rect box = boxAt(push);
        // A moved label stays inside the picture and off the knob's title.
        if (!picture.contains(box) || (title && title->intersects(box))) break;
        if (clear(box)) return box;
    }
    isClear = false;
    return natural;
}

// The knob's title in picture pixels, while it shows.
std::optional<plat::Rect> scaleTitleBox(const QXModernKnob& knob) {
    const QXLabel* label = knob.textLabel();
    if (!label || label->isHidden()) return std::nullopt;
    const double scale = knob.contentScaleFactor();
    const double margin = QXModernKnob::kTextureMargin;
    const plat::Rect f = label->frame();
    return plat::Rect{(f.x() + margin) * scale, (f.y() + margin) * scale, f.width() * scale, f.height() * scale};
}

// The default scale's middle label stands centred over the top of the ring with its bottom on the tip (the
// picture's top edge would put it on the title), moved down below the title where the two meet.
plat::Rect scaleTopLabelBox(plat::Point tip, plat::Size size, const std::optional<plat::Rect>& title) {
    plat::Rect box{tip.x - size.width / 2, tip.y - size.height, size.width, size.height};
    if (title && title->intersects(box)) box.origin.y = title->maxY();
    return box;
}

}  // namespace

const plat::Color& QXModernKnob::resolvedTickMarksColor() {
    if (!tickMarksColor()) setTickMarksColor(plat::Color::white(1, 0.475));
    return *tickMarksColor();
}

void QXModernKnob::drawTickMarksTexture(plat::DrawingContext& ctx, plat::Point c, double r) {
    stepNamesCrowded_ = false;
    if (type() == kStepped)
        drawSteppedTickMarks(ctx, c, r);
    else
        drawDefaultTickMarks(ctx, c, r);
}

namespace {

plat::TextAttributes scaleAttributesFor(const std::optional<plat::Font>& font, double fontSize, double r,
                                        const plat::Color& color) {
    const double size = fontSize > 0 ? fontSize : r / 6;
    const plat::Font base = font ? *font : plat::Font::systemFont(18, plat::FontWeight::light);
    return scaleTextAttributes(base.withSize(size > 0 ? size : 1), color);
}

}  // namespace

void QXModernKnob::drawDefaultTickMarks(plat::DrawingContext& ctx, plat::Point c, double r) {
    const plat::Color color = resolvedTickMarksColor();
    ctx.setStrokeColor(color);
    ctx.setFillColor(color);
    // A style without a row draws as style 0.
    const int style = tickMarksStyle_ >= 0 && tickMarksStyle_ <= 7 ? tickMarksStyle_ : 0;
    if (style == 7) {
        drawNumbersOnlyTickmarks(ctx, c, r);
        return;
    }
    const ScaleStyleRow& row = kScaleStyles[style];
    const double w = tickMarkLineWidth_;
    const double lineWidth = w * row.lineWidthFactor;
    if (style == 5) {
        const double d = (0.8 * r * kScalePi * 0.75) / 20;
        ctx.saveGState();
        ctx.setLineWidth(lineWidth);
        ctx.setLineDash(-d / 2, {d});
        ctx.beginPath();
        ctx.addArc(c, 0.8 * r, 3 * kScalePi / 4, 9 * kScalePi / 4, true);
        ctx.strokePath();
        ctx.restoreGState();
    } else if (style == 6) {
        ctx.saveGState();
        ctx.setLineWidth(w);
        ctx.setLineCap(plat::LineCap::round);
        ctx.setLineJoin(plat::LineJoin::round);
        ctx.beginPath();
        ctx.addArc(c, 0.9 * r, 145 * kScalePi / 180, 395 * kScalePi / 180, true);
        ctx.strokePath();
        ctx.restoreGState();
    }
    const int total = row.total;
    const double theta = 2 * kScalePi / total;
    const int gap = static_cast<int>(90.0 / (360.0 / total));
    const int major = total / 10;
    double inner = row.inner, outer = row.outer;
    if (uiSize() == 1) {
        inner = 0.9;
        outer = 0.93;
    }
    const plat::TextAttributes text = scaleAttributesFor(font(), tickMarksFontSize_, r, color);
    const std::optional<plat::Rect> title = scaleTitleBox(*this);
    const plat::Point top{c.x, c.y - 0.9 * r};
    const bool bipolar = type() == kBipolar || type() == kBipolarSkewed;
    const plat::Parameter* p = parameter();
    static const std::vector<std::string> kNoStrings;
    const std::vector<std::string>& strings = p ? p->valueStrings() : kNoStrings;
    const std::size_t count = strings.size();
    ctx.setLineWidth(lineWidth);
    ctx.beginPath();
    ScaleVector v{0, 0.9 * r};
    int k = 0;
    for (int i = 0; i <= total; ++i) {
        const bool drawn = gap / 2.0 - 1 <= i && i <= total - gap / 2.0 + 1;
        if (drawn && i % major == 0) {
            const plat::Point tip = scalePoint(c, v, 1.0);
            if (k == 0) {
                const std::string t = count > 0 ? strings.front() : qxcontrols::formatNumber("%0.0f", minValue());
                const plat::Size s = scaleTextSize(t, text);
                scaleDrawText(ctx, t, text, tip.x - s.width - 5, tip.y - s.height / 2);
            }
            if (bipolar) {
                if (k == 4) {
                    const std::string t = count > 1 ? strings[1] : std::string("0");
                    const plat::Rect box = scaleTopLabelBox(top, scaleTextSize(t, text), title);
                    scaleDrawText(ctx, t, text, box.x(), box.y());
                } else if (k == 8) {
                    const std::string t = count > 0 ? strings.back() : qxcontrols::formatNumber("+%0.0f", maxValue());
                    const plat::Size s = scaleTextSize(t, text);
                    scaleDrawText(ctx, t, text, tip.x + 5, tip.y - s.height / 2);
                }
                if (k != 4) scaleLine(ctx, c, v, 0.8, 1.0);
            } else {
                if (k == 5 && count > 2) {
                    const plat::Rect box = scaleTopLabelBox(top, scaleTextSize(strings[1], text), title);
                    scaleDrawText(ctx, strings[1], text, box.x(), box.y());
                } else if (k == 8) {
                    const std::string t = count > 0 ? strings.back()
                                          : maxValue() <= 1000 ? qxcontrols::formatNumber("%0.0f", maxValue())
                                                               : qxcontrols::formatNumber("%0.0fk", maxValue() / 1000);
                    const plat::Size s = scaleTextSize(t, text);
                    scaleDrawText(ctx, t, text, tip.x + 5, tip.y - s.height / 2);
                }
                if (k == 4 && count > 2)
                    scaleLine(ctx, c, v, 1.0, 1.0);
                else if (style == 6)
                    scaleLine(ctx, c, v, outer, inner);
                else
                    scaleLine(ctx, c, v, inner, 1.0);
            }
            ++k;
        } else if (drawn) {
            scaleLine(ctx, c, v, outer, inner);
        }
        v.turn(theta);
        ctx.setStrokeColor(color);
        if (style != 5) {
            ctx.strokePath();
            ctx.beginPath();
        }
    }
    ctx.beginPath();
}

// One label per step over 270 degrees from down-left. One step (or none) leaves no angle between
// steps: one label at the start and an undotted arc. Beyond the value strings the display values
// or the numbers stand in.
void QXModernKnob::drawSteppedTickMarks(plat::DrawingContext& ctx, plat::Point c, double r) {
    const double span = std::trunc(maxValue() + 1 - minValue());
    const int n = std::isfinite(span) ? static_cast<int>(std::clamp(span, 1.0, static_cast<double>(kScaleMaxSteps))) : 1;
    ScaleVector v{0, 0.9 * r};
    v.turn(kScalePi / 4);
    const double theta = n > 1 ? (3 * kScalePi / 2) / (n - 1) : 0.0;
    const plat::Color color = resolvedTickMarksColor();
    ctx.setStrokeColor(color);
    ctx.setFillColor(color);
    const double w = tickMarkLineWidth_;
    ctx.saveGState();
    ctx.setLineWidth(w);
    if (n > 1) {
        const double d = (0.7 * r * kScalePi * 0.75) / (n - 1);
        ctx.setLineDash(-d / 2, {d});
    }
    ctx.beginPath();
    ctx.addArc(c, 0.7 * r, 3 * kScalePi / 4, 9 * kScalePi / 4, true);
    ctx.strokePath();
    ctx.restoreGState();
    const plat::TextAttributes text = scaleAttributesFor(font(), tickMarksFontSize_, r, color);
    ctx.setLineWidth(w);
    const plat::Parameter* p = parameter();
    static const std::vector<std::string> kNoStrings;
    const std::vector<std::string>& strings = p ? p->valueStrings() : kNoStrings;
    const std::vector<std::string>& shown = displayValues();
    const int first = static_cast<int>(std::clamp(std::trunc(minValue()), -1e9, 1e9));
    std::vector<plat::Rect> placed;
    placed.reserve(static_cast<std::size_t>(n));
    const double clearance = std::max(1.0, (text.font ? text.font->size() : 12.0) / 4);
    const double scale = contentScaleFactor();
    const plat::Rect picture{0, 0, (bounds().width() + 2 * kTextureMargin) * scale,
                             (bounds().height() + 2 * kTextureMargin) * scale};
    const std::optional<plat::Rect> title = scaleTitleBox(*this);
    // Names that cannot all stand clear of each other, or too small to read, are not drawn: the
    // cap shows the current one instead.
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        if (static_cast<std::size_t>(i) < strings.size())
            names.push_back(strings[static_cast<std::size_t>(i)]);
        else if (shown.size() >= static_cast<std::size_t>(n))
            names.push_back(shown[static_cast<std::size_t>(i)]);
        else
            names.push_back(std::to_string(first + i));
    }
    const double pointSize = (text.font ? text.font->size() : 12.0) / (scale > 0 ? scale : 1.0);
    bool crowded = n > 1 && pointSize < kScaleReadableFontSize;
    std::vector<plat::Rect> boxes;
    boxes.reserve(static_cast<std::size_t>(n));
    {
        ScaleVector probe = v;
        for (int i = 0; i < n && !crowded; ++i) {
            bool isClear = true;
            const plat::Size size = scaleTextSize(names[static_cast<std::size_t>(i)], text);
            boxes.push_back(scaleClearLabelBox(placed, picture, title, c, probe, size, clearance, isClear));
            placed.push_back(boxes.back());
            crowded = !isClear;
            probe.turn(theta);
        }
    }
    stepNamesCrowded_ = crowded;
    for (int i = 0; i < n; ++i) {
        if (!crowded) scaleDrawText(ctx, names[static_cast<std::size_t>(i)], text, boxes[static_cast<std::size_t>(i)].x(),
                                    boxes[static_cast<std::size_t>(i)].y());
        ctx.beginPath();
        scaleLine(ctx, c, v, 0.7, 0.79);
        v.turn(theta);
        ctx.setStrokeColor(color);
        ctx.strokePath();
    }
}

void QXModernKnob::drawNumbersOnlyTickmarks(plat::DrawingContext& ctx, plat::Point c, double r) {
    constexpr int kPositions = 11;
    ScaleVector v{0, 0.9 * r};
    v.turn(kScalePi / 4);
    const double theta = (3 * kScalePi / 2) / 10;
    const plat::Color color = resolvedTickMarksColor();
    ctx.setStrokeColor(color);
    ctx.setFillColor(color);
    const plat::TextAttributes text = scaleAttributesFor(font(), tickMarksFontSize_, r, color);
    ctx.setLineWidth(tickMarkLineWidth_);
    const plat::Parameter* p = parameter();
    const bool useShown = (!p || p->valueStrings().empty()) && displayValues().size() >= kPositions;
    for (int i = 0; i < kPositions; ++i) {
        const std::string t = useShown ? displayValues()[static_cast<std::size_t>(i)] : std::to_string(i);
        scaleDrawCentred(ctx, t, text, scalePoint(c, v, 1.0));
        v.turn(theta);
    }
}
