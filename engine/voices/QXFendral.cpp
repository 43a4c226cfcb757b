#include "engine/voices/QXFendral.h"

#include "engine/blocks/QXBiquadFilter.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAEnvelope.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/blocks/QXWavetableOscillator.h"
#include "engine/core/QXDSPInstrument.h"
#include "engine/voices/VoiceSupport.h"

#include <cmath>

namespace {

constexpr float kFendralFilterCutoff = 10000.0f;  // Hz, the lowpass before the first block
constexpr int kFendralFilterSections = 2;
constexpr int kFendralFilterChannels = 2;
constexpr float kFendralCutoffFloor = 10.0f;      // Hz added to the gliding cutoff
constexpr float kFendralGlideSeconds = 10.0f;     // 99.9 % of a step in this long
constexpr float kFendralAttackFloor = 0.09f;      // s added to the normalized "attack"
constexpr float kFendralDecay = 1.0f;             // s
constexpr float kFendralLfo1Depth = 1000.0f;      // Hz at full "lfo1Amount" and a full squared sine
constexpr float kFendralLfo2Depth = 500.0f;       // Hz at full "lfo2Amount" and the square's top

bool fendralSwitchedOn(const QXDSPParameter& p) { return p.intValue() != 0; }

}  // namespace

QXFendral::QXFendral(float sampleRate, int maxFrames, int addressBase)
    : QXSiblingVoice(sampleRate, maxFrames, addressBase) {
    key = "Fendral";
    name = "Fendral";
    pitchBendRange = kPitchBendRange;
    voice_support::buildVoice(*this, &QXFendral::_registerParameters, &QXFendral::_buildBlocks, &QXFendral::_addRows);
}

QXFendral::~QXFendral() {
    lowpassFilter.reset();
    amp.reset();
    envelope.reset();
    oscillator.reset();
    lfo2.reset();
    lfo1.reset();
}

void QXFendral::_registerParameters(int a) {
    using U = QXDSPParameterUnit;
    initParameter("oscWave", "OSC Wave", a, 0, 4, {"Sin", "Saw", "Squ", "Tri", "Noise"}, U::Indexed, 2, &oscWave);
    initParameter("oscFreq", "OSC Frequency", a + 1, 25, 2000, {}, U::Hertz, 110, &oscFreq);
    initParameter("lfo1Amount", "LFO1 Amount", a + 2, 0, 100, {}, U::Percent, 0, &lfo1Amount);
    initParameter("lfo2Amount", "LFO2 Amount", a + 3, 0, 100, {}, U::Percent, 0, &lfo2Amount);
    initParameter("lfo1Freq", "LFO1 Frequency", a + 4, 0.1f, 25, {}, U::Hertz, 0.5f, &lfo1Freq);
    initParameter("lfo2Freq", "LFO2 Frequency", a + 5, 0.1f, 25, {}, U::Hertz, 0.5f, &lfo2Freq);
    initParameter("lowpass", "Filter", a + 6, 20, 20000, {}, U::Hertz, 10000, &lowpass);
    initParameter("tempoSync", "Sync", a + 7, 0, 1, {}, U::Boolean, 0, &tempoSync);
    // a touch-pad target is an address plus 1 (0: none), up to the last address before "attack"
    const float lastTarget = static_cast<float>(a + 10);
    initParameter("xModTarget", "Touchpad X-Axis", a + 8, 0, lastTarget, {}, U::Indexed, 6, &xModTarget);
    initParameter("yModTarget", "Touchpad Y-Axis", a + 9, 0, lastTarget, {}, U::Indexed, 4, &yModTarget);
    initParameter("attack", "Attack", a + 10, 0, 100, {}, U::Percent, 0, &attack);
    initParameter("release", "Release", a + 11, 0, 100, {}, U::Percent, 0, &release);
    initParameter("midiPitch", "MIDI Pitch", a + 12, 0, 1, {}, U::Boolean, 0, &midiPitch);
    initParameter("xModValue", "X Value", a + 13, 0, 1, {}, U::Generic, 0, &xModValue);
    initParameter("yModValue", "Y Value", a + 14, 0, 1, {}, U::Generic, 0, &yModValue);
}

