// Construction of the four-oscillator voice: its 62 parameters, sixteen blocks, entity names and
// the order in which the blocks register their sources with the matrix.
#include "engine/voices/QXDravikVoice.h"

#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXBiquadFilter.h"
#include "engine/blocks/QXMixer.h"
#include "engine/blocks/QXPhaseDistortionOscillator.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/voices/VoiceSupport.h"

#include <cmath>
#include <string>

namespace {

// The position in this list is the parameter's value, and _runOscillators subtracts 1 from the
// rounded value to get octaves. The default 1 therefore shows "0" and leaves the pitch alone,
// while 4 shows "3" and raises it three octaves. A label added at the front would need a new
// offset there.
const std::vector<std::string> kDravikRanges = {"-1", "0", "1", "2", "3"};
// The order is that of the wave numbers: _runModulators truncates the value and hands it to the
// LFO as its oscWave.
const std::vector<std::string> kDravikLfoShapes = {"SIN", "SAW", "SQU", "TRI", "S/H"};

}  // namespace

QXDravikVoice::QXDravikVoice(float sampleRate, int maxFrames, int addressBase)
    : QXPhaseDistortionVoice(sampleRate, maxFrames, addressBase) {
    voice_support::buildVoice(*this, &QXDravikVoice::_registerParameters, &QXDravikVoice::_buildBlocks,
                              [this](int* counter) {
                                  // Attaching comes before the routings and rows, because a row
                                  // names its source by the index a block receives when it
                                  // registers with the matrix.
                                  _attachBlocks();
                                  _makeRoutings(counter);
                                  _addFixedRows();
                              });
}

