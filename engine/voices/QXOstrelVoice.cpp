// Construction of the two-oscillator voice: its 88 parameters, fourteen blocks and the order in
// which the blocks register their sources with the matrix.
#include "engine/voices/QXOstrelVoice.h"

#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXBiquadFilter.h"
#include "engine/blocks/QXMixer.h"
#include "engine/blocks/QXMoogFilter.h"
#include "engine/blocks/QXPhaseDistortionOscillator.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/voices/VoiceSupport.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The position in the list is the wave value, so the five names match the 0 to 4 range of both
// wave parameters: 0 is SAW, 4 is SYNC.
const std::vector<std::string> kOstrelOscWaves = {"SAW", "SQU", "PWM", "RES", "SYNC"};

}  // namespace

// The three steps depend on each other: _addRows reads parameter addresses, block addresses and
// source indices, so it can only work once _registerParameters and _buildBlocks have run.
QXOstrelVoice::QXOstrelVoice(float sampleRate, int maxFrames, int addressBase)
    : QXPhaseDistortionVoice(sampleRate, maxFrames, addressBase) {
    voice_support::buildVoice(*this, &QXOstrelVoice::_registerParameters, &QXOstrelVoice::_buildBlocks,
                              &QXOstrelVoice::_addRows);
    // Replaces the 256 frames of the member's initialiser with the length for this rate, all zero.
    // feedbackIndex_ is still 0 and so lies inside even a loop of one frame.
    feedback_.assign(static_cast<std::size_t>(feedbackFrames(sampleRate)), 0.0f);
}

