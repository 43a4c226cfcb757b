// The product editor's actions: parameter toggles and sources, envelope triggers, all notes off,
// the mod section, x-ray, the overlay panels, the controls the modes reach beside the bound ones,
// and the segues of the product's panels.
#include "ui/editor/TZ1PluginViewController.h"

#include "platform/audio/AudioUnitBlocks.h"
#include "platform/audio/Parameter.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/PopoverPresentationController.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/view/Control.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXControlContract.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/panels/QXModMatrixViewController.h"
#include "ui/panels/QXQuantizerSettingsViewController.h"
#include "ui/panels/TSMIDIOutputSettingsViewController.h"
#include "platform/foundation/PropertyList.h"

#include <algorithm>

namespace {

// A sender without a view, or with a view that is no Control, counts as not selected: dynamic_cast
// of a null pointer gives null, so no separate check is needed.
bool tz1SenderSelected(plat::Sender sender) {
    auto* control = dynamic_cast<plat::Control*>(sender.view);
    return control && control->isSelected();
}

// Writes the control's state as it stands and flips nothing, so the control must already show its
// new state when its action runs. Selected gives 1.0, anything else 0.0; an unbound parameter is
// left out.
void tz1SetFromSelection(plat::Parameter* p, plat::Sender sender) {
    if (p) p->setValue(tz1SenderSelected(sender) ? 1.0f : 0.0f);
}

// A source button's release in INFO or LEARN ends a touch that showed help or armed learning:
// the source stays.
void tz1SetFromTag(plat::Parameter* p, plat::Sender sender) {
    if (const auto* button = dynamic_cast<const QXButton*>(sender.view); button && (button->infoModeEnabled() || button->mappingModeEnabled()))
        return;
    // The button's tag is the parameter value itself: a button tagged 2 writes 2.0. Tags and the
    // parameter's values therefore have to change together.
    if (p && sender.view) p->setValue(static_cast<float>(sender.view->tag()));
}

}  // namespace

// Each pair is a key and the name shown for it, so presets under "LD" are listed as "Lead". Keep
// the array size equal to the number of rows: a spare row would hold null pointers, and
// prepareForSegue builds a std::string from each name.
const std::array<std::pair<const char*, const char*>, 7> TZ1PluginViewController::kPresetCategories{{
    {"LD", "Lead"}, {"BS", "Bass"}, {"SQ", "Sequenced"}, {"AT", "Athmo"}, {"FX", "Effects"}, {"TL", "Templates"}, {"DR", "Drum"},
}};

// Only the parameter is written here. The rate knob follows through the tree observer:
// parameterDidChange sees this address and calls _updateLFOFreqKnob on the main queue.
void TZ1PluginViewController::lfoBPMSyncChanged(plat::Sender sender) { tz1SetFromSelection(lfoBPMSyncParameter, sender); }
void TZ1PluginViewController::env2LoopChanged(plat::Sender sender) { tz1SetFromSelection(env2LoopParameter, sender); }
void TZ1PluginViewController::env2SyncChanged(plat::Sender sender) { tz1SetFromSelection(env2SyncParameter, sender); }

void TZ1PluginViewController::env1TriggerSourceChanged(plat::Sender sender) {
    tz1SetFromTag(env1TriggerSourceParameter, sender);
    // Runs even when tz1SetFromTag returned early for INFO or LEARN, and at once for a real
    // change, without waiting for the observer's hop.
    _updateEnv1SourceButtons();
}

void TZ1PluginViewController::env2TriggerSourceChanged(plat::Sender sender) {
    tz1SetFromTag(env2TriggerSourceParameter, sender);
    _updateEnv2SourceButtons();
}