// Addresses run on from a in the order of the calls, including those inside the helpers.
// Inserting, removing or moving a call shifts the address of each parameter after it.
void QXDravikVoice::_registerParameters(int a) {
    using U = QXDSPParameterUnit;
    voice_support::ConsecutiveParameters add(*this, a);
    add(oscKeySplit, "oscKeySplit", "OSC Split", 0, 1, 0, U::Boolean);
    // Values 0 to 2 choose the curve of the two cross modulation rows. With 3 and 4, _renderBlock
    // instead overwrites the mixer's first input from oscillators 1 and 3: for samples of 0.5 and
    // 0.5, "AM" gives 0.5 * 0.5 + 0.5 = 0.75 and "RM" gives 0.25.
    add(crossModType, "crossModType", "MOD TYPE", 0, 4, 2, U::Indexed,
        {"FM", "FMx", "PM", "AM", "RM", "THRU", "THRU M", "DANGER", "|x|"});
    add(osc1Octave, "osc1Octave", "OSC1 Range", 0, 4, 1, U::Indexed, kDravikRanges);
    // In cents, added to the instrument's detune in _runOscillators; 700 is seven semitones, a
    // fifth.
    add(osc1Tune, "osc1Tune", "OSC1 Fine", -700, 700, 0, U::Generic);
    add(osc1Level, "osc1Level", "OSC1 Level", 0, 1, 0.75f, U::Generic);
    add(osc1Brightness, "osc1Brightness", "Brightness 1", 0, 1, 0, U::Generic);
    add(osc1Shape, "osc1Shape", "SHAPE 1", 0, 1, 0, U::Generic);
    add(osc1Pan, "osc1Pan", "OSC1+2 Pan", -1, 1, 0, U::Generic);
    _addOscillatorEnvelopeParameters(add, 1);
    add(osc2Octave, "osc2Octave", "OSC2 Range", 0, 4, 1, U::Indexed, kDravikRanges);
    add(osc2Tune, "osc2Tune", "OSC2 Fine", -700, 700, 0, U::Generic);
    // This sets the mixer input alone. The oscillator itself runs at a fixed level, so at the
    // default 0 it is not heard directly but still runs as a modulator for oscillator 1.
    add(osc2Level, "osc2Level", "OSC2 Level", 0, 1, 0, U::Generic);
    add(osc2Wave, "osc2Wave", "WAVE", 0, 4, 0, U::Indexed, {"SAW", "SQU", "PWM", "RES", "SYNC"});
    add(osc2Brightness, "osc2Brightness", "Brightness 2", 0, 1, 0, U::Generic);
    add(osc2Shape, "osc2Shape", "SHAPE 2", 0, 1, 0, U::Generic, {"SIN", "SAW"});
    // The pans belong to pairs, not to single oscillators: _renderBlock gives this one to mixer
    // inputs 3 and 4, and osc1Pan to inputs 1 and 2.
    add(osc2Pan, "osc2Pan", "OSC3+4 Pan", -1, 1, 0, U::Generic);
    add(osc2KeyboardEnable, "osc2KeyboardEnable", "Key", 0, 1, 1, U::Boolean);
    _addOscillatorEnvelopeParameters(add, 2);
    // the second pair's oscillators differ only by their number
    const auto addPairOscillator = [&](int n, QXDSPParameter& octave, QXDSPParameter& tune, QXDSPParameter& level,
                                       QXDSPParameter& brightness, QXDSPParameter& shape) {
        const std::string number = std::to_string(n);
        const std::string osc = "osc" + number;
        // For n = 3 this registers "osc3Octave" with the label "OSC3 Range".
        add(octave, osc + "Octave", "OSC" + number + " Range", 0, 4, 1, U::Indexed, kDravikRanges);
        add(tune, osc + "Tune", "OSC" + number + " Fine", -700, 700, 0, U::Generic);
        add(level, osc + "Level", "OSC" + number + " Level", 0, 1, 0, U::Generic);
        add(brightness, osc + "Brightness", "Brightness " + number, 0, 1, 0, U::Generic);
        add(shape, osc + "Shape", "SHAPE " + number, 0, 1, 0, U::Generic);
    };
    addPairOscillator(3, osc3Octave, osc3Tune, osc3Level, osc3Brightness, osc3Shape);
    addPairOscillator(4, osc4Octave, osc4Tune, osc4Level, osc4Brightness, osc4Shape);
    add(crossMod, "crossMod", "OSC2 > OSC1", 0, 1, 0, U::Generic);
    add(crossMod2, "crossMod2", "OSC4 > OSC3", 0, 1, 0, U::Generic);
    _addVibratoAndLfoParameters(add);
    add(lfo2Amount, "lfo2Amount", "LFO Amount", 0, 1, 0, U::Generic);
    // Used directly as hertz, since _runModulators keeps tempo sync off for this LFO.
    add(lfo2Freq, "lfo2Freq", "LFO Frequency", 0.1f, 10, 0.5f, U::Hertz);
    add(lfo2Shape, "lfo2Shape", "LFO Shape", 0, 4, 0, U::Indexed, kDravikLfoShapes);
    voice_support::addEnvelopeParameters(add, "env1", env1Attack, env1Decay, env1Sustain, env1Release, env1Velocity);
    add(outputDistortion, "outputDistortion", "Drive", 0, 1, 0, U::Generic);
    // Sets how long _driveAndDerez repeats a sample. At 44.1 kHz, 0 holds 1 sample (no change),
    // 0.5 holds 1 + 64 = 65 and 1 holds 129. A value above 0 also brings in the tanh stage, even
    // with the drive at 0.
    add(outputDistortionDerez, "outputDistortionDerez", "Derez", 0, 1, 0, U::Generic);

    osc1Brightness.flags = voice_support::kLogarithmicFlags;
    osc2Brightness.flags = voice_support::kLogarithmicFlags;
    crossMod.flags = kQXDSPParameterExponentialFlags;
    crossMod2.flags = kQXDSPParameterExponentialFlags;
    outputDistortion.flags = kQXDSPParameterExponentialFlags;
}

