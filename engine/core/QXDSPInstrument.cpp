/*
 * Turns notes, controller messages and host blocks into one stereo output. Message handlers update
 * the voices and the note lists and maps, which the arpeggiator, unison mode and sustain pedal
 * share. runInstrument first applies pending parameter changes, then cuts the block into slices,
 * lets the sequencer, arpeggiator and voices take their steps, and renders each slice. A slice is
 * the voices' mix passed through effects, soft clip and smoothed volume, and it is silenced if it
 * is not finite. prepare sets the smoothing coefficients this render uses.
 */
#include "engine/core/QXDSPInstrument.h"

#include "engine/core/DSPMath.h"
#include "engine/core/InstrumentSteps.h"
#include "engine/core/QXDSPEffect.h"
#include "platform/dsp/TargetClones.h"
#include "platform/dsp/VectorOps.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/runtime/DiagnosticsDebug.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

using dspmath::truncSaturated;

using instrument_steps::isOn;

// Blocks of whole groups of eight frames (the usual lengths) go through lane vectors: no loop keeps
// frames past its last group.
typedef float Lanes __attribute__((vector_size(32)));

// Marks the lanes of x whose exponent bits are all set (NaN or infinity) in notFinite.
[[gnu::always_inline]] inline void markNotFinite(const Lanes& x, plat::LaneMask& notFinite) {
    constexpr int kExponentBits = 0x7f800000;
    plat::LaneMask bits;
    std::memcpy(&bits, &x, sizeof bits);
    notFinite |= (bits & kExponentBits) == kExponentBits;
}

// Whether every value of both channels is finite. NaN and infinity are the floats whose exponent
// bits are all set; an OR of integer tests vectorises where a float sum would keep its order.
PLAT_WIDE_VECTOR_CLONES [[gnu::noinline]] bool allFinite(const float* a, const float* b, int n) {
    if (n % 8 == 0) {
        plat::LaneMask marks{};
        for (int i = 0; i < n; i += 8) {
            Lanes x, y;
            std::memcpy(&x, a + i, sizeof x);
            std::memcpy(&y, b + i, sizeof y);
            markNotFinite(x, marks);
            markNotFinite(y, marks);
        }
        return plat::noLaneSet(marks);
    }
    // Infinity is exactly this pattern and NaN adds mantissa bits, so masking gives the same value
    // for both; 1.0 masks to 0x3f800000 and passes.
    constexpr std::uint32_t kExponent = 0x7f800000u;
    std::uint32_t notFinite = 0;
    for (int i = 0; i < n; ++i)
        notFinite |= static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(a[i]) & kExponent) == kExponent) |
                     static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(b[i]) & kExponent) == kExponent);
    return notFinite == 0;
}

// in times the volume, its gain stepped frame by frame towards target, into out; whether every
// value written is finite. A gain one step maps to itself (to the bit) scales the block by it.
// The outputs alias neither the inputs nor each other.
PLAT_WIDE_VECTOR_CLONES [[gnu::noinline]] bool scaledAndFinite(const float* __restrict inL, const float* __restrict inR,
                                                               float* __restrict outL, float* __restrict outR, int n,
                                                               float c, float target, float& gain) {
    constexpr std::uint32_t kExponent = 0x7f800000u;
    const auto notFinite = [](float x) {
        return static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(x) & kExponent) == kExponent);
    };
    std::uint32_t any = 0;
    float g = gain;
    // If one step returns the same bits, all later steps would too, so a constant gain gives the
    // same samples as the frame-by-frame loop below, and the work can go eight lanes at a time.
    if (std::bit_cast<std::uint32_t>(c * (g - target) + target) == std::bit_cast<std::uint32_t>(g)) {
        if (n % 8 == 0) {
            plat::LaneMask marks{};
            for (int i = 0; i < n; i += 8) {
                Lanes x, y;
                std::memcpy(&x, inL + i, sizeof x);
                std::memcpy(&y, inR + i, sizeof y);
                const Lanes l = x * g;
                const Lanes r = y * g;
                std::memcpy(outL + i, &l, sizeof l);
                std::memcpy(outR + i, &r, sizeof r);
                markNotFinite(l, marks);
                markNotFinite(r, marks);
            }
            return plat::noLaneSet(marks);
        }
        for (int i = 0; i < n; ++i) {
            const float l = inL[i] * g;
            const float r = inR[i] * g;
            outL[i] = l;
            outR[i] = r;
            any |= notFinite(l) | notFinite(r);
        }
        return any == 0;
    }
    // Each gain depends on the one before. With c 0.5, target 0.75 and a gain of 0, the first
    // frame uses 0.375 and the second 0.5625.
    for (int i = 0; i < n; ++i) {
        g = c * (g - target) + target;
        const float l = inL[i] * g;
        const float r = inR[i] * g;
        outL[i] = l;
        outR[i] = r;
        any |= notFinite(l) | notFinite(r);
    }
    // Only this path has to store the gain: in the constant case it already equals g.
    gain = g;
    return any == 0;
}

// Whether two runs of n floats share no element.
bool runsApart(const float* a, const float* b, int n) {
    // Compared as integers because ordering pointers into unrelated arrays is not defined in C++.
    // Neighbouring runs count as apart: eight floats at byte 0 end at 32, where the next run may
    // begin.
    const auto x = reinterpret_cast<std::uintptr_t>(a);
    const auto y = reinterpret_cast<std::uintptr_t>(b);
    const auto bytes = static_cast<std::uintptr_t>(n) * sizeof(float);
    return x + bytes <= y || y + bytes <= x;
}

// The arpeggiator and sequencer divisions index this list, so their maximum of 7 must stay its
// last index; their default of 4 is "1/8".
const std::vector<std::string> kInstrumentDivisionNames = {"1/1", "1/2", "1/4", "1/8H", "1/8", "1/8T", "1/16", "1/32"};

}  // namespace

QXDSPInstrument::QXDSPInstrument(float sampleRate)
    : QXDSPEntity(sampleRate, std::make_shared<QXDSPEngineContext>()) {
    // A borrowed pointer: the context owns the matrix, and the entity base holding that context is
    // destroyed after this class's own members.
    modMatrix = engineContext().initSharedMatrix();
    sequencerState = createSequencerState(kSequencerRows, kSequencerSteps, 0);
}

QXDSPInstrument::~QXDSPInstrument() {
    while (!voices.empty()) voices.pop_back();  // last voice first
    quantizer.reset();
    destroySequencerState(sequencerState);
}

