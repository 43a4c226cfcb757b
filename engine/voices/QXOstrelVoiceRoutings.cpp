// The two-oscillator voice's 47 rows: signal path, pitch, the main LFO and its depth amplifier,
// envelopes, cross modulation, and pressure and slide.
#include "engine/voices/QXOstrelVoice.h"

#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXMixer.h"
#include "engine/blocks/QXMoogFilter.h"
#include "engine/blocks/QXPhaseDistortionOscillator.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"

// A null depth leaves a row at its fixed scale; otherwise a parameter of the voice sets how much
// gets through. The blocks must already be built and joined to the matrix, since their indices and
// addresses are read here.
void QXOstrelVoice::_addRows() {
    QXDSPModMatrix& m = *modMatrix;
    constexpr int copy = kModTransformLinear;
    constexpr int midi = kModTransformMidi;
    constexpr int wheel = kModTransformSignedMidiSquare;
    const int osc1Out = osc1->leftSourceIndex;
    const int osc2Out = osc2->leftSourceIndex;
    const int lfoOut = lfoAmp->sourceIndex;
    const auto in = [&](int k) { return mixer->inputs[static_cast<std::size_t>(k)].address; };

    // The oscillators enter without a depth because the mixer applies their levels. Input 3 must
    // get no row: the render writes the delayed filter output there, and the matrix would clear
    // it.
    m.addRow(osc1Out, in(0), nullptr, 1, copy);
    m.addRow(osc2Out, in(1), nullptr, 1, copy);
    // the oscillator's second output stays silent: the render writes the ring product itself
    m.addRow(osc1->rightSourceIndex, in(2), &ringmodLevel, 1, copy);
    m.addRow(mixer->leftSourceIndex, amp->input.address, nullptr, 1, copy);
    // Makes the LFO one-sided, -1 becoming 0 and 1 staying 1, so the rows from lfoOut push their
    // targets one way from the set value.
    m.addRow(lfo->leftSourceIndex, lfoAmp->input.address, nullptr, 1, kModTransformBipolarToUnipolar);
    // Kept because the render hands this row to setLfoFade at the start of each block.
    lfoFadeRow = m.addRow(lfoFadeEnvelope->sourceIndex, lfoAmp->volume.address, nullptr, 1, copy);
    m.addRow(kModSourceNote, osc1->oscFreq.address, nullptr, 1, copy);
    m.addRow(kModSourceNote, osc2->oscFreq.address, nullptr, 1, copy);
    m.addRow(kModSourcePitchWheel, osc1->oscFreq.address, nullptr, 1, copy);
    m.addRow(kModSourcePitchWheel, osc2->oscFreq.address, nullptr, 1, copy);
    m.addRow(kModSourceSmoothedGate, env1->envGate.address, nullptr, 1, copy);
    m.addRow(kModSourceSmoothedGate, env2->envGate.address, nullptr, 1, copy);
    m.addRow(kModSourceSmoothedGate, lfoFadeEnvelope->envGate.address, nullptr, 1, copy);
    m.addRow(kModSourceModWheel, filter->filterCutoff.address, &modwheelFilterFreqAmount, 1, wheel);
    m.addRow(kModSourceModWheel, filter->filterMode.address, &modwheelFilterModeAmount, 1, wheel);
    m.addRow(kModSourceModWheel, lfo->oscFreq.address, &modwheelLFOFreqAmount, 10, wheel);
    m.addRow(kModSourceModWheel, lfoAmp->volume.address, &modwheelLFOAmount, 1, wheel);
    m.addRow(vibratoLFO->leftSourceIndex, osc1->oscCents.address, &vibratoOSC1, 100, copy);
    m.addRow(vibratoLFO->leftSourceIndex, osc2->oscCents.address, &vibratoOSC2, 100, copy);
    // The transform given here is only a start: the render picks it from crossModType. With the
    // linear one, a second oscillator at 1 and a depth of 0.5 shift the phase input by 0.075.
    crossModRow = m.addRow(osc2Out, osc1->oscPhaseModulation.address, &crossMod, 0.15f, copy);
    // At this scale and depth 1, a full LFO raises the first oscillator by 100 cents, one
    // semitone. The row is kept for lfoRangeRate, which the render calls when the LFO is not
    // synced to the tempo.
    lfoPitchRow = m.addRow(lfoOut, osc1->oscCents.address, &oscLFOModAmount, 100, copy);
    m.addRow(lfoOut, osc1->oscWave.address, &oscWaveLFOModAmount, 1, copy);
    // One depth serves two targets at half scale: with 0.8 and an LFO value of 1, brightness and
    // oscY each gain 0.4.
    m.addRow(lfoOut, osc1->brightness.address, &oscPulsewidthLFOModAmount, 0.5f, copy);
    m.addRow(lfoOut, osc1->oscY.address, &oscPulsewidthLFOModAmount, 0.5f, copy);
    m.addRow(lfoOut, osc2->brightness.address, &osc2PulsewidthLFOModAmount, 0.5f, copy);
    m.addRow(osc1Envelope->sourceIndex, osc1->brightness.address, &oscEnvModAmount, 1, copy);
    m.addRow(osc1Envelope->sourceIndex, osc1->oscX.address, &oscEnvModAmount, 1, copy);
    m.addRow(osc2Envelope->sourceIndex, osc2->brightness.address, &osc2EnvModAmount, 1, copy);
    m.addRow(osc1Envelope->sourceIndex, filter->filterCutoff.address, &filterOSC1EnvAmount, 1, copy);
    m.addRow(osc2Envelope->sourceIndex, filter->filterCutoff.address, &filterOSC2EnvAmount, 1, copy);
    // Squared, an envelope at 0.5 gives a gain of 0.25. No other row reaches amp->volume, whose
    // own value is 0, so an envelope at 0 is silent.
    m.addRow(env1->sourceIndex, amp->volume.address, nullptr, 1, kModTransformSquare);
    m.addRow(kModSourceVelocity, env1->envMax.address, &env1Velocity, 1, midi);
    m.addRow(kModSourceVelocity, env2->envMax.address, &env2Velocity, 1, midi);
    m.addRow(kModSourcePressure, osc1->oscWave.address, &oscShapePressModAmount, 1, midi);
    m.addRow(kModSourcePressure, osc1->oscPulsewidth.address, &oscPWPressModAmount, 1, midi);
    // The destination is the parameter's own address, not a block's; the render reads it back
    // through withModulation.
    m.addRow(kModSourcePressure, oscNoiseLevel.address, &oscNoisePressModAmount, 1, midi);
    m.addRow(kModSourceSlide, osc1->oscWave.address, &oscShapeSlideModAmount, 1, midi);
    m.addRow(kModSourceSlide, osc1->oscPulsewidth.address, &oscPWSlideModAmount, 1, midi);
    m.addRow(kModSourceSlide, oscNoiseLevel.address, &oscNoiseSlideModAmount, 1, midi);
    m.addRow(kModSourcePressure, amp->max.address, &ampPressModAmount, 1, midi);
    m.addRow(kModSourceSlide, amp->max.address, &ampSlideModAmount, 1, midi);
    // A transformed pressure of 0.5 at depth 1 adds 5 to the LFO's oscFreq, because of the scale
    // of 10.
    m.addRow(kModSourcePressure, lfo->oscFreq.address, &lfoFreqPressModAmount, 10, midi);
    m.addRow(kModSourceSlide, lfo->oscFreq.address, &lfoFreqSlideModAmount, 10, midi);
    m.addRow(kModSourcePressure, lfoAmp->volume.address, &lfoAmountPressModAmount, 1, midi);
    m.addRow(kModSourceSlide, lfoAmp->volume.address, &lfoAmountSlideModAmount, 1, midi);
    m.addRow(kModSourceSlide, outputDistortion.address, &outputDistortionSlideModAmount, 1, midi);
    m.addRow(kModSourcePressure, outputDistortion.address, &outputDistortionPressModAmount, 1, midi);
}
