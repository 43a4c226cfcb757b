/*
 * Checks how a label settles its font size, line count and text attributes, and that both of its
 * ways of drawing give the same pixels. Most tests build a label without a window, set its
 * properties and read back the displayed size, text and rectangle, so no rendering takes part. The
 * last test renders each case twice in a small window: once with a label that notes which way it
 * was drawn and once with one that refuses to draw in place. The two framebuffers are then
 * compared.
 */
#include "platform/ui/widgets/Label.h"

#include "platform/foundation/MainQueue.h"
#include "platform/ui/view/Window.h"
#include "tests/platform/ui/widgets/WidgetTestWindow.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace plat;

const std::string kLabelTestLongText = "A sentence long enough to need several lines in a narrow label";

TEST(LabelTest, ShrinksASingleLineToFitDownToTheMinimumScale) {
    struct Case {
        double width;
        bool adjusts;
        double minimumScale;
        bool expectShrunk;
        bool expectFits;
    };
    // The unshrunk width is measured on a label with room to spare, so the cases can be fractions
    // of it and hold whatever the font's real metrics are.
    Label wide({0, 0, 1000, 20});
    wide.setText("Filter Cutoff Frequency");
    wide.setFont(Font::systemFont(13));
    const double natural = wide.sizeThatFits({}).width;
    // At 0.8 of the natural width a scale of about 0.8 is enough, which is above the floor of 0.5,
    // so the text shrinks and fits. At 0.3 the floor stops it at 6.5 points, still too wide. With
    // a floor of 0 it may go on down until it fits.
    for (const Case& c : {Case{1000, true, 0.5, false, true}, Case{natural * 0.8, true, 0.5, true, true},
                          Case{natural * 0.8, false, 0.5, false, false}, Case{natural * 0.3, true, 0.5, true, false},
                          Case{natural * 0.3, true, 0.0, true, true}}) {
        Label label({0, 0, c.width, 20});
        label.setText("Filter Cutoff Frequency");
        label.setFont(Font::systemFont(13));
        label.setAdjustsFontSizeToFitWidth(c.adjusts);
        label.setMinimumScaleFactor(c.minimumScale);
        const double size = label.displayedFontSize();
        EXPECT_EQ(size < 13.0, c.expectShrunk) << c.width;
        EXPECT_GE(size, 13.0 * c.minimumScale - 1e-9);
        EXPECT_EQ(label.displayedText().size().width <= c.width + 1e-6, c.expectFits) << c.width;
        // Shrinking that cannot succeed must end exactly on the floor, 13 * 0.5 = 6.5 points, not
        // go back to the full size.
        if (c.adjusts && !c.expectFits) {
            EXPECT_DOUBLE_EQ(size, 13.0 * c.minimumScale);
        }
    }
}

