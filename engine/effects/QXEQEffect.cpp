/*
 * Shapes stereo sound with three biquads in series, their gains set by host parameters. The
 * constructor builds the filters and registers the parameters, and prepare passes on a new sample
 * rate. Each runEffect call copies the current gains into the filters, then processes the block in
 * place in the output buffers.
 */
#include "engine/effects/QXEQEffect.h"

#include <algorithm>

QXEQEffect::QXEQEffect(float rate)
    : QXDSPEffect(rate),
      low(std::make_unique<QXBiquadFilter>(QXBiquadLowShelf, kLowShelfHz, 1, 2, rate)),
      mid(std::make_unique<QXBiquadFilter>(QXBiquadPeak, kMidHz, 1, 2, rate)),
      high(std::make_unique<QXBiquadFilter>(QXBiquadHighShelf, kHighShelfHz, 1, 2, rate)) {
    key = "eq";
    name = "EQ";
    using Unit = QXDSPParameterUnit;
    initParameter("eqBypass", "Bypass", -1, 0.0f, 1.0f, {}, Unit::Boolean, 0.0f, &bypass);
    // Gains are in dB: 0 leaves the band flat, and +24 is about 15.8 times the amplitude.
    initParameter("eqLowGain", "Low", -1, -24.0f, 24.0f, {}, Unit::Decibels, 0.0f, &lowGain);
    initParameter("eqMidGain", "Mid", -1, -24.0f, 24.0f, {}, Unit::Decibels, 0.0f, &midGain);
    initParameter("eqHighGain", "High", -1, -24.0f, 24.0f, {}, Unit::Decibels, 0.0f, &highGain);
    mid->bandwidth = kMidHz;
}

QXEQEffect::~QXEQEffect() = default;

void QXEQEffect::prepare(float rate, int) {
    low->setSampleRate(rate);
    mid->setSampleRate(rate);
    high->setSampleRate(rate);
}

void QXEQEffect::runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                           float) {
    if (!inLeft || !inRight || !outLeft || !outRight || frames <= 0) return;
    if (bypass.intValue() != 0) return;
    // the filters work on the output buffers: distinct inputs are copied there first
    if (outLeft != inLeft) std::copy(inLeft, inLeft + frames, outLeft);
    // Channels are compared separately, so one may run in place while the other is copied.
    if (outRight != inRight) std::copy(inRight, inRight + frames, outRight);
    low->gain = lowGain.value;
    mid->gain = midGain.value;
    mid->bandwidth = kMidHz;
    mid->filterCutoff = kMidHz;
    high->gain = highGain.value;
    // Each filter reads what the one before it wrote, so the three responses multiply.
    for (QXBiquadFilter* f : {low.get(), mid.get(), high.get()}) f->runFilter(outLeft, outRight, outLeft, outRight, frames);
}
