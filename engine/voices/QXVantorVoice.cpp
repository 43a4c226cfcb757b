// Construction of the expressive mono voice: its 67 parameters, nine blocks and the order in
// which the blocks register their sources with the matrix.
#include "engine/voices/QXVantorVoice.h"

#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXBiquadFilter.h"
#include "engine/blocks/QXSEMFilter.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/blocks/QXWavetableOscillator.h"
#include "engine/voices/VoiceSupport.h"
#include "platform/runtime/RenderLimits.h"

#include <algorithm>

QXVantorVoice::QXVantorVoice(float sampleRate, int maxFrames, int addressBase)
    : QXDSPVoice(sampleRate, maxFrames, addressBase) {
    int counter = nextAddress;
    _registerParameters(counter);
    counter += kParameterCount;
    _buildBlocks(&counter);
    _addRows();
    const auto scratch = static_cast<std::size_t>(std::max(maxFrames, plat::kMaxRenderFrames));
    drive_.assign(scratch, 0.0f);
    _setSmoothingCoefficient();
    smoothedValue = 0.0f;
    targetFrequency = kInitialNoteFrequency;
    gate = 0;
}

QXVantorVoice::~QXVantorVoice() = default;

void QXVantorVoice::_registerParameters(int a) {
    using U = QXDSPParameterUnit;
    voice_support::ConsecutiveParameters add(*this, a);
    add(oscWave, "oscWave", "WAVESHAPE", 0, 1, 0, U::Generic, {"SAW", "SQU"});
    add(oscPulseWidth, "oscPulseWidth", "Pulsewidth", 0, 1, 0.5f, U::Generic);
    add(oscMainLevel, "oscMainLevel", "VCO Level", 0, 1.25f, 0.5f, U::Generic);
    add(oscNoiseLevel, "oscNoiseLevel", "Noise Level", 0, 1, 0, U::Generic);
    add(oscSubLevel, "oscSubLevel", "Sub Level", 0, 1.25f, 0, U::Generic);
    add(oscSubWave, "oscSubWave", "Sub Wave", 0, 1, 0, U::Indexed, {"SIN", "SQU"});
    add(oscSubOctave, "oscSubOctave", "Sub Octave", 0, 2, 1, U::Indexed, {"-2", "-1", "0"});
    add(oscSubDetune, "oscSubDetune", "Sub Detune", 0, 7, 0, U::Generic, {"0", "5th"});
    add(oscEnvModAmount, "oscEnvModAmount", "ENV > PW", -1, 1, 0, U::Generic);
    add(oscLFOModAmount, "oscLFOModAmount", "LFO > Freq", 0, 1, 0, U::Generic);
    add(oscPulsewidthLFOModAmount, "oscPulsewidthLFOModAmount", "LFO > PW", 0, 1, 0, U::Generic);
    add(oscWaveLFOModAmount, "oscWaveLFOModAmount", "LFO > Shape", 0, 1, 0, U::Generic);
    add(lfoAmount, "lfoAmount", "LFO Amount", 0, 1, 0, U::Generic);
    add(lfoFreq, "lfoFreq", "LFO Frequency", 0.1f, 10, 0.5f, U::Hertz);
    add(lfoShape, "lfoShape", "LFO Shape", 0, 4, 0, U::Indexed, {"SIN", "SAW", "SQU", "TRI", "S/H"});
    add(lfoFadeIn, "lfoFadeIn", "LFO Fade In", 0, 1, 0, U::Generic);
    add(lfoBPMSync, "lfoBPMSync", "LFO BPM Sync", 0, 1, 0, U::Boolean);
    add(lfoKeySync, "lfoKeySync", "LFO Key Sync", 0, 1, 0, U::Boolean);
    add(lfoRange, "lfoRange", "LFO Range", 0, 2, 0, U::Generic);
    add(filterCutoff, "filterCutoff", "Cutoff", 20, 20000, 1000, U::Hertz);
    add(filterResonance, "filterResonance", "Q", 0, 1, 0.1f, U::Generic);
    add(filterMode, "filterMode", "Mode", 0, 1, 0, U::Generic, {"LP", "NOTCH", "HP"});
    add(filterEnvModAmount, "filterEnvModAmount", "ENV > Cutoff", -1, 1, 0, U::Generic);
    add(filterLFOModAmount, "filterLFOModAmount", "LFO > Cutoff", 0, 1, 0, U::Generic);
    add(filterModeModAmount, "filterModeModAmount", "LFO > Mode", 0, 1, 0, U::Generic);
    add(filterModeEnvModAmount, "filterModeEnvModAmount", "ENV > Mode", -1, 1, 0, U::Generic);
    add(filterKeyTrackAmount, "filterKeyTrackAmount", "Keytrack", 0, 1, 0, U::Generic);
    add(filterQLFOAmount, "filterQLFOAmount", "LFO -> Q", 0, 1, 0, U::Generic);
    voice_support::addEnvelopeParameters(add, "env1", env1Attack, env1Decay, env1Sustain, env1Release, env1Velocity);
    add(env2Attack, "env2Attack", "Attack", 0, 1, 0.01f, U::Generic);
    add(env2Decay, "env2Decay", "Decay", 0, 1, 0.7f, U::Generic);
    add(env2Sustain, "env2Sustain", "Sustain", 0, 1, 0.8f, U::Generic);
    add(env2Release, "env2Release", "Release", 0, 1, 0.3f, U::Generic);
    add(env2Velocity, "env2Velocity", "Velocity", 0, 1, 0, U::Generic);
    add(env2Loop, "env2Loop", "Loop", 0, 1, 0, U::Boolean);
    add(env2Sync, "env2Sync", "Sync", 0, 1, 0, U::Boolean);
    add(outputDistortion, "outputDistortion", "Drive", 0, 1, 0, U::Generic);
    add(outputDistortionTone, "outputDistortionTone", "Tone", -1, 1, 0, U::Generic);
    add(modwheelFilterFreqAmount, "modwheelFilterFreqAmount", "WHEEL > Freq", 0, 1, 0, U::Generic);
    add(modwheelFilterModeAmount, "modwheelFilterModeAmount", "WHEEL > F.Mode", 0, 1, 0, U::Generic);
    add(modwheelLFOAmount, "modwheelLFOAmount", "WHEEL > LFO AMT", 0, 1, 0, U::Generic);
    add(modwheelLFOFreqAmount, "modwheelLFOFreqAmount", "WHEEL > LFO FREQ", 0, 1, 0, U::Generic);
    add(modwheelAmpModAmount, "modwheelAmpModAmount", "WHEEL > AMP", 0, 1, 0, U::Generic);
    add(oscSubPressModAmount, "oscSubPressModAmount", "PRESS > Sub", 0, 1, 0, U::Generic);
    add(oscPWPressModAmount, "oscPWPressModAmount", "PRESS > PW", 0, 1, 0, U::Generic);
    add(oscShapePressModAmount, "oscShapePressModAmount", "PRESS > Shape", 0, 1, 0, U::Generic);
    add(oscNoisePressModAmount, "oscNoisePressModAmount", "PRESS > Noise", 0, 1, 0, U::Generic);
    add(oscPWSlideModAmount, "oscPWSlideModAmount", "SLIDE > PW", 0, 1, 0, U::Generic);
    add(oscShapeSlideModAmount, "oscShapeSlideModAmount", "SLIDE > Shape", 0, 1, 0, U::Generic);
    add(oscNoiseSlideModAmount, "oscNoiseSlideModAmount", "SLIDE > Noise", 0, 1, 0, U::Generic);
    add(oscSubSlideModAmount, "oscSubSlideModAmount", "SLIDE > Sub", 0, 1, 0, U::Generic);
    add(filterFreqPressModAmount, "filterFreqPressModAmount", "PRESS > Freq", 0, 1, 0, U::Generic);
    add(filterModePressModAmount, "filterModePressModAmount", "PRESS > Mode", 0, 1, 0, U::Generic);
    add(filterFreqSlideModAmount, "filterFreqSlideModAmount", "SLIDE > Freq", 0, 1, 0, U::Generic);
    add(filterModeSlideModAmount, "filterModeSlideModAmount", "SLIDE > Mode", 0, 1, 0, U::Generic);
    // the amplifier's depths carry the filter-frequency names
    add(ampPressModAmount, "ampPressModAmount", "PRESS > Freq", 0, 1, 0, U::Generic);
    add(ampSlideModAmount, "ampSlideModAmount", "SLIDE > Freq", 0, 1, 0, U::Generic);
    add(lfoFreqPressModAmount, "lfoFreqPressModAmount", "PRESS > LFO Freq", 0, 1, 0, U::Generic);
    add(lfoFreqSlideModAmount, "lfoFreqSlideModAmount", "SLIDE > LFO Freq", 0, 1, 0, U::Generic);
    add(lfoAmountPressModAmount, "lfoAmountPressModAmount", "PRESS > LFO", 0, 1, 0, U::Generic);
    add(lfoAmountSlideModAmount, "lfoAmountSlideModAmount", "Slide > LFO", 0, 1, 0, U::Generic);
    add(outputDistortionPressModAmount, "outputDistortionPressModAmount", "PRESS > Drive", 0, 1, 0, U::Generic);
    add(outputDistortionSlideModAmount, "outputDistortionSlideModAmount", "SLIDE > Drive", 0, 1, 0, U::Generic);

    for (QXDSPParameter* p : {&oscMainLevel, &oscNoiseLevel, &oscSubLevel, &filterResonance, &filterEnvModAmount,
                              &filterLFOModAmount, &outputDistortion})
        p->flags = kQXDSPParameterExponentialFlags;
}

