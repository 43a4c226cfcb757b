// The sixteen sequencer step knobs: "OFF" and thirteen note names from the sequencer's root, tags
// and mapping addresses by row, the selected track, and the refresh from the running sequencer
// on every clock tick (fields read as relaxed atomic loads while the render thread advances them).
#include "ui/editor/TZ1PluginViewController.h"

#include "engine/core/SequencerState.h"
#include "platform/audio/Parameter.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/StackView.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXLevelIndicatorView.h"
#include "ui/controls/QXModernKnob.h"

#include <atomic>
#include <algorithm>
#include <cmath>

namespace {

// The step knobs name notes with sharps (SEQ ROOT's own value strings keep their flats).
constexpr std::array<const char*, 12> kTZ1NoteNames{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
// Thirteen notes run from the root up to the same note name an octave higher, so the first and
// last note names are equal. With "OFF" in front the list has fourteen entries, at indexes 0 to
// 13.
constexpr int kTZ1StepNotes = 13;
// This is the last index of the list that stepNames builds. It has to change together with
// kTZ1StepNotes, or the knob's range and its names no longer match.
constexpr double kTZ1StepKnobMaximum = 13;

// The const_cast is there because std::atomic_ref needs a non-const object here; the function only
// loads. Relaxed order ties no two reads together, so the gate and note of one step may come from
// different moments.
template <class T>
T tz1Relaxed(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

// Gives the knobs in the stack's arranged order, which is what numbers the steps; views of other
// classes are skipped and take no number. A stack that is gone gives an empty list. The pointers
// do not own the knobs, so callers use them at once and do not store them.
std::vector<QXModernKnob*> tz1StackKnobs(const std::weak_ptr<plat::StackView>& weak) {
    std::vector<QXModernKnob*> knobs;
    if (auto stack = weak.lock())
        for (const auto& v : stack->arrangedSubviews())
            if (auto* k = dynamic_cast<QXModernKnob*>(v.get())) knobs.push_back(k);
    return knobs;
}

}  // namespace

// Index 0 is "OFF" and index k + 1 is the note k semitones above the root. Root 9 gives "A" at 1,
// "C" at 4, since (9 + 3) % 12 is 0, and "A" again at 13. The finite test comes before the cast
// because converting a NaN to int is undefined; infinities also end at root 0.
std::vector<std::string> TZ1PluginViewController::stepNames(double root) {
    // Mended: a root outside 0 to 11 is clamped (a host or preset may write any value).
    const int r = std::isfinite(root) ? static_cast<int>(std::clamp(std::trunc(root), 0.0, 11.0)) : 0;
    std::vector<std::string> names{"OFF"};
    for (int k = 0; k < kTZ1StepNotes; ++k) names.emplace_back(kTZ1NoteNames[static_cast<std::size_t>((r + k) % 12)]);
    return names;
}

// Gives a step knob a name that includes its row, since its own label is only the step number. Tag
// 10 becomes "SEQ 2 STEP 3": 10 / 8 + 1 is 2 and 10 % 8 + 1 is 3. Other controls keep the name
// passed in.
std::string TZ1PluginViewController::mappingName(plat::Control& control, const std::string& name) const {
    const auto* knob = dynamic_cast<const QXModernKnob*>(&control);
    // Compared by identity, as knobs of the same class elsewhere in the editor may carry tags in
    // the same range.
    const bool step = knob && std::any_of(sequencerKnobs.begin(), sequencerKnobs.end(), [knob](const auto& k) { return k.get() == knob; });
    if (!step) return name;
    const int tag = knob->tag();
    if (tag < 0 || tag > 15) return name;
    return "SEQ " + std::to_string(tag / 8 + 1) + " STEP " + std::to_string(tag % 8 + 1);
}

void TZ1PluginViewController::_setupSequencerKnobs() {
    const auto names = stepNames(seqRootParameter ? seqRootParameter->value() : 0.0);
    // Set-up writes nothing into the status line.
    std::vector<std::shared_ptr<plat::Label>> status;
    // A missing knob still adds a null entry, so status[i] belongs to sequencerKnobs[i] when the
    // labels are put back at the end. The list of knobs must not change in between.
    for (const auto& knob : sequencerKnobs) {
        status.push_back(knob ? knob->displayLabel() : nullptr);
        if (knob) knob->setDisplayLabel(nullptr);
    }
    for (const auto& knob : sequencerKnobs) {
        if (!knob) continue;
        knob->setTopStyle(1);
        knob->setDisplayValues(names);
        knob->setType(2);
        knob->setUiSize(0);
        knob->setMinValue(0);
        knob->setMaxValue(kTZ1StepKnobMaximum);
        knob->setValue(0);
        knob->setIncrement(0.5f);
        knob->setInsets({1, 1});
        knob->setValueSuffix("");
    }
    // The counter runs on from the first stack into the second, so with eight knobs per row the
    // tags are 0 to 7 and then 8 to 15. mappingName relies on that split.
    int c = 0;
    for (QXModernKnob* k : tz1StackKnobs(seq1Stack)) {
        k->setTag(c);
        k->setLabel(std::to_string(c + 1));
        k->setMappingAddress(kFirstRowMappingAddress + c);
        k->setMappingDelegate(this);
        ++c;
    }
    for (QXModernKnob* k : tz1StackKnobs(seq2Stack)) {
        k->setTag(c);
        // The second row's labels start again at 1, as tag 8 gives 8 - 7. This holds only while
        // the first stack has exactly eight knobs.
        k->setLabel(std::to_string(c - 7));
        // Kept: 1007 + c gives 1015 to 1022; stored mappings refer to these addresses.
        k->setMappingAddress(kSecondRowMappingOffset + c);
        k->setMappingDelegate(this);
        ++c;
    }
    for (std::size_t i = 0; i < sequencerKnobs.size(); ++i)
        if (sequencerKnobs[i]) sequencerKnobs[i]->setDisplayLabel(status[i]);
    if (auto clock = clockRateKnob.lock()) clock->setTopStyle(1);
}

// Replaces the names and leaves the values alone: a knob at index 3 stays there and shows a
// different note once the root has changed.
void TZ1PluginViewController::_updateSequencerKnobs() {
    const auto names = stepNames(seqRootParameter ? seqRootParameter->value() : 0.0);
    for (const auto& knob : sequencerKnobs) {
        if (!knob) continue;
        knob->setDisplayValues(names);
        knob->redraw();
    }
}

// The button's tag becomes the track number. Only the buttons are updated here; the knobs take on
// the new track's meaning at the next _updateSequencer.
void TZ1PluginViewController::setSequencerActiveTrack(plat::Sender sender) {
    if (!sender.view) return;
    seqActiveTrack = sender.view->tag();
    _updateSequencerTrackButtons();
}

void TZ1PluginViewController::_updateSequencerTrackButtons() {
    for (const auto& b : sequencerTrackButtons)
        if (b) b->setSelected(b->tag() == seqActiveTrack);
}

// Copies the running sequencer's steps into the knobs. Row 0 goes to the first stack and any later
// row to the second. Without a unit, a state, rows or knobs it does nothing, and the knobs keep
// what they show.
void TZ1PluginViewController::_updateSequencer() {
    auto unit = tz1Unit();
    sequencerState* state = unit ? unit->getSequencerState() : nullptr;
    if (!state || !state->rows || sequencerKnobs.empty()) return;
    const std::int32_t rows = tz1Relaxed(state->numRows);
    const std::vector<QXModernKnob*> stacks[2] = {tz1StackKnobs(seq1Stack), tz1StackKnobs(seq2Stack)};
    for (std::int32_t r = 0; r < rows; ++r) {
        const sequencerRow& row = state->rows[r];
        const std::vector<QXModernKnob*>& knobs = stacks[r == 0 ? 0 : 1];
        const std::int32_t steps = tz1Relaxed(row.numSteps);
        const std::int32_t active = tz1Relaxed(row.activeStep);
        // Mended: only the knobs that exist are visited, whatever the state reports.
        for (std::int32_t s = 0; s < steps && static_cast<std::size_t>(s) < knobs.size() && row.steps; ++s) {
            QXModernKnob* knob = knobs[static_cast<std::size_t>(s)];
            const sequencerStep& step = row.steps[s];
            // Only the lowest bit counts as the gate; other bits in the field are ignored.
            const bool gate = (tz1Relaxed(step.gate) & 1) != 0;
            const std::int32_t n = tz1Relaxed(step.note);
            if (knob->led()) knob->led()->setValue(gate ? 1.0f : 0.0f);
            knob->setLedTracksValue(seqActiveTrack > 0);
            // A knob that is being tracked keeps its own value, so the refresh does not pull it
            // away during an adjustment. Its LED and highlight still follow the sequencer.
            if (!knob->isTracking()) {
                switch (seqActiveTrack) {
                // Track 0 shifts by one when the gate is on: note 0 shows as 1, the root, while
                // note 0 with the gate off shows as 0, "OFF".
                case 0: knob->setValue(gate ? n + 1 : n); break;
                // Track 1 leaves the gate out of it: 0 stays 0 and a positive note moves up one,
                // so 3 shows as 4.
                case 1: knob->setValue(n > 0 ? n + 1 : n); break;
                case 2: knob->setValue(n); break;
                default: break;
                }
            }
            knob->setHighlighted(s == active);
        }
    }
}
