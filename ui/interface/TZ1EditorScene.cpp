#include "ui/interface/TZ1EditorScene.h"

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/graphics/Color.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/ScrollView.h"
#include "platform/ui/widgets/StackView.h"
#include "ui/controls/QXBoxView.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXLCDView.h"
#include "ui/controls/QXLEDButton.h"
#include "ui/controls/QXLabel.h"
#include "ui/controls/QXLevelIndicatorView.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/controls/QXMultiOptionSwitch.h"
#include "ui/controls/QXSlider.h"
#include "ui/controls/QXStackView.h"
#include "ui/editor/TZ1PluginViewController.h"
#include "ui/interface/QXEditorScenePanels.h"
#include "ui/interface/QXPanelScenes.h"
#include "ui/interface/QXPresetBrowserScenes.h"
#include "ui/interface/QXSceneColors.h"
#include "ui/interface/QXScopeSourceSelectScene.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace TZ1EditorScene {
namespace {

using plat::Color;
using plat::Rect;
using ViewPtr = std::shared_ptr<plat::View>;

constexpr double kTZ1KnobWidth = 72, kTZ1KnobHeight = 88, kTZ1KnobStep = 76;
// The utility row's source knobs name their sources at the sides of the dial: wider apart, the
// names of neighbours stay apart.
constexpr double kTZ1UtilityKnobStep = 92;
constexpr double kTZ1StepKnobWidth = 56, kTZ1StepKnobHeight = 72;
constexpr double kTZ1ButtonHeight = 24;
constexpr double kTZ1BoxTitleSpace = 26;
constexpr double kTZ1QuantizerKnobWidth = 260, kTZ1QuantizerKnobHeight = 226, kTZ1QuantizerDialRadius = 88,
                 kTZ1QuantizerTickFontSize = 7.5;
constexpr double kTZ1Margin = 12, kTZ1Gap = 8;
// Row and step knobs draw their dial a tenth of their width lower: the top of the scale clears the title.
constexpr long kTZ1KnobDialBelowTitle = 1;

// The modulation destination each knob stands for, by the name the matrix's routings give it
// (a knob's own display name often differs: "Fall" is "Fall 1", "LFO 1 Rate" is "LFO 1 Frequency").
constexpr std::pair<const char*, const char*> kTZ1Destinations[] = {
    {"oscWave", "OSC Wave 1"},          {"osc2Wave", "OSC Wave 2"},
    {"osc1Octave", "OSC Octave 1"},     {"osc2Octave", "OSC Octave 2"},
    {"osc1Tune", "OSC Frequency 1"},    {"osc2Tune", "OSC Frequency 2"},
    {"osc1Brightness", "Brightness 1"}, {"osc2Brightness", "Brightness 2"},
    {"osc1Level", "Level 1"},           {"osc2Level", "Level 2"},
    {"osc1Pan", "Pan 1"},               {"osc2Pan", "Pan 2"},
    {"osc1EnvAttack", "Rise 1"},        {"osc2EnvAttack", "Rise 2"},
    {"osc1EnvDecay", "Fall 1"},         {"osc2EnvDecay", "Fall 2"},
    {"lfoFreq", "LFO 1 Frequency"},     {"lfo2Freq", "LFO 2 Frequency"},
    {"lfoShape", "LFO 1 SHAPE"},        {"lfo2Shape", "LFO 2 SHAPE"},
    {"crossMod", "PM Amount 1"},        {"outputDistortion", "Drive"},
    {"outputDistortionTone", "Filter"}, {"outputDistortionDerez", "Derez"},
    {"triggerDivSource", "TRIG SRC"},   {"triggerDivDivisions", "Divisions"},
    {"chanceProbability", "Probability"}, {"midiGenSource", "NOTE SRC"},
    {"midiGenRate", "CLOCK RATE"},      {"delaySend", "Delay Send"},
    {"delayTime", "Delay Time"},        {"delayFeedback", "Delay Feedback"},
    {"reverbSend", "Reverb Send"},      {"reverbDecay", "Reverb Decay"},
    {"seqALastStep", "SEQ 1 Last Step"}, {"seqBLastStep", "SEQ 2 Last Step"},
    {"seqClockDivisionSeq1", "SEQ 1 Divisions"}, {"seqClockDivisionSeq2", "SEQ 2 Divisions"},
};
// Knobs whose display name is a destination's that is not theirs (only the divider's trigger
// source is "TRIG SRC" to the matrix): they stand for no destination.
constexpr const char* kTZ1NotDestinations[] = {"midiGenTriggerSource", "sandhTriggerSource"};
constexpr const char* kTZ1NoDestination = "none";

// The scene's root: owns the action registrations of its controls.
class TZ1SceneRootView : public plat::View {
public:
    using View::View;
    std::vector<plat::RegistrationToken> actions;
};

// Everything the scene makes, gathered while building, then handed to the editor.
struct TZ1SceneBuild {
    TZ1PluginViewController& editor;
    std::shared_ptr<TZ1SceneRootView> root;
    std::vector<ViewPtr> controls;
    // Boxes that stand for a modulation source in source routing.
    std::vector<std::shared_ptr<QXBoxView>> sources;

    std::shared_ptr<QXBoxView> sourceBox(plat::View& parent, Rect frame, const std::string& title, const std::string& source) {
        auto b = box(parent, frame, title);
        b->setRoutingSourceIdentifier(source);
        sources.push_back(b);
        return b;
    }

    std::shared_ptr<QXBoxView> box(plat::View& parent, Rect frame, const std::string& title) {
        auto b = std::make_shared<QXBoxView>(frame);
        b->setTitle(title);
        b->setFillColor(QXSceneColors::kPanel);
        b->setCornerRadius(6);
        b->setLineWidth(1);
        b->setTitleColor(QXSceneColors::kLegend);
        b->setTitleFont(plat::Font::systemFont(11, plat::FontWeight::semibold));
        parent.addSubview(b);
        return b;
    }