void QXFendral::_buildBlocks(int* counter) {
    const float sr = sampleRate;
    oscillator = std::make_unique<QXWavetableOscillator>(sr, maxFrames, 0, counter);
    lfo1 = std::make_unique<QXVAOscillator>(sr, maxFrames, counter, true);
    lfo2 = std::make_unique<QXVAOscillator>(sr, maxFrames, counter, true);
    envelope = std::make_unique<QXVAEnvelope>(sr, maxFrames);
    amp = std::make_unique<QXVAAmp>(sr, counter);
    lowpassFilter =
        std::make_unique<QXBiquadFilter>(QXBiquadLowPass, kFendralFilterCutoff, kFendralFilterSections, kFendralFilterChannels, sr);
    lowpassFilter->setFastGlide(true);  // the cutoff glides on every control period

    for (QXVAOscillator* lfo : {lfo1.get(), lfo2.get()}) {
        lfo->generatorMode = 0;
        lfo->lfoMode = true;
    }
    lfo1->oscWave = 0.0f;  // sine
    lfo2->oscWave = 2.0f;  // square
    oscillator->oscFreq = 0.0f;
    oscillator->bandPerFrame = true;  // the LFOs sweep the pitch within a block
    amp->volume = 0.0f;  // the envelope row alone sets the gain

    oscillator->setModMatrix(modMatrix, false, false);
    lfo1->setModMatrix(modMatrix, false, false);
    lfo2->setModMatrix(modMatrix, false, false);
    envelope->setModMatrix(modMatrix);
    amp->setModMatrix(modMatrix);
}

void QXFendral::_addRows() {
    QXDSPModMatrix& m = *modMatrix;
    const int pitch = oscillator->oscFreq.address;
    m.addRow("osc->amp", oscillator->leftSourceIndex, amp->input.address, nullptr, 1.0f, kModTransformLinear, false);
    noteRow = m.addRow("midi_note->osc", kModSourceNote, pitch, nullptr, 1.0f, kModTransformLinear, false);
    m.addRow("midi_pitchbend->osc", kModSourcePitchWheel, pitch, nullptr, 1.0f, kModTransformLinear, false);
    m.addRow("lfo1->osc", lfo1->leftSourceIndex, pitch, &lfo1Amount, kFendralLfo1Depth, kModTransformSquare, false);
    m.addRow("lfo2->osc", lfo2->leftSourceIndex, pitch, &lfo2Amount, kFendralLfo2Depth, kModTransformBipolarToUnipolar,
             false);
    m.addRow("env->amp", envelope->matrixSourceIndex, amp->volume.address, nullptr, 1.0f, kModTransformLinear, false);
}

void QXFendral::reset() {}

void QXFendral::prepare(float sampleRate, int maxFrames) {
    // a rate or block of 0 (or not finite) would freeze the glides or make them NaN: all stays
    if (!voice_support::prepareVoice(*this, sampleRate, maxFrames,
                                     {oscillator.get(), lfo1.get(), lfo2.get(), envelope.get(), amp.get()}))
        return;
    lowpassFilter->setSampleRate(sampleRate);
    // 0.001^(period / (10 s * rate)) for the control period the glides step on, whatever the
    // host's block: 0.99600 at 44100 Hz
    const double blocksInGlide =
        static_cast<double>(kFendralGlideSeconds) * sampleRate / QXDSPInstrument::kControlFrames;
    smoothingCoefficient = static_cast<float>(std::exp(std::log(0.001) / blocksInGlide));
}

void QXFendral::setGateWithNoteAndPitchbend(int gate, int note, int velocity, float bend) {
    pitchBendRange = kPitchBendRange;
    QXSiblingVoice::setGateWithNoteAndPitchbend(gate, note, velocity, bend);
}

// The envelope takes the voice's settings before every gate, so a fresh voice's first note has them.
void QXFendral::_gateNote(int gate, int) {
    _setEnvelope();
    envelope->setGate(gate);
}

void QXFendral::setGate(int gate) {
    this->gate = gate;
    _setEnvelope();
    envelope->setGate(gate);
}