void QXVantorVoice::_buildBlocks(int* counter) {
    const float sr = sampleRate;
    const int frames = maxFrames;
    toneFilter = std::make_unique<QXBiquadFilter>(QXBiquadPeak, voice_support::kToneStartCentre, 1, 2, sr);
    osc = std::make_unique<QXWavetableOscillator>(sr, frames, 1, counter);
    filter = std::make_unique<QXSEMFilter>(sr, counter);
    lfo = std::make_unique<QXVAOscillator>(sr, frames, counter, true);
    env1 = std::make_unique<QXBasicEnvelope>(sr, frames, counter);
    env2 = std::make_unique<QXBasicEnvelope>(sr, frames, counter);
    lfoFadeEnvelope = std::make_unique<QXBasicEnvelope>(sr, frames, counter);
    amp = std::make_unique<QXVAAmp>(sr, counter);
    lfoAmp = std::make_unique<QXVAAmp>(sr, counter);

    lfo->generatorMode = 0;
    lfo->lfoMode = true;
    lfo->level = 1.0f;

    QXDSPModMatrix* m = modMatrix;
    osc->setModMatrix(m, false, false);
    filter->setModMatrix(m);
    lfo->setModMatrix(m, false, false);
    for (QXBasicEnvelope* e : {env1.get(), env2.get(), lfoFadeEnvelope.get()}) e->setModMatrix(m);
    amp->setModMatrix(m);
    lfoAmp->setModMatrix(m);
    amp->volume = 0.0f;  // the squared amplitude envelope alone sets the gain
}

void QXVantorVoice::reset() {}
