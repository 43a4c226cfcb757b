/*
 * Fills a region of the controls gallery with four panels of button, switch, LCD and box controls,
 * each frozen in a chosen state and most of them bound to parameters of one unit. The public
 * function places the panels and hands each to a helper, which makes the controls at fixed
 * positions, puts them in the state to be shown and adds captions. The helpers share the unit:
 * parameters such as lfoFreq, lfoBPMSync and osc2EnvLoop serve controls in more than one panel, so
 * a value written for one control is also the value behind the others.
 */
#include "tools/snapshot/ControlsGalleryButtons.h"

#include "audiounit/QXMidiMapper.h"
#include "audiounit/TZ1Unit.h"
#include "platform/ui/graphics/BitmapContext.h"
#include "platform/ui/widgets/Label.h"
#include "tools/snapshot/GalleryHelpers.h"
#include "ui/controls/QXBoxView.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/controls/QXLCDView.h"
#include "ui/controls/QXLEDButton.h"
#include "ui/controls/QXLabel.h"
#include "ui/controls/QXMultiOptionSwitch.h"

#include <string>
#include <vector>

namespace snapshot {
namespace {

using plat::Color;
using plat::Font;
using plat::FontWeight;
using plat::Rect;

// The look's button: panel body, accent fill while selected with dark text.
void buttonsGalleryStyle(QXButton& b, const std::string& title) {
    b.setCornerRadius(3);
    b.setColor(kGalleryBody);
    b.setHighlightColor(galleryMainColor().withAlpha(0.85));
    b.setTitle(title);
    b.setTitleColor(kGalleryLegend, plat::ControlState::normal);
    b.setTitleColor(kGalleryDark, plat::ControlState::selected);
    b.setTitleColor(kGalleryDim, plat::ControlState::disabled);
    b.titleLabel()->setFont(Font::systemFont(11, FontWeight::semibold));
    // Set on each button in advance, though in the state table just the "MIDI map" column turns
    // mapping mode on.
    b.setMappingModeTintColor(Color::systemCyan());
}

// One column of the button grid. The table below fills it by position, so a new field in the
// middle would shift the flags of each row: on, pressed, enabled, info, mapping.
struct ButtonsGalleryState {
    const char* caption;
    const char* parameter;
    std::int64_t type;
    bool on, pressed, enabled, info, mapping;
};

// Each column has a parameter of its own, so the value written for one column does not change the
// state of another.
const ButtonsGalleryState kButtonsGalleryStates[] = {
    {"toggle off", "osc1EnvLoop", QXButton::kToggle, false, false, true, false, false},
    {"toggle on", "osc1EnvSync", QXButton::kToggle, true, false, true, false, false},
    {"momentary", "midiGenKeyTranspose", QXButton::kMomentary, false, false, true, false, false},
    {"pressed", "seqKeyTranspose", QXButton::kMomentary, true, true, true, false, false},
    {"disabled", "osc2EnvLoop", QXButton::kToggle, false, false, false, false, false},
    {"disabled on", "osc2EnvSync", QXButton::kToggle, true, false, false, false, false},
    {"info", "lfoBPMSync", QXButton::kToggle, false, false, true, true, false},
    {"MIDI map", "quantizerEnabled", QXButton::kToggle, false, false, true, false, true},
};

// Makes a grid with a row per drawing style and a column per state. The three buttons of a column
// are bound to the same parameter, but just the flat row writes to it; the sheen and bare rows are
// selected by hand.
void buttonsGalleryButtons(plat::View& box, TZ1Unit& unit, const std::shared_ptr<QXLabel>& status) {
    const char* styleNames[] = {"flat", "sheen", "bare"};
    // Columns are 78 apart, so the eighth spans x 606 to 676; rows start at y 52, 96 and 140, and
    // the last ends at 170. The panel width in buildButtonsGallery is worked out from the same 60
    // and 78.
    const double x0 = 60, y0 = 52, w = 70, h = 30, gapX = 8, gapY = 14;
    int column = 0;
    for (const ButtonsGalleryState& s : kButtonsGalleryStates) {
        // A caption is 4 wider than its button on both sides: 78, exactly the column pitch, so
        // neighbours touch but do not overlap.
        galleryCaption(box, {x0 + column * (w + gapX) - 4, 34, w + 8, 12}, s.caption);
        ++column;
    }
    for (int style = 0; style < 3; ++style) {
        const double y = y0 + style * (h + gapY);
        galleryCaption(box, {12, y + 9, 44, 12}, styleNames[style], plat::TextAlignment::left);
        column = 0;
        for (const ButtonsGalleryState& s : kButtonsGalleryStates) {
            auto b = std::make_shared<QXButton>(Rect{x0 + column * (w + gapX), y, w, h}, QXButton::Decoded{style, std::nullopt});
            // The first letter picks out "MIDI map" alone, as the test is case-sensitive and
            // "momentary" starts with a small m. A new caption with a capital M would get LEARN
            // too.
            buttonsGalleryStyle(*b, s.caption[0] == 'M' ? "LEARN" : style == 2 ? "SYNC" : "LOOP");
            b->setType(s.type);
            // Without a body the selected title takes the accent.
            if (style == 2) b->setTitleColor(galleryMainColor(), plat::ControlState::selected);
            // These buttons are made in code, not loaded from an interface file, so the wake-up
            // call is made by hand, once colours and type are set.
            b->awakeFromNib();
            plat::Parameter* p = galleryParameter(unit, s.parameter);
            // The value is written before the button is bound, so the parameter already holds the
            // state to be shown. The lookup result is tested first because there is nothing to
            // write to if it is null.
            if (p && style == 0) p->setValue(s.on ? 1.0f : 0.0f);
            b->setAuParameter(p, style == 0);
            // The sheen and bare rows pass false above and take their state from here, leaving the
            // shared parameter as the flat row set it.
            if (style != 0) b->setSelected(s.on);
            if (s.pressed) b->setHighlighted(true);
            b->setEnabled(s.enabled);
            if (s.info) b->setInfoModeEnabled(true);
            if (s.mapping) b->setMappingModeEnabled(true);
            // Of the 24 buttons, just the flat "toggle on" one is linked to the caller's status
            // label, so the others do not compete for it.
            if (style == 0 && column == 1) b->setDisplayLabel(status);
            box.addSubview(b);
            ++column;
        }
    }
}

// A switch fed by code: the oscillator waves.
class ButtonsGalleryWaves : public QXMultiOtionSwitchDataSource {
public:
    // Must match the number of names in titleOfOption and the 3 in the height of the `fed` switch
    // below.
    std::int32_t numberOfOptionsForSwitch(QXMultiOptionSwitch&) override { return 3; }
    std::string titleForSwitch(QXMultiOptionSwitch&) override { return "Wave"; }
    std::string titleOfOption(std::int32_t option, QXMultiOptionSwitch&) override {
        static const char* names[] = {"Sine", "Saw", "Square"};
        // An option outside the table is shown as its number, so 3 gives "3" instead of reading
        // past the three names.
        return option >= 0 && option < 3 ? names[option] : std::to_string(option);
    }
};

void buttonsGallerySwitches(plat::View& box, TZ1Unit& unit) {
    // Static because the switch is handed a plain pointer and lives on in the view tree after this
    // function has returned.
    static ButtonsGalleryWaves waves;
    // Makes a readout line at the foot of the panel, y 170 to 188, adds it to the box and returns
    // it so that a switch can be linked to it.
    auto statusFor = [&box](double x, double width) {
        auto label = std::make_shared<QXLabel>(Rect{x, 170, width, 18});
        label->setTextColor(galleryMainColor());
        label->setTextAlignment(plat::TextAlignment::left);
        box.addSubview(label);
        return label;
    };
    auto bound = QXMultiOptionSwitch::fromInterface({16, 36, 130, 6 * 16 + 40});
    bound->setParameterIdentifier("ampMode");
    auto boundStatus = statusFor(16, 140);
    bound->setDisplayLabel(boundStatus);
    bound->setTextColor(kGalleryLegend);
    bound->setAuParameter(galleryParameter(unit, "ampMode"), true);
    bound->setTitleFont(Font::systemFont(11, FontWeight::medium));
    boundStatus->setFont(Font::named("Dot Matrix", 10));
    box.addSubview(bound);

    // The height is counted as 16 per option plus 40: three options give 88, so the switch ends at
    // y 124, above its caption at 132. With a fourth option it would reach 140 and run into the
    // caption.
    auto fed = QXMultiOptionSwitch::fromInterface({166, 36, 110, 3 * 16 + 40});
    fed->setDataSource(&waves);
    fed->setTextColor(kGalleryLegend);
    auto fedStatus = statusFor(166, 120);
    fed->setDisplayLabel(fedStatus);
    fed->awakeFromNib();
    fed->setTitleFont(Font::systemFont(11, FontWeight::medium));
    // Calls the tap handler directly, without a touch, so the picture shows the switch after one
    // press. This comes after the data source and the display label are set, as the press may need
    // both.
    fed->buttonTapped();
    fedStatus->setFont(Font::named("Dot Matrix", 10));
    box.addSubview(fed);
    galleryCaption(box, {166, 132, 110, 12}, "fed by a data source");
}

// Draws two rows from x0: three wide buttons with the LED at the side, whose state goes through a
// parameter, and four narrow ones with the LED on top, whose state is set directly.
void buttonsGalleryLEDButtons(plat::View& box, TZ1Unit& unit, double x0) {
    struct Spec {
        const char* title;
        const char* parameter;
        bool on;
    };
    const Spec side[] = {{"MIDI LFO", "midiOutLFOEnabled", true}, {"LOOP", "osc2EnvLoop", false}, {"SEQ", "seqEnabled", true}};
    const Spec top[] = {{"ENV", "osc1EnvSync", false}, {"LFO", "lfo2BPMSync", true}, {"GEN", "midiGenEnabled", false},
                        {"OUT", "midiOutEnv1Enabled", true}};
    // Holds what both rows have in common. The LED's place and the title insets differ between the
    // rows and are set by the loops after this call.
    auto style = [](QXLEDButton& b, const Spec& s) {
        b.setCornerRadius(3);
        b.setColor(kGalleryBody);
        b.setTitle(std::string(s.title));
        b.setTitleColor(kGalleryLegend, plat::ControlState::normal);
        b.setTitleColor(galleryMainColor(), plat::ControlState::selected);
        b.titleLabel()->setFont(Font::systemFont(10, FontWeight::semibold));
        b.setType(QXButton::kToggle);
        b.awakeFromNib();
    };
    double x = x0;
    for (const Spec& s : side) {
        auto b = std::make_shared<QXLEDButton>(Rect{x, 40, 88, 30}, QXButton::Decoded{1, std::nullopt});
        style(*b, s);
        b->setLedOffset(9);
        // The inset of 18 on the left keeps the title clear of the LED; the row below does the
        // same with 18 at the top.
        b->setContentEdgeInsets({0, 18, 0, 0});
        plat::Parameter* p = galleryParameter(unit, s.parameter);
        // osc2EnvLoop also sits behind the "disabled" column of the button grid. Both places write
        // 0, so they agree; turning LOOP on here would change the value behind that column too.
        if (p) p->setValue(s.on ? 1.0f : 0.0f);
        b->setAuParameter(p, true);
        box.addSubview(b);
        x += 96;
    }
    // The caption spans its row: three buttons of 88 and two gaps of 8 make 280. For the row
    // below, four of 52 and three gaps of 8 make 232.
    galleryCaption(box, {x0, 74, 280, 12}, "LED at the side");
    x = x0;
    for (const Spec& s : top) {
        auto b = std::make_shared<QXLEDButton>(Rect{x, 96, 52, 56}, QXButton::Decoded{1, std::nullopt});
        style(*b, s);
        b->setLedOrientation(QXLEDButton::kTop);
        b->setLedOffset(9);
        b->setContentEdgeInsets({18, 0, 0, 0});
        b->setSelected(s.on);
        box.addSubview(b);
        x += 60;
    }
    galleryCaption(box, {x0, 156, 232, 12}, "LED on top");
}

// Sets the common look but leaves awakeFromNib to the caller, because some callers have to set a
// title and a range before it.
std::shared_ptr<QXLCDControl> buttonsGalleryLCD(Rect frame) {
    auto lcd = QXLCDControl::fromInterface(frame);
    lcd->setTextColor(galleryMainColor());
    lcd->setTintColor(kGalleryLCD);
    lcd->setFontSize(15);
    return lcd;
}

void buttonsGalleryLCDs(plat::View& box, TZ1Unit& unit) {
    const double w = 118, h = 56, x0 = 16, gap = 10;
    // Slots are 128 apart, from x 16 for slot 0 to x 912 for slot 7. The controls take slots 0 to
    // 6 and the plates start at slot 7.
    auto place = [&](int i) { return Rect{x0 + i * (w + gap), 36.0, w, h}; };
    const char* captions[] = {"number", "value names", "note names", "numeric readout", "one decimal", "MIDI map", "disabled"};

    auto number = buttonsGalleryLCD(place(0));
    number->awakeFromNib();
    number->setAuParameter(galleryParameter(unit, "midiOutCustomNote"), true);
    // Set after the parameter is bound, so 64 is the last value given to the control here.
    number->setValue(64);

    auto names = buttonsGalleryLCD(place(1));
    names->awakeFromNib();
    names->setAuParameter(galleryParameter(unit, "quantizerScale"), true);

    auto notes = buttonsGalleryLCD(place(2));
    notes->setTitle(std::string("Base note"));
    // No parameter is bound to this control, so nothing else supplies its range and step. The
    // range is given before the value, so that 60 already lies inside it.
    notes->setMinValue(0);
    notes->setMaxValue(127);
    notes->setIncrement(1);
    // Twelve names serve 128 values, one octave in MIDI numbering: 60 divided by 12 leaves 0, the
    // entry "C", and 61 leaves 1, the entry "C#".
    notes->setDisplayValues({"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"});
    notes->awakeFromNib();
    notes->setValue(60);

    auto readout = buttonsGalleryLCD(place(3));
    readout->setIsNumericReadout(true);
    readout->setTitle(std::string("Tempo"));
    // As with the note control, the range comes from here and not from a parameter, and is in
    // place before the value of 120.
    readout->setMinValue(20);
    readout->setMaxValue(300);
    readout->awakeFromNib();
    readout->setValue(120);

    auto decimal = buttonsGalleryLCD(place(4));
    decimal->awakeFromNib();
    decimal->setAuParameter(galleryParameter(unit, "osc1Level"), false);

    auto mapped = buttonsGalleryLCD(place(5));
    mapped->setMappingModeTintColor(Color::systemCyan());
    mapped->awakeFromNib();
    mapped->setAuParameter(galleryParameter(unit, "lfoFreq"), false);
    mapped->setMappingModeEnabled(true);

    auto disabled = buttonsGalleryLCD(place(6));
    disabled->awakeFromNib();
    disabled->setAuParameter(galleryParameter(unit, "quantizerRoot"), false);
    disabled->setEnabled(false);

    const std::shared_ptr<QXLCDControl> all[] = {number, names, notes, readout, decimal, mapped, disabled};
    const int order[] = {0, 1, 2, 3, 4, 5, 6};
    // One index ties a control to its caption and its slot. Another control needs an entry in
    // `all`, `captions` and `order`, and the plates have to move on from slot 7.
    for (int i : order) {
        box.addSubview(all[i]);
        const Rect f = all[i]->frame();
        // The caption hangs 3 below the control's own frame: 56 high from y 36 puts it at 95, and
        // it ends at 107 inside the 120 high panel.
        galleryCaption(box, {f.x(), f.maxY() + 3, f.width(), 12}, captions[i]);
    }
    // The two plates.
    auto plate = QXLCDView::fromInterface({place(7).x(), place(7).y(), 90, h});
    plate->setTintColor(Color::hex(0x3A2A12));
    box.addSubview(plate);
    auto badge = TessarynLCDView::fromInterface({plate->frame().maxX() + 10, plate->frame().y() - 2, 48, 60});
    badge->setTintColor(Color::hex(0x3A2A12));
    box.addSubview(badge);
    // The width covers both plates: 90, a gap of 10 and 48 make 148.
    galleryCaption(box, {place(7).x(), place(7).maxY() + 3, 148, 12}, "plates");
}

plat::Image buttonsGalleryBoxImage() {
    // Drawn at scale 2, so the 120 by 80 picture has 240 by 160 pixels.
    plat::BitmapContext ctx({120, 80}, 2.0);
    ctx.drawLinearGradient(plat::Gradient({{Color::hex(0x2A2D33), 0.0}, {Color::hex(0x16181C), 1.0}}), {0, 0}, {120, 80},
                           plat::GradientExtension::both());
    ctx.setStrokeColor(Color::white(1.0, 0.04));
    // Sixteen faint slanted lines start 8 apart and move 40 to the right on their way down. From i
    // = 11 on, 88 + 40 = 128 is past the width of 120, so the lines leave through the right edge
    // and are cut off there.
    for (int i = 0; i < 16; ++i) ctx.strokeLine({i * 8.0, 0}, {i * 8.0 + 40, 80});
    return ctx.makeImage();
}

void buttonsGalleryBoxes(plat::View& box, TZ1Unit& unit) {
    struct Spec {
        const char* title;
        std::int64_t frameStyle, background;
        std::uint64_t titleStyle;
        const char* caption;
    };
    const Spec specs[] = {
        {"Outline", 0, 0, 0, "frame 0, fill"},
        {"Corners", 1, 3, 0, "frame 1, no fill"},
        {"Bevel", 2, 1, 2, "frame 2, sheen, bar"},
        {"Engraved", 3, 0, 4, "frame 3, tab"},
        {"Image", 0, 2, 2, "image background"},
    };
    // Boxes are 162 apart, so the five from the table start at x 16 to 664. The wired box follows
    // at 826 and the routing box at 1028, ending at 1178.
    const double w = 150, h = 120, gap = 12;
    double x = 16;
    for (const Spec& s : specs) {
        auto b = std::make_shared<QXBoxView>(Rect{x, 36, w, h});
        b->setTitle(s.title);
        b->setStyle(s.frameStyle);
        b->setBackgroundStyle(s.background);
        b->setTitleStyle(s.titleStyle);
        b->setTitleBoxWidth(s.titleStyle == 4 ? 118 : 96);
        // A title style other than 0 gets dark text here and the accent as tint further down. The
        // two conditions belong together: changing one alone could leave the title hard to read.
        b->setTitleColor(s.titleStyle == 0 ? galleryMainColor() : kGalleryDark);
        b->setTitleFontSize(11);
        b->setFillColor(Color::hex(0x1B1D21));
        b->setCornersRounded(QXRectCorner::allCorners);
        b->setCornerRadius(s.frameStyle == 1 ? 10 : 6);
        b->setHighlightAlpha(0.6f);
        b->setShadowAlpha(0.8f);
        b->setTintColor(s.frameStyle == 0 || s.frameStyle == 1 || s.titleStyle != 0 ? galleryMainColor().withAlpha(0.8)
                                                                                     : kGalleryEdge);
        // The picture is made just for the box whose background style shows it, the last row of
        // the table.
        if (s.background == 2) b->setBackgroundImage(buttonsGalleryBoxImage());
        box.addSubview(b);
        galleryCaption(box, {x, 36 + h + 4, w, 12}, s.caption);
        x += w + gap;
    }

    // Connection lines: a knob tied to a button below it and to a knob at its side.
    auto wired = std::make_shared<QXBoxView>(Rect{x, 36, 190, h});
    wired->setTitle("Wired");
    wired->setTitleAlignment(1);
    wired->setFillColor(Color::hex(0x1B1D21));
    wired->setCornersRounded(QXRectCorner::allCorners);
    wired->setCornerRadius(6);
    wired->setTintColor(kGalleryEdge);
    wired->setTitleColor(kGalleryLegend);
    wired->setTitleFontSize(11);
    wired->setConnectionColor(galleryMainColor().withAlpha(0.7));
    wired->setConnectionLineWidth(1.5f);
    // Positions are chosen to give straight connections: this knob and the button below share the
    // centre x 42 (20 + 22 and 12 + 30), and both knobs have their centre at y 48.
    auto knobA = std::make_shared<QXKnob>(Rect{20, 26, 44, 44}, 1);
    knobA->setAuParameter(galleryParameter(unit, "lfoFreq"));
    knobA->setUiSize(1);
    auto knobB = std::make_shared<QXKnob>(Rect{120, 26, 44, 44}, 1);
    knobB->setAuParameter(galleryParameter(unit, "lfo2Freq"));
    knobB->setUiSize(1);
    auto sync = std::make_shared<QXButton>(Rect{12, 84, 60, 26}, QXButton::Decoded{0, std::nullopt});
    buttonsGalleryStyle(*sync, "SYNC");
    sync->awakeFromNib();
    // The same parameter as the "info" column of the button grid, which has written 0 to it by the
    // time this button is bound.
    sync->setAuParameter(galleryParameter(unit, "lfoBPMSync"), true);
    // The first knob and the button name each other as targets, while the second knob names the
    // first.
    knobA->setConnectionTarget(sync);
    sync->setConnectionTarget(knobA);
    knobB->setConnectionTarget(knobA);
    for (const auto& v : std::vector<std::shared_ptr<plat::View>>{knobA, knobB, sync}) wired->addSubview(v);
    // The box is given the two knobs alone. The button is left out, since its link to the first
    // knob is already covered by that knob's own target.
    wired->setConnectedControls({knobA, knobB});
    box.addSubview(wired);
    galleryCaption(box, {x, 36 + h + 4, 190, 12}, "connection lines");
    x += 190 + gap;

    auto routing = std::make_shared<QXBoxView>(Rect{x, 36, 150, h});
    routing->setTitle("LFO 1");
    routing->setTitleStyle(2);
    routing->setTitleColor(kGalleryDark);
    routing->setTitleFontSize(11);
    routing->setFillColor(Color::hex(0x1B1D21));
    routing->setCornersRounded(QXRectCorner::topLeft | QXRectCorner::topRight);
    routing->setCornerRadius(6);
    routing->setTintColor(galleryMainColor().withAlpha(0.8));
    routing->setRoutingModeColor(Color::named("superRed"));
    auto inside = std::make_shared<QXKnob>(Rect{53, 40, 44, 44}, 1);
    inside->setAuParameter(galleryParameter(unit, "lfoFreq"));
    inside->setUiSize(1);
    routing->addSubview(inside);
    // Routing mode goes on last, when its colour is set and the knob is already inside the box.
    routing->setRoutingModeEnabled(true);
    box.addSubview(routing);
    galleryCaption(box, {x, 36 + h + 4, 150, 12}, "routing mode");
}

}  // namespace

// Uses the area's origin and width but not its height: the panels reach 516 down (340 + 176). The
// widest need is the LED row, which ends 576 into the switches panel, so the area should be at
// least 690 + 10 + 576 = 1276 wide.
void buildButtonsGallery(plat::View& root, TZ1Unit& unit, Rect area, const std::shared_ptr<QXLabel>& status) {
    const double top = area.y();
    // Left margin of 60 for the row names, eight columns of 78, and 6 more: 690. It has to follow
    // the number of states and the pitch used in buttonsGalleryButtons.
    const double buttonsWidth = 60 + 8 * 78 + 6;
    auto buttons = galleryPanel(root, {area.x(), top, buttonsWidth, 200}, "Buttons  ·  flat, sheen, bare; toggle and momentary");
    buttonsGalleryButtons(*buttons, unit, status);
    auto switches = galleryPanel(root, {area.x() + buttonsWidth + 10, top, area.width() - buttonsWidth - 10, 200},
                                        "Switches and LED buttons");
    buttonsGallerySwitches(*switches, unit);
    // Starting at 296 clears the second switch, which ends at 276, and its status label, which
    // ends at 286.
    buttonsGalleryLEDButtons(*switches, unit, 296);
    auto lcds = galleryPanel(root, {area.x(), top + 210, area.width(), 120}, "LCD controls and plates");
    buttonsGalleryLCDs(*lcds, unit);
    auto boxes = galleryPanel(root, {area.x(), top + 340, area.width(), 176}, "Boxes  ·  frames, backgrounds, titles");
    buttonsGalleryBoxes(*boxes, unit);
}

}  // namespace snapshot
