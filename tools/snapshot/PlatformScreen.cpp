/*
 * Lays out six titled panels in three columns and two rows: five are filled by sheet functions,
 * the sixth holds live knobs. PlatformScreen::build computes the cells and passes each sheet to
 * panel(), which wraps it in a SketchView; the sheet runs only when that view draws and gets the
 * view's bounds as its area. Sheets set clips and blend modes between saveGState and
 * restoreGState, so the captions drawn afterwards are not clipped or blended. In the control panel
 * a value change of the large knob runs show(), which gives the readout a new sketch and so marks
 * it for redrawing.
 */
#include "tools/snapshot/PlatformScreen.h"

#include "platform/ui/graphics/BitmapContext.h"
#include "tools/snapshot/DemoKnob.h"
#include "tools/snapshot/SketchView.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

namespace snapshot {

using namespace plat;

namespace {

const Color kBackground = Color::hex(0x16181C);
const Color kPanel = Color::hex(0x202328);
const Color kEdge = Color::hex(0x2E3239);
const Color kLegend = Color::hex(0xC8CCD2);
const Color kDim = Color::hex(0x7C828C);
const Color kMain = Color::hex(0xE8A33D);
const Color kAccent = Color::hex(0xF2C46D);
const Color kRed = Color::hex(0xE0483E);

TextAttributes style(const Font& font, const Color& color, TextAlignment alignment = TextAlignment::left) {
    TextAttributes a;
    a.font = font;
    a.color = color;
    a.paragraph = ParagraphStyle{alignment};
    return a;
}

void text(DrawingContext& ctx, const std::string& s, const Rect& r, const Font& font, const Color& color,
          TextAlignment alignment = TextAlignment::left) {
    AttributedString(s, style(font, color, alignment)).drawInRect(ctx, r);
}

// Callers pass the x and width of the cell above and move only y, which keeps the centred caption
// under its cell.
void caption(DrawingContext& ctx, const std::string& s, const Rect& r) {
    text(ctx, s, r, Font::systemFont(9, FontWeight::medium), kDim, TextAlignment::center);
}

// A section box with its title; content goes into the returned view's coordinates below the title.
std::shared_ptr<View> panel(View& root, const Rect& frame, const std::string& title, SketchView::Sketch content) {
    auto box = std::make_shared<View>(frame);
    box->setBackgroundColor(kPanel);
    box->setCornerRadius(6);
    box->setBorder(1, kEdge);
    box->setClipsToBounds(true);
    root.addSubview(box);
    // The title is captured by value because the sketch runs at draw time, long after the caller's
    // string is gone.
    box->addSubview(std::make_shared<SketchView>(Rect{12, 8, frame.width() - 24, 18}, [title](DrawingContext& ctx, const Rect& b) {
        text(ctx, title, b, Font::systemFont(13, FontWeight::semibold), kLegend);
    }));
    // The body starts 32 points down and ends 8 above the box's bottom edge: a box of 312 by 282
    // leaves a sheet 288 by 242.
    auto body = std::make_shared<SketchView>(Rect{12, 32, frame.width() - 24, frame.height() - 40}, std::move(content));
    box->addSubview(body);
    return box;
}

void typeSheet(DrawingContext& ctx, const Rect& b) {
    static const std::array<std::pair<FontWeight, const char*>, 9> weights{{
        {FontWeight::ultraLight, "Ultralight"}, {FontWeight::thin, "Thin"},         {FontWeight::light, "Light"},
        {FontWeight::regular, "Regular"},       {FontWeight::medium, "Medium"},     {FontWeight::semibold, "Semibold"},
        {FontWeight::bold, "Bold"},             {FontWeight::heavy, "Heavy"},       {FontWeight::black, "Black"},
    }};
    // y is the running top edge for the whole sheet. The nine weight rows take 9 * 14.5 = 130.5
    // points, and what follows is stacked below them, so a change of any height moves everything
    // after it.
    double y = b.y();
    for (const auto& [weight, name] : weights) {
        text(ctx, name, {b.x(), y, 70, 14}, Font::systemFont(11, weight), kLegend);
        text(ctx, "Cutoff 440 Hz \xC2\xB7 Resonance 0.7", {b.x() + 72, y, b.width() - 72, 14}, Font::systemFont(11, weight),
             weight == FontWeight::semibold ? kMain : kDim);
        y += 14.5;
    }
    y += 6;
    // LCD faces: lit segments over the unlit ones, on the LCD ground.
    auto lcd = [&](const char* font, double size, const char* unlit, const char* lit, const char* label, double height) {
        const Rect box{b.x(), y, b.width() - 86, height};
        ctx.setFillColor(Color::hex(0x0E1012));
        ctx.beginPath();
        ctx.addRoundedRect(box, 3);
        ctx.fillPath();
        // Half of the height left over by the font's line goes above and below, which centres the
        // line in the box whatever face or size is given.
        const Rect inner = box.insetBy(10, (height - Font::named(font, size).lineHeight()) / 2.0);
        // The unlit and lit strings share one rectangle, font and right alignment so that their
        // last characters coincide. The unlit one has to be drawn first, or it would cover the lit
        // one.
        text(ctx, unlit, inner, Font::named(font, size), Color::hex(0x3A2A12), TextAlignment::right);
        text(ctx, lit, inner, Font::named(font, size), kMain, TextAlignment::right);
        text(ctx, label, {box.maxX() + 8, y + height / 2 - 7, 80, 14}, Font::systemFont(9, FontWeight::medium), kDim);
        y += height + 6;
    };
    lcd("DB LCD Temp", 22, "888.8", "120.0", "DB LCD Temp", 34);
    lcd("Dot Matrix", 14, "~~~~~~~~~~", "TESSARYN", "Dot Matrix", 26);
    // Superscript offset and a wrapped, centred paragraph.
    AttributedString power("Level 10", style(Font::systemFont(13), kLegend));
    TextAttributes sup = style(Font::systemFont(8, FontWeight::semibold), kAccent);
    // Raises only this run; the runs before and after it get fresh attributes without an offset.
    sup.baselineOffset = 5;
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the 3 would become part of the escape.
    power.append("\xE2\x88\x92" "3", sup);
    power.append(" dB", style(Font::systemFont(13), kLegend));
    power.drawInRect(ctx, {b.x(), y, 120, 18});
    text(ctx, "Wrapped text stays centred in its box at every scale.", {b.x() + 124, y - 2, b.width() - 124, 30},
         Font::systemFont(9), kDim, TextAlignment::center);
}

void gradientSheet(DrawingContext& ctx, const Rect& b) {
    const Gradient ramp = Gradient::evenly({kMain, kRed});
    const char* names[] = {"none", "before", "after", "both"};
    // Four cells with three gaps of 8: a sheet 288 wide gives (288 - 24) / 4 = 66 points each.
    const double w = (b.width() - 3 * 8) / 4.0;
    for (int i = 0; i < 4; ++i) {
        const Rect r{b.x() + i * (w + 8), b.y(), w, 44};
        ctx.setFillColor(Color::hex(0x16181C));
        ctx.fillRect(r);
        ctx.saveGState();
        ctx.clipToRect(r);
        // The ramp runs from 30 to 70 percent of the cell, and the two flags choose whether the
        // end colours continue before the start and after the end. Index 1 sets the first, 2 the
        // second, 3 both. The line is horizontal, so its y of 0 does not matter; the clip keeps
        // the extended colour inside the cell.
        ctx.drawLinearGradient(ramp, {r.x() + w * 0.3, 0}, {r.x() + w * 0.7, 0}, {i == 1 || i == 3, i == 2 || i == 3});
        ctx.restoreGState();
        ctx.setStrokeColor(kLegend.withAlpha(0.6));
        ctx.setLineWidth(1);
        ctx.setLineDash(0, {2, 2});
        // Dashed lines mark where the gradient starts and ends, so that colour outside them can be
        // recognised as extension.
        ctx.strokeLine({r.x() + w * 0.3, r.y()}, {r.x() + w * 0.3, r.maxY()});
        ctx.strokeLine({r.x() + w * 0.7, r.y()}, {r.x() + w * 0.7, r.maxY()});
        // The dash is set outside the saved state, so it has to be cleared by hand or it would
        // carry over to later strokes.
        ctx.setLineDash(0, {});
        caption(ctx, names[i], {r.x(), r.maxY() + 3, w, 12});
    }
    const double y = b.y() + 72;
    const double d = (b.width() - 2 * 16) / 3.0;
    const char* radial[] = {"knob body", "before start", "after end"};
    for (int i = 0; i < 3; ++i) {
        const Point c{b.x() + d * i + 8 * i + d / 2, y + d / 2};
        const Rect cell{c.x - d / 2, y, d, d};
        ctx.setFillColor(Color::hex(0x16181C));
        ctx.fillRect(cell);
        ctx.saveGState();
        ctx.clipToRect(cell);
        if (i == 0) {
            // The start circle is a point 12 above the centre, which puts the first colour off
            // centre towards the top. The end circle has radius 36 and nothing is painted beyond
            // it.
            ctx.drawRadialGradient(Gradient::evenly({Color::hex(0x2A2D33), Color::hex(0x1E2126)}), {c.x, c.y - 12}, 0, c, 36,
                                   {true, false});
            ctx.setBlendMode(BlendMode::softLight);
            ctx.addEllipse({c.x - 36, c.y - 36, 72, 72});
            // Limits the sheen to the disc of radius 36; without this clip the linear gradient
            // would also tint the cell's corners.
            ctx.clip();
            // White fades from half opacity at the top of the disc to nothing at 0.55 of its 72
            // points, about 39.6 down, just past the centre.
            ctx.drawLinearGradient(Gradient({{Color::white(1, 0.5), 0}, {Color::white(1, 0), 0.55}}), {c.x, c.y - 36},
                                   {c.x, c.y + 36}, GradientExtension::none());
        } else {
            // A ring from radius 14 to 34. Index 1 also fills the hole inside 14 with the first
            // colour; index 2 continues the faint last colour from 34 out to the clipped cell.
            ctx.drawRadialGradient(Gradient::evenly({kAccent, kMain.withAlpha(0.2)}), c, 14, c, 34, {i == 1, i == 2});
        }
        ctx.restoreGState();
        caption(ctx, radial[i], {cell.x(), cell.maxY() + 3, d, 12});
    }
}

void blendSheet(DrawingContext& ctx, const Rect& b) {
    const std::pair<BlendMode, const char*> modes[] = {{BlendMode::normal, "normal"},
                                                       {BlendMode::softLight, "soft light"},
                                                       {BlendMode::hardLight, "hard light"},
                                                       {BlendMode::overlay, "overlay"},
                                                       {BlendMode::lighten, "lighten"}};
    const double w = (b.width() - 2 * 10) / 3.0, h = 96;
    for (int i = 0; i < 5; ++i) {
        // Index 4 gives column 1, row 1: the second cell of the second row. The extra 26 between
        // rows leaves room for the caption.
        const Rect r{b.x() + (i % 3) * (w + 10), b.y() + (i / 3) * (h + 26), w, h};
        ctx.saveGState();
        ctx.beginPath();
        ctx.addRoundedRect(r, 3);
        ctx.clip();
        ctx.drawLinearGradient(Gradient::evenly({Color::hex(0x1E2126), Color::hex(0x5A616C), Color::hex(0xE9EAEC)}),
                               {r.x(), 0}, {r.maxX(), 0}, GradientExtension::both());
        // Set after the backdrop ramp, which is thus painted normally and gives the disc and bar
        // dark, middle and light ground to blend with.
        ctx.setBlendMode(modes[i].first);
        ctx.setFillColor(kMain);
        ctx.fillEllipse({r.midX() - 34, r.midY() - 34, 68, 68});
        ctx.setFillColor(Color::hex(0x3A6EA5));
        ctx.fillRect({r.x(), r.maxY() - 18, r.width(), 18});
        ctx.restoreGState();
        caption(ctx, modes[i].second, {r.x(), r.maxY() + 4, w, 12});
    }
}

Path star(Point c, double outer, double inner) {
    Path p;
    for (int k = 0; k < 10; ++k) {
        // Starts straight up, as y grows downwards, and turns 36 degrees a step. Even steps take
        // the outer radius and odd ones the inner, so k = 5 points straight down at an inner
        // corner.
        const double a = -std::numbers::pi / 2 + k * std::numbers::pi / 5;
        const double r = k % 2 ? inner : outer;
        const Point q{c.x + r * std::cos(a), c.y + r * std::sin(a)};
        if (k == 0) p.moveTo(q);
        else p.lineTo(q);
    }
    p.closePath();
    return p;
}

void clipSheet(DrawingContext& ctx, const Rect& b) {
    const double w = (b.width() - 2 * 12) / 3.0;
    const Gradient ramp = Gradient::evenly({kAccent, kMain, kRed});
    const char* names[] = {"path", "stroked band", "image mask"};
    for (int i = 0; i < 3; ++i) {
        const Rect cell{b.x() + i * (w + 12), b.y() + 8, w, w};
        const Point c = cell.center();
        ctx.saveGState();
        if (i == 0) {
            ctx.addPath(star(c, w * 0.46, w * 0.2));
            ctx.clip();
        } else if (i == 1) {
            // Width and cap must be set before clipToStrokedPath, which clips to the outline that
            // a stroke would cover. With a cell of 88 the band is 12.32 wide around radius 31.68,
            // reaching 37.84 of the 44 available.
            ctx.setLineWidth(w * 0.14);
            ctx.setLineCap(LineCap::round);
            ctx.addArc(c, w * 0.36, 0.75 * std::numbers::pi, 2.25 * std::numbers::pi, true);
            ctx.clipToStrokedPath();
        } else {
            ctx.clipToMask(cell.insetBy(4, 4), Image::named("icon_star"));
        }
        // One fill serves all three cells; only the clip in force gives it its shape.
        ctx.drawLinearGradient(ramp, {cell.x(), cell.y()}, {cell.maxX(), cell.maxY()}, GradientExtension::both());
        ctx.restoreGState();
        caption(ctx, names[i], {cell.x(), cell.maxY() + 8, w, 12});
    }
    text(ctx, "Clips undo with the state that set them.", {b.x(), b.y() + w + 40, b.width(), 14}, Font::systemFont(9),
         kDim, TextAlignment::center);
}

void imageSheet(DrawingContext& ctx, const Rect& b) {
    struct Entry {
        const char* name;
        double size;
        // Empty leaves the image in its own colours.
        std::optional<Color> tint;
    };
    const Entry entries[] = {{"knob_background", 48, {}}, {"led_orange", 24, {}}, {"led2_off", 24, {}},
                             {"icon_star", 28, kMain},     {"icon_star", 28, kRed}};
    for (int row = 0; row < 2; ++row) {
        const double scale = row + 1.0;
        const double y = b.y() + row * 100;
        double x = b.x() + 34;
        text(ctx, row == 0 ? "@1x" : "@2x", {b.x(), y + 18, 30, 14}, Font::systemFont(11, FontWeight::semibold), kDim);
        for (const Entry& e : entries) {
            Image image = Image::named(e.name, scale);
            // Tinting is tried only on an image that was found.
            if (image && e.tint) image = image.tinted(*e.tint);
            // A copy without its name is drawn from these pixels, not rendered again.
            BitmapContext copy(image.size(), scale);
            copy.drawImage(image, {{0, 0}, image.size()});
            const Image pixels = copy.makeImage();
            const double s = e.size;
            // The entry's size decides the drawn size, not the image's own. Every image is centred
            // on y + 32, so the 48 point knob spans y + 8 to y + 56.
            ctx.drawImage(pixels, {x, y + 24 - s / 2 + 8, s, s});
            x += s + 14;
        }
        caption(ctx, row == 0 ? "rendered at 1 pixel per point" : "rendered at 2 pixels per point",
                {b.x(), y + 66, b.width(), 12});
    }
}

}  // namespace

std::shared_ptr<View> PlatformScreen::build(Size size) {
    auto root = std::make_shared<View>(Rect{{0, 0}, size});
    root->setBackgroundColor(kBackground);
    root->addSubview(std::make_shared<SketchView>(Rect{16, 12, size.width - 32, 20}, [](DrawingContext& ctx, const Rect& b) {
        text(ctx, "TESSARYN", {b.x(), b.y(), 100, 18}, Font::systemFont(13, FontWeight::bold), kMain);
        text(ctx, "UI platform \xC2\xB7 drawing, text, images and controls", {b.x() + 84, b.y(), b.width() - 84, 18},
             Font::systemFont(13, FontWeight::regular), kLegend);
    }));

    const double margin = 16, top = 44;
    // Three columns need four margins and two rows two below the top strip. At 1000 by 640 a cell
    // is 312 by 282, and the last row ends at 624, one margin above the bottom.
    const double w = (size.width - 4 * margin) / 3.0;
    const double h = (size.height - top - 2 * margin) / 2.0;
    auto cell = [&](int col, int row) { return Rect{margin + col * (w + margin), top + row * (h + margin), w, h}; };
    panel(*root, cell(0, 0), "Type", typeSheet);
    panel(*root, cell(1, 0), "Gradients", gradientSheet);
    panel(*root, cell(2, 0), "Blend modes", blendSheet);
    panel(*root, cell(0, 1), "Clipping", clipSheet);
    panel(*root, cell(1, 1), "Images", imageSheet);

    auto controls = panel(*root, cell(2, 1), "Control", [](DrawingContext& ctx, const Rect& b) {
        text(ctx, "Drag the large knob up or down.", {b.x(), b.maxY() - 16, b.width(), 14}, Font::systemFont(9), kDim,
             TextAlignment::center);
    });
    // These frames are in the panel box's coordinates, so y = 44 clears the title.
    auto knob = std::make_shared<DemoKnob>(Rect{w / 2 - 60, 44, 120, 136}, "CUTOFF");
    knob->setTag(kKnobTag);
    auto bipolar = std::make_shared<DemoKnob>(Rect{16, 60, 64, 80}, "PAN");
    bipolar->setBipolar(true);
    bipolar->setValue(0.7);
    auto red = std::make_shared<DemoKnob>(Rect{w - 80, 60, 64, 80}, "DRIVE");
    red->setTintColor(kRed);
    red->setValue(0.85);
    controls->addSubview(knob);
    controls->addSubview(bipolar);
    controls->addSubview(red);
    // An empty function draws nothing; show() below supplies the first sketch.
    auto readout = std::make_shared<SketchView>(Rect{w / 2 - 60, 186, 120, 16}, nullptr);
    controls->addSubview(readout);
    // Holds raw pointers: the knob keeps this closure as its target, and a shared pointer to the
    // knob in there would keep the knob alive for ever.
    auto show = [readout = readout.get(), knob = knob.get()] {
        char s[32];
        std::snprintf(s, sizeof s, "value %.2f", knob->value());
        // The text is copied into the sketch because the buffer is gone by the time the view
        // draws.
        readout->setSketch([label = std::string(s)](DrawingContext& ctx, const Rect& b) {
            text(ctx, label, b, Font::systemFont(11, FontWeight::medium), kLegend, TextAlignment::center);
        });
    };
    // Shows the starting value, since no change event has happened yet.
    show();
    // The readout lives beside the knob in the same tree, so the target may stay for the knob's life.
    knob->addTarget(ControlEvent::valueChanged, [show](Control&, const Event*) { show(); }).detach();
    return root;
}

}  // namespace snapshot
