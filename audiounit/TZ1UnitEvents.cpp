// The two paths from the engine back to the unit's clients: voice 0's module events go to the
// delegate on the main queue and, when the MIDI output generator is clocked by them, out as notes;
// incoming MIDI goes to the MIDI delegate and the mapper's monitor before the kernel decodes it.
// Both run on whichever thread reports (usually the render thread) and neither allocates nor locks.
#include "audiounit/TZ1Unit.h"

#include "audiounit/QXMidiMapper.h"
#include "engine/core/QXDSPInstrument.h"
#include "engine/voice/QXTessarynVoice.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Which module events clock the note generator, by "midiOutTriggerSource": the module code that
// fires a note, and where its gate comes from (the event's state, or a sequencer row's step).
struct TriggerRow {
    int triggerSource;
    int module;
    int gateSource;  // 0: the event's state; else the MIDIGateFromSource source
};

constexpr TriggerRow kTriggerRows[] = {
    {TZ1Unit::TriggerKey, QXVoiceModuleGate, 0},
    {TZ1Unit::TriggerSQ1, QXVoiceModuleSequencerRow1, TZ1Unit::TriggerSQ1},
    {TZ1Unit::TriggerSQ2, QXVoiceModuleSequencerRow2, TZ1Unit::TriggerSQ2},
    {TZ1Unit::TriggerDiv, QXVoiceModuleTriggerDivider, 0},
    {TZ1Unit::TriggerProb, QXVoiceModuleChance, 0},
};

// A MIDI message handed to the unit's delegate, while the unit the link names lives.
void toDelegate(const std::atomic<TZ1Unit*>& link, plat::EventSampleTime sampleTime, std::uint8_t cable, int length,
                const std::uint8_t* bytes) {
    if (const TZ1Unit* unit = link.load(std::memory_order_acquire))
        if (TessarynAUDelegate* d = unit->midiDelegate()) d->audDidReceiveMIDI(sampleTime, cable, length, bytes);
}

}  // namespace

extern "C" int moduleChangedCallback(int module, int state, void* context) {
    if (auto* unit = static_cast<TZ1Unit*>(context)) unit->_moduleChanged(module, state);
    return 0;
}

void TZ1Unit::_moduleChanged(int module, int state) {
    // Every event reaches the delegate, whatever its code and the MIDI settings.
    postMainThreadEvent({MainThreadEventKind::ModuleStateChanged, module, state});

    if (_settingInt(kOutEnabled) == 0) return;
    // What the event sends goes out at the event's own frame.
    struct Stamp {
        plat::EventSampleTime& time;
        plat::EventSampleTime saved;
        ~Stamp() { time = saved; }
    } const stamp{_midiOutputTime, _midiOutputTime};
    const double frame = _kernel.reportFrame();
    if (std::isfinite(frame) && std::fabs(frame) < 9.0e18) _midiOutputTime = static_cast<plat::EventSampleTime>(frame);
    const int trigger = _settingInt(kOutTriggerSource);
    for (const TriggerRow& row : kTriggerRows) {
        if (row.triggerSource != trigger || row.module != module) continue;
        // A closing gate ends what its note-ons left sounding, whatever note the source gives now
        // (a legato key change moves the voice's note while the gate stays open); a gate the voice
        // closes before it opens again (a key's retrigger, a divider's count) finds nothing on.
        if (row.gateSource == 0 && state == 0) {
            _endSoundingNotes();
            return;
        }
        // The note is the source's at this moment.
        const int note = MIDINoteFromSource(_settingInt(kOutNoteSource));
        if (note == 0) return;
        if (row.gateSource == 0) {
            outputMIDINote(note, 1);
            return;
        }
        // A step clock sends no note-offs of its own: each step first ends what the steps before
        // left sounding (whatever note its own step holds), then a gated step sends its note.
        _endSoundingNotes();
        if (MIDIGateFromSource(row.gateSource) != 0) outputMIDINote(note, 1);
        return;
    }
}

int TZ1Unit::_voiceEventHook(int module, int state, void* context) {
    return moduleChangedCallback(module, state, context);
}

const plat::MIDIOutputEventBlock& TZ1Unit::midiBlock() {
    if (!_midiBlock) {
        _midiBlock = [link = _midiBlockLink.target](plat::EventSampleTime sampleTime, std::uint8_t cable,
                                                    std::int64_t length, const std::uint8_t* bytes) -> plat::AudioStatus {
            toDelegate(*link, sampleTime, cable, static_cast<int>(length), bytes);
            return plat::AudioError::NoError;
        };
    }
    return _midiBlock;
}

void TZ1Unit::applyMappedControl(std::uint64_t address, int data) noexcept {
    QXDSPInstrument* i = instrument();
    if (!i || address > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return;
    const int a = static_cast<int>(address);
    const QXDSPParameter* p = i->registeredParameter(a);
    if (!p && !i->voices.empty())
        p = i->voices.front()->parameterForAddress(a);
    if (!p) return;
    // as the mapper sets the tree, and a host's write at this frame would reach the kernel
    _kernel.startRamp(address, QXMidiMapper::valueForData(data, p->minimum, p->maximum, p->unit), 0);
}

QXDSPInstrumentKernel::MIDIReceiveBlock TZ1Unit::_midiReceiveBlockHook() {
    // The kernel keeps its own copy; the unit empties the kernel's block before it goes. Control
    // changes also go to the MIDI mapper (through the main queue), so mapped controllers act in
    // every host.
    return [link = _midiBlockLink.target, monitor = midiMonitorBlock()](plat::EventSampleTime sampleTime,
                                                                        std::uint8_t cable, std::uint16_t length,
                                                                        const std::uint8_t* bytes) {
        // what midiBlock does, without calling through it
        toDelegate(*link, sampleTime, cable, length, bytes);
        // the monitor acts on control changes alone
        if (length >= 3 && (bytes[0] & 0xF0) == 0xB0) monitor(sampleTime, cable, length, bytes);
    };
}
