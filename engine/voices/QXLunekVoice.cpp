// Construction of the mono subtractive voice: its 57 parameters, nine blocks and the order in
// which the blocks register their sources with the matrix.
#include "engine/voices/QXLunekVoice.h"

#include "engine/voices/MonoVoiceSupport.h"
#include "engine/voices/VoiceSupport.h"

// Hands voice_support::buildVoice the three steps that set the voice up: parameters, blocks and
// matrix rows. Only the parameter step is written out here; the block step is inherited, and reset
// defers to the helper shared by mono voices. The two drive buffers are allocated at construction,
// so rendering can use them without allocating.
QXLunekVoice::QXLunekVoice(float sampleRate, int maxFrames, int addressBase)
    : QXMonoVoice(sampleRate, maxFrames, addressBase) {
    voice_support::buildVoice(*this, &QXLunekVoice::_registerParameters, &QXLunekVoice::_buildBlocks,
                              &QXLunekVoice::_addRows);
    driveL_ = voice_support::scratchBuffer(maxFrames);
    driveR_ = voice_support::scratchBuffer(maxFrames);
}

void QXLunekVoice::_registerParameters(int a) {
    using U = QXDSPParameterUnit;
    // The shared parameters come first and the returned adder carries on from the next address, so
    // the order of the calls below fixes each address; inserting one moves all that follow.
    voice_support::ConsecutiveParameters add = mono_voice::addSharedParameters(*this, a, 1);
    // "SEQ >" names the pressure depths, and "PRESS > Freq" the amplifier's
    voice_support::addDepths(add, {{oscSubPressModAmount, "oscSubPressModAmount", "SEQ > Sub"},
                                   {oscPWSeqModAmount, "oscPWSeqModAmount", "SEQ > PW"},
                                   {oscShapeSeqModAmount, "oscShapeSeqModAmount", "SEQ > Shape"},
                                   {oscNoisePressModAmount, "oscNoisePressModAmount", "SEQ > Noise"}});
    // Added singly, with its own range and default of 0.5, between two lists so that it keeps its
    // place in the address order.
    add(filterFreqSeqModAmount, "filterFreqSeqModAmount", "SEQ > Freq", 0, 1, 0.5f, U::Generic);
    voice_support::addDepths(add, {{filterModeSeqModAmount, "filterModeSeqModAmount", "SEQ > Mode"},
                                   {ampPressModAmount, "ampPressModAmount", "PRESS > Freq"},
                                   {lfoFreqPressModAmount, "lfoFreqPressModAmount", "PRESS > LFO Freq"},
                                   {lfoAmountPressModAmount, "lfoAmountPressModAmount", "PRESS > LFO"},
                                   {outputDistortionPressModAmount, "outputDistortionPressModAmount",
                                    "PRESS > Drive"}});
}

void QXLunekVoice::reset() { mono_voice::clearState(*this); }

QXLunekVoice::~QXLunekVoice() = default;
