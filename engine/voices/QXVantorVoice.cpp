// Construction of the expressive mono voice: its 67 parameters, nine blocks and the order in
// which the blocks register their sources with the matrix.
#include "engine/voices/QXVantorVoice.h"

#include "engine/voices/MonoVoiceSupport.h"
#include "engine/voices/VoiceSupport.h"

#include <cmath>

QXVantorVoice::QXVantorVoice(float sampleRate, int maxFrames, int addressBase)
    : QXMonoVoice(sampleRate, maxFrames, addressBase) {
    voice_support::buildVoice(*this, &QXVantorVoice::_registerParameters, &QXVantorVoice::_buildBlocks,
                              &QXVantorVoice::_addRows);
    drive_ = voice_support::scratchBuffer(maxFrames);
    _setSmoothingCoefficient();
    smoothedValue = 0.0f;
}

void QXVantorVoice::_registerParameters(int a) {
    using U = QXDSPParameterUnit;
    voice_support::ConsecutiveParameters add(*this, a);
    mono_voice::addSharedParameters(add, *this, 0);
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
}

void QXVantorVoice::reset() {
    mono_voice::clearState(*this);
    if (!std::isfinite(smoothedValue)) smoothedValue = 0.0f;
}

QXVantorVoice::~QXVantorVoice() = default;
