// The unit's reports to the product editor: the factory a plug-in host creates the unit through,
// the preset label, module-event and MIDI-output flashes, incoming control changes for the MIDI
// mapper and the step knobs, and the scope feed. The render-thread callbacks copy what they need
// into preallocated storage (three message bytes in the hop; the scope's samples in a ring the
// main queue drains) and hop to the main queue through its render-safe ring; a scope block the
// ring has no room for is dropped.
#include "ui/editor/TZ1PluginViewController.h"

#include "audiounit/QXMidiMapper.h"
#include "platform/audio/BufferList.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXLEDButton.h"
#include "ui/controls/QXLevelIndicatorView.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/controls/QXScopeView.h"
#include "ui/controls/QXSlider.h"
#include "ui/panels/QXModMatrixViewController.h"
#include "ui/panels/TSMIDIOutputSettingsViewController.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr float kTZ1FlashSeconds = TZ1PluginViewController::kFlashSeconds;
constexpr std::int64_t kTZ1StepKnobFirstAddress = TZ1PluginViewController::kFirstRowMappingAddress;

void tz1Momentary(const std::weak_ptr<QXLevelIndicatorView>& led) {
    if (auto l = led.lock()) l->triggerMomentaryWithDuration(kTZ1FlashSeconds);
}

void tz1HighlightSelected(const std::vector<std::shared_ptr<QXButton>>& buttons) {
    for (const auto& b : buttons)
        if (auto* led = dynamic_cast<QXLEDButton*>(b.get()); led && led->isSelected() && led->led())
            led->led()->triggerMomentaryHighlightWithDuration(kTZ1FlashSeconds);
}

// The matrix source slot a scope source reads; -1 for the audio output or none.
int tz1ScopeSourceSlot(int source) {
    switch (source) {
    case 1: return TZ1Unit::kEnvelope1Slot;
    case 2: return TZ1Unit::kEnvelope2Slot;
    case 3: return TZ1Unit::kLFO1Slot;
    case 4: return TZ1PluginViewController::kLFO2Slot;
    default: return -1;
    }
}

}  // namespace

// --- Factory --------------------------------------------------------------------------------------

std::shared_ptr<QXAudioUnit> TZ1PluginViewController::createAudioUnitWithComponentDescription(
    const plat::ComponentDescription& description, std::string* error) {
    isStandalone = false;
    std::shared_ptr<TZ1Unit> unit;
    if (description.sameComponent(TZ1Unit::kComponentDescription)) {
        unit = std::make_shared<TZ1Unit>(description);
    } else if (error) {
        *error = "The component description names no unit of this editor.";
    }
    setAudioUnit(unit);
    std::weak_ptr<plat::ViewController> self = weak_from_this();
    plat::MainQueue::main().async([self] {
        auto strong = std::dynamic_pointer_cast<TZ1PluginViewController>(self.lock());
        if (!strong) return;
        strong->isStandalone = false;
        if (strong->isViewLoaded()) strong->view().setNeedsLayout();
    });
    return audioUnit();
}

// --- Main-queue reports --------------------------------------------------------------------------

void TZ1PluginViewController::audioUnitDidChangePreset(QXAudioUnit&, const std::optional<plat::AudioUnitPreset>& preset) {
    setStatusText(QXPresetTableViewController::shownPresetName(preset ? preset->name : std::string()));
    // Mended: the knobs the preset change disconnected write the status line again.
    scheduleDisplayLabelReconnect();
    // The controls that depend on other parameters follow the preset's values.
    _updateLFOFreqKnob();
    _updateLFO2FreqKnob();
    _updateEnv1SourceButtons();
    _updateEnv2SourceButtons();
    _updateNoteSourceButtons();
    _updateSequencerKnobs();
    if (auto matrix = modMatrixViewController.lock()) matrix->reload();
}

