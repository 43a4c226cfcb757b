// The mono subtractive voice's 36 rows: signal path, LFO depth, pitch, gates, the mod wheel, the
// LFO, the second envelope, key tracking, the amplitude envelope, velocity and pressure.
#include "engine/voices/QXLunekVoice.h"

#include "engine/voices/MonoVoiceSupport.h"

void QXLunekVoice::_addRows() {
    mono_voice::addSharedRows(*this);
    QXDSPModMatrix& m = *modMatrix;
    constexpr int midi = kModTransformMidi;
    constexpr int wheel = kModTransformSignedMidiSquare;
    const int width = osc->oscPulsewidth.address;
    const int cutoff = filter->filterCutoff.address;
    const int mode = filter->filterMode.address;

    // the envelopes read no maximum either: the velocity rows change no sound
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
