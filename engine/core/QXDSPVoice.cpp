#include "engine/core/QXDSPVoice.h"

#include "engine/core/DSPMath.h"
#include "engine/core/QXDSPEngineContext.h"
#include "platform/dsp/FastMath.h"
#include "platform/dsp/TargetClones.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <cstring>

namespace {

// First address of the routings made for global sources.
constexpr int kGlobalRoutingAddressBase = 512;

const double kSemitoneRatio = std::pow(2.0, 1.0 / 12.0);

float noteHzFormula(int note) {
    const double r = kSemitoneRatio;
    return static_cast<float>(220.0 * std::pow(r, 3.0) * std::pow(0.5, 5.0) * std::pow(r, static_cast<double>(note)));
}

// The MIDI notes' frequencies, formed once: a flood of note events costs no library pow each.
const std::array<float, 128> kMIDINoteHz = [] {
    std::array<float, 128> hz{};
    for (int note = 0; note < 128; ++note) hz[static_cast<std::size_t>(note)] = noteHzFormula(note);
    return hz;
}();

bool usableFrequency(double f) { return std::isfinite(f) && f != 0.0; }

}  // namespace

QXDSPVoice::QXDSPVoice(float sampleRate, int maxFrames, int addressBase) : QXDSPEntity(sampleRate, addressBase) {
    this->maxFrames = maxFrames;
    // the voice's context outlives the matrix: the entity base holds it and goes after the members
    ownedMatrix_ = std::make_unique<QXDSPModMatrix>(QXDSPModMatrix::kBlockSize, engineContext());
    ownedMatrix_->setMatrixCore(engineContext().sharedMatrix()->getMatrixCore());
    modMatrix = ownedMatrix_.get();

    initParameter("portamentoTime", "Portamento", addressBase, 0.0f, 1.0f, {}, QXDSPParameterUnit::Generic, 0.0f,
                  &portamentoTime);
    portamentoTime.flags = kQXDSPParameterExponentialFlags;

    _setRateCoefficients(sampleRate);
    nextAddress = addressBase + 1;
}

void QXDSPVoice::_setRateCoefficients(float sampleRate) {
    sourcesKeptFrames_.fill(0);  // the kept sources were found settled under the old coefficients
    samplePeriod = static_cast<float>(1.0 / sampleRate);
    const double sr = sampleRate;
    // 0.1 % of a step left after 25.5, 35 and 65 ms
    fastSmoothing = dspmath::smoothingCoefficient(0.001f, 25.5 * sr * 0.001);
    mediumSmoothing = dspmath::smoothingCoefficient(0.001f, 35.0 * sr * 0.001);
    // 65 * rate is formed in float first
    slowSmoothing = dspmath::smoothingCoefficient(0.001f, static_cast<double>(65.0f * sampleRate) * 0.001);
}

QXDSPVoice::~QXDSPVoice() = default;

void QXDSPVoice::resetTimeline(int) {}

void QXDSPVoice::prepare(float sampleRate, int maxFrames) {
    currentSampleRate = sampleRate;
    if (sampleRate > 0.0f && std::isfinite(sampleRate)) {
        this->sampleRate = sampleRate;
        _setRateCoefficients(sampleRate);
    }
    this->maxFrames = maxFrames;
    sourcesKeptFrames_.fill(0);
    // the matrix's buffers are mapped here, not by the first render calls
    if (modMatrix) modMatrix->prepareBuffers(maxFrames);
}