// The same counter passes through the constructors in this order, so moving a line can change the
// addresses of the blocks' inputs, which index the matrix's destination buffers.
void QXDravikVoice::_buildBlocks(int* counter) {
    const float sr = sampleRate;
    const int frames = maxFrames;
    // These are starting values; _driveAndDerez sets the tone again before each run of the filter.
    toneFilter = std::make_unique<QXBiquadFilter>(QXBiquadPeak, voice_support::kToneStartCentre, 1, 2, sr);
    // The four inputs match the four levels and pans that _renderBlock writes by index.
    mixer = std::make_unique<QXMixer>(sr, frames, counter, 4);
    osc1 = std::make_unique<QXPhaseDistortionOscillator>(sr, frames, counter, 1);
    osc2 = std::make_unique<QXPhaseDistortionOscillator>(sr, frames, counter, 2);
    osc3 = std::make_unique<QXPhaseDistortionOscillator>(sr, frames, counter, 3);
    osc4 = std::make_unique<QXPhaseDistortionOscillator>(sr, frames, counter, 4);
    lfo1 = std::make_unique<QXVAOscillator>(sr, frames, counter, true);
    lfo2 = std::make_unique<QXVAOscillator>(sr, frames, counter, true);
    env1 = std::make_unique<QXBasicEnvelope>(sr, frames, counter, 3);
    gateEnvelope = std::make_unique<QXBasicEnvelope>(sr, frames, counter);
    lfoFadeEnvelope = std::make_unique<QXBasicEnvelope>(sr, frames, counter);
    osc1Envelope = std::make_unique<QXBasicEnvelope>(sr, frames, counter, 1);
    osc2Envelope = std::make_unique<QXBasicEnvelope>(sr, frames, counter, 2);
    amp = std::make_unique<QXVAAmp>(sr, counter);
    lfoAmp = std::make_unique<QXVAAmp>(sr, counter);
    vibratoLFO = std::make_unique<QXVAOscillator>(sr, frames, counter, true);

    osc1->name = "OSC 1";
    osc2->name = "OSC2";
    osc3->name = "OSC3";
    osc4->name = "OSC4";
    lfo1->name = "LFO 1";
    lfo2->name = "LFO 2";
    vibratoLFO->name = "Vibrato LFO";
    osc1Envelope->name = "Envelope 1";
    osc2Envelope->name = "Envelope 2";
    env1->name = "AMP Envelope";
    amp->name = "AMP";

    // LFO 1 runs at full level because its depth is applied afterwards, by lfoAmp between two
    // matrix passes.
    lfo1->level = 1.0f;
    lfo1->oscFreq.name = "LFO 1 Frequency";
    lfo1->oscWave.name = "LFO 1 Shape";
    lfo2->level = 1.0f;
    lfo2->oscFreq.name = "LFO 2 Frequency";
    lfo2->oscWave.name = "LFO 2 Shape";
    amp->volume = 0.0f;  // the squared amplitude envelope alone sets the gain
    // The signal is stereo once the mixer has panned the pairs: input carries the left side and
    // input2 the right.
    amp->stereoThrough = true;
}

// The order here fixes the source indices and is independent of the order in which blocks run: the
// oscillators register as 1, 2, 3, 4 but run as 2, 4, 1, 3.
void QXDravikVoice::_attachBlocks() {
    QXDSPModMatrix* m = modMatrix;
    for (QXPhaseDistortionOscillator* osc : {osc1.get(), osc2.get(), osc3.get(), osc4.get()})
        osc->setModMatrix(m, false, false);
    lfo1->setModMatrix(m, false, false);
    lfo2->setModMatrix(m, false, false);
    for (QXBasicEnvelope* e : {env1.get(), lfoFadeEnvelope.get(), osc1Envelope.get(), osc2Envelope.get()})
        e->setModMatrix(m);
    amp->setModMatrix(m);
    lfoAmp->setModMatrix(m);
    mixer->setModMatrix(m);
    vibratoLFO->setModMatrix(m, false, false);
}

// Clears what can hold a NaN for good: the tone filter, phases, the held samples and the matrix's buffers.
void QXDravikVoice::reset() {
    toneFilter->clearStates();
    voice_support::restartPhases(*osc1, *osc2, *osc3, *osc4);
    for (QXVAOscillator* l : {lfo1.get(), lfo2.get(), vibratoLFO.get()}) l->resetPhase();
    heldSampleL = heldSampleR = 0.0f;
    // Goes with the cleared held samples: position 0 makes the next driven sample a fresh one.
    // Left at 40 of a 129-sample hold, the voice would put out 89 samples of the cleared value
    // first.
    derezPosition_ = 0;
    voice_support::clearVoiceState(*this);
}

// Defined here because the header only forward-declares block types, and unique_ptr needs the
// complete type to delete its object.
QXDravikVoice::~QXDravikVoice() = default;