// The order of the adds sets the addresses, counted up from a. Adding, removing or moving one
// shifts every address after it, so anything that refers to a parameter by number would then reach
// another.
void QXOstrelVoice::_registerParameters(int a) {
    using U = QXDSPParameterUnit;
    voice_support::ConsecutiveParameters add(*this, a);
    // each oscillator opens with these six; the first's wave and pulse width go by "osc" alone
    const auto addOscillator = [&](const std::string& number, const std::string& prefix, float levelDefault,
                                   QXDSPParameter& octave, QXDSPParameter& tune, QXDSPParameter& level,
                                   QXDSPParameter& wave, QXDSPParameter& brightness, QXDSPParameter& pulseWidth) {
        const std::string osc = "osc" + number;
        add(octave, osc + "Octave", "OSC" + number + " Range", 0, 4, 0, U::Indexed);
        // In cents: the render adds the instrument's detune and hands the sum to the oscillator's
        // oscCents.
        add(tune, osc + "Tune", "OSC" + number + " Fine", -100, 100, 0, U::Generic);
        // Applied in the mixer only. The oscillator itself runs at level 1, so the ring product
        // and the cross modulation still take its full signal when this is 0.
        add(level, osc + "Level", "OSC" + number + " Level", 0, 1, levelDefault, U::Generic);
        add(wave, prefix + "Wave", "WAVE", 0, 4, 0, U::Indexed, kOstrelOscWaves);
        add(brightness, osc + "Brightness", "Brightness", 0, 1, 0, U::Generic);
        add(pulseWidth, prefix + "PulseWidth", "PW", 0, 1, 0.5f, U::Generic);
    };
    addOscillator("1", "osc", 0.75f, osc1Octave, osc1Tune, osc1Level, oscWave, osc1Brightness, oscPulseWidth);
    add(oscNoiseLevel, "oscNoiseLevel", "Noise Level", 0, 1, 0, U::Generic);
    add(oscEnvModAmount, "oscEnvModAmount", "ENV > BRI", -1, 1, 0, U::Generic);
    add(oscLFOModAmount, "oscLFOModAmount", "LFO > Freq", 0, 1, 0, U::Generic);
    add(oscPulsewidthLFOModAmount, "oscPulsewidthLFOModAmount", "LFO > BRI", 0, 1, 0, U::Generic);
    add(oscWaveLFOModAmount, "oscWaveLFOModAmount", "LFO > BRI", 0, 1, 0, U::Generic);
    add(osc1Xmod, "osc1Xmod", "OSC1 XMod", 0, 1, 0, U::Generic);
    add(osc1Ymod, "osc1Ymod", "OSC1 YMod", 0, 1, 0, U::Generic);
    _addOscillatorEnvelopeParameters(add, 1);
    // The second oscillator's level starts at 0, against 0.75 for the first, so it is not mixed in
    // by default but still runs as modulator and as the pitch the LFO can follow.
    addOscillator("2", "osc2", 0, osc2Octave, osc2Tune, osc2Level, osc2Wave, osc2Brightness, osc2PulseWidth);
    add(osc2PulsewidthLFOModAmount, "osc2PulsewidthLFOModAmount", "LFO > BRI", 0, 1, 0, U::Generic);
    add(osc2EnvModAmount, "osc2EnvModAmount", "ENV > BRI", -1, 1, 0, U::Generic);
    _addOscillatorEnvelopeParameters(add, 2);
    add(filterCutoff, "filterCutoff", "Cutoff", 20, 20000, 10000, U::Hertz);
    add(filterResonance, "filterResonance", "Q", 0, 1, 0.1f, U::Generic);
    add(filterOSC1EnvAmount, "filterOSC1EnvAmount", "ENV1 > Cutoff", -1, 1, 0, U::Generic);
    add(filterOSC2EnvAmount, "filterOSC2EnvAmount", "ENV2 > Cutoff", -1, 1, 0, U::Generic);
    add(filterLevel, "filterLevel", "FILTER", 0, 1, 0, U::Generic);
    add(crossMod, "crossMod", "OSC2 > OSC1", 0, 1, 0, U::Generic);
    add(crossModEnv1Amount, "crossModEnv1Amount", "OSC1 Env", -1, 1, 0, U::Generic);
    add(crossModEnv2Amount, "crossModEnv2Amount", "OSC2 Env", -1, 1, 0, U::Generic);
    add(crossModType, "crossModType", "Type", 0, 2, 2, U::Indexed, {"LIN", "EXP", "TZ", "TRI", "S/H"});
    add(ringmodLevel, "ringmodLevel", "RINGMOD", 0, 1, 0, U::Generic);
    _addVibratoAndLfoParameters(add);
    add(lfoRange, "lfoRange", "LFO Range", 0, 2, 0, U::Generic);
    voice_support::addEnvelopeParameters(add, "env1", env1Attack, env1Decay, env1Sustain, env1Release, env1Velocity);
    voice_support::addEnvelopeParameters(add, "env2", env2Attack, env2Decay, env2Sustain, env2Release, env2Velocity,
                                         &env2Loop, &env2Sync, voice_support::kModulationEnvelope);
    add(outputDistortion, "outputDistortion", "Drive", 0, 1, 0, U::Generic);
    add(outputDistortionTone, "outputDistortionTone", "Tone", -1, 1, 0, U::Generic);
    voice_support::addWheelDepths(add, modwheelFilterFreqAmount, modwheelFilterModeAmount, modwheelLFOAmount,
                                  modwheelLFOFreqAmount);
    voice_support::addOscillatorExpressionDepths(add, oscPWPressModAmount, oscShapePressModAmount,
                                                 oscNoisePressModAmount, oscPWSlideModAmount, oscShapeSlideModAmount,
                                                 oscNoiseSlideModAmount);
    voice_support::addExpressionDepths(add, ampPressModAmount, ampSlideModAmount, lfoFreqPressModAmount,
                                       lfoFreqSlideModAmount, lfoAmountPressModAmount, lfoAmountSlideModAmount,
                                       outputDistortionPressModAmount, outputDistortionSlideModAmount);

    for (QXDSPParameter* p : {&oscNoiseLevel, &osc1Xmod, &osc1Ymod, &crossMod, &outputDistortion})
        p->flags = kQXDSPParameterExponentialFlags;
    osc1Brightness.flags = voice_support::kLogarithmicFlags;
    osc2Brightness.flags = voice_support::kLogarithmicFlags;
}