void QXDSPVoice::runGenerator(float*, float*, int frames, float) {
    if (notePending) {
        newNote = true;
        notePending = false;
    }
    bendStarts_ = false;  // the note sounds from this slice on: bends glide
    // the built-in source buffers hold one matrix block; a longer call is cut to it
    if (modMatrix) frames = std::min(frames, modMatrix->blockSize);
    const double begin = sliceSampleTime;
    sliceSampleTime = begin + std::max(frames, 0);
    sliceStart_ = {std::max(frames, 0),
                   {smoothedPressure, smoothedPitchBend, smoothedSlide, smoothedGate, smoothedVelocity},
                   heldNext_,
                   heldNext_,
                   0,
                   glideProgress,
                   _targets(),
                   -1};
    // A voice that reads its expression only through its matrix leaves the pressure, the slide and
    // the wheel that no switched-on routing reads out of their buffers, the smoothers following
    // their targets at once: no frame-by-frame smoothing nobody hears. A routing that switches on
    // finds its source written from its first slice on, the smoothing starting from the target.
    unreadSources_ = 0;
    if (modMatrix && heldValueDestinations()) {
        if (!modMatrix->liveRowsRead(kModSourcePressure)) unreadSources_ |= kUnreadPressure;
        if (!modMatrix->liveRowsRead(kModSourceSlide)) unreadSources_ |= kUnreadSlide;
        if (!modMatrix->liveRowsRead(kModSourceModWheel)) unreadSources_ |= kUnreadWheel;
    }
    _fillWheel(frames);
    if (heldNext_ != heldCount_) {
        _runHeldControls(begin, frames);
        return;
    }
    heldNext_ = heldCount_ = 0;
    // the usual held block is seen here, without a call into the build for wide vectors
    if (!_sourcesStill(0, frames)) _runSources(0, frames);
}

[[gnu::always_inline]] inline void QXDSPVoice::_fillWheel(int frames) {
    if (!modMatrix || frames <= 0) return;
    if (unreadSources_ & kUnreadWheel) {
        wheelFrames_ = 0;  // filled when a routing reads it
        return;
    }
    if (frames <= wheelFrames_ && wheelLayout_ == modMatrix->bufferLayout()) return;
    plat::vfill(modWheel, modMatrix->sourceBuffers[kModSourceModWheel], frames);
    wheelFrames_ = frames;
    wheelLayout_ = modMatrix->bufferLayout();
}

// runGenerator with held values to take; out of line, so the usual block keeps to its own registers.
[[gnu::noinline]] void QXDSPVoice::_runHeldControls(double begin, int frames) {
    // each held value at its frame: the frames before it go as a slice ending there would
    int done = 0;
    for (; heldNext_ < heldCount_; ++heldNext_) {
        HeldControl& change = held_[static_cast<std::size_t>(heldNext_)];
        const double at = change.sampleTime - begin;
        if (!(at < static_cast<double>(frames))) break;
        const int frame = at > static_cast<double>(done) ? static_cast<int>(at) : done;
        change.frame = frame;
        // a value nobody reads goes in without a run ending at its frame
        if (!_unreadKind(change.kind)) {
            if (frame > done) _runSources(done, frame - done);
            done = frame;
        }
        _takeHeld(change, frame, frames);
    }
    // the values taken stay in place until the next slice holds more (rewindSources reads them)
    sliceStart_.heldEnd = heldNext_;
    if (heldNext_ == heldCount_) heldNext_ = heldCount_ = 0;
    if (!_sourcesStill(done, frames - done)) _runSources(done, frames - done);
}

[[gnu::always_inline]] inline bool QXDSPVoice::_gliding(float portamento) const {
    return portamento > 0.0f && glideStartFrequency != targetFrequency;
}

[[gnu::always_inline]] inline float QXDSPVoice::_glideIncrement(float portamento) const {
    return (1000.0f * samplePeriod) / (1000.0f * portamento);
}

void QXDSPVoice::rewindSources(int frame) {
    if (!modMatrix) return;
    SliceStart& start = sliceStart_;
    frame = std::clamp(frame, start.glideFrame, start.frames);
    // the glide as _runSources stepped it from its last restart: the targets held since
    const float portamento = portamentoTime.value;
    if (_gliding(portamento)) {
        const float increment = _glideIncrement(portamento);
        float progress = start.glideProgress;
        for (int i = start.glideFrame; i < frame; ++i) progress = progress < 1.0f ? progress + increment : 1.0f;
        glideProgress = progress;
    } else {
        glideProgress = 0.0f;
    }
    // the targets from the last restart, with the values held since taken up to the frame
    Targets targets = start.targets;
    for (int k = start.heldBegin; k < start.heldEnd; ++k) {
        const HeldControl& change = held_[static_cast<std::size_t>(k)];
        if (change.kind != kHeldWheel && change.frame > start.takenBy && change.frame <= frame)
            _applyHeld(change, targets);
    }
    _setTargets(targets);
    // each smoother's state after a frame is what it wrote there
    std::array<float, 5> smoothed = start.smoothed;
    if (frame > 0) {
        std::size_t k = 0;
        for (const int slot : {kModSourcePressure, kModSourcePitchWheel, kModSourceSlide, kModSourceSmoothedGate,
                               kModSourceVelocity})
            smoothed[k++] = modMatrix->sourceBuffers[static_cast<std::size_t>(slot)][frame - 1];
    }
    smoothedPressure = smoothed[0];
    smoothedPitchBend = smoothed[1];
    smoothedSlide = smoothed[2];
    smoothedGate = smoothed[3];
    smoothedVelocity = smoothed[4];
    // unread, they followed their targets, out of the buffers
    if (unreadSources_ & kUnreadPressure) smoothedPressure = pressure;
    if (unreadSources_ & kUnreadSlide) smoothedSlide = slide;
}

