// The product unit's MIDI output generator: a note stream clocked by the tempo or by voice 0's
// events, and control-change streams following envelope 1, envelope 2 and LFO 1 of voice 0.
// Render thread; no allocation, no lock.
#include "audiounit/TZ1Unit.h"

#include "engine/core/QXBasicSequencer.h"
#include "engine/core/QXDSPInstrument.h"
#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/SequencerState.h"
#include "engine/voice/QXTessarynVoice.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>

namespace {

constexpr int kFullVelocity = 127;
constexpr int kSequencerNoteBase = 36;  // a step's note field counts from C2
constexpr int kUserNoteBase = 21;       // "midiOutCustomNote" counts from A0
// Host times past this are no usable frame: a period's frames would be lost in their magnitude.
constexpr double kLargestClockTime = 9.0e15;

// A generated message's event time for a frame; one outside the event time's range goes out at once.
plat::EventSampleTime eventTimeAt(double frame) {
    return std::isfinite(frame) && std::fabs(frame) < 9.0e18 ? static_cast<plat::EventSampleTime>(frame)
                                                             : plat::kEventSampleTimeImmediate;
}

// Truncation toward zero held to the int range; not a number reads 0.
int truncatedInt(double v) {
    if (!(v == v)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<int>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<int>::max());
    return static_cast<int>(std::clamp(v, lo, hi));
}

// The active step of a row of the voice's sequencer pattern, or null when the pattern has no such
// row or its active step lies outside its steps (a pendulum row starts at -1).
const sequencerStep* activeStep(const QXTessarynVoice* voice, int row) {
    const sequencerState* state = voice && voice->sequencer ? voice->sequencer->state : nullptr;
    if (!state || !state->rows || row < 0 || row >= state->numRows) return nullptr;
    const sequencerRow& r = state->rows[row];
    if (!r.steps || r.activeStep < 0 || r.activeStep >= r.numSteps) return nullptr;
    return &r.steps[r.activeStep];
}

}  // namespace

int TZ1Unit::_settingInt(MidiOutSetting setting) const noexcept { return truncatedInt(_setting(setting)); }

// --- Messages ---------------------------------------------------------------------------------

void TZ1Unit::outputMIDI(const std::uint8_t* bytes, int length) {
    if (!bytes || length <= 0) return;
    if (bytes[0] == 0) return;
    if (const plat::MIDIOutputEventBlock* block = midiOutputEventBlock()) (*block)(_midiOutputTime, 0, length, bytes);
}

void TZ1Unit::outputMIDINote(int note) { outputMIDINote(note, 1); }

void TZ1Unit::outputMIDINote(int note, int gate) {
    // Notes outside 0-127 are not sent.
    if (note < 0 || note > 127) return;
    const bool on = gate != 0;
    // a note sent again while it sounds is ended first, so the receiver hears every note-on closed
    if (on && _isSounding(note)) outputMIDINote(note, 0);
    _lastOutputNote = note;
    const std::uint8_t message[3] = {static_cast<std::uint8_t>(on ? 0x90 : 0x80), static_cast<std::uint8_t>(note),
                                     static_cast<std::uint8_t>(on ? kFullVelocity : 0)};
    outputMIDI(message, 3);
    _noteSounding(note, on);
    postMainThreadEvent({MainThreadEventKind::DidOutputMIDI, 0, 0});
}

void TZ1Unit::resetNote(int note) {
    QXAudioUnit::resetNote(note);
    _noteSounding(note, false);
}

void TZ1Unit::_noteSounding(int note, bool on) noexcept {
    if (note < 0 || note > 127) return;
    const std::uint64_t bit = std::uint64_t{1} << (note & 63);
    std::atomic<std::uint64_t>& word = soundingNotes_[static_cast<std::size_t>(note >> 6)];
    if (on)
        word.fetch_or(bit, std::memory_order_relaxed);
    else
        word.fetch_and(~bit, std::memory_order_relaxed);
}