void QXDSPInstrument::_fillGlobalParameters(int numberOfVoices, unsigned int flags) {
    if (flags & QXInstrumentGroupSequencer) quantizer = std::make_unique<QXDSPMIDIQuantizer>();
    sustainOn = false;
    voiceIndex = 0;
    channelNotes.clear();
    activeNotes.clear();
    arpNotes.clear();
    // 0.5 is the centre of the slop, so voices start without detune: _renderSlice subtracts 0.5
    // before scaling.
    slopDetune.assign(static_cast<std::size_t>(std::max(numberOfVoices, 0)), 0.5f);

    using U = QXDSPParameterUnit;
    const bool midi = flags & QXInstrumentGroupMIDI;
    const bool voice = flags & QXInstrumentGroupVoice;
    const bool arp = flags & QXInstrumentGroupArp;
    const bool mpe = flags & QXInstrumentGroupMPE;
    const bool controls = flags & QXInstrumentGroupControls;
    const bool drive = flags & QXInstrumentGroupOutputDrive;
    const bool seq = flags & QXInstrumentGroupSequencer;
    const bool bendUpDown = flags & QXInstrumentGroupBendUpDown;
    bendUpDown_ = bendUpDown;
    const float n = static_cast<float>(numberOfVoices);

    // All parameters are filled here, but the last argument decides which are registered. Only a
    // registration advances the address counter, so the order of these calls fixes the addresses:
    // with only the voice group on, volume is 0, voiceMode 1 and voiceNumber 2. Adding or moving a
    // registered one renumbers those after it.
    initParameter("midiMode", "MIDI Mode", -1, 0, 1, {"Default", "MPE"}, U::Indexed, mpeSupport ? 1.0f : 0.0f,
                  &midiMode, midi);
    initParameter("volume", "Volume", -1, 0, 1, {"MIN", "MAX"}, U::Generic, 0.75f, &volume, true);
    initParameter("pitchbendRange", "Wheel Range", -1, 0, 12, {}, U::RelativeSemiTones, 3, &pitchbendRange, midi);
    initParameter("modwheelAmount", "Wheel Amount", -1, -1, 1, {}, U::Generic, 1, &modwheelAmount, midi);
    initParameter("voiceMode", "Voice Mode", -1, 0, 1, {"Poly", "Unison"}, U::Indexed, 0, &voiceMode, voice);
    initParameter("voiceNumber", "#Voices", -1, 1, n, {}, U::Generic, n, &voiceNumber, voice);
    initParameter("voiceDetune", "Slop/Detune", -1, 0, 1, {}, U::Generic, 0, &voiceDetune, voice);
    initParameter("outputSaturation", "Soft Clip", -1, 0, 1, {}, U::Generic, 0, &outputSaturation, voice);
    initParameter("outputDistortion", "Drive", -1, 0, 1, {}, U::Generic, 0, &outputDistortion, drive);
    initParameter("outputDistortionTone", "Tone", -1, -1, 1, {}, U::Generic, 0, &outputDistortionTone, drive);
    initParameter("aftertouchAmount", "Key Pressure", -1, -1, 1, {}, U::Generic, 0, &aftertouchAmount, voice);
    initParameter("legato", "Legato", -1, 0, 1, {}, U::Boolean, 0, &legato, voice);
    initParameter("panSpread", "Pan Spread", -1, 0, 1, {}, U::Generic, 0, &panSpread, voice);
    initParameter("glideAmount", "Key Glide", -1, 0, 1, {}, U::Generic, 0, &glideAmount, mpe);
    initParameter("slideAmount", "Key Slide", -1, -1, 1, {}, U::Generic, 0, &slideAmount, mpe);
    initParameter("controlA", "CC A", -1, 0, 255, {}, U::Generic, 20, &controlA, controls);
    initParameter("controlB", "CC B", -1, 0, 255, {}, U::Generic, 21, &controlB, controls);
    initParameter("controlC", "CC C", -1, 0, 255, {}, U::Generic, 22, &controlC, controls);
    initParameter("controlX", "CC X", -1, 0, 255, {}, U::Generic, 4, &controlX, controls);
    initParameter("controlY", "CC Y", -1, 0, 255, {}, U::Generic, 1, &controlY, controls);
    initParameter("arpEnabled", "ARP Enabled", -1, 0, 1, {}, U::Boolean, 0, &arpEnabled, arp);
    initParameter("arpMode", "ARP Mode", -1, 0, 4, {"UP", "DWN", "UP/DWN", "RND", "SEQ"}, U::Indexed, 0, &arpMode,
                  arp);
    initParameter("arpClockDivision", "ARP Division", -1, 0, 7, kInstrumentDivisionNames, U::Indexed, 4,
                  &arpClockDivision, arp);
    initParameter("arpRange", "ARP Range", -1, 0, 2, {"+ 1", "+ 2", "+ 3"}, U::Indexed, 0, &arpRange, arp);
    initParameter("arpGateLength", "ARP Gate", -1, 0, 100, {}, U::Percent, 50, &arpGateLength, arp);
    initParameter("arpLatch", "ARP Latch", -1, 0, 1, {}, U::Boolean, 0, &arpLatch, arp);
    initParameter("midiChannel", "MIDI Channel", -1, -1, 15, {}, U::Generic, -1, &midiChannel, midi);
    initParameter("seqEnabled", "SEQ Enabled", -1, 0, 1, {}, U::Boolean, 0, &seqEnabled, seq);
    initParameter("seqMode", "SEQ Mode", -1, 0, 4, {"FWD", "BWD", "PEND1", "PEND2", "RND", "SEQ"}, U::Indexed, 0,
                  &seqMode, seq);
    initParameter("seqClockDivision", "SEQ Division", -1, 0, 7, kInstrumentDivisionNames, U::Indexed, 4,
                  &seqClockDivision, seq);
    initParameter("seqRange", "SEQ Range", -1, 0, 2, {"1", "2", "3"}, U::Indexed, 0, &seqRange, seq);
    initParameter("seqGateLength", "SEQ Gate", -1, 0, 100, {}, U::Percent, 50, &seqGateLength, seq);
    initParameter("seqScale", "SEQ Scale", -1, 0, 17,
                  {"Chromatic", "Major", "Dorian", "Phrygian", "Lydian", "Mixolydian", "Aeolian/Min", "Locrain",
                   "MajBlues", "MinBlues", "MajThird", "MinThird", "Fifth", "Wholetone", "MajPentatonic",
                   "MinPentatonic", "Arabic", "Spanish", "Gypsy", "Ryukyu"},
                  U::Indexed, 0, &seqScale, seq);
    initParameter("seqRoot", "SEQ Root", -1, 0, 11,
                  {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"}, U::Indexed, 0, &seqRoot, seq);
    initParameter("seqKeyTranspose", "SEQ Transpose", -1, 0, 1, {}, U::Boolean, 0, &seqKeyTranspose, seq);
    initParameter("seqVariation", "SEQ Variation", -1, 0, 100, {}, U::Percent, 0, &seqVariation, seq);
    initParameter("seqVariationType", "SEQ Variation Type", -1, 0, 3, {"GATE", "PITCH", "DIR", "SHIFT"}, U::Indexed,
                  0, &seqVariationType, seq);
    initParameter("pitchbendRangeUp", "Wheel Range Up", -1, 0, 12, {}, U::RelativeSemiTones, 2, &pitchbendRangeUp,
                  bendUpDown);
    initParameter("pitchbendRangeDown", "Wheel Range Down", -1, 0, 24, {}, U::RelativeSemiTones, 12,
                  &pitchbendRangeDown, bendUpDown);

    // Set last, since initParameter resets the flags to the standard ones.
    outputDistortion.flags = kQXDSPParameterExponentialFlags;
}

// ---------------------------------------------------------------------------------------------
// Parameter access

std::vector<QXDSPParameter*>& QXDSPInstrument::parameters() {
    // The first voice speaks for all of them, as a write by address goes to each voice. The
    // instrument's parameters are appended to the list that voice returns, so the reference comes
    // from the voice, not from this object's own list.
    std::vector<QXDSPParameter*>& own = QXDSPEntity::parameters();
    if (voices.empty()) return own;
    std::vector<QXDSPParameter*>& list = voices.front()->parameters();
    list.insert(list.end(), own.begin(), own.end());
    return list;
}

// The instrument's own parameters come first. An address of 0 counts as no match, and the question
// then goes to the first voice.
int QXDSPInstrument::addressForIdentifier(std::string identifier) {
    int address = 0;
    for (const auto& [a, p] : parameterMap) {
        if (p->identifier == identifier) {
            address = a;
            break;
        }
    }
    if (address == 0 && !voices.empty()) address = voices.front()->addressForIdentifier(identifier);
    return address;
}

// Gives no pointer for any address; the methods below reach the instrument's own parameters
// through registeredParameter instead.
QXDSPParameter* QXDSPInstrument::parameterForAddress(int) { return nullptr; }

void QXDSPInstrument::setParameterValueForAddress(int address, float value) {
    // A non-finite value keeps the one stored: voices would carry it in their states for good.
    if (!std::isfinite(value)) {
        plat::diagDeferred("Error: non-finite value for parameter address %i ignored\n", address);
        return;
    }
    // These bits are gathered now but published only after the value is stored. The release there
    // pairs with the acquire in applyPendingChanges, so a render thread that sees a bit also sees
    // the value written before it.
    unsigned pending = 0;
    if (address == voiceMode.address) pending |= kPendingVoiceModeChange;
    if (address == arpEnabled.address && value == 0.0f) pending |= kPendingArpSwitchedOff;
    if (address == voiceNumber.address) {
        // "voiceNumber" holds a usable voice count: below 1 (or NaN) reads as 1, above the voices as their number.
        if (!(value >= 1.0f)) value = 1.0f;
        if (value > voiceNumber.maximum) value = voiceNumber.maximum;
    }

    if (QXDSPParameter* own = registeredParameter(address)) {
        *own = value;  // value and normalized
    } else {
        for (auto& v : voices) v->setParameterValueForAddress(address, value);
    }
    // The value is stored at once; the note bookkeeping it affects belongs to the render thread.
    if (pending) pendingChanges_.fetch_or(pending, std::memory_order_release);
}

// An unknown address gives 0 here, not the -1 of the base class. For a voice parameter the first
// voice answers.
float QXDSPInstrument::parameterValueForAddress(int address) {
    if (const QXDSPParameter* own = registeredParameter(address)) return own->value;
    if (!voices.empty())
        if (QXDSPParameter* p = voices.front()->parameterForAddress(address)) return p->value;
    return 0.0f;
}

void QXDSPInstrument::applyPendingChanges() {
    if (pendingChanges_.load(std::memory_order_relaxed) == 0) return;
    // Taking and clearing the bits in one exchange keeps a change that arrives in between: its bit
    // stays set for the next call. The relaxed look above only spares that exchange when nothing
    // is pending.
    const unsigned pending = pendingChanges_.exchange(0, std::memory_order_acquire);
    // currentVoiceMode still holds the mode of the last gate here, so setAllNotesOff ends the
    // notes by the rules they were started under.
    if (pending & kPendingVoiceModeChange) setAllNotesOff();
    if (pending & kPendingArpSwitchedOff) {
        // Cleared explicitly because setAllNotesOff leaves activeNotes alone in unison.
        activeNotes.clear();
        channelNotes.clear();
        arpNotes.clear();
        setAllNotesOff();
    }
}

// Gives at least 1 unless there are no voices: with numVoices 0 the result is 0, which _polyNoteOn
// tests before indexing.
int QXDSPInstrument::voicesInUse() const {
    // "voiceNumber" may be written directly past the clamp of the address path.
    const int n = truncSaturated(voiceNumber.value);
    return std::min(std::max(n, 1), numVoices);
}

QXDSPModMatrix* QXDSPInstrument::getModMatrix(int index) {
    if (index < 0 || index >= numVoices) return nullptr;
    return voices[static_cast<std::size_t>(index)]->modMatrix;
}

// Preferences change it from the main thread while the render thread reads it.
void QXDSPInstrument::setNotePriority(int priority) {
    // _unisonTarget does the matching atomic read. Relaxed order is enough, as no other data is
    // handed over with the number.
    std::atomic_ref<std::int32_t>(notePriority).store(priority, std::memory_order_relaxed);
}

void QXDSPInstrument::setMinVelocity(int v) {
    for (auto& voice : voices) voice->minVelocity = v;
}

// ---------------------------------------------------------------------------------------------
// Preparation and timeline

void QXDSPInstrument::prepare(float sampleRate, int maxFrames) {
    this->sampleRate = sampleRate;
    this->maxFrames = maxFrames;
    for (auto& v : voices) v->prepare(sampleRate, maxFrames);
    for (QXDSPEffect* e : effects) e->prepare(sampleRate, maxFrames);

    // 1 % of a step left after 200 ms, per frame.
    volumeSmoothing = dspmath::smoothingCoefficient(0.01f, 200.0 * sampleRate * 0.001);
    // 1 % left after 10.25 s of control periods, per period.
    const float blocksPerSecond = sampleRate / static_cast<float>(kControlFrames);
    // The slop moves only on control ticks, so the time is counted in periods, not frames. The
    // volume coefficient above counts frames: 200 ms at 48000 Hz are 9600 of them.
    slopSmoothing = dspmath::smoothingCoefficient(0.01f, 10250.0 * blocksPerSecond * 0.001);
}

void QXDSPInstrument::resetTimeline(int sampleTime) {
    seqStep = 0;
    seqTickCount = 0;
    seqStepCounter = 0;
    sequencerState.activeStep = 0;
    for (auto& v : voices) v->resetTimeline(sampleTime);
}

// ---------------------------------------------------------------------------------------------
// Note handling

bool QXDSPInstrument::_isMPE() const { return midiMode.intValue() != 0; }

bool QXDSPInstrument::_passesChannelFilter(int channel) const {
    // MPE spreads notes over channels, so the filter is off there. Otherwise a negative setting,
    // such as the default -1, or a NaN lets any channel through, while 3 admits channel 3 alone.
    if (_isMPE()) return true;
    const float only = midiChannel.value;
    return !(only >= 0.0f) || channel == truncSaturated(only);
}

float QXDSPInstrument::_randomPan() {
    // A draw of 0.5 is the centre. With panSpread 0.8, a draw of 0.25 gives 0.8 * 0.25 * 2 = 0.4.
    const float r = random.uniform();
    return static_cast<float>(static_cast<double>(panSpread.value) * (0.5 - static_cast<double>(r)) * 2.0);
}

// Wipes what an earlier note left on the voice: pressure, slide (controller 74), bend and pan. It
// must come before _takeMemberExpression, or it would wipe the channel's own expression again.
void QXDSPInstrument::_freshVoice(QXDSPVoice& v) {
    v.setPressure(0.0f);
    v.setMIDICC(74, 0);
    v.setPitchbend(currentPitchbend);
    v.pan = _randomPan();
}

const QXDSPInstrument::ChannelExpression* QXDSPInstrument::_memberExpression(int channel) const {
    // Also the bounds check for the array: channel 0 and numbers from kChannelCount up have no
    // member record, and outside MPE there is none to use.
    if (!_isMPE() || channel < 1 || channel >= kChannelCount) return nullptr;
    return &channelExpression[static_cast<std::size_t>(channel)];
}

float QXDSPInstrument::_takeMemberExpression(QXDSPVoice& v, const ChannelExpression& e, float unbent) {
    v.setPressure(e.pressure);
    v.setMIDICC(74, truncSaturated(e.slide));
    // A channel that has sent no bend has no value of its own, so neither bend nor range is
    // touched and the caller's value comes back. The result is the bend the caller then passes
    // with the gate.
    if (!e.bent) return unbent;
    v.pitchBendRange = mpeBendRange;
    v.setPitchbend(e.pitchbend);
    return e.pitchbend;
}

QXDSPVoice* QXDSPInstrument::voiceForNote(int note, int channel) {
    // On an MPE member channel the channel identifies the voice, so the note number is ignored. In
    // other cases the note does, and null means that no voice is recorded for it.
    if (!_isMPE() || channel < 1) return activeNotes.get(note, nullptr);
    return channelVoices.get(channel, nullptr);
}

void QXDSPInstrument::_holdForSustain(int note, int channel) {
    // The voice is kept rather than the note: when the pedal rises, setSustain replays the
    // note-off with the channel and note the voice holds by then.
    QXDSPVoice* v = voiceForNote(note, channel);
    if (!v) return;
    // A full list already holds this voice: a second replay of its note-off changes nothing.
    if (sustainedVoices.full() && sustainedVoices.contains(v)) return;
    sustainedVoices.push_back(v);
}

void QXDSPInstrument::setGateWithNote(int channel, int gate, int note, int velocity) {
    // While the pedal is down a note-off goes no further than the sustain list. setSustain later
    // sends it through this method again with sustainOn cleared.
    if (sustainOn && gate == 0) {
        _holdForSustain(note, channel);
        return;
    }
    // The mode is latched at each gate that gets here. setAllNotesOff, setPolyAftertouch and the
    // render follow this copy, so a changed parameter reaches them with the next gate and not in
    // mid-note.
    currentVoiceMode = truncSaturated(voiceMode.value);
    if (!_passesChannelFilter(channel)) return;

    if (currentVoiceMode == 0) {
        if (gate != 0)
            _polyNoteOn(channel, gate, note, velocity);
        else
            _polyNoteOff(channel, note);
    } else if (currentVoiceMode == 1) {
        // In Unison a note-off for a note that is not held changes nothing (no count, no resume).
        if (gate == 0 && !heldNotes.findIf([note](const NoteState& s) { return s.note == note; })) return;
        _unisonGate(channel, gate, note, velocity);
    }
    _gateTail(-1, channel, gate, note);
}

// Answers for a note-off what setGateWithNote would do, without doing it. The tests mirror that
// method's order, pedal, mode, channel, then held note, so a change in one must be made in the
// other.
bool QXDSPInstrument::noteOffChangesNothing(int channel, int note) const {
    const QXDSPVoice* sounding =
        (!_isMPE() || channel < 1) ? activeNotes.get(note, nullptr) : channelVoices.get(channel, nullptr);
    // the pedal holds the note's voice, if any
    if (sustainOn) return sounding == nullptr;
    // The gate would latch the new mode, which is itself a change.
    if (truncSaturated(voiceMode.value) != currentVoiceMode) return false;
    if (!_passesChannelFilter(channel)) return true;
    if (currentVoiceMode == 1) return !heldNotes.findIf([note](const NoteState& s) { return s.note == note; });
    // with no note left the gate tail would end every voice
    return currentVoiceMode == 0 && sounding == nullptr && !activeNotes.empty() && voiceIndex >= 0;
}

bool QXDSPInstrument::controllerChangesNothing(int channel, int controller, int value) const {
    if (!_passesChannelFilter(channel)) return true;
    // Asks each voice, since these messages go to all of them; one voice that would change is
    // enough for a false.
    const auto voicesKeep = [&](int v) {
        return std::all_of(voices.begin(), voices.end(),
                           [&](const auto& voice) { return voice->controllerChangesNothing(controller, v); });
    };
    // Scales and truncates as setMIDICC does before it compares: value 100 with a wheel amount of
    // 0.5 is tested as 50.
    if (channel == 0 || !_isMPE()) {
        const float wheel = controller == 1 ? modwheelAmount.value.load() : 1.0f;
        return voicesKeep(truncSaturated(static_cast<float>(value) * wheel));
    }
    const float slid = static_cast<float>(value) * slideAmount.value;
    if (truncSaturated(voiceMode.value) != 0) {
        // Held notes carry their own slide for when they become the target again, so a different
        // value matters even when their channel is not the one sounding.
        if (controller == 74 &&
            heldNotes.findIf([&](const NoteState& s) { return s.channel == channel && s.slide != slid; }))
            return false;
        return channel != currentChannel || voicesKeep(truncSaturated(slid));
    }
    const QXDSPVoice* v = channelVoices.get(channel, nullptr);
    return !v || v->controllerChangesNothing(controller, truncSaturated(slid));
}

bool QXDSPInstrument::polyPressureReachesNoVoice(int note) const {
    // A negative note addresses all voices in poly mode, so it does reach one. In unison only the
    // last note played passes its pressure on, as in setPolyAftertouch.
    if (currentVoiceMode == 0) return note >= 0 && !activeNotes.get(note, nullptr);
    return currentVoiceMode != 1 || note != lastNote;
}

void QXDSPInstrument::setGateWithNote(int, int, int, int, double) {}

// The caller picks the voice, so there is no search for a free one, and the poly path is taken
// whatever the voice mode. A voice number out of range returns before the gate tail, leaving the
// note maps as they were.
void QXDSPInstrument::setGateWithNote(int channel, int gate, int note, int velocity, int voice) {
    if (sustainOn && gate == 0) {
        _holdForSustain(note, channel);
        return;
    }
    currentVoiceMode = truncSaturated(voiceMode.value);
    if (!_passesChannelFilter(channel)) return;
    if (voice < 0 || voice >= numVoices) return;

    QXDSPVoice& v = *voices[static_cast<std::size_t>(voice)];
    if (gate == 0) {
        _releasePolyVoice(v, channel, note);
    } else {
        _startPolyVoice(v, channel, gate, note, velocity);
    }
    _gateTail(voice, channel, gate, note);
}

void QXDSPInstrument::_startPolyVoice(QXDSPVoice& v, int channel, int gate, int note, int velocity) {
    // Defaults first, then the member channel's last pressure, slide and bend over them; the gate
    // below carries the bend that results.
    _freshVoice(v);
    const ChannelExpression* member = _memberExpression(channel);
    const float bend = member ? _takeMemberExpression(v, *member, currentPitchbend) : currentPitchbend;
    if (!isOn(arpEnabled)) {
        v.setGateWithNoteAndPitchbend(gate, note, velocity, bend, channel);
    } else {
        arpNotes.push_back(note);
        // An empty map means this is the first key of a phrase, so the test has to come before
        // activeNotes.set below. With the arpeggiator on, the voice gets no gate here: the note
        // only joins arpNotes.
        if (activeNotes.empty()) _startArpPhrase();
    }
    activeNotes.set(note, &v);
    channelNotes.set(channel, note);
    channelVoices.set(channel, &v);
    const int n = voicesInUse();
    // The next search starts one voice further on: with four voices in use, 3 wraps to 0.
    if (n > 0) voiceIndex = (voiceIndex + 1) % n;
    lastNote = note;
}

void QXDSPInstrument::_polyNoteOn(int channel, int gate, int note, int velocity) {
    const int n = voicesInUse();
    if (n <= 0) return;
    // Unison uses voiceIndex as a count of gates with no upper limit, so it may lie past the last
    // voice when poly mode takes over.
    if (voiceIndex >= numVoices) voiceIndex = 0;

    // Round robin from voiceIndex; after N + 1 busy checks the voice after the start is stolen.
    QXDSPVoice* v = voices[static_cast<std::size_t>(voiceIndex)].get();
    int tries = 0;
    while (v->gate != 0) {
        voiceIndex = (voiceIndex + 1) % n;
        v = voices[static_cast<std::size_t>(voiceIndex)].get();
        // With two voices, both busy, and a start at 0, the search visits 1, 0 and 1 again; the
        // third try exceeds n and voice 1 is taken.
        if (++tries > n) {
            // A stolen voice leaves the pedal's list, or raising the pedal would end the new note
            // in place of the old one.
            sustainedVoices.removeAll(v);
            break;
        }
    }
    _startPolyVoice(*v, channel, gate, note, velocity);
}

void QXDSPInstrument::_polyNoteOff(int channel, int note) {
    if (activeNotes.empty() && channelNotes.empty() && channelVoices.empty()) return;
    QXDSPVoice* v = voiceForNote(note, channel);
    if (v) _releasePolyVoice(*v, channel, note);
}

// Gate-off of a voice and the note's exit from the note maps; a latched arpeggio keeps its notes.
void QXDSPInstrument::_releasePolyVoice(QXDSPVoice& v, int channel, int note) {
    v.setGateWithNoteAndPitchbend(0, note, 0, 0.0f, channel);
    // channelVoices keeps its entry, so a bend or pressure on this channel still reaches the voice
    // after its gate-off, until another note takes the channel.
    channelNotes.erase(channel);
    if (!isOn(arpEnabled)) {
        activeNotes.erase(note);
    } else if (!isOn(arpLatch)) {
        activeNotes.erase(note);
        arpNotes.removeAll(note);
    }
}

// Picks the note unison should sound. The pointer leads into heldNotes and lasts only until that
// list changes, so _unisonGate copies what it finds.
const NoteState* QXDSPInstrument::_unisonTarget() {
    if (heldNotes.empty()) return nullptr;
    int priority = std::atomic_ref<std::int32_t>(notePriority).load(std::memory_order_relaxed);
    // A priority outside lowest (0), highest (1) and last (2) reads as lowest.
    if (priority < 0 || priority > 2) priority = 0;
    if (priority == 0) {
        // The list itself is reordered, which gives up the order of arrival that "last" reads from
        // its end; notes pressed later are again appended behind the sorted ones.
        heldNotes.sort([](const NoteState& a, const NoteState& b) { return a.note < b.note; });
        return &heldNotes.front();
    }
    if (priority == 1) {
        heldNotes.sort([](const NoteState& a, const NoteState& b) { return a.note > b.note; });
        return &heldNotes.front();
    }
    return &heldNotes.back();
}

void QXDSPInstrument::_unisonGate(int channel, int gate, int note, int velocity) {
    const bool latch = isOn(arpLatch);
    const bool arp = isOn(arpEnabled);
    // With latch on, a note-off leaves both lists as they are, so the notes go on counting as
    // held.
    if (gate != 0) {
        arpNotes.push_back(note);
        // on an MPE member channel the note starts with the channel's last expression
        const ChannelExpression* member = _memberExpression(channel);
        const ChannelExpression e = member ? *member : ChannelExpression{};
        heldNotes.push_back(NoteState{note, channel, static_cast<float>(velocity), e.pitchbend, e.pressure, e.slide});
    } else if (!latch) {
        arpNotes.removeAll(note);
        heldNotes.removeIf([note](const NoteState& s) { return s.note == note; });
    }

    // Chosen after the lists are updated, so the result need not be the key just pressed: under
    // lowest priority, holding 60 and pressing 64 still gives 60.
    const NoteState* target = _unisonTarget();
    NoteState t{};
    if (target) {
        // Copied so that the loop can read t without a null test; with no target its fields are
        // zero.
        t = *target;
        currentChannel = t.channel;
    }
    const bool legatoOn = truncSaturated(legato.value) != 0;
    // the target's member channel, whose expression the voices take
    const ChannelExpression* member = target ? _memberExpression(t.channel) : nullptr;
    const ChannelExpression targetExpression{t.pitchbend, t.pressure, t.slide, member && member->bent};

    for (auto& voice : voices) {
        QXDSPVoice& v = *voice;
        if (gate != 0) {
            _freshVoice(v);
            // outside MPE the note takes the bend the wheel holds, as a poly voice does
            float bend = _isMPE() ? 0.0f : currentPitchbend;
            if (member) bend = _takeMemberExpression(v, targetExpression, bend);
            if (arp) {
                // The first voice's pass fills activeNotes below, so the phrase starts once and
                // not once per voice.
                if (activeNotes.empty()) _startArpPhrase();
            } else if (!legatoOn || voiceIndex < 1) {
                // The gate falls before it rises, so a voice that was sounding gets a true new
                // start. In legato this happens only for the first key, while voiceIndex is still
                // 0; later keys just move the pitch with setNote.
                v.setGateWithNoteAndSampleTime(0, t.note, 0, 0);
                v.setGateWithNoteAndPitchbend(gate, t.note, velocity, bend, channel);
            } else {
                v.setNote(t.note);
            }
            activeNotes.set(note, &v);
            channelNotes.set(channel, note);
            channelVoices.set(channel, &v);
            lastNote = note;
        } else if (voiceIndex != 1 && !arpNotes.empty() && target) {
            // Other notes remain: the voices go back to the target with its own expression (outside
            // MPE the bend is the wheel's).
            const float bend = _isMPE() ? t.pitchbend : currentPitchbend;
            // Drops the released note's expression before the target's own values are set further
            // down.
            v.setPressure(0.0f);
            v.setMIDICC(74, 0);
            v.setPitchbend(bend);
            if (!legatoOn) {
                // Off with the released note, then on with the target and the velocity it was
                // played with. Legato skips both and only moves the pitch.
                v.setGateWithNoteAndSampleTime(0, note, 0, 0);
                v.setGateWithNoteAndSampleTime(1, t.note, truncSaturated(t.velocity), 0);
            } else {
                v.setNote(t.note);
            }
            v.setPitchbend(bend);
            v.setPressure(t.pressure);
            v.setMIDICC(74, truncSaturated(t.slide));
            if (!latch) activeNotes.erase(note);  // a latched note stays in the arpeggio
            channelNotes.erase(channel);
        } else {
            // Reached when the count was 1, so the last key is going up, or when no note is left
            // to return to: the voice simply ends.
            v.setGateWithNoteAndSampleTime(0, note, 0, 0);
            channelNotes.erase(channel);
            if (!latch) activeNotes.erase(note);
        }
    }
    // In unison this counts keys, and it moves only after the loop so that all voices judge by the
    // same count. Pressing 60 and 64 gives 2; releasing 64 finds 2, returns to 60 and leaves 1;
    // releasing 60 finds 1, ends the voices and leaves 0.
    voiceIndex += gate != 0 ? 1 : -1;
}

void QXDSPInstrument::_gateTail(int shownVoice, int channel, int gate, int note) {
    if (voiceIndex < 0) voiceIndex = 0;
    // With no note recorded, all gates are closed and the arpeggio, channel and held lists
    // emptied, so nothing stale enters the next phrase. This is also where voiceIndex returns to
    // 0.
    if (activeNotes.empty()) {
        setAllNotesOff();
        activeNotes.clear();
    }
    plat::diagDebugKept("voice#: %i channel:%i gate:%i note:%i\n", shownVoice >= 0 ? shownVoice : voiceIndex, channel,
                        gate, note);
}

void QXDSPInstrument::setGate(int gate) {
    if (!voices.empty()) voices.front()->setGate(gate);
}

void QXDSPInstrument::setSustain(int on) {
    if (sustainOn && on == 0) {
        // Cleared before the replay, or setGateWithNote would file each note-off in the sustain
        // list again.
        sustainOn = false;
        for (int i = 0; i < sustainedVoices.size(); ++i) {
            QXDSPVoice* v = sustainedVoices[i];
            setGateWithNote(v->channel, 0, v->note, 0);
        }
        sustainedVoices.clear();
    }
    sustainOn = on != 0;
}

void QXDSPInstrument::setAllNotesOff() {
    // Follows the mode of the last gate, not the parameter. Only the poly branch empties
    // activeNotes; in unison that is left to the callers that need it.
    if (currentVoiceMode == 0) {
        for (auto& v : voices) v->setGate(0);
        activeNotes.clear();
        voiceIndex = 0;
    } else if (currentVoiceMode == 1) {
        for (auto& v : voices) v->setGate(0);
        voiceIndex = 0;
    }
    arpNotes.clear();
    channelNotes.clear();
    // The unison held-note list goes too, so no later note-off resumes a note no key holds.
    heldNotes.clear();
}

void QXDSPInstrument::setPitchbend(int channel, int value) {
    if (!_passesChannelFilter(channel)) return;
    // Maps the 14-bit wheel to -1 up to just below 1: 0 gives -1, 8192 gives 0 and 16383 about
    // 0.9999.
    const float b = static_cast<float>(value) / 16384.0f * 2.0f - 1.0f;
    pitchbendValue = b;
    plat::diagKept("%i %f\n", channel, static_cast<double>(b));

    const bool mpe = _isMPE();
    const bool unison = truncSaturated(voiceMode.value) != 0;
    if (!mpe) {
        // With the up and down ranges registered at their defaults, a b of 0.5 selects 2 semitones
        // and -0.5 selects 12. If either range is 0, both directions use the common one.
        const int up = truncSaturated(pitchbendRangeUp.value);
        const int down = truncSaturated(pitchbendRangeDown.value);
        // Unpublished, the up/down ranges keep their defaults for good: the wheel range, which
        // the editor shows, sets both directions.
        const int range = (!bendUpDown_ || up == 0 || down == 0) ? truncSaturated(pitchbendRange.value)
                                                                  : (b > 0.0f ? up : down);
        for (auto& voice : voices) {
            QXDSPVoice* v = voice.get();
            if (sustainedVoices.contains(v)) continue;  // voices held by the pedal keep their bend
            v->pitchBendRange = static_cast<float>(range);
            // Kept for notes that start while the wheel is held: _freshVoice gives them this bend.
            currentPitchbend = b;
            v->setPitchbend(b);
        }
    } else if (unison) {
        // Channel 0 is MPE's master channel. Its bend goes on top of the member channel's through
        // addPitchbend, with the wheel's range, and does not replace it.
        if (channel < 1) {
            for (auto& v : voices) {
                v->pitchBendRange = mpeBendRange;
                currentPitchbend = b;
                v->addPitchbend(b, truncSaturated(pitchbendRange.value));
            }
        } else {
            // Stored at three levels: for the channel, so later notes start with it; in the held
            // notes, so a return to one restores its bend; and in the voices, but only if this
            // channel's note is the one sounding.
            _storeBend(channel, b);
            for (NoteState& s : heldNotes)
                if (s.channel == channel) s.pitchbend = b;
            if (channel == currentChannel) {
                for (auto& v : voices) {
                    v->pitchBendRange = mpeBendRange;
                    v->setPitchbend(b);
                }
            }
        }
    } else if (channel < 1) {
        for (auto& v : voices) {
            v->pitchBendRange = static_cast<float>(truncSaturated(pitchbendRange.value));
            currentPitchbend = b;
            v->setPitchbend(b);
        }
    } else {
        _storeBend(channel, b);
        if (QXDSPVoice* v = channelVoices.get(channel, nullptr)) {
            v->pitchBendRange = mpeBendRange;
            v->setPitchbend(b);
        }
    }
}

void QXDSPInstrument::_storeBend(int channel, float b) {
    if (channel < 1 || channel >= kChannelCount) return;
    ChannelExpression& e = channelExpression[static_cast<std::size_t>(channel)];
    e.pitchbend = b;
    // Tells a channel that sent a bend, even one of 0, from one that has sent none;
    // _takeMemberExpression treats the two differently.
    e.bent = true;
}

void QXDSPInstrument::_storeSlide(int channel, float slide) {
    if (channel >= 1 && channel < kChannelCount) channelExpression[static_cast<std::size_t>(channel)].slide = slide;
}

void QXDSPInstrument::setMIDICC(int channel, int controller, int value) {
    if (!_passesChannelFilter(channel)) return;
    // Only controller 1 is scaled by the wheel amount; a negative amount turns it round, so 100 at
    // -0.5 becomes -50.
    const float wheel = controller == 1 ? modwheelAmount.value.load() : 1.0f;
    if (channel == 0) {
        for (auto& v : voices) v->setMIDICC(controller, truncSaturated(static_cast<float>(value) * wheel));
        return;
    }
    if (controller == 6) plat::diagKept("Received NRP value: %i\n", value);
    if (controller == 100) plat::diagKept("Received NRP LSB: %i\n", value);
    if (controller == 101) plat::diagKept("Received NRP MSB: %i\n", value);

    const float slid = static_cast<float>(value) * slideAmount.value;
    if (!_isMPE()) {
        for (auto& v : voices) v->setMIDICC(controller, truncSaturated(static_cast<float>(value) * wheel));
    } else if (truncSaturated(voiceMode.value) != 0) {
        // Controller 74 is MPE's slide. It is recorded for the channel and its held notes even
        // when another channel sounds, so that a later switch to them finds the present value.
        if (controller == 74) {
            _storeSlide(channel, slid);
            for (NoteState& s : heldNotes)
                if (s.channel == channel) s.slide = slid;
        }
        if (channel == currentChannel)
            for (auto& v : voices) v->setMIDICC(controller, truncSaturated(slid));
    } else {
        if (controller == 74) _storeSlide(channel, slid);
        if (QXDSPVoice* v = channelVoices.get(channel, nullptr)) v->setMIDICC(controller, truncSaturated(slid));
    }
}

void QXDSPInstrument::setChannelPressure(int channel, int value) {
    if (!_passesChannelFilter(channel)) return;
    const float p = static_cast<float>(value) * aftertouchAmount.value;
    if (!_isMPE()) {
        for (auto& v : voices) v->setPressure(p);
    } else {
        // The value is stored already scaled, so a later change of aftertouchAmount does not alter
        // what a new note on the channel takes over.
        if (channel >= 1 && channel < kChannelCount) channelExpression[static_cast<std::size_t>(channel)].pressure = p;
        if (truncSaturated(voiceMode.value) != 0) {
            for (NoteState& s : heldNotes)
                if (s.channel == channel) s.pressure = p;
            if (channel == currentChannel)
                for (auto& v : voices) v->setPressure(p);
        } else if (QXDSPVoice* v = channelVoices.get(channel, nullptr)) {
            v->setPressure(p);
        }
    }
}

void QXDSPInstrument::setPolyAftertouch(int note, int value) {
    const float p = static_cast<float>(value) * aftertouchAmount.value;
    plat::diagKept("poly pressure:%f\n", static_cast<double>(p));
    if (currentVoiceMode == 0) {
        // A negative note stands for all voices, in poly mode only.
        if (note < 0) {
            for (auto& v : voices) v->setPressure(p);
        } else if (QXDSPVoice* v = activeNotes.get(note, nullptr)) {
            v->setPressure(p);
        }
    } else if (currentVoiceMode == 1 && note == lastNote) {
        for (auto& v : voices) v->setPressure(p);
    }
}

// ---------------------------------------------------------------------------------------------
// Render

void QXDSPInstrument::runInstrument(float* left, float* right, int frames, float tempo, double sampleTime) {
    sliceSampleTime = sampleTime;
    applyPendingChanges();
    // Only reported: the slices below are at most kMaxFrames long, so a longer block still fits
    // the work buffers piece by piece.
    if (frames > kMaxFrames) plat::diagDeferred("buffer too large\n");
    if (frames <= 0 || !left || !right) {
        // Even a block with nothing to render must hand over the held controls, or they would wait
        // on into a later one.
        _takeHeldVoiceControls();
        return;
    }
    this->tempo = tempo;
    // Slices end at every frame of the control period's grid (counted in host sample time), at
    // every step or gate end of the arpeggiator and the sequencer, at the voices' own steps and at
    // the work buffers' length: the instrument's and the voices' own notes start on their frame and
    // control-rate work runs on the grid, whatever blocks the host renders in.
    for (int offset = 0; offset < frames;) {
        const double t = sampleTime + offset;
        sliceSampleTime = t;
        const int toPeriod = _framesToControlPeriod(t);
        const SliceParameters& p = _sliceParameters();
        // The sequencer and arpeggiator run before the slice length is chosen, so a note due now
        // sounds from the slice's first frame and _framesToOwnNote measures from counters already
        // brought up to date.
        if (transportState == 2 && p.seqOn) runSequencer(t, 0);
        if (p.arpOn) doArp(0, tempo);
        const int ownNote = _framesToOwnNote(p.seqOn, p.arpOn);
        const int voiceSteps = _runVoiceSteps(tempo, p.voices);
        const int hook = sliceStartCallback ? sliceStartCallback(t, sliceStartContext) : kMaxFrames;
        // The nearest event wins: with 100 frames left, 24 to the grid and 40 to the next note,
        // the slice is 24. The loop moves on by n, so each term has to be at least 1, including
        // what the callback returns.
        const int n = std::min({frames - offset, kMaxFrames, toPeriod, ownNote, voiceSteps, hook});
        if (transportState == 2 && p.seqOn) _advanceSequencer(n);
        // Advances under the same tempo condition _framesToOwnNote tests, so a stopped clock
        // neither moves nor cuts slices.
        if (p.arpOn && tempo >= 1.0f) arpClock += static_cast<float>(n);
        _renderSlice(left + offset, right + offset, n, tempo, t, toPeriod, p.voices);
        offset += n;
    }
    _takeHeldVoiceControls();
}

void QXDSPInstrument::_takeHeldVoiceControls() {
    // the voices hold controls only after holdVoiceControls
    if (!voicesHeld_) return;
    voicesHeld_ = false;
    for (auto& v : voices) v->takeHeldControls();
}

bool QXDSPInstrument::holdVoiceControls(double sampleTime) {
    // the instrument's own effects read their settings once a slice; its own notes read its record
    // of the expression, which the message sets at once
    if (voices.empty() || !effects.empty()) return false;
    const SliceParameters& p = _sliceParameters();
    if (p.arpOn || (p.seqOn && transportState == 2)) return false;
    // All voices are asked before any is told to hold, so a refusal leaves none of them holding
    // and the caller can go on as if nothing had been tried.
    for (auto& v : voices)
        if (!v->canHold()) return false;
    for (auto& v : voices) v->holdControlsAt(sampleTime);
    voicesHeld_ = true;
    return true;
}

void QXDSPInstrument::endHoldingVoiceControls() {
    for (auto& v : voices) v->endHolding();
}

[[gnu::always_inline]] inline const QXDSPInstrument::SliceParameters& QXDSPInstrument::_sliceParameters() {
    // The count is read before the values. A write that comes in while they are being read changes
    // the count, so the next slice reads them again instead of keeping a stale set.
    const std::uint64_t writes = QXDSPWriteCount::current();
    if (writes != sliceParametersWrites_ || numVoices != sliceParametersVoices_) {
        sliceParameters_ = {isOn(seqEnabled), isOn(arpEnabled), voicesInUse()};
        sliceParametersWrites_ = writes;
        sliceParametersVoices_ = numVoices;
    }
    return sliceParameters_;
}

[[gnu::always_inline]] inline int QXDSPInstrument::_runVoiceSteps(float tempo, int n) {
    // the voices that render: those in use, in either voice mode
    if (currentVoiceMode != 0 && currentVoiceMode != 1) return kMaxFrames;
    int frames = kMaxFrames;
    for (int i = 0; i < n; ++i) {
        QXDSPVoice& v = *voices[static_cast<std::size_t>(i)];
        // the steps follow the transport from the slice it starts in, in either voice mode: the
        // first step lands on the first frame played, as the tempo clock's first note does
        v.transportState = transportState;
        frames = std::min(frames, v.runOwnSteps(tempo));
    }
    // A slice of 0 frames would keep runInstrument's loop from ever moving on.
    return std::max(frames, 1);
}

[[gnu::always_inline]] inline int QXDSPInstrument::_framesToControlPeriod(double sampleTime) {
    // Beyond about 9.0e15 a double no longer holds every whole number, so a place on the grid has
    // no meaning. Such times, NaN and infinity count as the start of a period.
    if (!std::isfinite(sampleTime) || std::fabs(sampleTime) > 9.0e15) return kControlFrames;
    // a whole sample time (the usual one) by its low bits: the same frames, without the floor
    static_assert((kControlFrames & (kControlFrames - 1)) == 0);
    // If the period were 64, time 130 has 2 in its low bits and leaves 62 frames; the mask also
    // holds for negative times, -1 leaving 1. A time on the grid gives a full period, which
    // _renderSlice takes as its control tick.
    const auto whole = static_cast<std::int64_t>(sampleTime);
    if (static_cast<double>(whole) == sampleTime)
        return kControlFrames - static_cast<int>(whole & (kControlFrames - 1));
    // For fractional times the frame already begun counts as whole: at 130.5 with a period of 64,
    // 2.5 is cut to 2 and 62 frames remain. The clamp guards the result against rounding at the
    // edges.
    const double into = sampleTime - kControlFrames * std::floor(sampleTime / kControlFrames);
    return std::clamp(kControlFrames - static_cast<int>(into), 1, kControlFrames);
}

namespace {

// Whole frames until a counter that moves one a frame reaches `due` (at least 1, at most a slice).
int framesUntil(double counter, double due) {
    // Rounded up so the slice ends on the first frame at or past the due point: from 3 to 10.2
    // takes 8 frames. A point already passed gives 1, and so does NaN, because the test below is
    // negated.
    const double frames = std::ceil(due - counter);
    if (!(frames >= 1.0)) return 1;
    return frames < QXDSPInstrument::kMaxFrames ? static_cast<int>(frames) : QXDSPInstrument::kMaxFrames;
}

}  // namespace

[[gnu::always_inline]] inline int QXDSPInstrument::_framesToOwnNote(bool seqOn, bool arpOn) const {
    int n = kMaxFrames;
    if (transportState == 2 && seqOn && seqTickSamples > 0.0f && tempo > 0.0f && std::isfinite(tempo)) {
        n = std::min(n, framesUntil(seqGateCounter, seqTickSamples));
        const double gate = _sequencerGateSamples();
        // The gate's end cuts a slice only while the gate is open and its end lies ahead;
        // otherwise just the next step does.
        if (seqGateOpen && seqGateAge < gate) n = std::min(n, framesUntil(seqGateAge, gate));
    }
    if (arpOn && tempo >= 1.0f) {
        n = std::min(n, framesUntil(arpClock, arpStepLength));
        if (!arpGateClosed && arpClock < arpGateSamples) n = std::min(n, framesUntil(arpClock, arpGateSamples));
    }
    return n;
}

[[gnu::always_inline]] inline void QXDSPInstrument::_renderSlice(float* left, float* right, int frames, float tempo,
                                                                 double sampleTime, int toPeriod, int n) {
    // True only when the slice starts on the grid, since no later start has a full period left.
    const bool controlTick = toPeriod == kControlFrames;
    ++slicesRendered;
    // the voices add into the mix; the send buffers are written whole before an effect reads them
    plat::vclr(workBuffers[0].data(), frames);
    plat::vclr(workBuffers[1].data(), frames);
    this->tempo = tempo;
    // Voices see the start of the control period, as they would in blocks of its length.
    hostSampleTime = sampleTime - (kControlFrames - toPeriod);
    // With a period of 64, a slice of 30 frames starting 2 frames in has 62 to go and does not end
    // it; the slice that covers the last frames does.
    const bool periodEnds = toPeriod == frames;

    float* mixLeft = workBuffers[0].data();
    float* mixRight = workBuffers[1].data();
    const float detuneAmount = voiceDetune.value;
    // The first voice to turn the mix non-finite is reset: its filter and oscillator states would
    // keep the NaN for good. Voices after it are checked in the next block.
    bool mixFinite = true;
    const auto resetIfNonFinite = [&](QXDSPVoice& v) {
        if (!mixFinite) return;
        mixFinite = allFinite(mixLeft, mixRight, frames);
        if (!mixFinite) {
            plat::diagDeferred("voice output not finite: voice reset\n");
            // Read before the reset, so that a key still held can be struck again with its note
            // and velocity.
            const int held = v.gate, note = v.note;
            const int velocity = v.velocity > 0.0f ? static_cast<int>(std::lround(std::min(v.velocity, 127.0f))) : 0;
            v.reset();
            if (held != 0) v.setGateWithNote(1, note, velocity);  // a held key sounds again
        }
    };
    // With no effect and no soft clip between, the mix goes to the output through the volume in
    // one pass that also looks for NaN and infinity, which the mix holds only if the output does:
    // the last voice's own look waits for that pass and is made only when it finds one.
    const auto direct = [&] {
        return effects.empty() && !(outputSaturation.value > 0.0f) && runsApart(left, right, frames);
    };
    // Voice n - 1 is the last one rendered, so putting off its check holds up no other voice.
    QXDSPVoice* const waiting = direct() && n > 0 ? voices[static_cast<std::size_t>(n - 1)].get() : nullptr;
    bool lookWaits = false;
    bool copyWaits = false;
    // the work buffers hold zeros until a voice adds something; all zeros are finite
    bool mixZero = true;
    if (currentVoiceMode == 0) {
        for (int i = 0; i < n; ++i) {
            QXDSPVoice& v = *voices[static_cast<std::size_t>(i)];
            // the slop moves once a control period
            if (controlTick || !slopStarted_) {
                const float r = random.uniform();
                // One smoothed random walk serves all voices: each takes its next value in turn,
                // and slopDetune keeps it for the slices up to the next tick.
                slopValue = slopSmoothing * (slopValue - r) + r;
                slopDetune[static_cast<std::size_t>(i)] = slopValue;
            }
            v.hostSampleTime = hostSampleTime;
            v.transportState = transportState;
            v.controlTick = controlTick;
            v.controlPeriodEnds = periodEnds;
            v.sliceSampleTime = sampleTime;
            const float slop = slopDetune[static_cast<std::size_t>(i)];
            // Added to what the voice's detune already holds, then cleared after the render so it
            // cannot build up. A slop of 0.75 with an amount of 0.4 gives 0.25 * 100 * 0.4 = 10
            // cents.
            v.detune = (slop - 0.5f) * 100.0f * detuneAmount + v.detune;  // up to +-50 cents
            v.mixIsZero = mixZero;
            v.runGenerator(mixLeft, mixRight, frames, tempo);
            v.detune = 0.0f;
            // Stays true only while each voice so far reports adding nothing; that tells the next
            // voice the buffers are still zero and saves the checks.
            mixZero = mixZero && v.mixStaysZero;
            if (!mixZero && &v == waiting)
                lookWaits = true;
            else if (!mixZero)
                resetIfNonFinite(v);
        }
        slopStarted_ = true;
    } else if (currentVoiceMode == 1) {
        // The voices spread evenly over +-kUnisonDetuneCents at full detune, the first lowest:
        // two voices stand that far either side of the note.
        const float step = n > 1 ? 2.0f / static_cast<float>(n - 1) : 0.0f;
        for (int i = 0; i < n; ++i) {
            QXDSPVoice& v = *voices[static_cast<std::size_t>(i)];
            // Three voices give -1, 0 and 1, two give -1 and 1, and a single voice stays on the
            // note.
            const float d = n > 1 ? static_cast<float>(i) * step - 1.0f : 0.0f;
            v.detune = d * kUnisonDetuneCents * detuneAmount;
            v.controlTick = controlTick;
            v.controlPeriodEnds = periodEnds;
            v.sliceSampleTime = sampleTime;
            v.mixIsZero = mixZero;
            v.runGenerator(mixLeft, mixRight, frames, tempo);
            v.detune = 0.0f;
            mixZero = mixZero && v.mixStaysZero;
            if (&v == waiting) {
                lookWaits = !mixZero;
                copyWaits = periodEnds;
                break;  // the last voice: its look and its copy follow the output pass
            }
            if (!mixZero) resetIfNonFinite(v);
            // copied after the render: a unison voice sees the previous control period's values
            if (periodEnds) {
                v.hostSampleTime = hostSampleTime;
                v.transportState = transportState;
            }
        }
    }

    const float target = volume.value;
    const float c = volumeSmoothing;
    bool finite = true;
    if (direct()) {
        // A finite mix can still overflow when scaled. The look at the mix then finds nothing
        // wrong and resets no voice, but the output is silenced below all the same.
        finite = scaledAndFinite(mixLeft, mixRight, left, right, frames, c, target, outputGain);
        if (!finite && lookWaits) resetIfNonFinite(*waiting);
    } else {
        // direct() is asked again after the voices have run, and the soft clip may have been
        // turned on meanwhile. The check put off earlier is then made here, before anything else
        // changes the mix.
        if (lookWaits) resetIfNonFinite(*waiting);
        _mixToOutput(left, right, frames);
        float g = outputGain;
        for (int i = 0; i < frames; ++i) {
            // On this path the volume comes after effects and soft clip, so turning it down does
            // not change how hard they are driven.
            g = c * (g - target) + target;
            left[i] *= g;
            right[i] *= g;
        }
        outputGain = g;
        finite = allFinite(left, right, frames);
    }

    if (copyWaits) {
        waiting->hostSampleTime = hostSampleTime;
        waiting->transportState = transportState;
    }
    // A block holding NaN or infinity leaves as exact silence rather than reaching the host.
    if (!finite) {
        plat::vclr(left, frames);
        plat::vclr(right, frames);
    }
    if (sliceRenderedCallback) sliceRenderedCallback(sampleTime, frames, sliceRenderedContext);
}

void QXDSPInstrument::_mixToOutput(float* left, float* right, int frames) {
    float* mixLeft = workBuffers[0].data();
    float* mixRight = workBuffers[1].data();
    if (effects.empty()) {
        plat::vcopy(mixLeft, left, frames);
        // effectsMode 0 is a chain: the mix is copied to the output and each effect works on it in
        // place, reading what the one before left. Mode 1 keeps the mix apart as the dry signal
        // that feeds the sends.
        plat::vcopy(mixRight, right, frames);
    } else if (effectsMode == 0) {
        plat::vcopy(mixLeft, left, frames);
        plat::vcopy(mixRight, right, frames);
        _runEffects(left, right, left, right, frames);
    } else if (effectsMode == 1) {
        _runEffects(mixLeft, mixRight, left, right, frames);
    }

    // Works as a switch: any value above 0 applies the same tanh, which takes 1.0 to about 0.76.
    if (outputSaturation.value > 0.0f) {
        plat::vtanh(left, left, frames);
        plat::vtanh(right, right, frames);
    }
}

void QXDSPInstrument::_runEffects(float* inLeft, float* inRight, float* outLeft, float* outRight, int frames) {
    for (QXDSPEffect* effect : effects) {
        if (effectsMode == 0) {
            effect->runEffect(inLeft, inRight, outLeft, outRight, frames, tempo);
            // Only a report on the first frame; the check of the whole slice in _renderSlice is
            // what keeps a NaN from the host.
            if (std::isnan(outLeft[0]) || std::isnan(outRight[0]))
                plat::diagDeferred("NaN! PluginProcessor (inL/inR) at index: %i of %i \n", 0, frames);
        } else if (effectsMode == 1) {
            const auto send = effectSends.find(effect);
            // An effect without a send parameter is fed silence. The dry mix is added after the
            // effect has run, so it should put out only its wet part here.
            const float level = send != effectSends.end() && send->second ? send->second->value.load() : 0.0f;
            float* sendLeft = workBuffers[2].data();
            float* sendRight = workBuffers[3].data();
            plat::vsmul(inLeft, level, sendLeft, frames);
            plat::vsmul(inRight, level, sendRight, frames);
            effect->runEffect(sendLeft, sendRight, outLeft, outRight, frames, tempo);
            plat::vadd(outLeft, inLeft, outLeft, frames);
            plat::vadd(outRight, inRight, outRight, frames);
        }
    }
}

void QXDSPInstrument::clearBuffers() {
    // Only the effects are reset; voices, notes and the output gain carry on.
    for (QXDSPEffect* e : effects) e->reset();
}