// The blocks other than the tone filter share one counter, so reordering their constructors can
// change the numbers they take from it.
void QXOstrelVoice::_buildBlocks(int* counter) {
    const float sr = sampleRate;
    const int frames = maxFrames;
    // Takes no counter and joins no matrix: _drive runs it by direct call, and reset and prepare
    // have to name it separately.
    toneFilter = std::make_unique<QXBiquadFilter>(QXBiquadPeak, voice_support::kToneStartCentre, 1, 2, sr);
    mixer = std::make_unique<QXMixer>(sr, frames, counter, 4);
    osc1 = std::make_unique<QXPhaseDistortionOscillator>(sr, frames, counter);
    osc2 = std::make_unique<QXPhaseDistortionOscillator>(sr, frames, counter);
    filter = std::make_unique<QXMoogFilter>(sr, counter);
    lfo = std::make_unique<QXVAOscillator>(sr, frames, counter, true);
    env1 = std::make_unique<QXBasicEnvelope>(sr, frames, counter);
    env2 = std::make_unique<QXBasicEnvelope>(sr, frames, counter);
    lfoFadeEnvelope = std::make_unique<QXBasicEnvelope>(sr, frames, counter);
    osc1Envelope = std::make_unique<QXBasicEnvelope>(sr, frames, counter);
    osc2Envelope = std::make_unique<QXBasicEnvelope>(sr, frames, counter);
    amp = std::make_unique<QXVAAmp>(sr, counter);
    lfoAmp = std::make_unique<QXVAAmp>(sr, counter);
    vibratoLFO = std::make_unique<QXVAOscillator>(sr, frames, counter, true);

    // Full level here, because the LFO's depth is set behind it, by the volume of lfoAmp.
    lfo->level = 1.0f;
    amp->volume = 0.0f;  // the squared amplitude envelope alone sets the gain

    QXDSPModMatrix* m = modMatrix;
    osc1->setModMatrix(m, false, false);
    osc2->setModMatrix(m, false, false);
    filter->setModMatrix(m);
    lfo->setModMatrix(m, false, false);
    for (QXBasicEnvelope* e :
         {env1.get(), env2.get(), lfoFadeEnvelope.get(), osc1Envelope.get(), osc2Envelope.get()})
        e->setModMatrix(m);
    amp->setModMatrix(m);
    lfoAmp->setModMatrix(m);
    mixer->setModMatrix(m);
    vibratoLFO->setModMatrix(m, false, false);
}

// The render reads a slice of delayed filter output before it computes the new one, so a slice may
// not outlast the loop. At 8000 Hz the loop has 46 frames, so a block size of 512 is rendered in
// slices of at most 46.
int QXOstrelVoice::_longestSlice() const {
    return std::min(modMatrix->blockSize, static_cast<int>(feedback_.size()));
}

// 256 frames at 44.1 kHz are scaled to the given rate and rounded: 48000 Hz gives 278.6, so 279
// frames, and 88200 Hz gives 512.
int QXOstrelVoice::feedbackFrames(float sampleRate) {
    const double frames = std::round(static_cast<double>(kFeedbackFrames) * sampleRate / kFeedbackRate);
    // NaN and rates that round to no frame give one frame; absurd rates the longest loop
    if (!(frames >= 1.0)) return 1;
    // The cap is 32 times 256, so 8192 frames. Comparing before the cast keeps an infinite rate
    // away from the conversion to int, which would be undefined.
    return frames < kMaxFeedbackFrames ? static_cast<int>(frames) : kMaxFeedbackFrames;
}

// Clears what can hold a NaN for good: filter states, phases and the matrix's buffers.

void QXOstrelVoice::reset() {
    // feedbackIndex_ can stay where it is: with every slot at zero, it makes no difference where
    // reading resumes.
    std::fill(feedback_.begin(), feedback_.end(), 0.0f);
    filter->clearStates();
    toneFilter->clearStates();
    voice_support::restartPhases(*osc1, *osc2);
    lfo->resetPhase();
    vibratoLFO->resetPhase();
    voice_support::clearVoiceState(*this);
}

// Needs the block headers above: the class header only forward-declares types that its unique_ptr
// members delete.
QXOstrelVoice::~QXOstrelVoice() = default;
