// What the two wavetable mono voices share besides their first 47 parameters: the pressure depths
// both have (each registers them in its own order), the nine blocks and the rows they look up
// again. Both build the blocks alike and gate their three envelopes alike on a note.
#pragma once

#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/QXDSPParameter.h"
#include "engine/voices/MonoVoiceParameters.h"
#include "engine/voices/QXSiblingVoice.h"

#include <memory>

class QXBasicEnvelope;
class QXBiquadFilter;
class QXSEMFilter;
class QXVAAmp;
class QXVAOscillator;
class QXWavetableOscillator;

class QXMonoVoice : public QXSiblingVoice, public MonoVoiceParameters {
public:

    // Waits, gate closed, at the initial note.
    QXMonoVoice(float sampleRate, int maxFrames, int addressBase);
    ~QXMonoVoice() override;

    QXDSPParameter oscSubPressModAmount, oscNoisePressModAmount, ampPressModAmount, lfoFreqPressModAmount,
        lfoAmountPressModAmount, outputDistortionPressModAmount;

    std::unique_ptr<QXWavetableOscillator> osc;
    std::unique_ptr<QXSEMFilter> filter;
    std::unique_ptr<QXVAOscillator> lfo;
    std::unique_ptr<QXBasicEnvelope> env1, env2, lfoFadeEnvelope;
    std::unique_ptr<QXVAAmp> amp, lfoAmp;
    std::unique_ptr<QXBiquadFilter> toneFilter;

    // Rows of the voice's matrix; null where the row table refused the row.
    QXDSPModMatrix::modMatrixRow* lfoFadeRow = nullptr;
    QXDSPModMatrix::modMatrixRow* lfoPitchRow = nullptr;
    // The oscillator's unscaled frequency at the last control period's end (Hz), which the LFO
    // follows in range 2: taken at each period's start, whatever the lengths of the calls.
    float lfoFollowedFrequency = 0.0f;

protected:
    void _buildBlocks(int* counter);
    void _gateNote(int gate, int velocity) override;
};