// No refresh follows, unlike the envelope sources: a change of either note source reaches
// _updateNoteSourceButtons through parameterDidChange.
void TZ1PluginViewController::setOSC1NoteSource(plat::Sender sender) { tz1SetFromTag(osc1NoteSourceParameter, sender); }
void TZ1PluginViewController::setOSC2NoteSource(plat::Sender sender) { tz1SetFromTag(osc2NoteSourceParameter, sender); }

// A TRIG touched in INFO shows its help: nothing fires.
void TZ1PluginViewController::triggerEnvelope(plat::Sender sender) {
    if (const auto* button = dynamic_cast<const QXButton*>(sender.view); button && button->infoModeEnabled()) return;
    // The view's tag tells the unit which envelope to fire, and releaseEnvelope passes the same
    // tag, so one button starts and ends the same envelope.
    if (auto unit = tz1Unit(); unit && sender.view) unit->triggerEnvelope(sender.view->tag());
}

// TRIG is held as a key is: let go, a sustaining envelope releases rather than holding until PANIC.
void TZ1PluginViewController::releaseEnvelope(plat::Sender sender) {
    if (const auto* button = dynamic_cast<const QXButton*>(sender.view); button && button->infoModeEnabled()) return;
    if (auto unit = tz1Unit(); unit && sender.view) unit->releaseEnvelope(sender.view->tag());
}

// Kept: one all-notes-off on the first channel, whatever channel the synthesizer listens on.
void TZ1PluginViewController::panic(plat::Sender) {
    auto unit = tz1Unit();
    if (!unit) return;
    const plat::ScheduleMIDIEventBlock block = unit->scheduleMIDIEventBlock();
    if (!block) return;
    // Control change on channel 1 (0xB0, low nibble 0), controller 123 (0x7B), value 0: the MIDI
    // message for all notes off.
    const std::uint8_t bytes[3] = {0xB0, 0x7B, 0x00};
    block(plat::kEventSampleTimeImmediate, 0, 3, bytes);
}

void TZ1PluginViewController::setActiveModSection(plat::Sender sender) {
    if (!sender.view) return;
    const int tag = sender.view->tag();
    // Every button is visited, so the one with the sender's tag lights and the others go dark in
    // the same pass.
    for (const auto& b : modSectionButtons)
        if (b) b->setSelected(b->tag() == tag);
    modActiveSection = tag;
    // Sections above 0 stand for sequencer tracks, which count from 0: tag 3 makes track 2 active.
    // Section 0 leaves the active track as it was.
    if (modActiveSection > 0) seqActiveTrack = modActiveSection - 1;
    _updateModButtons();
}

// Switching on only sets the flag. Switching off also clears the knobs, since the activity last
// shown would otherwise stay on them.
void TZ1PluginViewController::toggleXRay(plat::Sender) {
    xrayEnabled = !xrayEnabled;
    if (xrayEnabled) return;
    for (const auto& c : controls)
        if (auto* knob = dynamic_cast<QXModernKnob*>(c.get())) knob->setActivityValue(0.0);
}

namespace {

void tz1ToggleOverlay(plat::View& root, plat::View* container, QXModMatrixViewController* matrix) {
    if (!container) return;
    if (container->isHidden()) {
        // The matrix is told before its container is unhidden, so it can prepare while still out
        // of sight. Overlays that pass no matrix skip this.
        if (matrix) matrix->viewWillAppear(true);
        container->setHidden(false);
        if (container->superview()) container->superview()->bringSubviewToFront(container);
        (void)root;
    } else {
        // Hiding also sends the container behind its siblings, undoing the bring-to-front of the
        // opening branch.
        container->setHidden(true);
        if (container->superview()) container->superview()->sendSubviewToBack(container);
    }
}

}  // namespace

void TZ1PluginViewController::toggleFXView(plat::Sender) { tz1ToggleOverlay(view(), fxContainer.lock().get(), nullptr); }

void TZ1PluginViewController::toggleMIDIOutputSettings(plat::Sender) {
    tz1ToggleOverlay(view(), midiOutputContainer.lock().get(), nullptr);
}

