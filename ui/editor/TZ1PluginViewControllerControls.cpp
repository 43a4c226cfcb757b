// Controls that follow other parameters or the editor's state: the source selectors, the tune
// knobs' range by note source, the LFO rate knobs in hertz or note divisions, and the mod knobs
// as parameter knobs or sequencer step knobs. Each refresh reads the parameters' current values.
#include "ui/editor/TZ1PluginViewController.h"

#include "engine/core/SequencerState.h"
#include "platform/audio/Parameter.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXLevelIndicatorView.h"
#include "ui/controls/QXModernKnob.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

namespace {

// A missing parameter reads as 0.
double tz1ValueOf(const plat::Parameter* p) { return p ? static_cast<double>(p->value()) : 0.0; }

void tz1SelectButtonsByTag(const std::vector<std::shared_ptr<QXButton>>& buttons, const plat::Parameter* p) {
    const double v = tz1ValueOf(p);
    const long selected = std::isfinite(v) ? static_cast<long>(std::trunc(v)) : 0;
    for (const auto& b : buttons)
        if (b) b->setSelected(b->tag() == selected);
}

// The editor's own set-up of a knob (range, names, position) writes nothing into the status line.
class TZ1QuietKnob {
public:
    explicit TZ1QuietKnob(QXKnob& knob) : knob_(knob), label_(knob.displayLabel()) { knob_.setDisplayLabel(nullptr); }
    ~TZ1QuietKnob() { knob_.setDisplayLabel(label_); }
    TZ1QuietKnob(const TZ1QuietKnob&) = delete;
    TZ1QuietKnob& operator=(const TZ1QuietKnob&) = delete;

private:
    QXKnob& knob_;
    std::shared_ptr<plat::Label> label_;
};

constexpr double kTZ1NoteSourceNone = 2.0;
constexpr double kTZ1DivisionPositions = 8.0;
// The mod section's knob of the second LFO's rate (its first is the first LFO's).
constexpr std::size_t kTZ1ModLFO2RateKnob = 2;

}  // namespace

void TZ1PluginViewController::_updateEnv1SourceButtons() { tz1SelectButtonsByTag(env1SourceButtons, env1TriggerSourceParameter); }

void TZ1PluginViewController::_updateEnv2SourceButtons() { tz1SelectButtonsByTag(env2SourceButtons, env2TriggerSourceParameter); }

void TZ1PluginViewController::applyTuneRange(QXModernKnob& knob, plat::Parameter* noteSource) {
    if (tz1ValueOf(noteSource) == kTZ1NoteSourceNone) {
        knob.setType(1);
        knob.setIncrement(10);
        knob.setMinValue(0.001);
        knob.setMaxValue(500);
        knob.setSkewFactor(4);
    } else {
        knob.setType(4);
        knob.setIncrement(100);
        knob.setMinValue(-700);
        knob.setMaxValue(700);
        knob.setSkewFactor(1);
    }
}

void TZ1PluginViewController::_updateNoteSourceButtons() {
    tz1SelectButtonsByTag(osc1NoteSourceButtons, osc1NoteSourceParameter);
    tz1SelectButtonsByTag(osc2NoteSourceButtons, osc2NoteSourceParameter);
    auto tune1 = osc1TuneKnob.lock();
    auto tune2 = osc2TuneKnob.lock();
    if (tune1) applyTuneRange(*tune1, osc1NoteSourceParameter);
    if (tune2) applyTuneRange(*tune2, osc2NoteSourceParameter);
    if (tune1) tune1->redraw();
    if (tune2) tune2->redraw();
}

void TZ1PluginViewController::updateLFORateKnob(QXModernKnob* knob, plat::Parameter* sync, plat::Parameter* rate) {
    if (!knob) return;
    TZ1QuietKnob quiet(*knob);
    if (tz1ValueOf(sync) != 0.0) {
        knob->setAuParameter(nullptr);
        knob->setType(2);
        knob->setMinValue(0);
        knob->setMaxValue(kTZ1DivisionPositions);
        knob->setIncrement(0.15f);
        knob->setValueSuffix("\u266B");
        knob->setLabel("LFO FREQUENCY");
        knob->setDisplayValues(std::vector<std::string>(kDivisionLabels.begin(), kDivisionLabels.end()));
        const double maximum = rate ? static_cast<double>(rate->maxValue()) : 0.0;
        const double position = maximum > 0.0 ? std::round(tz1ValueOf(rate) / maximum * kTZ1DivisionPositions) : 0.0;
        knob->setValue(position, false);
    } else {
        knob->setAuParameter(rate, true);
    }
}