    std::shared_ptr<QXModernKnob> knob(plat::View& parent, Rect frame, const std::string& identifier) {
        auto k = std::make_shared<QXModernKnob>(frame);
        k->setParameterIdentifier(identifier);
        for (const auto& [id, destination] : kTZ1Destinations)
            if (identifier == id) k->setRoutingDestinationIdentifier(destination);
        for (const char* id : kTZ1NotDestinations)
            if (identifier == id) k->setRoutingDestinationIdentifier(kTZ1NoDestination);
        k->awakeFromNib();
        k->setBaseColor(QXSceneColors::kControlBody);
        k->setLabelFont(plat::Font::systemFont(9, plat::FontWeight::semibold));
        parent.addSubview(k);
        controls.push_back(k);
        return k;
    }

    std::shared_ptr<QXModernKnob> rowKnob(plat::View& parent, Rect frame, const std::string& identifier) {
        auto k = knob(parent, frame, identifier);
        k->setLabelPosition(kTZ1KnobDialBelowTitle);
        return k;
    }

    // A row of knobs from the box's left edge; an empty identifier leaves a gap.
    std::vector<std::shared_ptr<QXModernKnob>> knobRow(plat::View& parent, double y, std::initializer_list<const char*> ids,
                                                       double x0 = 10, double step = kTZ1KnobStep) {
        std::vector<std::shared_ptr<QXModernKnob>> row;
        double x = x0;
        for (const char* id : ids) {
            if (*id) row.push_back(rowKnob(parent, {x, y, kTZ1KnobWidth, kTZ1KnobHeight}, id));
            x += step;
        }
        return row;
    }

    std::shared_ptr<QXButton> button(plat::View& parent, Rect frame, const std::string& title) {
        auto b = std::make_shared<QXButton>(frame);
        b->setTitle(title);
        b->setCornerRadius(3);
        b->setColor(QXSceneColors::kControlBody);
        b->setTitleColor(QXSceneColors::kLegend, plat::ControlState::normal);
        if (b->titleLabel()) b->titleLabel()->setFont(plat::Font::systemFont(10, plat::FontWeight::semibold));
        parent.addSubview(b);
        return b;
    }

    // A mode switch of the menu bar: looks as the other buttons, stays selected while on.
    std::shared_ptr<QXButton> modeButton(plat::View& parent, Rect frame, const std::string& title) {
        auto b = button(parent, frame, title);
        b->setType(QXButton::kToggle);
        return b;
    }

    // A toggle bound to an on/off parameter.
    std::shared_ptr<QXLEDButton> toggle(plat::View& parent, Rect frame, const std::string& title, const std::string& identifier) {
        auto b = std::make_shared<QXLEDButton>(frame, QXButton::Decoded{1, std::nullopt});
        b->setCornerRadius(3);
        b->setColor(QXSceneColors::kControlBody);
        b->setTitle(title);
        b->setTitleColor(QXSceneColors::kLegend, plat::ControlState::normal);
        if (b->titleLabel()) b->titleLabel()->setFont(plat::Font::systemFont(10, plat::FontWeight::semibold));
        b->setType(QXButton::kToggle);
        b->setLedOffset(8);
        b->setContentEdgeInsets({0, 14, 0, 0});
        b->setParameterIdentifier(identifier);
        b->awakeFromNib();
        parent.addSubview(b);
        controls.push_back(b);
        return b;
    }

    // Source selectors: tag = the source value; no identifier (an identifier would bind them). They
    // are controls all the same: in a mode they show their help or learn their source's controller.
    std::vector<std::shared_ptr<QXButton>> sourceButtons(plat::View& parent, double x, double y, double width,
                                                         std::initializer_list<const char*> titles,
                                                         const char* action) {
        std::vector<std::shared_ptr<QXButton>> buttons;
        int tag = 0;
        for (const char* title : titles) {
            auto b = ledButton(parent, {x, y, width - 4, kTZ1ButtonHeight}, title);
            b->setTag(tag++);
            on(b, plat::ControlEvent::touchUpInside, action);
            buttons.push_back(b);
            controls.push_back(b);
            x += width;
        }
        return buttons;
    }

    // A button whose LED flashes with the unit's events.
    std::shared_ptr<QXLEDButton> ledButton(plat::View& parent, Rect frame, const std::string& title) {
        auto b = std::make_shared<QXLEDButton>(frame, QXButton::Decoded{1, std::nullopt});
        b->setCornerRadius(3);
        b->setColor(QXSceneColors::kControlBody);
        b->setTitle(title);
        b->setTitleColor(QXSceneColors::kLegend, plat::ControlState::normal);
        // Narrow selectors take a smaller legend so it clears the LED.
        const bool narrow = frame.size.width < 60;
        if (b->titleLabel()) b->titleLabel()->setFont(plat::Font::systemFont(narrow ? 9 : 10, plat::FontWeight::semibold));
        b->setLedOffset(5);
        b->setContentEdgeInsets({0, narrow ? 16.0 : 12.0, 0, 0});
        b->awakeFromNib();
        parent.addSubview(b);
        return b;
    }

    // Full scale 1: the modules' levels and flashes run up to 1 (an LFO lights on its upper half).
    std::shared_ptr<QXLevelIndicatorView> led(plat::View& parent, Rect frame) {
        auto l = std::make_shared<QXLevelIndicatorView>(frame);
        l->setMaxValue(1.0f);
        parent.addSubview(l);
        return l;
    }