void QXDSPVoice::rerunSources(int frame) {
    bendStarts_ = false;
    if (!modMatrix) return;
    SliceStart& start = sliceStart_;
    frame = std::clamp(frame, start.glideFrame, start.frames);
    start.glideFrame = frame;
    start.glideProgress = glideProgress;
    // the note's targets, before the values held after its frame
    start.targets = _targets();
    start.takenBy = frame;
    int done = frame;
    for (int k = start.heldBegin; k < start.heldEnd; ++k) {
        const HeldControl& change = held_[static_cast<std::size_t>(k)];
        if (change.kind == kHeldWheel || change.frame <= frame) continue;
        if (change.frame > done) _runSources(done, change.frame - done);
        done = change.frame;
        Targets targets = _targets();
        _applyHeld(change, targets);
        _setTargets(targets);
    }
    _runSources(done, start.frames - done);
}

void QXDSPVoice::_setTargets(const Targets& t) {
    pressure = t.pressure;
    slide = t.slide;
    pitchBendSemitones = t.bendSemitones;
    pitchBendOffset = t.bendOffset;
    extraPitchBendSemitones = t.extraSemitones;
    extraPitchBendOffset = t.extraOffset;
}

void QXDSPVoice::_applyHeld(const HeldControl& change, Targets& t) const {
    switch (change.kind) {
        case kHeldPressure: t.pressure = change.value; break;
        case kHeldSlide: t.slide = change.value; break;
        case kHeldBend:
            t.bendSemitones = change.value;
            t.bendOffset = bendOffsetHz(change.value);
            break;
        case kHeldExtraBend:
            t.extraSemitones = change.value;
            t.extraOffset = bendOffsetHz(change.value);
            break;
        default: break;
    }
}

[[gnu::always_inline]] inline bool QXDSPVoice::_sourcesSettled(bool gliding) const {
    const auto settled = [](float k, float s, float target) { return k * (s - target) + target == s; };
    return !gliding && settled(fastSmoothing, smoothedPressure, pressure) &&
           settled(mediumSmoothing, smoothedPitchBend, pitchBendOffset + extraPitchBendOffset) &&
           settled(fastSmoothing, smoothedSlide, slide) &&
           settled(mediumSmoothing, smoothedGate, static_cast<float>(gate)) &&
           settled(slowSmoothing, smoothedVelocity, velocity);
}

// Smoothers found settled at the kept values under the kept targets settle again under the same bits.
[[gnu::always_inline]] inline bool QXDSPVoice::_sourcesStill(int offset, int frames) {
    if (frames <= 0 || !modMatrix || _gliding(portamentoTime.value) || !_targetsHold()) return false;
    if (!_sourcesHold({targetFrequency, smoothedVelocity, smoothedPitchBend, smoothedPressure, smoothedSlide,
                       smoothedGate},
                      offset, frames))
        return false;
    glideProgress = 0.0f;
    return true;
}

bool QXDSPVoice::canHold() {
    const std::bitset<QXDSPModMatrix::kSlots>* destinations = heldValueDestinations();
    if (!destinations || heldCount_ >= kHeldControls || !modMatrix) return false;
    return destinations == &everyDestination() || modMatrix->liveRowsFeedOnly(*destinations);
}

const std::bitset<QXDSPModMatrix::kSlots>& QXDSPVoice::everyDestination() {
    static const std::bitset<QXDSPModMatrix::kSlots> every = std::bitset<QXDSPModMatrix::kSlots>().set();
    return every;
}

