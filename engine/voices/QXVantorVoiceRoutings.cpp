// The expressive mono voice's 44 rows: signal path, LFO depth, pitch, gates, the mod wheel, the
// LFO, the second envelope, key tracking, the amplitude envelope, then pressure and slide.
#include "engine/voices/QXVantorVoice.h"

#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXSEMFilter.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/blocks/QXWavetableOscillator.h"

void QXVantorVoice::_addRows() {
    QXDSPModMatrix& m = *modMatrix;
    constexpr int copy = kModTransformLinear;
    constexpr int midi = kModTransformMidi;
    constexpr int wheel = kModTransformSignedMidiSquare;
    constexpr int press = kModSourcePressure;
    constexpr int slide = kModSourceSlide;
    const int lfoOut = lfoAmp->sourceIndex;
    const int env2Out = env2->sourceIndex;
    const int pitch = osc->oscFreq.address;
    const int shape = osc->oscWave.address;
    const int width = osc->oscPulsewidth.address;
    const int cutoff = filter->filterCutoff.address;
    const int mode = filter->filterMode.address;
    const int level = amp->max.address;

    // the render hands the amplifier its signal directly: this row reaches no sound
    m.addRow(osc->leftSourceIndex, amp->input.address, nullptr, 0.75f, copy);
    lfoInputRow = m.addRow(lfo->leftSourceIndex, lfoAmp->input.address, nullptr, 1, kModTransformBipolarToUnipolar);
    lfoFadeRow = m.addRow(lfoFadeEnvelope->sourceIndex, lfoAmp->volume.address, nullptr, 1, copy);
    m.addRow(kModSourceNote, pitch, nullptr, 1, copy);
    m.addRow(kModSourcePitchWheel, pitch, nullptr, 1, copy);
    // the envelopes read their gate from the gate handlers, not from these rows
    for (QXBasicEnvelope* e : {env1.get(), env2.get(), lfoFadeEnvelope.get()})
        m.addRow(kModSourceSmoothedGate, e->envGate.address, nullptr, 1, copy);
    m.addRow(kModSourceModWheel, cutoff, &modwheelFilterFreqAmount, 1, wheel);
    m.addRow(kModSourceModWheel, mode, &modwheelFilterModeAmount, 1, wheel);
    m.addRow(kModSourceModWheel, lfo->oscFreq.address, &modwheelLFOFreqAmount, 10, wheel);
    m.addRow(kModSourceModWheel, lfoAmp->volume.address, &modwheelLFOAmount, 1, wheel);
    m.addRow(kModSourceModWheel, level, &modwheelAmpModAmount, 1, wheel);
    lfoPitchRow = m.addRow(lfoOut, osc->oscCents.address, &oscLFOModAmount, 100, copy);
    m.addRow(lfoOut, shape, &oscWaveLFOModAmount, 1, copy);
    m.addRow(lfoOut, width, &oscPulsewidthLFOModAmount, 0.5f, copy);
    m.addRow(env2Out, width, &oscEnvModAmount, 0.5f, copy);
    m.addRow(lfoOut, cutoff, &filterLFOModAmount, 1, copy);
    m.addRow(lfoOut, mode, &filterModeModAmount, 1, copy);
    m.addRow(lfoOut, filter->filterResonance.address, &filterQLFOAmount, 1, copy);
    m.addRow(env2Out, cutoff, &filterEnvModAmount, 1, kModTransformFourth);
    m.addRow(env2Out, mode, &filterModeEnvModAmount, 1, copy);
    m.addRow(kModSourceNote, cutoff, &filterKeyTrackAmount, 0.0001f, copy);
    m.addRow(env1->sourceIndex, amp->volume.address, nullptr, 1, kModTransformSquare);
    m.addRow(press, shape, &oscShapePressModAmount, 1, midi);
    m.addRow(press, width, &oscPWPressModAmount, 1, midi);
    m.addRow(press, oscNoiseLevel.address, &oscNoisePressModAmount, 1, midi);
    m.addRow(press, oscSubLevel.address, &oscSubPressModAmount, 1, midi);
    m.addRow(slide, shape, &oscShapeSlideModAmount, 1, midi);
    m.addRow(slide, width, &oscPWSlideModAmount, 1, midi);
    m.addRow(slide, oscNoiseLevel.address, &oscNoiseSlideModAmount, 1, midi);
    m.addRow(slide, oscSubLevel.address, &oscSubSlideModAmount, 1, midi);
    m.addRow(press, cutoff, &filterFreqPressModAmount, 1, wheel);
    m.addRow(press, mode, &filterModePressModAmount, 1, midi);
    m.addRow(slide, cutoff, &filterFreqSlideModAmount, 1, wheel);
    m.addRow(slide, mode, &filterModeSlideModAmount, 1, midi);
    m.addRow(press, level, &ampPressModAmount, 1, midi);
    m.addRow(slide, level, &ampSlideModAmount, 1, midi);
    m.addRow(press, lfo->oscFreq.address, &lfoFreqPressModAmount, 10, midi);
    m.addRow(slide, lfo->oscFreq.address, &lfoFreqSlideModAmount, 10, midi);
    m.addRow(press, lfoAmp->volume.address, &lfoAmountPressModAmount, 1, midi);
    m.addRow(slide, lfoAmp->volume.address, &lfoAmountSlideModAmount, 1, midi);
    m.addRow(slide, outputDistortion.address, &outputDistortionSlideModAmount, 1, midi);
    m.addRow(press, outputDistortion.address, &outputDistortionPressModAmount, 1, midi);
}
