/*
 * Lays out the knob section: a row of scale styles, a row of value laws and cap styles, and a last
 * row shared by special modes and a grid of LEDs. Every knob comes from one template that applies
 * the common look, binds an optional parameter and sets a starting position; the builder then
 * changes just the property that a sample demonstrates. Such changes must come after the template
 * call, which would otherwise overwrite some of them.
 */
#include "tools/snapshot/ControlsGalleryKnobs.h"

#include "audiounit/TZ1Unit.h"
#include "tools/snapshot/GalleryHelpers.h"
#include "ui/controls/QXLevelIndicatorView.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/controls/QXVintageKnob.h"

#include <string>

namespace snapshot {
namespace {

using plat::Color;
using plat::Font;
using plat::FontWeight;
using plat::Rect;

// With the knobs at y 32, the caption starts at 32 + 104 + 2 = 138 and ends at 150, the full
// height of the first two panels. A taller knob therefore needs taller panels.
constexpr double kKnobsGalleryKnobWidth = 84, kKnobsGalleryKnobHeight = 104;

// A knob as the product editor themes it: interface-file defaults, upper-case titles, the cap
// masks, a dark body and the cap's shadow below it.
template <class Knob>
std::shared_ptr<Knob> knobsGalleryKnob(plat::View& box, double x, double y, plat::Parameter* p, double fraction) {
    auto knob = std::make_shared<Knob>(Rect{x, y, kKnobsGalleryKnobWidth, kKnobsGalleryKnobHeight});
    // Called by hand because the knob is made in code. It comes first so that the settings below
    // override the defaults it applies.
    knob->awakeFromNib();
    knob->setTitleIsAllCaps(true);
    knob->setTitleColor(kGalleryLegend);
    knob->setLabelFont(Font::systemFont(9, FontWeight::semibold));
    knob->setCapMask(plat::Image::named("knob_top2"), 8);
    knob->setCapMask(plat::Image::named("knob_top3"), QXKnob::kStepped);
    knob->setBaseColor(kGalleryBody);
    knob->setTickMarksColor(kGalleryDim);
    knob->setShadowOffset(25);
    knob->setTopStyle(1);
    // The size is multiplied by the image scale, so at a scale of 2 the marks use 18 for a nominal
    // 9.
    knob->setTickMarksFontSize(9 * plat::Image::defaultScale());
    if (p) {
        knob->setParameterIdentifier(p->identifier());
        knob->setAuParameter(p);  // shown only: no observer, no writes
    }
    // The fraction is applied to the travel between minimum and maximum, and valueForPosition then
    // turns that position into a value. On a skewed knob 0.5 thus means half of the travel, not
    // the middle value. The range is read after binding, as the parameter may have changed it.
    const double position = knob->minValue() + fraction * (knob->maxValue() - knob->minValue());
    knob->setValue(knob->valueForPosition(position), false, false, false);
    box.addSubview(knob);
    return knob;
}

struct KnobsGalleryScale {
    const char* identifier;
    int style;
    const char* caption;
};

}  // namespace

// Places the panels at y offsets 0, 160 and 320, which leaves 10 points between rows. Within a
// row, x advances from knob to knob and each caption is 16 points wider than its knob and centred
// under it.
void ControlsGalleryKnobs::build(plat::View& root, TZ1Unit& unit, Rect area) {
    const double x0 = area.x(), y0 = area.y(), width = area.width();
    const double step = 116, top = 32;

    // Scale styles and the stepped scales.
    auto scales = galleryPanel(root, {x0, y0, width, 150}, "Modern knobs  ·  scale styles 0 to 7, stepped");
    // Identifiers may repeat, since the style is what differs. The last entry keeps style 0 and
    // relies on its parameter to make the knob stepped.
    const KnobsGalleryScale kScales[] = {
        {"lfoFreq", 0, "style 0"},   {"delaySend", 1, "style 1"}, {"volume", 2, "style 2"},
        {"osc1Level", 3, "style 3"}, {"crossMod", 4, "style 4"},  {"lfoFreq", 5, "style 5"},
        {"osc2Level", 6, "style 6"}, {"volume", 7, "style 7"},    {"ampMode", 0, "stepped, names"},
    };
    double x = 16;
    int i = 0;
    for (const KnobsGalleryScale& s : kScales) {
        // Each knob is turned 5 percent further than the one before, from 30 percent up to 70
        // percent for the ninth, so that the scales are seen at different positions.
        auto knob = knobsGalleryKnob<QXModernKnob>(*scales, x, top, galleryParameter(unit, s.identifier), 0.3 + 0.05 * i);
        knob->setTickMarksStyle(s.style);
        galleryCaption(*scales, {x - 8, top + kKnobsGalleryKnobHeight + 2, kKnobsGalleryKnobWidth + 16, 12}, s.caption);
        x += step;
        ++i;
    }
    // Made without a parameter, so the type, range and label have to be set by hand. The value is
    // set again at the end because the template chose one before the maximum became 5.
    auto numbers = knobsGalleryKnob<QXModernKnob>(*scales, x, top, nullptr, 0);
    numbers->setType(QXKnob::kStepped);
    numbers->setMaxValue(5);
    numbers->setLabel("Steps");
    numbers->setValue(2, false, false, false);
    galleryCaption(*scales, {x - 8, top + kKnobsGalleryKnobHeight + 2, kKnobsGalleryKnobWidth + 16, 12}, "stepped, numbers");

    // Laws and cap styles.
    auto caps = galleryPanel(root, {x0, y0 + 160, width, 150}, "Bipolar, skewed, cap styles 0 to 8");
    x = 16;
    auto bipolar = knobsGalleryKnob<QXModernKnob>(*caps, x, top, galleryParameter(unit, "osc1Pan"), 0.3);
    galleryCaption(*caps, {x - 8, top + kKnobsGalleryKnobHeight + 2, kKnobsGalleryKnobWidth + 16, 12}, "bipolar");
    x += step;
    auto skewed = knobsGalleryKnob<QXModernKnob>(*caps, x, top, galleryParameter(unit, "lfoFreq"), 0.5);
    galleryCaption(*caps, {x - 8, top + kKnobsGalleryKnobHeight + 2, kKnobsGalleryKnobWidth + 16, 12}, "skewed");
    x += step;
    // Divides the remaining width into eight equal steps for nine knobs, so that the last one ends
    // 16 points from the right edge. With a width of 1280 and x at 248, the step is (1280 - 248 -
    // 16 - 84) / 8 = 116.5.
    const double capStep = (width - x - 16 - kKnobsGalleryKnobWidth) / 8;
    for (int style = 0; style <= 8; ++style) {
        auto knob = knobsGalleryKnob<QXModernKnob>(*caps, x, top, galleryParameter(unit, "delaySend"), 0.15 + 0.09 * style);
        // Replaces the cap style 1 that the template gave every knob.
        knob->setTopStyle(style);
        galleryCaption(*caps, {x - 8, top + kKnobsGalleryKnobHeight + 2, kKnobsGalleryKnobWidth + 16, 12},
                            "cap " + std::to_string(style));
        x += capStep;
    }

    // LED, activity, modes and the vintage knob.
    const double leftWidth = step * 7 + 24;
    // The panel has room for seven knobs at the usual step plus 24 points of margin, 836 in all:
    // six modes and the vintage knob.
    auto modes = galleryPanel(root, {x0, y0 + 320, leftWidth, 152}, "LED, activity, modes, vintage");
    x = 16;
    const char* captions[] = {"with LED", "activity +", "activity -", "info", "routing", "MIDI map"};
    plat::Parameter* rate = galleryParameter(unit, "lfoFreq");
    for (int m = 0; m < 6; ++m) {
        // The LED sample uses a different parameter and stands higher, at 70 percent; the other
        // five share one parameter and position, so only their mode sets them apart.
        auto knob = knobsGalleryKnob<QXModernKnob>(*modes, x, top, m == 0 ? galleryParameter(unit, "osc1Level") : rate,
                                                   m == 0 ? 0.7 : 0.45);
        if (m == 0) {
            knob->setHasLED(true);
            knob->setLedTracksValue(true);
        }
        // Activity is given in units of the knob's maximum and not as a fraction: with a maximum
        // of 20, this sample gets 9 and the next gets -12. The two signs show both directions.
        if (m == 1) knob->setActivityValue(0.45 * knob->maxValue());
        if (m == 2) knob->setActivityValue(-0.6 * knob->maxValue());
        if (m >= 1 && m <= 2) knob->setActivityColor(Color::named("accentColor"));
        if (m == 3) knob->setInfoModeEnabled(true);
        if (m == 4) {
            knob->setRoutingModeColor(Color::named("superRed"));
            knob->setRoutingModeEnabled(true);
        }
        if (m == 5) {
            knob->setMappingModeTintColor(Color::systemCyan());
            knob->setMappingModeEnabled(true);
        }
        galleryCaption(*modes, {x - 8, top + kKnobsGalleryKnobHeight + 2, kKnobsGalleryKnobWidth + 16, 12}, captions[m]);
        x += step;
    }
    auto vintage = knobsGalleryKnob<QXVintageKnob>(*modes, x, top, galleryParameter(unit, "delaySend"), 0.6);
    galleryCaption(*modes, {x - 8, top + kKnobsGalleryKnobHeight + 2, kKnobsGalleryKnobWidth + 16, 12}, "vintage");

    // LEDs.
    auto leds = galleryPanel(root, {x0 + leftWidth + 10, y0 + 320, width - leftWidth - 10, 152},
                                  "LEDs  ·  off, half, full, over range, negative, highlighted");
    // Six equal columns between margins of 16 points. For a section width of 1280 that is (1280 -
    // 836 - 10 - 32) / 6 = 67, so the first column is centred at 16 + 33.5 = 49.5.
    const double ledStep = (width - leftWidth - 10 - 32) / 6;
    for (int l = 0; l < 6; ++l) {
        const double cx = 16 + ledStep * l + ledStep / 2;
        // Each column shows the same state in both shapes, one at y 44 and the other at y 84.
        for (int shape = 0; shape < 2; ++shape) {
            auto led = std::make_shared<QXLevelIndicatorView>(Rect{cx - 12, 44.0 + shape * 40, 24, 24});
            led->setShape(shape);
            led->setMaxValue(1.0f);
            led->setShadowType(1);
            led->setTintColor(Color::named("mainColor"));
            // Only the negative sample is made bipolar, and this is done before it receives -0.8.
            if (l == 4) led->setIsBipolar(true);
            const float values[] = {0.0f, 0.5f, 1.0f, 1.3f, -0.8f, 0.3f};
            // The array follows the order of the captions. The fourth value, 1.3, exceeds the
            // maximum of 1 on purpose, to show the over-range look.
            led->setValue(values[l]);
            if (l == 5) led->setHighlighted(true);
            leds->addSubview(led);
        }
        const char* names[] = {"off", "half", "full", "over", "negative", "highlighted"};
        galleryCaption(*leds, {cx - ledStep / 2, 138, ledStep, 12}, names[l]);
    }
    (void)bipolar;
    (void)skewed;
    (void)vintage;
}

}  // namespace snapshot