void TZ1PluginViewController::auModuleStateChanged(int module, int state) {
    switch (module) {
    case 0: tz1HighlightSelected(env1SourceButtons); break;
    case 1: tz1HighlightSelected(env2SourceButtons); break;
    case 3: tz1Momentary(noteGenLED); break;
    case 5:
        if (state != 0) tz1Momentary(triggerDividerLED);
        break;
    case 6:
        if (state != 0) tz1Momentary(chanceLED);
        break;
    case 7: {
        if (modActiveSection > 0) tz1Momentary(lfoLED);
        if (isStandalone && plat::TraitCollection::deviceIdiom() == plat::InterfaceIdiom::pad) {
            tz1Momentary(seqGlobalLED);
        } else if (auto knob = clockRateKnob.lock(); knob && knob->led()) {
            knob->led()->triggerMomentaryWithDuration(kTZ1FlashSeconds);
        }
        _updateSequencer();
        break;
    }
    case 8:
    case 9: {
        const std::size_t index = module == 8 ? 1 : 2;
        if (index < modSectionButtons.size())
            if (auto* led = dynamic_cast<QXLEDButton*>(modSectionButtons[index].get()); led && led->led())
                led->led()->triggerMomentaryHighlightWithDuration(kTZ1FlashSeconds);
        break;
    }
    case 10: tz1Momentary(logicLED); break;
    case 11: tz1Momentary(sampleAndHoldLED); break;
    default: break;
    }
}

void TZ1PluginViewController::auDidOutputMIDI() {
    tz1Momentary(midiOutLED);
    if (midiOutputSettingsViewController) midiOutputSettingsViewController->triggerOutputIndicator();
}

// --- Incoming MIDI ---------------------------------------------------------------------------------

namespace {

struct TZ1MidiHop {
    std::uint64_t editorId;
    std::uint8_t bytes[3];
    std::uint8_t length;
    void operator()() const {
        if (auto* editor = TZ1PluginViewController::liveEditor(editorId)) editor->handleIncomingMIDI(bytes, length);
    }
};

struct TZ1ScopeHop {
    std::uint64_t editorId;
    void operator()() const {
        if (auto* editor = TZ1PluginViewController::liveEditor(editorId)) editor->scopeSamplesArrived();
    }
};

}  // namespace

// Render thread: copies up to three bytes and hops; nothing else.
void TZ1PluginViewController::audDidReceiveMIDI(plat::EventSampleTime, std::uint8_t, int length, const std::uint8_t* bytes) {
    if (!bytes || length <= 0) return;
    TZ1MidiHop hop{editorId_, {0, 0, 0}, static_cast<std::uint8_t>(std::min(length, 3))};
    std::memcpy(hop.bytes, bytes, hop.length);
    plat::MainQueue::main().asyncFromRender(hop);
}

void TZ1PluginViewController::handleIncomingMIDI(const std::uint8_t* bytes, int length) {
    // Short messages, and (mended) data bytes that are not below 0x80, are ignored.
    if (length < 3 || (bytes[0] & 0xF0) != 0xB0 || bytes[1] >= 0x80 || bytes[2] >= 0x80) return;
    const int channel = (bytes[0] & 0x0F) + 1;
    const int controller = bytes[1], value = bytes[2];
    QXMidiMapper& mapper = QXMidiMapper::sharedObject();
    if (mapper.handleMidiCC(controller, value, channel)) return;
    const auto address = static_cast<std::int64_t>(mapper.mappingForControl(controller));
    if (address < kTZ1StepKnobFirstAddress) return;
    for (const auto& knob : sequencerKnobs) {
        if (!knob || knob->mappingAddress() != address) continue;
        const float fraction = static_cast<float>(value / 127.0);
        knob->setValue(static_cast<double>(fraction) * knob->maxValue());
        setSequencerStepValue(knob.get());
        // The mod section's knob of the same step, while its track shows there.
        for (const auto& mod : modKnobs)
            if (mod && mod->mappingAddress() == address) mod->setValue(knob->value());
        return;
    }
}

// --- Scope feed --------------------------------------------------------------------------------------