bool QXDSPVoice::_hold(int kind, float value) {
    if (!holding_ || heldCount_ >= kHeldControls) return false;
    held_[static_cast<std::size_t>(heldCount_++)] = HeldControl{holdTime_, kind, value};
    return true;
}

void QXDSPVoice::_takeHeld(const HeldControl& change, int offset, int frames) {
    if (change.kind != kHeldWheel) {
        Targets targets = _targets();
        _applyHeld(change, targets);
        _setTargets(targets);
        return;
    }
    modWheel = change.value;
    if (!modMatrix) return;
    if (unreadSources_ & kUnreadWheel) {
        wheelFrames_ = 0;
        return;
    }
    // from its frame to the slice's end, as a slice starting there reads it. The buffer holds it
    // over the slice's frames when it lands on the first (past them, after a shorter slice, the
    // value before stays), else over none: a later slice fills it from its start.
    if (offset < frames) plat::vfill(modWheel, modMatrix->sourceBuffers[kModSourceModWheel] + offset, frames - offset);
    wheelFrames_ = offset == 0 ? frames : 0;
    wheelLayout_ = modMatrix->bufferLayout();
}

void QXDSPVoice::takeHeldControls() {
    for (; heldNext_ < heldCount_; ++heldNext_) {
        const HeldControl& change = held_[static_cast<std::size_t>(heldNext_)];
        if (change.kind == kHeldWheel) {
            modWheel = change.value;
            wheelFrames_ = 0;  // filled by the next slice that reads it
            continue;
        }
        Targets targets = _targets();
        _applyHeld(change, targets);
        _setTargets(targets);
    }
    heldNext_ = heldCount_ = 0;
}

// Built for wide vectors too: the six buffers are filled in half the stores.
PLAT_WIDE_VECTOR_CLONES void QXDSPVoice::_runSources(int offset, int frames) {
    const float portamento = portamentoTime.value;
    const bool gliding = _gliding(portamento);
    const float glideIncrement = gliding ? _glideIncrement(portamento) : 0.0f;
    const float bendTarget = pitchBendOffset + extraPitchBendOffset;
    const float gateTarget = static_cast<float>(gate);
    if (unreadSources_ & kUnreadPressure) smoothedPressure = pressure;
    if (unreadSources_ & kUnreadSlide) smoothedSlide = slide;

    if (frames <= 0) return;
    if (modMatrix && sourcesKeptLayout_ != modMatrix->bufferLayout()) {
        // only this voice writes the six buffers; buffers laid out anew (at the same place perhaps,
        // and cleared) advance the matrix's layout count
        sourcesKeptFrames_.fill(0);
        sourcesKeptLayout_ = modMatrix->bufferLayout();
    }
    // a source's buffer from the offset on, looked up only to be written
    const auto buffer = [this, offset](std::size_t k) {
        static constexpr std::array<int, kKeptSources> kSlots = {kModSourceNote,     kModSourceVelocity,
                                                                 kModSourcePitchWheel, kModSourcePressure,
                                                                 kModSourceSlide,    kModSourceSmoothedGate};
        if (!modMatrix) return static_cast<float*>(nullptr);
        modMatrix->sourceWritten(kSlots[k]);
        return modMatrix->sourceBuffers[static_cast<std::size_t>(kSlots[k])] + offset;
    };
    // one value over the frames, into a buffer that does not hold it there already (nor goes unread)
    const auto hold = [&](std::size_t k, float v) {
        if (!modMatrix || _sourceHolds(k, v, offset, frames)) return;
        if (_unread(k)) {
            sourcesKeptFrames_[k] = 0;
            return;
        }
        float* out = buffer(k);
        std::fill(out, out + frames, v);
        _keepSource(k, v, offset, frames);
    };
    const auto settled = [](float k, float s, float target) { return k * (s - target) + target == s; };
    if (_sourcesSettled(gliding)) {
        // every smoother maps its state to itself: the block is constant (the usual case)
        glideProgress = 0.0f;
        _keepTargets();
        const std::array<float, kKeptSources> values = {targetFrequency,   smoothedVelocity, smoothedPitchBend,
                                                         smoothedPressure, smoothedSlide,    smoothedGate};
        for (std::size_t k = 0; k < kKeptSources; ++k) hold(k, values[k]);
        return;
    }
    if (gliding) {
        sourcesKeptFrames_[kKeptPitch] = 0;
        float* pitch = buffer(kKeptPitch);
        float progress = glideProgress;
        for (int i = 0; i < frames; ++i) {
            progress = progress < 1.0f ? progress + glideIncrement : 1.0f;
            if (pitch) pitch[i] = progress > 0.0f ? glidePitchAt(progress) : targetFrequency;
        }
        glideProgress = progress;
    } else {
        glideProgress = 0.0f;
        hold(kKeptPitch, targetFrequency);
    }

    // Each smoother on its own, as none reads another: one that maps its state to itself holds it
    // over the block, the others step frame by frame. The state goes through a local: the
    // compiler cannot prove that the source buffers alias none of the voice's members.
    const auto smooth = [&](std::size_t kept, float k, float& state, float target) {
        float s = state;
        if (settled(k, s, target)) {
            hold(kept, s);
            return;
        }
        sourcesKeptFrames_[kept] = 0;
        if (float* out = buffer(kept)) {
            for (int i = 0; i < frames; ++i) {
                s = k * (s - target) + target;
                out[i] = s;
            }
        } else {
            for (int i = 0; i < frames; ++i) s = k * (s - target) + target;
        }
        state = s;
    };
    smooth(kKeptPressure, fastSmoothing, smoothedPressure, pressure);
    smooth(kKeptPitchWheel, mediumSmoothing, smoothedPitchBend, bendTarget);
    smooth(kKeptSlide, fastSmoothing, smoothedSlide, slide);
    smooth(kKeptGate, mediumSmoothing, smoothedGate, gateTarget);
    smooth(kKeptVelocity, slowSmoothing, smoothedVelocity, velocity);
}

