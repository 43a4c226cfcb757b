// Construction of the expressive mono voice: its 67 parameters, nine blocks and the order in
// which the blocks register their sources with the matrix.
#include "engine/voices/QXVantorVoice.h"

#include "engine/voices/MonoVoiceSupport.h"
#include "engine/voices/VoiceSupport.h"

#include <cmath>

QXVantorVoice::QXVantorVoice(float sampleRate, int maxFrames, int addressBase)
    : QXMonoVoice(sampleRate, maxFrames, addressBase) {
    // The rows refer to the blocks, so the blocks have to be built before _addRows runs.
    voice_support::buildVoice(*this, &QXVantorVoice::_registerParameters, &QXVantorVoice::_buildBlocks,
                              &QXVantorVoice::_addRows);
    drive_ = voice_support::scratchBuffer(maxFrames);
    // Uses the sample rate that the base constructor has stored, and must run again whenever that
    // rate changes, as prepare does.
    _setSmoothingCoefficient();
    smoothedValue = 0.0f;
}

void QXVantorVoice::_registerParameters(int a) {
    using U = QXDSPParameterUnit;
    // The returned `add` carries on after the shared parameters, so the calls below continue the
    // address order. The 20 depths registered here bring the shared 47 to kParameterCount's 67;
    // reordering them changes their addresses.
    voice_support::ConsecutiveParameters add = mono_voice::addSharedParameters(*this, a, 0);
    add(oscSubPressModAmount, "oscSubPressModAmount", "PRESS > Sub", 0, 1, 0, U::Generic);
    voice_support::addOscillatorExpressionDepths(add, oscPWPressModAmount, oscShapePressModAmount,
                                                 oscNoisePressModAmount, oscPWSlideModAmount, oscShapeSlideModAmount,
                                                 oscNoiseSlideModAmount);
    add(oscSubSlideModAmount, "oscSubSlideModAmount", "SLIDE > Sub", 0, 1, 0, U::Generic);
    // These depths start at 0, so pressure and slide leave the filter alone until one is raised.
    add(filterFreqPressModAmount, "filterFreqPressModAmount", "PRESS > Freq", 0, 1, 0, U::Generic);
    add(filterModePressModAmount, "filterModePressModAmount", "PRESS > Mode", 0, 1, 0, U::Generic);
    add(filterFreqSlideModAmount, "filterFreqSlideModAmount", "SLIDE > Freq", 0, 1, 0, U::Generic);
    add(filterModeSlideModAmount, "filterModeSlideModAmount", "SLIDE > Mode", 0, 1, 0, U::Generic);
    voice_support::addExpressionDepths(add, ampPressModAmount, ampSlideModAmount, lfoFreqPressModAmount,
                                       lfoFreqSlideModAmount, lfoAmountPressModAmount, lfoAmountSlideModAmount,
                                       outputDistortionPressModAmount, outputDistortionSlideModAmount);
}

void QXVantorVoice::reset() {
    mono_voice::clearState(*this);
    // A finite pan is kept, so a reset does not make it jump. A NaN has to go, because each
    // smoothing step in _renderBlock builds on the previous value and would stay NaN for good.
    if (!std::isfinite(smoothedValue)) smoothedValue = 0.0f;
}

QXVantorVoice::~QXVantorVoice() = default;