void TZ1PluginViewController::audioUnitDidProcessBuffer(QXAudioUnit& unit, const plat::BufferList& buffers, int frames) {
    const bool visible = isVisible.load(std::memory_order_relaxed);
    const int source = scopeActiveSource.load(std::memory_order_relaxed);
    // The unit gathers a modulation source over whole calls, from the next call on, while the
    // scope shows it: the matrix keeps only a call's last slice.
    const int slot = visible ? tz1ScopeSourceSlot(source) : -1;
    unit.setTracedModSource(slot);
    if (frames <= 0 || !visible) return;
    const bool fits = frames <= kScopeBlockFrames;
    if (fits)
        if (QXSlider* meter = outputMeter.load(std::memory_order_acquire)) meter->setBuffer(buffers, frames);
    if (source == 0) {
        // Mended: a list other than two buffers, or a buffer without the frames' data, queues nothing.
        if (!fits || buffers.size() != 2) return;
        const plat::BufferList::Buffer& left = buffers[0];
        if (!left.data || left.frames() < static_cast<plat::FrameCount>(frames)) return;
        _queueScopeSamples(source, left.samples(), frames);
        return;
    }
    if (slot < 0) return;
    // A call the unit did not gather whole (the first after the choice) shows nothing; a gathered
    // one goes whole, at any host block size.
    if (const float* samples = unit.tracedModSource(slot, frames)) _queueScopeSamples(source, samples, frames);
}

void TZ1PluginViewController::_queueScopeSamples(int source, const float* samples, int frames) {
    // Zeros appended to a ring that holds nothing but zeros change nothing the scope shows. A ring
    // of them clears the ring, and the scope shows a ring at each lap, which comes within another
    // ring: after two rings of zeros since the source's last other sample, they are not queued.
    const int ring = scopeRingLength_.load(std::memory_order_relaxed);
    const int enough = ring > std::numeric_limits<int>::max() / 2 ? std::numeric_limits<int>::max() : 2 * ring;
    if (source != scopeZeroRunSource_ || ring != scopeZeroRunRing_) {
        scopeZeroRunSource_ = source;
        scopeZeroRunRing_ = ring;
        scopeZeroRun_ = 0;
    }
    // The whole block without an early exit, so the scan runs in vector lanes.
    int loud = 0;
    for (int i = 0; i < frames; ++i) loud |= samples[i] != 0.0f;
    if (loud == 0 && scopeZeroRun_ >= enough) return;
    const std::uint64_t written = scopeFifoWritten_.load(std::memory_order_relaxed);
    const std::uint64_t read = scopeFifoRead_.load(std::memory_order_acquire);
    if (frames > kScopeFifoFrames || written - read > static_cast<std::uint64_t>(kScopeFifoFrames - frames)) return;
    const auto at = static_cast<int>(written % kScopeFifoFrames);
    const int first = std::min(frames, kScopeFifoFrames - at);
    std::memcpy(scopeFifo_.data() + at, samples, static_cast<std::size_t>(first) * sizeof(float));
    std::memcpy(scopeFifo_.data(), samples + first, static_cast<std::size_t>(frames - first) * sizeof(float));
    scopeFifoWritten_.store(written + static_cast<std::uint64_t>(frames), std::memory_order_seq_cst);
    // A dropped block never counts: a ring that missed zeros may still hold older samples.
    scopeZeroRun_ = loud != 0 ? 0 : enough - scopeZeroRun_ > frames ? scopeZeroRun_ + frames : enough;
    if (!scopeDrainQueued_.exchange(true, std::memory_order_seq_cst) &&
        !plat::MainQueue::main().asyncFromRender(TZ1ScopeHop{editorId_}))
        scopeDrainQueued_.store(false, std::memory_order_release);
}

void TZ1PluginViewController::scopeSamplesArrived() {
    // Cleared before the count is read (both in the one total order): samples written after it
    // queue a drain of their own.
    scopeDrainQueued_.store(false, std::memory_order_seq_cst);
    const std::uint64_t written = scopeFifoWritten_.load(std::memory_order_seq_cst);
    std::uint64_t read = scopeFifoRead_.load(std::memory_order_relaxed);
    while (read < written) {
        const auto at = static_cast<int>(read % kScopeFifoFrames);
        const int n = static_cast<int>(std::min<std::uint64_t>(written - read, static_cast<std::uint64_t>(kScopeFifoFrames - at)));
        if (scope) scope->setRawBuffer(scopeFifo_.data() + at, n);
        read += static_cast<std::uint64_t>(n);
    }
    scopeFifoRead_.store(read, std::memory_order_release);
    if (scope) scopeRingLength_.store(scope->bufferLen(), std::memory_order_relaxed);
}
