/*
 * Renders a sine whose phase carries over from block to block, so the tone continues smoothly
 * across calls, and records each render request for tests to inspect.
 */
#include "tests/support/SineTestVoice.h"

#include <algorithm>
#include <cmath>

SineTestVoice::SineTestVoice(float sampleRate, int maxFrames, int addressBase)
    : QXDSPVoice(sampleRate, maxFrames, addressBase) {
    currentSampleRate = sampleRate;  // renders at its build rate until prepared
    key = "sinetest";
    name = "Sine Test";
}

void SineTestVoice::reset() {
    phase = 0.0;
    gate = 0;
    ++resetCount;
}

void SineTestVoice::setGate(int gate) { this->gate = gate; }

void SineTestVoice::runGenerator(float* outLeft, float* outRight, int frames, float tempo) {
    QXDSPVoice::runGenerator(outLeft, outRight, frames, tempo);
    // Recorded before the early return and the clamp, so silent calls count and lastFrames holds
    // the number asked for.
    ++renderCount;
    lastFrames = frames;
    lastTempo = tempo;
    if (!modMatrix || frames <= 0) return;
    frames = std::min(frames, modMatrix->blockSize);

    const float level = gate != 0 ? velocity / 127.0f : 0.0f;
    const float* pitch = modMatrix->sourceBuffers[1];
    const double period = 1.0 / currentSampleRate;
    constexpr double kTwoPi = 6.283185307179586;
    for (int i = 0; i < frames; ++i) {
        const float s = level * static_cast<float>(std::sin(kTwoPi * phase));
        if (outLeft) outLeft[i] += s;
        if (outRight) outRight[i] += s;
        // Pitch is read per sample, in Hz, so the frequency can change within a block.
        phase += static_cast<double>(pitch[i]) * period;
        // Keeps only the fraction of a cycle: 1.03 becomes 0.03.
        phase -= std::floor(phase);
    }
}