    // A selector of named options bound to an indexed parameter: rows with LEDs, a cycle button.
    std::shared_ptr<QXMultiOptionSwitch> optionSwitch(plat::View& parent, Rect frame, const std::string& identifier) {
        auto sw = QXMultiOptionSwitch::fromInterface(frame);
        sw->setParameterIdentifier(identifier);
        sw->setTextColor(QXSceneColors::kLegend);
        sw->awakeFromNib();
        parent.addSubview(sw);
        controls.push_back(sw);
        return sw;
    }

    // A row of equal knobs on the box's colour.
    std::shared_ptr<QXStackView> panelStack(Rect frame) {
        auto stack = std::make_shared<QXStackView>(frame);
        stack->setBackgroundColor(QXSceneColors::kPanel);
        stack->setAxis(plat::LayoutAxis::horizontal);
        stack->setDistribution(plat::StackDistribution::fillEqually);
        stack->setSpacing(4);
        return stack;
    }

    std::shared_ptr<plat::Label> caption(plat::View& parent, Rect frame, const std::string& text) {
        auto l = std::make_shared<plat::Label>(frame);
        l->setText(text);
        l->setTextColor(QXSceneColors::kDimLegend);
        l->setFont(plat::Font::systemFont(9, plat::FontWeight::semibold));
        parent.addSubview(l);
        return l;
    }