// Measurements are kept between drawings: each change of text, look or bounds measures again.
TEST(LabelTest, ShrinkingAndPlacementFollowEveryChange) {
    Label label({0, 0, 100, 40});
    label.setAdjustsFontSizeToFitWidth(true);
    label.setFont(Font::systemFont(13));
    label.setText("Cutoff");
    EXPECT_DOUBLE_EQ(label.displayedFontSize(), 13.0);
    struct Step {
        const char* name;
        std::function<void(Label&)> change;
        bool shrunk;
    };
    // The steps run in order on one label, each from the state the last one left, so a measurement
    // kept too long shows up. The text that shrank in 100 points is full size again in 1000, and
    // only the 90 point font makes it shrink once more.
    const Step steps[] = {
        {"longer text", [](Label& l) { l.setText("Filter Cutoff Frequency Tracking"); }, true},
        {"wider bounds", [](Label& l) { l.setFrame({0, 0, 1000, 40}); }, false},
        {"larger font", [](Label& l) { l.setFont(Font::systemFont(90)); }, true},
        {"shorter text", [](Label& l) { l.setText("Q"); }, false},
        {"attributed text", [](Label& l) { l.setAttributedText(AttributedString(std::string(40, 'W'))); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(label);
        // Measured against the label's own font, since the third step moves it from 13 to 90.
        // font() keeps what was set while displayedFontSize() drops.
        EXPECT_EQ(label.displayedFontSize() < label.font().size() - 1e-9, step.shrunk);
        EXPECT_LE(label.displayedText().size().width, label.bounds().width() + 1e-6);
        // Shrinking changes the size and not the characters. In the last step this also shows that
        // text() follows a string that came in as attributed text.
        EXPECT_EQ(label.displayedText().string(), label.text());
    }
    // Taller bounds keep the line centred.
    label.setText("Q");
    // Taken while the bounds are still 40 high, which puts the middle at 20. After the change to
    // 100 it has to be 50, and a kept rectangle would still say 20.
    const double middle = label.textRect().midY();
    label.setBounds({0, 0, 1000, 100});
    EXPECT_NEAR(label.textRect().midY(), 50.0, 1e-9);
    EXPECT_NEAR(middle, 20.0, 1e-9);
    // A colour changes no measurement, yet the displayed text carries it in its runs, so it has to
    // come through as well.
    label.setTextColor(Color::rgb(1, 0, 0));
    EXPECT_EQ(label.displayedText().runs().front().attributes.color, Color::rgb(1, 0, 0));
}

TEST(LabelTest, ShowsAsManyLinesAsAskedCentredVertically) {
    // The height of one line is the unit for the limits below, which frees the test from font
    // metrics. This label keeps its default line count, and the first case confirms that it equals
    // asking for 1.
    Label one({0, 0, 120, 200});
    one.setText(kLabelTestLongText);
    const double line = one.textRect().height();
    ASSERT_GT(line, 5.0);
    struct Case {
        int lines;
        double minLines;
        double maxLines;
    };
    // A count of 0 means as many lines as the text needs. Where the lines break depends on the
    // font, so that case allows a range of 3 to 8.
    for (const Case& c : {Case{1, 1, 1}, Case{2, 2, 2}, Case{0, 3, 8}}) {
        Label label({0, 0, 120, 200});
        label.setText(kLabelTestLongText);
        label.setNumberOfLines(c.lines);
        const Rect r = label.textRect();
        EXPECT_GE(r.height(), c.minLines * line - 0.5) << c.lines;
        EXPECT_LE(r.height(), c.maxLines * line + 0.5) << c.lines;
        EXPECT_NEAR(r.midY(), 100.0, 0.01);
    }
    // Two lines never grow past a short label's bounds.
    Label shortLabel({0, 0, 120, 10});
    shortLabel.setText(kLabelTestLongText);
    shortLabel.setNumberOfLines(2);
    EXPECT_LE(shortLabel.textRect().height(), 10.0);
}

TEST(LabelTest, AttributedTextKeepsItsRunsAndTakesTheLabelsDefaults) {
    Label label({0, 0, 200, 20});
    label.setFont(Font::systemFont(11));
    label.setTextColor(Color::hex(0x123456));
    label.setTextAlignment(TextAlignment::right);
    // The first run sets neither font nor colour and has to take 11 points and 0x123456 from the
    // label. The second sets both and must keep its own. The alignment is set on the label alone
    // and has to reach the paragraph style.
    AttributedString s("Gain ", TextAttributes{});
    TextAttributes red;
    red.color = Color::hex(0xE0483E);
    red.font = Font::systemFont(15, FontWeight::bold);
    s.append("-6 dB", red);
    label.setAttributedText(s);
    EXPECT_EQ(label.text(), "Gain -6 dB");
    const AttributedString shown = label.displayedText();
    // A different count ends the test here, because the lines below index runs 0 and 1.
    ASSERT_EQ(shown.runs().size(), 2u);
    EXPECT_EQ(*shown.runs()[0].attributes.color, Color::hex(0x123456));
    EXPECT_EQ(shown.runs()[0].attributes.font->size(), 11.0);
    EXPECT_EQ(*shown.runs()[1].attributes.color, Color::hex(0xE0483E));
    EXPECT_EQ(shown.runs()[1].attributes.font->size(), 15.0);
    EXPECT_EQ(shown.paragraphStyle().alignment, TextAlignment::right);
    // Plain text replaces the attributed text.
    label.setText("Plain");
    EXPECT_FALSE(label.attributedText());
    EXPECT_EQ(label.displayedText().runs().size(), 1u);
}

// Labels that say how they were drawn, or that always keep a bitmap of their own.
class ProbeLabel : public Label {
public:
    using Label::Label;
    // The question is put while draw() runs, as the answer concerns the drawing under way. The
    // base class then paints as usual, so taking the note changes no pixel.
    void draw(DrawingContext& ctx, const Rect& r) override {
        drewInPlace = isDrawingInPlace();
        Label::draw(ctx, r);
    }
    // The way the latest draw() went, false until there is one. Each case builds a new probe, so
    // no value carries over.
    bool drewInPlace = false;
};
class BitmapLabel : public Label {
public:
    using Label::Label;

protected:
    // Refusing for every context forces the bitmap route, which makes this label the reference for
    // the probe.
    bool drawsInPlace(const DrawingContext&) const override { return false; }
};

// Stripes of opaque and translucent colours under the text, so that every way of blending shows.
class Stripes : public View {
public:
    using View::View;
    // Fourteen stripes of 7 points cover 98, the width the test gives this view. The five colours
    // repeat, so stripe 7 has colour 7 % 5 = 2, the half translucent one.
    void draw(DrawingContext& ctx, const Rect&) override {
        const Color colors[] = {Color::rgb(0.9, 0.9, 0.8), Color::rgb(0.1, 0.2, 0.3), Color::rgb(0.8, 0.1, 0.2, 0.5),
                                Color::rgb(0.2, 0.7, 0.4, 0.25), Color::rgb(0.05, 0.05, 0.05)};
        for (int i = 0; i < 14; ++i) {
            ctx.setFillColor(colors[i % 5]);
            ctx.fillRect({i * 7.0, 0, 7.0, bounds().height()});
        }
    }
};

// Whether a label draws straight into the window or through its own bitmap, the window shows the
// same pixels: text opaque, translucent and faded, over opaque and translucent stripes, cut at
// a bitmap edge between pixels, inside clipping and translucent parents, at whole and
// fractional places, scales 1 and 2.
TEST(LabelTest, ShowsInTheWindowWhatItsBitmapWouldShow) {
    MainQueue::main().useVirtualClock();
    struct Case {
        double scale;
        Point origin;
        Size size;
        Color color;
        int lines;
        bool enabled;
        Rect parentClip;  // in the stripes' coordinates; empty: none
        double parentAlpha;
        bool expectInPlace;
        LineBreakMode mode = LineBreakMode::truncateTail;
    };
    const Color ink = Color::rgb(0.95, 0.8, 0.3), glass = Color::rgb(0.2, 0.9, 1.0, 0.6);
    // At scale 2 half a point is a whole pixel: x 3.5 is pixel 7 and the label draws in place,
    // while 3.25 is 6.5 and needs the bitmap. The parent's clip follows the same rule, with 10 on
    // pixel 20 and 10.25 on 20.5. The label's own size may end between pixels, as 40.3 does. The
    // scale 1 cases all expect the bitmap, even at whole places.
    const Case cases[] = {
        {1.0, {3, 4}, {80, 16}, ink, 1, true, {}, 1.0, false},
        {2.0, {3.5, 4}, {80, 16}, ink, 1, true, {}, 1.0, true},
        {2.0, {3, 4.5}, {40.3, 15.7}, glass, 1, true, {}, 1.0, true, LineBreakMode::clip},
        {1.0, {3, 4}, {40.3, 16}, ink, 1, true, {}, 1.0, false, LineBreakMode::clip},
        {2.0, {3, 4}, {37.4, 30.2}, glass, 0, true, {}, 1.0, true},
        {2.0, {2, 3}, {60, 20}, ink, 1, false, {}, 1.0, true},
        {2.0, {2, 3}, {60, 20}, glass, 1, true, {10, 0, 30.5, 40}, 1.0, true},
        {1.0, {2, 3}, {60, 20}, glass, 1, true, {10, 0, 30.5, 40}, 1.0, false},
        {2.0, {2, 3}, {60, 20}, ink, 1, true, {10.25, 0, 30, 40}, 1.0, false},
        {2.0, {3.25, 4}, {60, 20}, ink, 1, true, {}, 1.0, false},
        {2.0, {3, 4}, {60, 20}, glass, 1, true, {}, 0.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " at " << c.origin.x << "," << c.origin.y << " size "
                                        << c.size.width << "x" << c.size.height << " clip " << c.parentClip.width()
                                        << " alpha " << c.parentAlpha);
        // Builds the same scene around whichever label it is given and renders it once, so the
        // images can differ only by how the labels paint.
        auto framebuffer = [&](std::shared_ptr<Label> label) {
            auto window = std::make_shared<Window>(Rect{0, 0, 100, 50}, c.scale);
            window->setBackgroundColor(Color::rgb(0.3, 0.3, 0.35));
            auto stripes = std::make_shared<Stripes>(Rect{0, 0, 98, 48});
            // Two of the colours are translucent, so the view must not claim to cover the window's
            // background.
            stripes->setOpaque(false);
            std::shared_ptr<View> parent = stripes;
            // With a clip, a clipping view stands between the stripes and the label. Without one
            // the stripes are the parent themselves, and the case's alpha then fades them together
            // with the label.
            if (!c.parentClip.isEmpty()) {
                parent = std::make_shared<View>(c.parentClip);
                parent->setClipsToBounds(true);
                stripes->addSubview(parent);
            }
            parent->setAlpha(c.parentAlpha);
            // The case places the label in the stripes' coordinates, so the parent's origin is
            // taken off. With a clip at x 10 an origin of 2 becomes -8, and the clip cuts off the
            // label's first 8 points.
            label->setFrame(Rect{c.origin, c.size}.offsetBy(-parent->frame().x(), -parent->frame().y()));
            label->setText(c.lines == 1 ? "Cutoff 12.5 kHz, a little long" : kLabelTestLongText);
            label->setNumberOfLines(c.lines);
            label->setLineBreakMode(c.mode);
            label->setFont(Font::systemFont(c.lines == 1 ? 13 : 9));
            label->setTextColor(c.color);
            label->setEnabled(c.enabled);
            parent->addSubview(label);
            window->addSubview(stripes);
            window->render();
            return window->framebuffer();
        };
        auto probe = std::make_shared<ProbeLabel>();
        const Image shown = framebuffer(probe);
        const Image expected = framebuffer(std::make_shared<BitmapLabel>());
        // The route is checked apart from the pixels: two equal images alone would also pass if
        // the probe had used a bitmap each time.
        EXPECT_EQ(probe->drewInPlace, c.expectInPlace);
        ASSERT_EQ(shown.pixelWidth(), expected.pixelWidth());
        ASSERT_EQ(shown.pixelHeight(), expected.pixelHeight());
        EXPECT_EQ(widgettest::differingPixels(shown, expected), 0);
    }
}

}  // namespace