void TZ1PluginViewController::_updateLFOFreqKnob() {
    updateLFORateKnob(lfoFreqKnob.lock().get(), lfoBPMSyncParameter, lfoRateParameter);
    // The mod section's first knob is the same rate while the section shows the LFO.
    if (modActiveSection == 0 && !modKnobs.empty()) updateLFORateKnob(modKnobs[0].get(), lfoBPMSyncParameter, lfoRateParameter);
}

void TZ1PluginViewController::_updateLFO2FreqKnob() {
    updateLFORateKnob(lfo2FreqKnob.lock().get(), lfo2BPMSyncParameter, lfo2RateParameter);
    // Its third knob is the second LFO's rate.
    if (modActiveSection == 0 && modKnobs.size() > kTZ1ModLFO2RateKnob)
        updateLFORateKnob(modKnobs[kTZ1ModLFO2RateKnob].get(), lfo2BPMSyncParameter, lfo2RateParameter);
}

// While synced the rate knobs are unbound: a rate written by one of them (or the host) moves the
// others to the same place. The knob being turned keeps its own place under the finger.
void TZ1PluginViewController::showLFORate(QXModernKnob* knob, plat::Parameter* sync, plat::Parameter* rate) {
    if (!knob || knob->auParameter() || !rate || tz1ValueOf(sync) == 0.0 || knob->isTracking()) return;
    const double maximum = rate->maxValue();
    if (!(maximum > 0.0)) return;
    TZ1QuietKnob quiet(*knob);
    knob->setValue(std::round(tz1ValueOf(rate) / maximum * kTZ1DivisionPositions), false);
}

void TZ1PluginViewController::_showLFORates(bool first) {
    if (first) {
        showLFORate(lfoFreqKnob.lock().get(), lfoBPMSyncParameter, lfoRateParameter);
        if (modActiveSection == 0 && !modKnobs.empty()) showLFORate(modKnobs[0].get(), lfoBPMSyncParameter, lfoRateParameter);
    } else {
        showLFORate(lfo2FreqKnob.lock().get(), lfo2BPMSyncParameter, lfo2RateParameter);
        if (modActiveSection == 0 && modKnobs.size() > kTZ1ModLFO2RateKnob)
            showLFORate(modKnobs[kTZ1ModLFO2RateKnob].get(), lfo2BPMSyncParameter, lfo2RateParameter);
    }
}

// In division mode the knob is unbound: its position writes position/8 of the rate maximum.
void TZ1PluginViewController::writeLFORate(plat::Sender sender, plat::Parameter* sync, plat::Parameter* rate) {
    auto* knob = dynamic_cast<QXKnob*>(sender.view);
    if (!knob || !rate || std::trunc(tz1ValueOf(sync)) == 0.0) return;
    rate->setValue(static_cast<float>(knob->normalizedValue()) * rate->maxValue());
}

void TZ1PluginViewController::lfoFreqChanged(plat::Sender sender) { writeLFORate(sender, lfoBPMSyncParameter, lfoRateParameter); }

void TZ1PluginViewController::lfo2FreqChanged(plat::Sender sender) { writeLFORate(sender, lfo2BPMSyncParameter, lfo2RateParameter); }

// Step = tag mod 8, row = tag / 8; gate on above 0, note = value - 1 truncated toward zero.
void TZ1PluginViewController::setSequencerStepValue(plat::Sender sender) {
    auto* knob = dynamic_cast<QXKnob*>(sender.view);
    auto unit = tz1Unit();
    if (!knob || !unit) return;
    const long tag = knob->tag();
    // Mended: a tag outside the two rows of eight names no step.
    if (tag < 0 || tag >= 16) return;
    // Mended: the mod section's knobs edit the track their section shows (SEQ II the second).
    const bool modKnob = std::any_of(modKnobs.begin(), modKnobs.end(), [knob](const auto& k) { return k.get() == knob; });
    if (modKnob && modActiveSection != 1 && modActiveSection != 2) return;
    const int row = modKnob ? modActiveSection - 1 : static_cast<int>(tag / 8);
    const double v = knob->value();
    const int gate = v > 0.0 ? 1 : 0;
    const int note = static_cast<int>(std::trunc(v - 1.0));
    unit->setSequencerGate(gate, note, static_cast<int>(tag % 8), row);
}