[[gnu::always_inline]] inline bool QXDSPVoice::_targetsHold() const {
    const SettledTargets& t = settledTargets_;
    const auto differs = [](float a, float b) { return plat::floatBits(a) ^ plat::floatBits(b); };
    return (differs(pressure, t.pressure) | differs(pitchBendOffset, t.pitchBendOffset) |
            differs(extraPitchBendOffset, t.extraPitchBendOffset) | differs(slide, t.slide) |
            differs(velocity, t.velocity) | static_cast<std::uint32_t>(gate ^ t.gate)) == 0;
}

void QXDSPVoice::_keepTargets() {
    settledTargets_ = {pressure, pitchBendOffset, extraPitchBendOffset, slide, velocity, gate};
}

bool QXDSPVoice::_sourcesHold(const std::array<float, kKeptSources>& values, int offset, int frames) const {
    if (sourcesKeptLayout_ != modMatrix->bufferLayout()) return false;
    // the same bits, all six at once; a buffer nobody reads holds whatever it holds
    bool holds = true;
    for (std::size_t k = 0; k < kKeptSources; ++k)
        holds &= _unread(k) || (offset + frames <= sourcesKeptFrames_[k] && plat::sameBits(values[k], sourcesKept_[k]));
    return holds;
}

[[gnu::always_inline]] inline bool QXDSPVoice::_sourceHolds(std::size_t k, float value, int offset, int frames) const {
    return offset + frames <= sourcesKeptFrames_[k] && plat::sameBits(value, sourcesKept_[k]);
}

[[gnu::always_inline]] inline void QXDSPVoice::_keepSource(std::size_t k, float value, int offset, int frames) {
    int& kept = sourcesKeptFrames_[k];
    if (plat::sameBits(value, sourcesKept_[k]) && offset <= kept) {
        kept = std::max(kept, offset + frames);
    } else if (offset == 0) {
        sourcesKept_[k] = value;
        kept = frames;
    } else {
        kept = 0;
    }
}

float QXDSPVoice::glidePitch() const { return glidePitchAt(glideProgress); }

float QXDSPVoice::glidePitchAt(float progress) const {
    const float from = glideStartFrequency;
    const float to = targetFrequency;
    // a zero or non-finite end of the glide plays the target directly instead of gliding through NaN
    if (!usableFrequency(from) || !usableFrequency(to)) return std::isfinite(to) ? to : 220.0f;
    if (from != glideSpanFrom_ || to != glideSpanTo_) {
        glideSpan_ = semitonesBetweenFrequencies(from, to);
        glideSpanFrom_ = from;
        glideSpanTo_ = to;
    }
    const float pitch = from * pitchShift(progress * glideSpan_);
    return std::isfinite(pitch) ? pitch : 220.0f;
}

