/*
 * Builds one tall view in which sample knobs and faders are laid out in titled panels at fixed
 * coordinates, with the other gallery sections stacked beneath them. A real TZ1Unit supplies the
 * parameters, and the root view keeps that unit alive for the controls bound to it. Values are
 * placed by position along a control's travel, so skewed and stepped laws show where they really
 * land. The shared MIDI mapper is given the unit's tree before one parameter is mapped.
 */
#include "tools/snapshot/ControlsScreen.h"

#include "audiounit/QXMidiMapper.h"
#include "audiounit/TZ1Unit.h"
#include "platform/audio/BufferList.h"
#include "tools/snapshot/ControlsGalleryButtons.h"
#include "tools/snapshot/ControlsGalleryDisplays.h"
#include "tools/snapshot/ControlsGalleryKnobs.h"
#include "tools/snapshot/GalleryHelpers.h"
#include "tools/snapshot/SketchView.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXLabel.h"
#include "ui/controls/QXSlider.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace snapshot {
namespace {

using plat::Color;
using plat::Font;
using plat::FontWeight;
using plat::Rect;

// Position of a fraction of the range (the middle of a skewed knob is its middle position).
double galleryValueAt(const QXKnob& knob, double fraction) {
    // Works in positions first and lets the knob's own law turn the position into a value. On a
    // range of 0 to 10 a fraction of 0.5 asks for position 5, whose value differs from 5 when the
    // law is skewed. The range is read from the knob, so call this after setAuParameter. Faders go
    // through here too.
    return knob.valueForPosition(knob.minValue() + fraction * (knob.maxValue() - knob.minValue()));
}

struct GalleryKnobSpec {
    const char* identifier;
    const char* kind;
};

// The compact knobs in build index the first four entries, so keep at least four here and mind the
// order.
const GalleryKnobSpec kGalleryKnobs[] = {
    {"lfoFreq", "hertz"},        {"delaySend", "percent"}, {"ampMode", "indexed"},
    {"osc1Pan", "bipolar"},      {"crossMod", "display law"},
};

// Draws three knobs for each spec, then one caption under the trio. With size 76 and gap 8 a trio
// is 3 * 76 + 16 = 244 wide, so five of them end at 16 + 5 * 244 + 4 * 8 = 1268, just inside the
// 1280 panel of the default size. A larger size or another spec needs that sum done again.
void galleryKnobRow(plat::View& box, TZ1Unit& unit, int style, double y, double size, double gap) {
    double x = 16;
    for (const GalleryKnobSpec& spec : kGalleryKnobs) {
        plat::Parameter* p = galleryParameter(unit, spec.identifier);
        int column = 0;
        for (double fraction : {0.0, 0.5, 1.0}) {
            auto knob = std::make_shared<QXKnob>(Rect{x + column * (size + 8), y, size, size}, style);
            knob->setParameterIdentifier(spec.identifier);
            knob->setAuParameter(p);  // shown only: no observer, no writes
            knob->setValue(galleryValueAt(*knob, fraction), false, false, false);
            // In style 0 only the middle knob keeps its label, and the caption below sits 10
            // points lower to clear it.
            if (style == 0 && column != 1) knob->setLabelHidden(true);
            box.addSubview(knob);
            ++column;
        }
        const double width = 3 * size + 16;
        galleryCaption(box, {x, y + size + (style == 0 ? 14 : 4), width, 12}, spec.kind);
        x += width + gap;
    }
}

// Lets the routing knob have a delegate while a request for the menu does nothing.
class GalleryRoutingDelegate : public QXKnobRoutingDelegate {
public:
    void knobWantsRoutingMenu(QXKnob&) override {}
};

// Sends a 220 Hz sine, computed for 44.1 kHz, through the fader's setBuffer so that its meter has
// a level to show. The same block goes in eight times, so the phase starts again at zero with each
// one. The list only points at samples, which must stay alive until the last call returns.
void galleryFeedMeter(QXSlider& fader, float amplitude) {
    std::vector<float> samples(QXSlider::kBufferSize);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 220.0 * i / 44100.0));
    plat::FixedBufferList<1> list;
    list[0] = {1, static_cast<std::uint32_t>(samples.size() * sizeof(float)), samples.data()};
    for (int i = 0; i < 8; ++i) fader.setBuffer(list, static_cast<int>(samples.size()));
}

}  // namespace