    // The control sends the named action to the editor (checked against it when the view loads).
    void on(const std::shared_ptr<plat::Control>& c, std::uint32_t events, const char* action) {
        editor.connectAction(*c, events, action);
    }
    void segueOn(const std::shared_ptr<plat::Control>& c, const char* segue) {
        TZ1PluginViewController* e = &editor;
        e->noteConnection(plat::ViewController::Connection::Kind::segue, segue, c.get());
        root->actions.push_back(c->addTarget(plat::ControlEvent::touchUpInside, [e, segue](plat::Control& sender, const plat::Event*) {
            try {
                e->performSegue(segue, &sender);
            } catch (const plat::InterfaceError&) {
                // A storyboard without the panel opens nothing.
            }
        }));
    }
};

// --- Page 1 -------------------------------------------------------------------------------------

void tz1BuildOscillator(TZ1SceneBuild& s, plat::View& page, Rect frame, int n) {
    const bool one = n == 1;
    // The second oscillator is a modulation source; the first is not.
    auto box = one ? s.box(page, frame, "OSCILLATOR I") : s.sourceBox(page, frame, "OSCILLATOR II", "OSC 2");
    auto row = s.knobRow(*box, kTZ1BoxTitleSpace,
                         {one ? "oscWave" : "osc2Wave", one ? "osc1Octave" : "osc2Octave", one ? "osc1Tune" : "osc2Tune",
                          one ? "osc1Brightness" : "osc2Brightness", one ? "osc1Shape" : "osc2Shape"});
    auto row2 = s.knobRow(*box, kTZ1BoxTitleSpace + kTZ1KnobHeight + 6, {one ? "osc1Level" : "osc2Level", one ? "osc1Pan" : "osc2Pan"});
    s.caption(*box, {170, kTZ1BoxTitleSpace + kTZ1KnobHeight + 14, 200, 12}, "NOTE SOURCE");
    auto sources = s.sourceButtons(*box, 168, kTZ1BoxTitleSpace + kTZ1KnobHeight + 32, 72, {"KEY", "S&H", "NONE"},
                                   one ? "setOSC1NoteSource:" : "setOSC2NoteSource:");
    (one ? s.editor.osc1ShapeKnob : s.editor.osc2ShapeKnob) = row[0];
    (one ? s.editor.osc1TuneKnob : s.editor.osc2TuneKnob) = row[2];
    (one ? s.editor.osc1NoteSourceButtons : s.editor.osc2NoteSourceButtons) = sources;
}

void tz1BuildEnvelope(TZ1SceneBuild& s, plat::View& page, Rect frame, int n) {
    const bool one = n == 1;
    const std::string p = one ? "osc1Env" : "osc2Env";
    auto box = s.sourceBox(page, frame, one ? "ENVELOPE I" : "ENVELOPE II", one ? "ENV 1" : "ENV 2");
    // The release parameters are read by nothing (a note-off ends the sustain or leaves the fall
    // running): no knob stands for them.
    std::vector<std::string> ids{p + "Attack", p + "Decay", p + "Sustain", p + "Velocity"};
    double x = 10;
    for (const auto& id : ids) {
        s.rowKnob(*box, {x, kTZ1BoxTitleSpace, kTZ1KnobWidth, kTZ1KnobHeight}, id);
        x += kTZ1KnobStep;
    }
    const double y2 = kTZ1BoxTitleSpace + kTZ1KnobHeight + 6;
    s.toggle(*box, {10, y2, 68, kTZ1ButtonHeight}, "LOOP", p + "Loop");
    s.toggle(*box, {86, y2, 68, kTZ1ButtonHeight}, "SYNC", p + "Sync");
    s.caption(*box, {170, y2 + 6, 120, 12}, "TRIGGER SOURCE");
    auto trigger = s.button(*box, {frame.size.width - 96, y2, 56, kTZ1ButtonHeight}, "TRIG");
    trigger->setTag(one ? 0 : 1);
    trigger->setInfoDescription("Starts the envelope once, as a new note would, without playing one.");
    // Held as a key is: down starts the envelope, letting go ends it.
    s.on(trigger, plat::ControlEvent::touchDown, "triggerEnvelope:");
    s.on(trigger, plat::ControlEvent::touchUpInside | plat::ControlEvent::touchUpOutside | plat::ControlEvent::touchCancel,
         "releaseEnvelope:");
    s.editor.envelopeTriggerButtons.push_back(trigger);
    auto led = s.led(*box, {frame.size.width - 30, y2 + 2, 18, 18});
    auto sources = s.sourceButtons(*box, 10, y2 + kTZ1ButtonHeight + 8, 54,
                                   {"KEY", "EOC 1", "EOC 2", one ? "EOR 1" : "EOR 2", "LFO", "DIV", "PROB"},
                                   one ? "env1TriggerSourceChanged:" : "env2TriggerSourceChanged:");
    (one ? s.editor.env1LED : s.editor.env2LED) = led;
    (one ? s.editor.env1SourceButtons : s.editor.env2SourceButtons) = sources;
}

void tz1BuildLFO(TZ1SceneBuild& s, plat::View& page, Rect frame, int n) {
    const bool one = n == 1;
    auto box = s.sourceBox(page, frame, one ? "LFO I" : "LFO II", one ? "LFO 1" : "LFO 2");
    // LFO I takes its reset source as a third knob in the row: a knob below would not fit the box.
    auto row = one ? s.knobRow(*box, kTZ1BoxTitleSpace, {"lfoFreq", "lfoShape", "lfoResetSrc"})
                   : s.knobRow(*box, kTZ1BoxTitleSpace, {"lfo2Freq", "lfo2Shape"});
    const double y2 = kTZ1BoxTitleSpace + kTZ1KnobHeight + 6;
    s.toggle(*box, {10, y2 + 8, 68, kTZ1ButtonHeight}, "SYNC", one ? "lfoBPMSync" : "lfo2BPMSync");
    // Each LFO's LED in its own box's top-right corner (the second LFO's is the editor's lfoResetLED).
    (one ? s.editor.lfoLED : s.editor.lfoResetLED) = s.led(*box, {frame.size.width - 30, 8, 18, 18});
    if (one) {
        s.editor.lfoFreqKnob = row[0];
        s.editor.lfo1ShapeKnob = row[1];
        s.on(row[0], plat::ControlEvent::valueChanged, "lfoFreqChanged:");
    } else {
        s.editor.lfo2FreqKnob = row[0];
        s.editor.lfo2ShapeKnob = row[1];
        s.on(row[0], plat::ControlEvent::valueChanged, "lfo2FreqChanged:");
    }
}

void tz1BuildPage1(TZ1SceneBuild& s, plat::View& page, double width, double height) {
    const double rowA = 8, hA = kTZ1BoxTitleSpace + 2 * kTZ1KnobHeight + 18;
    const double wOsc = 10 + 5 * kTZ1KnobStep + 8;
    double x = kTZ1Margin;
    tz1BuildOscillator(s, page, {x, rowA, wOsc, hA}, 1);
    x += wOsc + kTZ1Gap;
    tz1BuildOscillator(s, page, {x, rowA, wOsc, hA}, 2);
    x += wOsc + kTZ1Gap;
    const double wMod = 10 + 2 * kTZ1KnobStep + 8;
    auto mod = s.box(page, {x, rowA, wMod, hA}, "CROSS MOD");
    auto modRow = s.knobRow(*mod, kTZ1BoxTitleSpace, {"crossModType", "crossMod"});
    s.knobRow(*mod, kTZ1BoxTitleSpace + kTZ1KnobHeight + 6, {"globalDetune", "ampMode"});
    s.editor.modIndexKnob = modRow[1];
    x += wMod + kTZ1Gap;
    auto out = s.box(page, {x, rowA, width - kTZ1Margin - x, hA}, "OUTPUT");
    // The voice's drive, its tone and derez are read by nothing: no knob stands for them. The row
    // sits in the middle of the box.
    auto outRow = s.knobRow(*out, kTZ1BoxTitleSpace + std::floor((hA - kTZ1BoxTitleSpace - kTZ1KnobHeight) / 2),
                            {"volume", "outputSaturation", "panSpread"});
    s.editor.volumeKnob = outRow[0];
    // The output's level beside its knobs: a fader's track and meter (in the theme's tint), no
    // handle; it shows, it takes no touch.
    auto meter = std::make_shared<QXSlider>(Rect{out->frame().size.width - 26, kTZ1BoxTitleSpace + 4, 18, hA - kTZ1BoxTitleSpace - 16}, 2);
    meter->setUserInteractionEnabled(false);
    // A nameless fader: the smallest label band, so the track reaches as low as the meter.
    meter->setLabelFont(plat::Font::systemFont(7));
    out->addSubview(meter);
    s.editor.outputMeter.store(meter.get(), std::memory_order_release);

    const double rowB = rowA + hA + kTZ1Gap, hB = kTZ1BoxTitleSpace + kTZ1KnobHeight + 2 * kTZ1ButtonHeight + 26;
    x = kTZ1Margin;
    tz1BuildEnvelope(s, page, {x, rowB, wOsc, hB}, 1);
    x += wOsc + kTZ1Gap;
    tz1BuildEnvelope(s, page, {x, rowB, wOsc, hB}, 2);
    x += wOsc + kTZ1Gap;
    // LFO II holds two knobs; LFO I takes the rest of the row for its three and its LED.
    const double wLfo2 = 10 + 2 * kTZ1KnobStep + 8;
    const double wLfo1 = width - kTZ1Margin - x - kTZ1Gap - wLfo2;
    tz1BuildLFO(s, page, {x, rowB, wLfo1, hB}, 1);
    tz1BuildLFO(s, page, {x + wLfo1 + kTZ1Gap, rowB, wLfo2, hB}, 2);

    // The last row takes the rest of the page: no empty band below the boxes.
    const double rowC = rowB + hB + kTZ1Gap;
    const double hC = std::max(kTZ1BoxTitleSpace + 2 * kTZ1KnobHeight + 8, height - rowC - kTZ1Gap);
    const double wScope = wOsc - 24;
    x = kTZ1Margin;
    auto scopeBox = s.box(page, {x, rowC, wScope, hC}, "SCOPE");
    auto lcd = std::make_shared<QXLCDView>(Rect{10, kTZ1BoxTitleSpace, wScope - 20, hC - kTZ1BoxTitleSpace - 40});
    scopeBox->addSubview(lcd);
    auto source = s.button(*scopeBox, {10, hC - 32, 96, kTZ1ButtonHeight}, "SOURCE");
    s.segueOn(source, "showScopeSourceSelectSegue");
    s.editor.scopeContainer = lcd;
    s.editor.setOutlet("scopeContainer", lcd);
    s.editor.setOutlet("scopeSourceButton", source);
    x += wScope + kTZ1Gap;

    auto modSection = s.box(page, {x, rowC, 10 + 8 * kTZ1KnobStep + 8, hC}, "MODULATION");
    // The knob row in the middle of the space above the section buttons.
    const double modRowY = kTZ1BoxTitleSpace + std::floor((hC - 32 - kTZ1BoxTitleSpace - kTZ1KnobHeight) / 2);
    auto modKnobs = s.knobRow(*modSection, modRowY,
                              {"lfoFreq", "lfoShape", "lfo2Freq", "lfo2Shape", "triggerDivDivisions", "chanceProbability",
                               "globalDetune", "crossMod"});
    for (std::size_t i = 0; i < modKnobs.size(); ++i) {
        modKnobs[i]->setTag(static_cast<int>(i));
        modKnobs[i]->setHasLED(true);
        modKnobs[i]->setLEDShown(false);
    }
    s.editor.modKnobs = modKnobs;
    double bx = 10;
    int tag = 0;
    for (const char* title : {"LFO", "SEQ I", "SEQ II", "UTIL"}) {
        auto b = s.ledButton(*modSection, {bx, hC - 32, 72, kTZ1ButtonHeight}, title);
        b->setTag(tag++);
        s.on(b, plat::ControlEvent::touchUpInside, "setActiveModSection:");
        s.editor.modSectionButtons.push_back(b);
        bx += 76;
    }
    if (!s.editor.modSectionButtons.empty()) s.editor.modSectionButtons[0]->setSelected(true);
    x += 10 + 8 * kTZ1KnobStep + 8 + kTZ1Gap;

    auto fx = s.box(page, {x, rowC, width - kTZ1Margin - x, hC}, "EFFECTS");
    // Two rows spread over the box's height.
    const double fxSpace = std::floor((hC - kTZ1BoxTitleSpace - 2 * kTZ1KnobHeight - 8) / 3);
    s.knobRow(*fx, kTZ1BoxTitleSpace + fxSpace, {"delaySend", "delayTime", "delayFeedback"});
    s.knobRow(*fx, kTZ1BoxTitleSpace + 2 * fxSpace + kTZ1KnobHeight, {"reverbSend", "reverbDecay", "reverbHighpass"}, 10);
    s.editor.fxContainer = fx;
}

// --- Page 2 -------------------------------------------------------------------------------------

void tz1BuildSequencer(TZ1SceneBuild& s, plat::View& page, Rect frame) {
    // The sequencer's first track stands for it as a source.
    auto box = s.sourceBox(page, frame, "SEQUENCER", "SEQ1");
    auto makeStack = [&](double y) {
        auto stack = s.panelStack({96, y, 8 * (kTZ1StepKnobWidth + 4), kTZ1StepKnobHeight});
        for (int i = 0; i < 8; ++i) {
            auto k = std::make_shared<QXModernKnob>(Rect{0, 0, kTZ1StepKnobWidth, kTZ1StepKnobHeight});
            k->awakeFromNib();
            k->setBaseColor(QXSceneColors::kControlBody);
            k->setUiSize(0);
            k->setLabelPosition(kTZ1KnobDialBelowTitle);
            k->setLabelFont(plat::Font::systemFont(9, plat::FontWeight::semibold));
            k->setHasLED(true);
            k->setInfoDescription("The note this step plays, counted from the sequencer's root; OFF rests.");
            stack->addArrangedSubview(k);
            s.editor.sequencerKnobs.push_back(k);
            s.on(k, plat::ControlEvent::valueChanged, "setSequencerStepValue:");
        }
        box->addSubview(stack);
        return stack;
    };
    s.editor.seq1Stack = makeStack(kTZ1BoxTitleSpace);
    s.editor.seq2Stack = makeStack(kTZ1BoxTitleSpace + kTZ1StepKnobHeight + 8);
    for (int row = 0; row < 2; ++row) {
        auto b = s.button(*box, {10, kTZ1BoxTitleSpace + 24 + row * (kTZ1StepKnobHeight + 8), 76, kTZ1ButtonHeight},
                          row == 0 ? "TRACK I" : "TRACK II");
        b->setTag(row);
        s.on(b, plat::ControlEvent::touchUpInside, "setSequencerActiveTrack:");
        s.editor.sequencerTrackButtons.push_back(b);
    }
    // No toggle for "seqEnabled" and "seqKeyTranspose": the voice reads neither (its sequencer runs
    // with the host's transport).
    // In the box's top-right corner, as the other boxes hold their LED.
    s.editor.seqGlobalLED = s.led(*box, {frame.size.width - 30, 8, 18, 18});
    // Each track's division, reset source and last step together; the reset sources' side names
    // then stand beside short numbers rather than each other. The sequencer holds "seqGateLength"
    // but reads it nowhere: no knob stands for it.
    s.knobRow(*box, kTZ1BoxTitleSpace + 2 * kTZ1StepKnobHeight + 18,
              {"seqMode", "seqRange", "", "seqClockDivisionSeq1", "seqAResetSource", "seqALastStep",
               "seqClockDivisionSeq2", "seqBResetSource", "seqBLastStep"});
}

void tz1BuildPage2(TZ1SceneBuild& s, plat::View& page, double width, double height) {
    const double rowD = 8, hD = kTZ1BoxTitleSpace + 2 * kTZ1StepKnobHeight + kTZ1KnobHeight + 26;
    const double wSeq = 10 + 9 * kTZ1KnobStep + 8;
    tz1BuildSequencer(s, page, {kTZ1Margin, rowD, wSeq, hD});
    double x = kTZ1Margin + wSeq + kTZ1Gap;
    auto quant = s.box(page, {x, rowD, width - kTZ1Margin - x, hD}, "QUANTIZER");
    // The scale knob names nineteen scales around its dial: large dials with small names keep them apart.
    auto stack = s.panelStack({10, kTZ1BoxTitleSpace, 2 * kTZ1QuantizerKnobWidth + 4, kTZ1QuantizerKnobHeight});
    for (const char* id : {"quantizerScale", "quantizerRoot"}) {
        auto k = s.knob(*quant, {0, 0, kTZ1QuantizerKnobWidth, kTZ1QuantizerKnobHeight}, id);
        // The scale is drawn in texture pixels: the names keep their size in points at any scale.
        k->setTickMarksFontSize(kTZ1QuantizerTickFontSize * plat::Image::defaultScale());
        k->setInsets({kTZ1QuantizerKnobWidth / 2 - kTZ1QuantizerDialRadius, 0});
        k->setLabelPosition(kTZ1KnobDialBelowTitle);
        stack->addArrangedSubview(k);
    }
    quant->addSubview(stack);
    s.editor.quantizerStack = stack;
    const double quantButtonsY = kTZ1BoxTitleSpace + kTZ1QuantizerKnobHeight;
    s.toggle(*quant, {10, quantButtonsY, 100, kTZ1ButtonHeight}, "QUANTIZE", "quantizerEnabled");
    auto scale = s.button(*quant, {118, quantButtonsY, 100, kTZ1ButtonHeight}, "USER SCALE");
    s.segueOn(scale, "showUserScaleSelector");

    const double rowE = rowD + hD + kTZ1Gap, hE = kTZ1BoxTitleSpace + kTZ1KnobHeight + kTZ1ButtonHeight + 18;
    x = kTZ1Margin;
    auto util = [&](const char* title, std::initializer_list<const char*> ids, std::weak_ptr<QXLevelIndicatorView>& led) {
        const double w = 10 + static_cast<double>(ids.size() - 1) * kTZ1UtilityKnobStep + kTZ1KnobWidth + 8;
        auto b = s.box(page, {x, rowE, w, hE}, title);
        s.knobRow(*b, kTZ1BoxTitleSpace, ids, 10, kTZ1UtilityKnobStep);
        led = s.led(*b, {w - 28, 6, 16, 16});
        x += w + kTZ1Gap;
        return b;
    };
    util("TRIGGER DIVIDER", {"triggerDivSource", "triggerDivDivisions"}, s.editor.triggerDividerLED);
    util("CHANCE", {"chanceSource", "chanceProbability"}, s.editor.chanceLED);
    // The gate's three types as a column of lit names, in the place of a third knob.
    auto logic = util("LOGIC", {"logicSourceA", "logicSourceB", ""}, s.editor.logicLED);
    s.optionSwitch(*logic, {10 + 2 * kTZ1UtilityKnobStep, kTZ1BoxTitleSpace + 4, kTZ1KnobWidth, 3 * 16 + 36}, "logicType");
    util("SAMPLE & HOLD", {"sandhTriggerSource", "sandhSampleSource"}, s.editor.sampleAndHoldLED);
    auto gen = s.box(page, {x, rowE, width - kTZ1Margin - x, hE}, "NOTE GENERATOR");
    auto genRow = s.knobRow(*gen, kTZ1BoxTitleSpace, {"midiGenSource", "midiGenTriggerSource", "midiGenRate", "midiGenTransposeSrc"},
                            10, kTZ1UtilityKnobStep);
    s.editor.clockRateKnob = genRow[2];
    s.toggle(*gen, {10, kTZ1BoxTitleSpace + kTZ1KnobHeight + 2, 92, kTZ1ButtonHeight}, "GENERATE", "midiGenEnabled");
    s.toggle(*gen, {110, kTZ1BoxTitleSpace + kTZ1KnobHeight + 2, 120, kTZ1ButtonHeight}, "KEY TRANSPOSE", "midiGenKeyTranspose");
    s.editor.noteGenLED = s.led(*gen, {gen->frame().size.width - 28, 6, 16, 16});

    // The MIDI output panel keeps its own size; the voice settings take two rows beside it.
    const double rowF = rowE + hE + kTZ1Gap;
    const double hF = std::max(kTZ1BoxTitleSpace + 220 + 10, height - rowF - kTZ1Gap);
    const double wMidi = 800 + 16;
    const double wVoice = width - 2 * kTZ1Margin - wMidi - kTZ1Gap;
    auto voice = s.box(page, {kTZ1Margin, rowF, wVoice, hF}, "VOICE");
    // "glideAmount" is read by nothing (the portamento is the glide): no knob stands for it.
    s.knobRow(*voice, kTZ1BoxTitleSpace, {"voiceMode", "voiceNumber", "voiceDetune", "portamentoTime"});
    s.knobRow(*voice, kTZ1BoxTitleSpace + kTZ1KnobHeight,
              {"slideAmount", "pitchbendRange", "modwheelAmount", "aftertouchAmount", "midiChannel"});
    s.toggle(*voice, {10, hF - kTZ1ButtonHeight - 12, 84, kTZ1ButtonHeight}, "LEGATO", "legato");
    s.toggle(*voice, {102, hF - kTZ1ButtonHeight - 12, 84, kTZ1ButtonHeight}, "MPE", "midiMode");
    x = kTZ1Margin + wVoice + kTZ1Gap;
    auto midiOut = s.box(page, {x, rowF, wMidi, hF}, "MIDI OUTPUT");
    auto container = std::make_shared<plat::View>(Rect{8, kTZ1BoxTitleSpace, 800, 220});
    midiOut->addSubview(container);
    s.editor.midiOutputContainer = container;
    s.editor.setOutlet("midiOutputContainer", container);
    s.editor.midiOutLED = s.led(*midiOut, {midiOut->frame().size.width - 28, 6, 16, 16});
}

// --- The editor ---------------------------------------------------------------------------------

void tz1BuildEditorView(TZ1PluginViewController& editor) {
    const plat::Size size = kDefaultSize;
    auto root = std::make_shared<TZ1SceneRootView>(Rect{0, 0, size.width, size.height});
    root->setBackgroundColor(QXSceneColors::kBackground);
    root->setTintColor(QXSceneColors::kMain);
    TZ1SceneBuild s{editor, root, {}, {}};
    const Rect content{0, kMenuBarHeight, size.width, size.height - kMenuBarHeight};

    // Panel containers first, so the instrument starts in front of them.
    const QXEditorScenePanels panels = QXEditorScenePanels::add(*root, content);
    const auto presets = panels.presets;
    const auto settings = panels.settings;
    const auto matrix = panels.matrix;

    // The instrument's backdrop: the theme gives it its background image.
    auto mainBox = std::make_shared<QXBoxView>(content);
    mainBox->setTitleHidden(true);
    mainBox->setFillColor(QXSceneColors::kBackground);
    root->addSubview(mainBox);

    auto scroll = std::make_shared<plat::ScrollView>(content);
    scroll->setBackgroundColor(Color::clear());
    const double pageHeight = content.size.height;
    // Pages at fixed places: the boxes keep their layout whatever height the editor gives the stack.
    auto stack = std::make_shared<plat::StackView>(Rect{0, 0, size.width, 2 * pageHeight});
    stack->setAxis(plat::LayoutAxis::vertical);
    auto page1 = std::make_shared<plat::StackView>(Rect{0, 0, size.width, pageHeight});
    auto page2 = std::make_shared<plat::StackView>(Rect{0, pageHeight, size.width, pageHeight});
    stack->addSubview(page1);
    stack->addSubview(page2);
    scroll->addSubview(stack);
    scroll->setContentSize(stack->frame().size);
    scroll->setDelegate(&editor);
    tz1BuildPage1(s, *page1, size.width, pageHeight);
    tz1BuildPage2(s, *page2, size.width, pageHeight);
    root->addSubview(scroll);

    // Menu bar: the preset bar on the left, the page buttons, then the panels and the modes.
    auto bar = std::make_shared<plat::View>(Rect{0, 0, size.width, kMenuBarHeight});
    bar->setBackgroundColor(QXSceneColors::kPanel);
    auto presetButton = s.button(*bar, {12, 12, 80, kTZ1ButtonHeight}, "PRESETS");
    auto down = s.button(*bar, {98, 12, 28, kTZ1ButtonHeight}, "<");
    auto up = s.button(*bar, {130, 12, 28, kTZ1ButtonHeight}, ">");
    auto save = s.button(*bar, {164, 12, 52, kTZ1ButtonHeight}, "SAVE");
    auto label = std::make_shared<QXLabel>(Rect{224, 8, 280, 32});
    label->setTextColor(QXSceneColors::kLegend);
    label->setFont(plat::Font::systemFont(13, plat::FontWeight::semibold));
    label->setTextAlignment(plat::TextAlignment::center);
    bar->addSubview(label);
    // The tempo reads as an LCD on the product's badge.
    auto badge = TessarynLCDView::fromInterface({506, 4, 100, 40});
    badge->setTintColor(QXSceneColors::kLCDBackground);
    bar->addSubview(badge);
    auto tempo = std::make_shared<plat::Label>(Rect{4, 4, 92, 32});
    tempo->setTextColor(QXSceneColors::kMain);
    tempo->setFont(plat::Font::named("Dot Matrix", 9));
    tempo->setTextAlignment(plat::TextAlignment::center);
    badge->addSubview(tempo);
    double px = 612;
    for (int i = 0; i < 3; ++i) {
        auto b = s.button(*bar, {px, 12, 38, kTZ1ButtonHeight}, std::to_string(i + 1));
        b->setTag(i);
        s.on(b, plat::ControlEvent::touchUpInside, "switchView:");
        editor.viewButtons.push_back(b);
        px += 42;
    }
    // The bar's right end, right to left: each button as wide as its title needs.
    double barRight = size.width - 12;
    auto barFrame = [&barRight](double width) {
        barRight -= width;
        const Rect frame{barRight, 12, width, kTZ1ButtonHeight};
        barRight -= 6;
        return frame;
    };
    auto xray = s.modeButton(*bar, barFrame(58), "X-RAY");
    auto settingsButton = s.button(*bar, barFrame(72), "SETTINGS");
    auto matrixButton = s.button(*bar, barFrame(62), "MATRIX");
    // The modes are toggles: each shows while it is on. ROUTING takes a knob as the destination,
    // SOURCE a section box as the source of the destination chosen last.
    auto source = s.modeButton(*bar, barFrame(62), "SOURCE");
    auto routing = s.modeButton(*bar, barFrame(70), "ROUTING");
    auto learn = s.modeButton(*bar, barFrame(54), "LEARN");
    auto info = s.modeButton(*bar, barFrame(46), "INFO");
    auto panicButton = s.button(*bar, barFrame(56), "PANIC");
    s.on(panicButton, plat::ControlEvent::touchUpInside, "panic:");
    root->addSubview(bar);
    s.on(presetButton, plat::ControlEvent::touchUpInside, "togglePresetBrowser:");
    s.segueOn(save, "showPresetsMenu");
    s.on(settingsButton, plat::ControlEvent::touchUpInside, "toggleSettings:");
    s.on(matrixButton, plat::ControlEvent::touchUpInside, "toggleModMatrixView:");
    s.on(info, plat::ControlEvent::touchUpInside, "toggleInfoMode:");
    s.on(learn, plat::ControlEvent::touchUpInside, "toggleMappingMode:");
    s.on(routing, plat::ControlEvent::touchUpInside, "toggleRoutingMode:");
    s.on(source, plat::ControlEvent::touchUpInside, "toggleSourceRoutingMode:");
    s.on(xray, plat::ControlEvent::touchUpInside, "toggleXRay:");
    s.on(up, plat::ControlEvent::touchUpInside, "presetUp:");
    s.on(down, plat::ControlEvent::touchUpInside, "presetDown:");

    editor.setView(root);
    editor.setOutlet("presetsContainer", presets);
    editor.setOutlet("settingsContainer", settings);
    editor.setOutlet("modMatrixContainer", matrix);
    editor.setOutlet("xrayButton", xray);
    editor.setOutlet("infoButton", info);
    editor.setOutlet("mappingButton", learn);
    editor.setOutlet("presetsMenuButton", save);
    editor.setOutlet("matrixButton", matrixButton);
    editor.controls = s.controls;
    editor.presetLabel = label;
    editor.tempoLabel = tempo;
    editor.presetBrowseButton = presetButton;
    editor.settingsButton = settingsButton;
    editor.routingButton = source;
    editor.setOutlet("destinationRoutingButton", routing);
    // The panels' buttons: opening a panel or returning to the instrument clears them (the modes stay).
    editor.menuBarButtons = {presetButton, settingsButton, matrixButton};
    editor.routingSourceContainers = s.sources;
    editor.presetsContainer = presets;
    editor.settingsContainer = settings;
    editor.modMatrixContainer = matrix;
    editor.instrumentScrollView = scroll;
    editor.instrumentStack = stack;
    editor.mainStackView = page1;
    editor.mainBoxView = mainBox;
    editor.stacksEqualWidthConstraint = std::make_shared<TZ1LayoutConstraint>();
    editor.vcoWidthConstraint = std::make_shared<TZ1LayoutConstraint>(TZ1LayoutConstraint{396, true});
    editor.scopeHeightConstraint = std::make_shared<TZ1LayoutConstraint>(TZ1LayoutConstraint{100, true});
}

// A titled panel standing in for a panel scene until the real one is registered.
std::shared_ptr<plat::ViewController> tz1PlaceholderPanel(const std::string& title) {
    auto c = std::make_shared<plat::ViewController>();
    c->setTitle(title);
    c->setPreferredContentSize({320, 240});
    c->setViewBuilder([title](plat::ViewController& vc) {
        auto v = std::make_shared<plat::View>(Rect{0, 0, 320, 240});
        v->setBackgroundColor(QXSceneColors::kPanel);
        auto l = std::make_shared<plat::Label>(Rect{12, 10, 296, 18});
        l->setText(title);
        l->setTextColor(QXSceneColors::kDimLegend);
        l->setFont(plat::Font::systemFont(11, plat::FontWeight::semibold));
        v->addSubview(l);
        vc.setView(v);
    });
    return c;
}

}  // namespace