float QXDSPVoice::noteHz(int note) {
    if (note >= 0 && note < static_cast<int>(kMIDINoteHz.size())) return kMIDINoteHz[static_cast<std::size_t>(note)];
    return noteHzFormula(note);
}

void QXDSPVoice::setGateWithNoteAndSampleTime(int gate, int note, int velocity, double sampleTime) {
    setGateWithNoteAndSampleTime(gate, note, velocity, static_cast<int>(sampleTime));
}

void QXDSPVoice::setGateWithNoteAndSampleTime(int gate, int note, int velocity, int sampleTime, int) {
    setGateWithNoteAndSampleTime(gate, note, velocity, sampleTime);
}

void QXDSPVoice::setGateWithNoteAndSampleTime(int gate, int note, int velocity, int) {
    setGateWithNote(gate, note, velocity);
}

void QXDSPVoice::setGateWithNoteAndPitchbend(int gate, int note, int velocity, float bend, int channel) {
    this->channel = channel;
    setGateWithNoteAndPitchbend(gate, note, velocity, bend);
}

void QXDSPVoice::setGateWithNoteAndPitchbend(int gate, int note, int velocity, float bend) {
    if (gate != 0) {
        notePending = true;
        targetFrequency = noteHz(note);
        followNewTarget();
        this->note = note;
        this->velocity = static_cast<float>(velocity);
        _startBend();
        setPitchbend(bend);
    } else if (notePlayed) {
        glideStartFrequency = targetFrequency;
        glideProgress = 0.0f;
    }
    this->gate = gate;
}

void QXDSPVoice::setGateWithNote(int gate, int note, int velocity) {
    if (gate != 0) {
        notePending = true;
        pitchBendOffset = 0.0f;
        pitchBendSemitones = 0.0f;
        targetFrequency = noteHz(note);
        followNewTarget();
        this->note = note;
        this->velocity = static_cast<float>(velocity);
        _startBend();
    } else if (notePlayed) {
        // the glide of the next note starts from the released one
        glideStartFrequency = noteHz(this->note);
        glideProgress = 0.0f;
    }
    this->gate = gate;
}

void QXDSPVoice::setNote(int note) {
    notePending = true;
    glideStartFrequency = notePlayed ? targetFrequency : noteHz(note);
    targetFrequency = noteHz(note);
    followNewTarget();
    this->note = note;
    glideProgress = 0.0f;
}

void QXDSPVoice::followNewTarget() {
    if (!notePlayed) {
        glideStartFrequency = targetFrequency;
        glideProgress = 0.0f;
        notePlayed = true;
    }
    pitchBendOffset = bendOffsetHz(pitchBendSemitones);
    extraPitchBendOffset = bendOffsetHz(extraPitchBendSemitones);
}

float QXDSPVoice::bendOffsetHz(float semitones) const {
    const double f = targetFrequency;
    // a zero or non-finite note frequency bends by nothing rather than by NaN
    if (!usableFrequency(f)) return 0.0f;
    // no bend: f * r^0 - f is +0 exactly
    if (semitones == 0.0f) return 0.0f;
    if (semitones != bendRatioSemitones_) {
        bendRatio_ = std::pow(kSemitoneRatio, static_cast<double>(semitones));
        bendRatioSemitones_ = semitones;
    }
    return std::ceil(static_cast<float>(f * bendRatio_ - f));
}

void QXDSPVoice::setPitchbend(float bend) {
    const float semitones = bend * pitchBendRange;
    if (_hold(kHeldBend, semitones)) return;
    pitchBendSemitones = semitones;
    pitchBendOffset = bendOffsetHz(pitchBendSemitones);
    if (bendStarts_) _startBend();
}

void QXDSPVoice::addPitchbend(float bend, int range) {
    const float semitones = bend * static_cast<float>(range);
    if (_hold(kHeldExtraBend, semitones)) return;
    extraPitchBendSemitones = semitones;
    extraPitchBendOffset = bendOffsetHz(extraPitchBendSemitones);
    if (bendStarts_) _startBend();
}