double TZ1PluginViewController::stepKnobValue(int row, int step) const {
    // Fields the render thread rewrites: relaxed loads.
    auto load = [](auto& field) { return std::atomic_ref(field).load(std::memory_order_relaxed); };
    auto unit = tz1Unit();
    sequencerState* state = unit ? unit->getSequencerState() : nullptr;
    if (!state || !state->rows || row < 0 || row >= load(state->numRows)) return 0.0;
    sequencerRow& r = state->rows[row];
    if (!r.steps || step < 0 || step >= load(r.numSteps)) return 0.0;
    sequencerStep& s = r.steps[step];
    // The inverse of the step action: 0 is a silent step, else the note plus one.
    return (load(s.gate) & 1) != 0 ? static_cast<double>(load(s.note)) + 1.0 : 0.0;
}

void TZ1PluginViewController::setModKnobAction(std::size_t index, bool lfo, bool attached) {
    auto& actions = lfo ? modKnobLFOActions_ : modKnobStepActions_;
    if (!attached) {
        actions.erase(index);
        return;
    }
    if (actions.count(index) && actions[index].active()) return;
    QXModernKnob* knob = modKnobs[index].get();
    if (lfo && index == kTZ1ModLFO2RateKnob)
        actions[index] = knob->addTarget(plat::ControlEvent::valueChanged,
                                         [this](plat::Control& c, const plat::Event*) { lfo2FreqChanged(&c); });
    else if (lfo)
        actions[index] = knob->addTarget(plat::ControlEvent::valueChanged,
                                         [this](plat::Control& c, const plat::Event*) { lfoFreqChanged(&c); });
    else
        actions[index] = knob->addTarget(plat::ControlEvent::valueChanged,
                                         [this](plat::Control& c, const plat::Event*) { setSequencerStepValue(&c); });
}

bool TZ1PluginViewController::modKnobHasLFOAction(std::size_t index) const {
    auto it = modKnobLFOActions_.find(index);
    return it != modKnobLFOActions_.end() && it->second.active();
}

bool TZ1PluginViewController::modKnobHasStepAction(std::size_t index) const {
    auto it = modKnobStepActions_.find(index);
    return it != modKnobStepActions_.end() && it->second.active();
}

void TZ1PluginViewController::_updateModButtons() {
    const std::int32_t section = modActiveSection;
    for (std::size_t i = 0; i < modKnobs.size(); ++i) {
        QXModernKnob* knob = modKnobs[i].get();
        if (!knob) continue;
        TZ1QuietKnob quiet(*knob);
        if (section == 0 || section == 3) {
            setModKnobAction(i, false, false);
            knob->setMappingAddress(0);  // its parameter's address
            knob->setAuParameter(findParameter(knob->parameterIdentifier()), true);
            knob->setTopStyle(0);
            knob->setLEDShown(false);
            // Kept: section 3 leaves the action the first knob got in section 0.
            if (section == 0 && (i == 0 || i == kTZ1ModLFO2RateKnob)) setModKnobAction(i, true, true);
        } else if (section == 1 || section == 2) {
            setModKnobAction(i, true, false);
            knob->setAuParameter(nullptr);
            // Learned as the step knob of its track that it stands for.
            knob->setMappingAddress(section == 1 ? kFirstRowMappingAddress + static_cast<int>(i)
                                                 : kSecondRowMappingOffset + 8 + static_cast<int>(i));
            knob->setType(2);
            knob->setMinValue(0);
            knob->setMaxValue(12);
            // Each knob opens on its step's value in the section's track.
            knob->setValue(stepKnobValue(section - 1, static_cast<int>(i)));
            knob->setIncrement(0.5f);
            knob->setLabel("Step " + std::to_string(i + 1));
            knob->setDisplayValues({});
            knob->setTopStyle(1);
            knob->setLEDShown(true);
            setModKnobAction(i, false, true);
        }
    }
    if (section == 0 && !modKnobs.empty()) updateLFORateKnob(modKnobs[0].get(), lfoBPMSyncParameter, lfoRateParameter);
    if (section == 0 && modKnobs.size() > kTZ1ModLFO2RateKnob)
        updateLFORateKnob(modKnobs[kTZ1ModLFO2RateKnob].get(), lfo2BPMSyncParameter, lfo2RateParameter);
}
