// The mono subtractive voice's 36 rows: signal path, LFO depth, pitch, gates, the mod wheel, the
// LFO, the second envelope, key tracking, the amplitude envelope, velocity and pressure.
#include "engine/voices/QXLunekVoice.h"

#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXSEMFilter.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/blocks/QXWavetableOscillator.h"

void QXLunekVoice::_addRows() {
    QXDSPModMatrix& m = *modMatrix;
    constexpr int copy = kModTransformLinear;
    constexpr int midi = kModTransformMidi;
    constexpr int wheel = kModTransformSignedMidiSquare;
    const int lfoOut = lfoAmp->sourceIndex;
    const int env2Out = env2->sourceIndex;
    const int pitch = osc->oscFreq.address;
    const int width = osc->oscPulsewidth.address;
    const int cutoff = filter->filterCutoff.address;
    const int mode = filter->filterMode.address;

    m.addRow(osc->leftSourceIndex, amp->input.address, nullptr, 0.75f, copy);
    m.addRow(lfo->leftSourceIndex, lfoAmp->input.address, nullptr, 1, kModTransformBipolarToUnipolar);
    lfoFadeRow = m.addRow(lfoFadeEnvelope->sourceIndex, lfoAmp->volume.address, nullptr, 1, copy);
    m.addRow(kModSourceNote, pitch, nullptr, 1, copy);
    m.addRow(kModSourcePitchWheel, pitch, nullptr, 1, copy);
    // the envelopes read neither their gate nor their maximum: these rows and the velocity rows change no sound
    for (QXBasicEnvelope* e : {env1.get(), env2.get(), lfoFadeEnvelope.get()})
        m.addRow(kModSourceSmoothedGate, e->envGate.address, nullptr, 1, copy);
    m.addRow(kModSourceModWheel, cutoff, &modwheelFilterFreqAmount, 1, wheel);
    m.addRow(kModSourceModWheel, mode, &modwheelFilterModeAmount, 1, wheel);
    m.addRow(kModSourceModWheel, lfo->oscFreq.address, &modwheelLFOFreqAmount, 10, wheel);
    m.addRow(kModSourceModWheel, lfoAmp->volume.address, &modwheelLFOAmount, 1, wheel);
    m.addRow(kModSourceModWheel, amp->max.address, &modwheelAmpModAmount, 1, wheel);
    lfoPitchRow = m.addRow(lfoOut, osc->oscCents.address, &oscLFOModAmount, 100, copy);
    m.addRow(lfoOut, osc->oscWave.address, &oscWaveLFOModAmount, 1, copy);
    m.addRow(lfoOut, width, &oscPulsewidthLFOModAmount, 0.5f, copy);
    m.addRow(env2Out, width, &oscEnvModAmount, 0.5f, copy);
    m.addRow(lfoOut, cutoff, &filterLFOModAmount, 1, copy);
    m.addRow(lfoOut, mode, &filterModeModAmount, 1, copy);
    m.addRow(lfoOut, filter->filterResonance.address, &filterQLFOAmount, 1, copy);
    m.addRow(env2Out, cutoff, &filterEnvModAmount, 1, kModTransformFourth);
    m.addRow(env2Out, mode, &filterModeEnvModAmount, 1, copy);
    m.addRow(kModSourceNote, cutoff, &filterKeyTrackAmount, 0.0001f, copy);
    m.addRow(env1->sourceIndex, amp->volume.address, nullptr, 1, kModTransformSquare);
    m.addRow(kModSourceVelocity, env1->envMax.address, &env1Velocity, 1, midi);
    m.addRow(kModSourceVelocity, env2->envMax.address, &env2Velocity, 1, midi);
    m.addRow(kModSourcePressure, osc->oscWave.address, &oscShapeSeqModAmount, 1, midi);
    m.addRow(kModSourcePressure, width, &oscPWSeqModAmount, 1, midi);
    m.addRow(kModSourcePressure, oscNoiseLevel.address, &oscNoisePressModAmount, 1, midi);
    m.addRow(kModSourcePressure, oscSubLevel.address, &oscSubPressModAmount, 1, midi);
    m.addRow(kModSourcePressure, cutoff, &filterFreqSeqModAmount, 0.75f, wheel);
    m.addRow(kModSourcePressure, mode, &filterModeSeqModAmount, 1, midi);
    m.addRow(kModSourcePressure, amp->max.address, &ampPressModAmount, 1, midi);
    m.addRow(kModSourcePressure, lfo->oscFreq.address, &lfoFreqPressModAmount, 10, midi);
    m.addRow(kModSourcePressure, lfoAmp->volume.address, &lfoAmountPressModAmount, 1, midi);
    m.addRow(kModSourcePressure, outputDistortion.address, &outputDistortionPressModAmount, 1, midi);
}