// The voice bends by its own range, whatever range the instrument writes before a bend.
void QXFendral::setPitchbend(float bend) {
    pitchBendRange = kPitchBendRange;
    QXDSPVoice::setPitchbend(bend);
}

void QXFendral::_setEnvelope() {
    envelope->attack = kFendralAttackFloor + attack.normalizedValue();
    envelope->decay = kFendralDecay;
    envelope->sustain = 1.0f;
    envelope->release = release.normalizedValue();
}

void QXFendral::setMIDICC(int controller, int value) {
    QXDSPVoice::setMIDICC(controller, value);
    if (controller == kTouchPadX)
        _moveTouchPad(xModTarget.value, value);
    else if (controller == kTouchPadY)
        _moveTouchPad(yModTarget.value, value);
}

// The target's min + x * max, unclamped (at 127 "oscFreq" becomes 2025 Hz, past its maximum).
void QXFendral::_moveTouchPad(float target, int value) {
    const float x = static_cast<float>(static_cast<double>(value) / 127.0);
    const float address = target - 1.0f;
    // only a whole number in the int range can equal an address
    if (!(address >= 0.0f) || address >= 2147483648.0f || address != std::trunc(address)) return;
    QXDSPParameter* p = parameterForAddress(static_cast<int>(address));
    if (!p) return;
    setParameterValueForAddress(p->address, p->minimum + x * p->maximum);
}

void QXFendral::_renderBlock(float* left, float* right, int frames, float tempo) {
    // the played note's row is on or off before any pass reads it
    if (noteRow) noteRow->active = fendralSwitchedOn(midiPitch);
    // a pass for the LFOs' own modulation, then one that brings their outputs to the pitch
    modMatrix->runMatrix(frames);
    const bool synced = fendralSwitchedOn(tempoSync);
    lfo1->tempoSync = synced;
    lfo1->oscFreq = synced ? lfo1Freq.normalizedValue() : lfo1Freq.value.load();
    lfo1->runGenerator(frames, tempo);
    lfo2->tempoSync = synced;
    lfo2->oscFreq = synced ? lfo2Freq.normalizedValue() : lfo2Freq.value.load();
    lfo2->runGenerator(frames, tempo);
    modMatrix->runMatrix(frames);
    const float c = smoothingCoefficient;

    const int pitchAddress = oscillator->oscFreq.address;
    if (pitchAddress >= 0 && pitchAddress < QXDSPModMatrix::kSlots && frames > 0) {
        float* d = modMatrix->destinationBuffers[static_cast<std::size_t>(pitchAddress)];
        // the smoothing runs on from the previous slice's last frame, so slices cut anywhere
        // give the frames a whole block would
        if (rowSmoothingStarted) d[0] = d[0] + c * (smoothedRowOffset - d[0]);
        for (int i = 1; i < frames; ++i) d[i] = d[i] + c * (d[i - 1] - d[i]);
        smoothedRowOffset = d[frames - 1];
        rowSmoothingStarted = true;
    }

    // the glides step once a control period, whatever slices the host's blocks cut
    const float f = oscFreq.value;
    if (controlTick) smoothedFrequency = c * (smoothedFrequency - f) + f;
    oscillator->oscFreq = smoothedFrequency;
    oscillator->oscWave = oscWave.value.load();
    oscillator->runGenerator(frames, tempo);

    const float fc = lowpass.value;
    if (controlTick) smoothedCutoff = c * (smoothedCutoff - fc) + fc;
    lowpassFilter->filterCutoff = smoothedCutoff + kFendralCutoffFloor;
    const int tone = oscillator->leftSourceIndex;
    if (tone >= 0 && tone < QXDSPModMatrix::kSlots && modMatrix->sourceBuffers[static_cast<std::size_t>(tone)]) {
        float* x = modMatrix->sourceBuffers[static_cast<std::size_t>(tone)];
        lowpassFilter->runFilter(x, x, x, x, frames);
    }

    _setEnvelope();
    envelope->runGenerator(frames, tempo);
    // this slice's filtered tone and envelope into the amplifier
    modMatrix->runMatrix(frames);

    amp->pan = pan;
    amp->runAmp(left, right, frames, tempo);
}