std::shared_ptr<plat::View> ControlsScreen::build(plat::Size size) {
    // Comes before the unit is made, so that whatever looks up the home folder from here on finds
    // the scratch one.
    galleryUseScratchHome();
    auto unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    // The gallery owns the unit its controls are bound to; the controls go first.
    auto root = std::make_shared<GalleryOwningRoot>(Rect{0, 0, size.width, size.height});
    // From here the root holds the unit, so u stays valid for as long as the root does, even after
    // the local pointer is gone.
    TZ1Unit& u = root->keep(unit);
    root->setBackgroundColor(Color::hex(0x16181C));
    QXMidiMapper& mapper = QXMidiMapper::sharedObject();
    mapper.setParameterTree(u.parameterTree());

    // Title and the editor's status label.
    root->addSubview(std::make_shared<SketchView>(Rect{20, 14, 400, 22}, [](plat::DrawingContext& ctx, const Rect& b) {
        galleryText(ctx, "TESSARYN  CONTROLS", b, Font::systemFont(13, FontWeight::semibold), kGalleryLegend);
    }));
    auto status = std::make_shared<QXLabel>(Rect{size.width - 380, 12, 360, 24});
    status->setFont(Font::systemFont(13, FontWeight::semibold));
    status->setTextColor(galleryMainColor());
    status->setTextAlignment(plat::TextAlignment::right);
    status->setText(std::string("Init"));
    root->addSubview(status);

    const double width = size.width - 40;
    auto drawn = galleryPanel(*root, {20, 46, width, 150}, "Drawn knobs  ·  minimum, middle, maximum");
    galleryKnobRow(*drawn, u, 1, 34, 76, 8);
    auto images = galleryPanel(*root, {20, 206, width, 150}, "Image knobs");
    galleryKnobRow(*images, u, 0, 40, 64, 36);

    // Modes: drawn knobs bound and observing, with the editor's colours.
    auto modes = galleryPanel(*root, {20, 366, 560, 210}, "Modes  ·  normal, info, routing, MIDI map, unmapped");
    // Static because the knobs are handed a bare pointer and live on after build returns.
    static GalleryRoutingDelegate routingDelegate;
    // The variable names don't match the parameters: cutoff holds lfoFreq and gate holds
    // reverbSend. Only the first gets a controller, CC 74, which is what sets the last two knobs
    // of the row apart.
    plat::Parameter* cutoff = galleryParameter(u, "lfoFreq");
    plat::Parameter* gate = galleryParameter(u, "reverbSend");
    if (cutoff) mapper.setMapping(74, cutoff->address());
    const char* modeNames[] = {"normal", "info", "routing", "mapped", "unmapped"};
    for (int i = 0; i < 5; ++i) {
        auto knob = std::make_shared<QXKnob>(Rect{16 + i * 106.0, 40, 84, 84}, 1);
        knob->setAuParameter(i == 4 ? gate : cutoff, true);
        knob->setRoutingDelegate(&routingDelegate);
        knob->setMappingModeTintColor(Color::systemCyan());
        if (i == 1) knob->setInfoModeEnabled(true);
        if (i == 2) knob->setRoutingModeEnabled(true);
        // Knobs 3 and 4 are both in mapping mode. They differ only in their parameter, the mapped
        // one and the one left without a CC here.
        if (i >= 3) knob->setMappingModeEnabled(true);
        if (i == 0) {
            knob->setDisplayLabel(status);
            knob->setDisplayLabelShowsName(true);
            knob->setLabel(knob->label());  // shows its text in the status label
        }
        modes->addSubview(knob);
        galleryCaption(*modes, {16 + i * 106.0, 128, 84, 12}, modeNames[i]);
    }
    // Compact knobs.
    for (int i = 0; i < 4; ++i) {
        // The four knobs are 64 points apart and the last ends at 16 + 3 * 64 + 52 = 260, which
        // leaves the caption its place at 276.
        auto knob = std::make_shared<QXKnob>(Rect{16 + i * 64.0, 146, 52, 52}, 1);
        knob->setUiSize(1);
        knob->setAuParameter(galleryParameter(u, kGalleryKnobs[i].identifier));
        knob->setValue(galleryValueAt(*knob, 0.7), false, false, false);
        modes->addSubview(knob);
    }
    galleryCaption(*modes, {276, 166, 200, 12}, "compact");

    // Faders: the four styles with meters, then the three modes' handle colours.
    auto faders = galleryPanel(*root, {590, 366, width - 570, 210}, "Faders  ·  styles 0 to 3, info, routing, map");
    const char* faderParameters[] = {"volume", "osc1Level", "osc2Level", "osc1EnvSustain", "osc2EnvSustain", "osc1EnvVelocity", "panSpread"};
    for (int i = 0; i < 7; ++i) {
        // Faders 0 to 3 show their own style. Faders 4 to 6 go back to style 0 and differ by mode
        // instead.
        const int style = i < 4 ? i : 0;
        auto fader = std::make_shared<QXSlider>(Rect{24 + i * 96.0, 36, 48, 160}, style);
        fader->setTickMarkLineWidth(1);
        fader->setShadowOpacity(0.6f);
        fader->setTitleColor(kGalleryLegend);
        fader->setTitleIsAllCaps(true);
        fader->setLabelFont(Font::systemFont(9, FontWeight::semibold));
        fader->setAuParameter(galleryParameter(u, faderParameters[i]));
        // The positions climb from 0.15 on the first fader to 0.15 + 0.12 * 6 = 0.87 on the last.
        fader->setValue(galleryValueAt(*fader, 0.15 + 0.12 * i), false, false, false);
        if (i == 4) fader->setInfoModeEnabled(true);
        if (i == 5) fader->setRoutingModeEnabled(true);
        if (i == 6) fader->setMappingModeEnabled(true);
        // Only faders 1 to 3 pass this test, with amplitudes of 0.20, 0.32 and 0.44.
        if (style != 0) galleryFeedMeter(*fader, 0.08f + 0.12f * i);
        faders->addSubview(fader);
    }

    // The other sections stack below, one after another, each in its own file.
    double y = 586;
    ControlsGalleryKnobs::build(*root, u, {20, y, width, ControlsGalleryKnobs::kHeight});
    y += ControlsGalleryKnobs::kHeight + 10;
    buildButtonsGallery(*root, u, {20, y, width, kButtonsGalleryHeight}, status);
    y += kButtonsGalleryHeight + 10;
    buildDisplaysGallery(*root, u, {20, y, width, kDisplaysGalleryHeight});
    y += kDisplaysGalleryHeight + 10;

    // Takes the height that is left, less a 20 point margin, but at least 60. With y at 1600 and a
    // height of 1698 it is 78 tall; in a shorter view it keeps 60 and may run past the bottom
    // edge.
    auto legend = galleryPanel(*root, {20, y, width, std::max(60.0, size.height - y - 20)}, "Status");
    legend->addSubview(std::make_shared<SketchView>(Rect{12, 32, width - 24, 40}, [](plat::DrawingContext& ctx, const Rect& b) {
        galleryText(ctx,
                    "The status label (top right) shows the first mode knob's name and value for two seconds. "
                    "Mapped knobs show their CC number, unmapped ones \"--\". Faders show their mode in the handle stripe.",
                    b, Font::systemFont(11), kGalleryDim);
    }));
    return root;
}

}  // namespace snapshot
