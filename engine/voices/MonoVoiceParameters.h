// The 47 parameters both wavetable mono voices open with, in address order: oscillator, LFO,
// filter, the two envelopes, drive and the mod wheel's depths. MonoVoiceSupport registers them.
#pragma once

#include "engine/core/QXDSPParameter.h"

struct MonoVoiceParameters {
    QXDSPParameter oscWave, oscPulseWidth, oscMainLevel, oscNoiseLevel, oscSubLevel, oscSubWave, oscSubOctave,
        oscSubDetune, oscEnvModAmount, oscLFOModAmount, oscPulsewidthLFOModAmount, oscWaveLFOModAmount;
    QXDSPParameter lfoAmount, lfoFreq, lfoShape, lfoFadeIn, lfoBPMSync, lfoKeySync, lfoRange;
    QXDSPParameter filterCutoff, filterResonance, filterMode, filterEnvModAmount, filterLFOModAmount,
        filterModeModAmount, filterModeEnvModAmount, filterKeyTrackAmount, filterQLFOAmount;
    QXDSPParameter env1Attack, env1Decay, env1Sustain, env1Release, env1Velocity;
    QXDSPParameter env2Attack, env2Decay, env2Sustain, env2Release, env2Velocity, env2Loop, env2Sync;
    QXDSPParameter outputDistortion, outputDistortionTone;
    QXDSPParameter modwheelFilterFreqAmount, modwheelFilterModeAmount, modwheelLFOAmount, modwheelLFOFreqAmount,
        modwheelAmpModAmount;
};