void registerScenes() {
    using plat::SegueKind;
    for (const char* board : kStoryboards) {
        std::vector<plat::SegueDefinition> segues{
            {"embedPresets", SegueKind::embed, "embedPresets", "", "presetsContainer"},
            {"embedSettings", SegueKind::embed, "embedSettings", "", "settingsContainer"},
            {"embedModMatrixViewController", SegueKind::embed, "embedModMatrixViewController", "", "modMatrixContainer"},
            {"embedMIDIOutputSettings", SegueKind::embed, "embedMIDIOutputSettings", "", "midiOutputContainer"},
            {"showScopeSourceSelectSegue", SegueKind::popover, "showScopeSourceSelectSegue", "", "scopeSourceButton"},
            {"showUserScaleSelector", SegueKind::popover, "showUserScaleSelector", "", ""},
            {"showPresetsMenu", SegueKind::popover, QXPresetBrowserScenes::kMenuScene, "", "presetsMenuButton"},
        };
        plat::Storyboard::registerScene(board, {kEditorScene,
                                                [](const plat::Storyboard&) {
                                                    auto editor = std::make_shared<TZ1PluginViewController>();
                                                    // Knobs open their routing menu; the section boxes are sources.
                                                    editor->supportsRouting = true;
                                                    editor->setViewBuilder([](plat::ViewController& vc) {
                                                        tz1BuildEditorView(static_cast<TZ1PluginViewController&>(vc));
                                                    });
                                                    return editor;
                                                },
                                                std::move(segues)});
        // The real panels replace what stood under their names; stand-ins fill only the gaps.
        QXPanelScenes::registerScenes(board);
        QXPresetBrowserScenes::registerScenes(board);
        QXScopeSourceSelectScene::registerScene(board);
        const char* titles[] = {"Modulation matrix", "Scope source", "MIDI output", "User scale", "Presets", "Settings"};
        for (std::size_t i = 0; i < kPanelSegues.size(); ++i) {
            const std::string title = titles[i];
            plat::Storyboard::registerSceneIfAbsent(
                board, {kPanelSegues[i], [title](const plat::Storyboard&) { return tz1PlaceholderPanel(title); }, {}});
        }
        plat::Storyboard::setInitialScene(board, kEditorScene);
    }
}

}  // namespace TZ1EditorScene