bool TZ1Unit::_isSounding(int note) const noexcept {
    if (note < 0 || note > 127) return false;
    const std::uint64_t bit = std::uint64_t{1} << (note & 63);
    return (soundingNotes_[static_cast<std::size_t>(note >> 6)].load(std::memory_order_relaxed) & bit) != 0;
}

void TZ1Unit::_endSoundingNotes() {
    for (std::size_t w = 0; w < soundingNotes_.size(); ++w) {
        std::uint64_t bits = soundingNotes_[w].load(std::memory_order_relaxed);
        while (bits != 0) {
            outputMIDINote(static_cast<int>(w * 64) + std::countr_zero(bits), 0);
            bits &= bits - 1;
        }
    }
}

void TZ1Unit::_releaseSoundingNotes() {
    for (std::size_t w = 0; w < soundingNotes_.size(); ++w) {
        std::uint64_t bits = soundingNotes_[w].exchange(0, std::memory_order_relaxed);
        while (bits != 0) {
            const int note = static_cast<int>(w * 64) + std::countr_zero(bits);
            bits &= bits - 1;
            QXAudioUnit::resetNote(note);
            if (note == _lastOutputNote) _lastOutputNote = -1;
        }
    }
}

void TZ1Unit::_followGeneratorSettings() {
    const bool enabled = _settingInt(kOutEnabled) != 0;
    const int trigger = _settingInt(kOutTriggerSource);
    const int noteSource = _settingInt(kOutNoteSource);
    // Switching the generator off or changing its source releases what it left sounding.
    if ((lastEnabled_ && !enabled) || trigger != lastTriggerSource_ || noteSource != lastNoteSource_)
        _releaseSoundingNotes();
    lastEnabled_ = enabled;
    lastTriggerSource_ = trigger;
    lastNoteSource_ = noteSource;
}

// --- Sources ----------------------------------------------------------------------------------

int TZ1Unit::MIDINoteFromSource(int source) const {
    const QXTessarynVoice* voice = voice0();
    if (!voice) return 0;
    switch (source) {
        case NoteKey: return voice->note;
        case NoteSQ1:
        case NoteSQ2: {
            const sequencerStep* step = activeStep(voice, source - NoteSQ1);
            return step ? truncatedInt(static_cast<double>(step->note) + kSequencerNoteBase) : 0;
        }
        case NoteSampleAndHold: return truncatedInt(voice->sampleAndHoldValue);
        case NoteUser: return truncatedInt(static_cast<double>(kUserNoteBase) + _settingInt(kOutCustomNote));
        default: return 0;
    }
}

int TZ1Unit::MIDIGateFromSource(int source) const {
    if (source != TriggerSQ1 && source != TriggerSQ2) return 0;
    const sequencerStep* step = activeStep(voice0(), source - TriggerSQ1);
    return step ? (step->gate & 1) : 0;
}

// --- Tempo clock ------------------------------------------------------------------------------

void TZ1Unit::_resetTimeline(const plat::RenderTimestamp& timestamp) { _nextTrigger = timestamp.sampleTime; }

void TZ1Unit::_startTempoClock(const plat::RenderTimestamp& timestamp, bool runs) {
    clock_.runs = runs;
    clock_.sent = 0;
    if (!runs) return;
    // The unit's tempo is always finite and positive: hosts' bad tempos never reach it.
    const auto thirtySecond = static_cast<float>((60.0 / tempo()) / 8.0);
    // "midiOutRate" outside the table reads as its nearest entry.
    constexpr int kLastRate = static_cast<int>(kRateMultiples.size()) - 1;
    const auto rate = static_cast<std::size_t>(std::clamp(_settingInt(kOutRate), 0, kLastRate));
    clock_.period = static_cast<float>(kRateMultiples[rate]) * thirtySecond * _kernel.sampleRate;
    clock_.callStart = timestamp.sampleTime;
    clock_.trigger = _settingInt(kOutTriggerSource);
    // a tick lost to a host's time that was not a number is set again from the first usable one
    if (_nextTrigger == 0.0 || !std::isfinite(_nextTrigger)) _nextTrigger = clock_.callStart;
    _skipTicksNoCallCovered();
}