void QXDSPVoice::_startBend() {
    smoothedPitchBend = pitchBendOffset + extraPitchBendOffset;
    bendStarts_ = true;
}

void QXDSPVoice::setPressure(float pressure) {
    if (_hold(kHeldPressure, pressure)) return;
    this->pressure = pressure;
}

void QXDSPVoice::setMIDICC(int controller, int value) {
    if (controller == 1) {
        if (_hold(kHeldWheel, static_cast<float>(value))) return;
        modWheel = static_cast<float>(value);
        if (modMatrix) {
            // the wheel's buffer holds one matrix block
            const int frames = std::min(maxFrames, modMatrix->blockSize);
            plat::vfill(modWheel, modMatrix->sourceBuffers[kModSourceModWheel], frames);
            wheelFrames_ = frames;
            wheelLayout_ = modMatrix->bufferLayout();
        }
    } else if (controller == 74) {
        if (_hold(kHeldSlide, static_cast<float>(value))) return;
        slide = static_cast<float>(value);
    }
}

bool QXDSPVoice::controllerChangesNothing(int controller, int value) const {
    // the wheel refills its matrix buffer, which a reallocation may have cleared
    if (controller == 1) return false;
    if (controller == 74) return slide == static_cast<float>(value);
    return true;
}

QXDSPParameter* QXDSPVoice::makeDepthParameter(const std::string& sourceName, int sourceIndex,
                                               const std::string& destinationName, int destinationIndex,
                                               int address) {
    modDepthParameters.push_back(std::make_unique<QXDSPParameter>());
    QXDSPParameter* depth = modDepthParameters.back().get();
    const std::string identifier = std::to_string(sourceIndex) + " > " + std::to_string(destinationIndex);
    initParameter(identifier, sourceName + " > " + destinationName, address, -1.0f, 1.0f, {},
                  QXDSPParameterUnit::Generic, 0.0f, depth);
    return depth;
}

void QXDSPVoice::makeModRouting(std::string sourceName, int sourceIndex, std::string, std::string destinationName,
                                int destinationIndex, std::string, int address, int amount, int transform) {
    QXDSPParameter* depth = makeDepthParameter(sourceName, sourceIndex, destinationName, destinationIndex, address);
    if (modMatrix)
        modMatrix->addRow(sourceIndex, destinationIndex, depth, static_cast<float>(amount), transform);
}

void QXDSPVoice::makeModRouting(std::string sourceName, int sourceIndex, std::string, std::string destinationName,
                                int destinationIndex, std::string, QXDSPParameterFlags flags, int address, int amount,
                                int transform, bool global) {
    QXDSPParameter* depth = makeDepthParameter(sourceName, sourceIndex, destinationName, destinationIndex, address);
    depth->flags = flags;
    if (modMatrix)
        modMatrix->addRow(depth->identifier, sourceName, sourceIndex, destinationName, destinationIndex, depth,
                          static_cast<float>(amount), transform, global);
}

void QXDSPVoice::addModRoutingsForGlobalSources(std::vector<QXDSPEntity*> sources) {
    int address = kGlobalRoutingAddressBase;
    const auto amountFor = [](const QXDSPParameter* p) {
        return p->identifier == "filterCutoff" ? 1 : static_cast<int>(p->maximum);
    };
    for (QXDSPEntity* source : sources) {
        if (!source) continue;
        if (source->sourceCount > 1) {
            for (std::size_t k = 0; k < source->sourceIndices.size(); ++k) {
                // outputs past the sixth continue the letters; nothing in the system has that many
                const std::string label = source->bipolarOutput
                                              ? source->name + " " + std::string(1, static_cast<char>('A' + k))
                                              : source->name + std::to_string(k);
                for (QXDSPParameter* p : modDestinations)
                    makeModRouting(label, source->sourceIndices[k], "", p->name, p->address, "", p->flags, address++,
                                   amountFor(p), kModTransformLinear, true);
            }
        } else {
            const int transform = source->bipolarOutput ? kModTransformBipolarToUnipolar : kModTransformLinear;
            for (QXDSPParameter* p : modDestinations)
                makeModRouting(source->name, source->sourceIndex, "", p->name, p->address, "", p->flags, address++,
                               amountFor(p), transform, true);
        }
    }
}