// Replaces the generic action. The MATRIX button is lit while the matrix shows.
void TZ1PluginViewController::toggleModMatrixView(plat::Sender) {
    auto container = modMatrixContainer.lock();
    tz1ToggleOverlay(view(), container.get(), modMatrixViewController.lock().get());
    // Read after the toggle, so isHidden() already gives the new state. Without a container
    // nothing was toggled and the button keeps its look.
    if (auto* button = outlet<plat::Control>("matrixButton"); button && container) button->setSelected(!container->isHidden());
}

// Beside `controls`: the step knobs, the envelopes' TRIG buttons (help only: they stand for no
// parameter, so there is nothing to learn) and the embedded MIDI output panel's controls.
std::vector<plat::View*> TZ1PluginViewController::modeControls(ControlMode mode) const {
    std::vector<plat::View*> all = QXAUViewController::modeControls(mode);
    for (const auto& knob : sequencerKnobs) all.push_back(knob.get());
    if (mode == ControlMode::info)
        for (const auto& button : envelopeTriggerButtons) all.push_back(button.get());
    if (midiOutputSettingsViewController)
        for (const auto& control : midiOutputSettingsViewController->controls) all.push_back(control.get());
    // Empty slots in the lists above were added as null pointers; they are dropped here in one
    // pass, so callers can use each entry unchecked. The pointers own nothing.
    all.erase(std::remove(all.begin(), all.end(), nullptr), all.end());
    return all;
}

void TZ1PluginViewController::prepareForSegue(plat::StoryboardSegue& segue, plat::Sender sender) {
    QXAUViewController::prepareForSegue(segue, sender);
    const std::string& id = segue.identifier();
    plat::ViewController& destination = segue.destination();
    const plat::Rect senderBounds = sender.view ? sender.view->bounds() : plat::Rect{};
    const auto unit = audioUnit();
    if (id == "embedModMatrixViewController") {
        auto matrix = std::dynamic_pointer_cast<QXModMatrixViewController>(segue.sharedDestination());
        modMatrixViewController = matrix;
        // Without a unit the matrix gets null for now; connectAUParameters hands it the unit's
        // matrix on binding, so embedding and binding may come in either order.
        if (matrix) matrix->setModMatrix(unit ? unit->getModMatrix() : nullptr);
    } else if (id == "showScopeSourceSelectSegue" || id == "showUserScaleSelector") {
        // The scope list sits inside a navigation controller, while the scale panel below is the
        // destination itself. Both casts are tried for either identifier, and the one that doesn't
        // fit yields null.
        if (auto* nav = dynamic_cast<plat::NavigationController*>(&destination))
            if (auto* list = dynamic_cast<ScopeSourceSelectTableViewController*>(nav->topViewController())) list->delegate = this;
        if (plat::PopoverPresentationController* popover = destination.popoverPresentationController()) {
            popover->setSourceRect(senderBounds);
            popover->setBackgroundColor(plat::Color::white(0.1, id == "showUserScaleSelector" ? 0.0 : 1.0));
        }
        if (auto* scale = dynamic_cast<QXQuantizerSettingsViewController*>(&destination)) scale->setAudioUnit(unit);
    } else if (id == "embedMIDIOutputSettings") {
        // Held by an owning pointer, unlike the matrix, which is kept weakly and must be locked
        // before use. modeControls and connectAUParameters reach the panel through it.
        midiOutputSettingsViewController = std::dynamic_pointer_cast<TSMIDIOutputSettingsViewController>(segue.sharedDestination());
    }
    // Outside the identifier chain, so the categories are set again on any segue once the preset
    // table exists.
    if (presetTableViewController) {
        plat::PlistDictionary categories;
        for (const auto& [prefix, name] : kPresetCategories) categories.set(prefix, plat::PlistValue(std::string(name)));
        presetTableViewController->setCategories(categories);
    }
}