// Contiguous calls leave no tick before the next call's first frame: the render stands at each and
// the call's end runs up to its last frame. Ticks that fell where no call rendered (the clock was
// off, the transport stopped, the host's time jumped ahead) are not played late in a burst: the
// clock goes on from its next tick on its grid, and a note it still holds ends at the call's start.
void TZ1Unit::_skipTicksNoCallCovered() {
    const double period = clock_.period;
    const double start = clock_.callStart;
    if (!(period > 0.0) || !std::isfinite(_nextTrigger) || !(std::ceil(_nextTrigger) < start)) return;
    const double missed = std::floor((start - 1.0 - _nextTrigger) / period) + 1.0;
    if (!std::isfinite(missed) || missed < 1.0) return;
    if (clock_.trigger == TriggerBPM && _lastOutputNote > 0) {
        _midiOutputTime = eventTimeAt(start);
        resetNote(_lastOutputNote);
        _lastOutputNote = -1;
        _midiOutputTime = plat::kEventSampleTimeImmediate;
    }
    _nextTrigger += missed * period;
    // rounding (or a period lost in the times' magnitude): the next tick is never before the call
    if (std::ceil(_nextTrigger) < start) _nextTrigger += period;
    if (std::ceil(_nextTrigger) < start) _nextTrigger = start;
}

int TZ1Unit::_runTempoClock(double now) {
    constexpr int kNothingDue = QXDSPInstrument::kMaxFrames;
    if (!clock_.runs) return kNothingDue;
    // a host's time that is no usable frame places no tick (and cuts the render nowhere)
    if (!std::isfinite(now) || std::fabs(now) > kLargestClockTime) return kNothingDue;
    const double period = clock_.period;
    const double start = clock_.callStart;
    // Each release and note goes out stamped with its own frame (a backlog's at the call's first);
    // the bound only matters at absurd rates.
    constexpr int kMaxClockMessagesPerCall = 64;
    const auto stamp = [start](double at) { return eventTimeAt(std::max(std::ceil(at), start)); };
    const bool bpm = clock_.trigger == TriggerBPM;
    // what is due at `now`: a release or a tick whose frame (rounded up) is not after it
    for (int i = 0; i < kMaxClockMessagesPerCall && clock_.sent < kMaxClockMessagesPerCall; ++i) {
        const double release = _nextTrigger - period * 0.5;
        if (std::ceil(release) <= now && bpm && _lastOutputNote > 0) {
            ++clock_.sent;
            _midiOutputTime = stamp(release);
            resetNote(_lastOutputNote);
            _lastOutputNote = -1;
            continue;
        }
        if (!(std::ceil(_nextTrigger) <= now)) break;
        ++clock_.sent;
        _midiOutputTime = stamp(_nextTrigger);
        _nextTrigger += period;
        // the note held at the tick's frame: the render stands there
        if (bpm) {
            const int note = MIDINoteFromSource(_settingInt(kOutNoteSource));
            if (note != 0) outputMIDINote(note);
        }
    }
    _midiOutputTime = plat::kEventSampleTimeImmediate;
    // the call's budget spent: what is still due waits for the next call
    if (clock_.sent >= kMaxClockMessagesPerCall) return kNothingDue;
    // frames until the next release or tick
    double next = _nextTrigger;
    if (bpm && _lastOutputNote > 0) next = std::min(next, _nextTrigger - period * 0.5);
    const double frames = std::ceil(next) - now;
    if (!(frames >= 1.0)) return 1;
    return frames < kNothingDue ? static_cast<int>(frames) : kNothingDue;
}

int TZ1Unit::_sliceStarts(double sampleTime, void* context) {
    return static_cast<TZ1Unit*>(context)->_runTempoClock(sampleTime);
}

