// Construction of the mono subtractive voice: its 57 parameters, nine blocks and the order in
// which the blocks register their sources with the matrix.
#include "engine/voices/QXLunekVoice.h"

#include "engine/voices/MonoVoiceSupport.h"
#include "engine/voices/VoiceSupport.h"

QXLunekVoice::QXLunekVoice(float sampleRate, int maxFrames, int addressBase)
    : QXMonoVoice(sampleRate, maxFrames, addressBase) {
    voice_support::buildVoice(*this, &QXLunekVoice::_registerParameters, &QXLunekVoice::_buildBlocks,
                              &QXLunekVoice::_addRows);
    driveL_ = voice_support::scratchBuffer(maxFrames);
    driveR_ = voice_support::scratchBuffer(maxFrames);
}

void QXLunekVoice::_registerParameters(int a) {
    using U = QXDSPParameterUnit;
    voice_support::ConsecutiveParameters add = mono_voice::addSharedParameters(*this, a, 1);
    // "SEQ >" names the pressure depths, and "PRESS > Freq" the amplifier's
    add(oscSubPressModAmount, "oscSubPressModAmount", "SEQ > Sub", 0, 1, 0, U::Generic);
    add(oscPWSeqModAmount, "oscPWSeqModAmount", "SEQ > PW", 0, 1, 0, U::Generic);
    add(oscShapeSeqModAmount, "oscShapeSeqModAmount", "SEQ > Shape", 0, 1, 0, U::Generic);
    add(oscNoisePressModAmount, "oscNoisePressModAmount", "SEQ > Noise", 0, 1, 0, U::Generic);
    add(filterFreqSeqModAmount, "filterFreqSeqModAmount", "SEQ > Freq", 0, 1, 0.5f, U::Generic);
    add(filterModeSeqModAmount, "filterModeSeqModAmount", "SEQ > Mode", 0, 1, 0, U::Generic);
    add(ampPressModAmount, "ampPressModAmount", "PRESS > Freq", 0, 1, 0, U::Generic);
    add(lfoFreqPressModAmount, "lfoFreqPressModAmount", "PRESS > LFO Freq", 0, 1, 0, U::Generic);
    add(lfoAmountPressModAmount, "lfoAmountPressModAmount", "PRESS > LFO", 0, 1, 0, U::Generic);
    add(outputDistortionPressModAmount, "outputDistortionPressModAmount", "PRESS > Drive", 0, 1, 0, U::Generic);
}

void QXLunekVoice::reset() { mono_voice::clearState(*this); }

QXLunekVoice::~QXLunekVoice() = default;
