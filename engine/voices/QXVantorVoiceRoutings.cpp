// The expressive mono voice's 44 rows: signal path, LFO depth, pitch, gates, the mod wheel, the
// LFO, the second envelope, key tracking, the amplitude envelope, then pressure and slide.
#include "engine/voices/QXVantorVoice.h"

#include "engine/voices/MonoVoiceSupport.h"

void QXVantorVoice::_addRows() {
    // the render hands the amplifier its signal directly: the first shared row reaches no sound
    lfoInputRow = mono_voice::addSharedRows(*this);
    QXDSPModMatrix& m = *modMatrix;
    constexpr int midi = kModTransformMidi;
    constexpr int wheel = kModTransformSignedMidiSquare;
    constexpr int press = kModSourcePressure;
    constexpr int slide = kModSourceSlide;
    const int shape = osc->oscWave.address;
    const int width = osc->oscPulsewidth.address;
    const int cutoff = filter->filterCutoff.address;
    const int mode = filter->filterMode.address;
    const int level = amp->max.address;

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