void TZ1Unit::_runMIDIOutput(const plat::RenderTimestamp& timestamp, plat::FrameCount frames) {
    // The render ran the clock at its ticks' frames; what it did not reach (a call not rendered)
    // runs here, up to the call's last frame.
    if (!clock_.runs) _startTempoClock(timestamp, true);
    if (frames > 0) _runTempoClock(timestamp.sampleTime + static_cast<double>(frames) - 1.0);
    clock_.runs = false;
}

// --- Control-change streams -------------------------------------------------------------------

void TZ1Unit::_sliceRendered(double sampleTime, int frames, void* context) {
    auto* unit = static_cast<TZ1Unit*>(context);
    if (unit->_tracedSlot >= 0) unit->_traceSlice(frames);
    const float rate = unit->_kernel.sampleRate;
    if (frames <= 0 || !std::isfinite(sampleTime) || std::fabs(sampleTime) > kLargestClockTime || !(rate > 0.0f)) return;
    // A stream sends at most once a stream period, a fixed time (256 frames at 44.1 kHz: about
    // 172 messages a second at any rate), at the period's last frame k: ceil((k + 1) x period) - 1
    // of host sample time, whatever the host's blocks. The slice's buffers hold each such frame.
    const double period = kControlChangeFramesAt44k * static_cast<double>(rate) / 44100.0;
    const double end = sampleTime + frames;
    const plat::EventSampleTime saved = unit->_midiOutputTime;
    for (double k = std::floor(sampleTime / period) - 1.0;; k += 1.0) {
        const double frame = std::ceil((k + 1.0) * period) - 1.0;
        if (frame >= end) break;
        if (frame < sampleTime) continue;
        unit->_midiOutputTime = static_cast<plat::EventSampleTime>(frame);
        unit->_runMIDICCOutput(static_cast<int>(frame - sampleTime));
    }
    unit->_midiOutputTime = saved;
}

void TZ1Unit::_runMIDICCOutput(int frame) {
    struct Stream {
        MidiOutSetting enabled, controller, amount, channel;
        int slot;
        bool bipolar;  // an LFO swings -1..1 and is moved to 0..1
    };
    static constexpr Stream kStreams[] = {
        {kOutEnv1Enabled, kOutEnv1CC, kOutEnv1Amount, kOutEnv1Channel, kEnvelope1Slot, false},
        {kOutEnv2Enabled, kOutEnv2CC, kOutEnv2Amount, kOutEnv2Channel, kEnvelope2Slot, false},
        {kOutLFOEnabled, kOutLFOCC, kOutLFOAmount, kOutLFOChannel, kLFO1Slot, true},
    };
    const QXTessarynVoice* voice = voice0();
    const QXDSPModMatrix* matrix = voice ? voice->modMatrix : nullptr;
    if (!matrix || frame < 0 || frame >= matrix->blockSize) return;
    for (std::size_t k = 0; k < std::size(kStreams); ++k) {
        const Stream& stream = kStreams[k];
        std::array<int, 3>& last = lastControlChange_[k];
        if (_setting(stream.enabled) == 0.0f) {
            last = {-1, -1, -1};
            continue;
        }
        const float* source = matrix->sourceBuffers[static_cast<std::size_t>(stream.slot)];
        if (!source) continue;
        float s = source[frame];
        if (stream.bipolar) s = s * 0.5f + 0.5f;
        const auto scaled = static_cast<float>(s * (_setting(stream.amount) / 100.0));
        // Values, controllers and channels are held to their MIDI ranges before they become bytes.
        const int value = std::clamp(truncatedInt(scaled * 127.0f), 0, 127);
        const int controller = std::clamp(_settingInt(stream.controller), 0, 127);
        const int channel = std::clamp(_settingInt(stream.channel), 1, 16) - 1;
        // only a change goes out
        const std::array<int, 3> message{channel, controller, value};
        if (message == last) continue;
        last = message;
        outputMIDICC(controller, value, channel);
    }
}
