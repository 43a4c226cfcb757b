/*
 * Thickens a stereo signal with one short modulated delay per channel. Construction and prepare
 * both go through build, which makes the lines and restarts the phases and glides. For each frame
 * runEffect moves the phases, random targets and smoothed controls, then filters the input if
 * asked, calls doChorus, cross-feeds the two results and mixes them with the dry input. doChorus
 * reads the phase and glides without moving them, so it relies on runEffect having stepped them.
 */
#include "engine/effects/QXBasicChorus.h"

#include <algorithm>
#include <cmath>

QXBasicChorus::QXBasicChorus(float rate) : QXDSPEffect(rate) {
    key = "vachorus";
    name = "Chorus";
    using Unit = QXDSPParameterUnit;
    initParameter("chorusBypass", "Bypass", -1, 0.0f, 1.0f, {}, Unit::Boolean, 0.0f, &bypass);
    initParameter("chorusMix", "Chorus Mix", -1, 0.0f, 100.0f, {"DRY", "WET"}, Unit::Percent, 50.0f, &mix);
    initParameter("chorusSpread", "Spread", -1, 0.0f, 100.0f, {}, Unit::Percent, 75.0f, &spread);
    initParameter("chorusModFreq", "Mod Freq", -1, 0.1f, 5.0f, {}, Unit::Hertz, 0.25f, &modFrequency);
    initParameter("chorusModAmount", "Mod Amount", -1, 0.0f, 100.0f, {}, Unit::Percent, 25.0f, &modAmount);
    initParameter("chorusModShape", "Mod Shape", -1, 0.0f, 1.0f, {"SINE", "NOISE"}, Unit::Generic, 0.0f, &modShape);
    initParameter("inputVolume", "Input Volume", -1, 0.0f, 100.0f, {"DRY", "WET"}, Unit::Percent, 100.0f,
                  &inputVolume);
    initParameter("outputVolume", "Output Volume", -1, 0.0f, 100.0f, {"DRY", "WET"}, Unit::Percent, 100.0f,
                  &outputVolume);
    // the lines exist from construction on, so a chorus that is never prepared still runs
    build(rate);
}

QXBasicChorus::~QXBasicChorus() = default;

void QXBasicChorus::build(float rate) {
    const int length = fxsupport::lineLength(1.0, rate);
    // Allocation comes first because it can throw; the phases and glides are then still untouched.
    fxsupport::replaceUniCombs(leftComb, rightComb, length, false);
    for (_tpt1p* f : {&inputLeft, &inputRight, &crossLeft, &crossRight}) initTPT(f);
    phaseA = phaseB = 0.0f;
    // Reads the normalized spread and mix, so the parameters must be initialised before build
    // runs.
    seedSmoothing(rate, spread.normalized, mix.normalized);
}

void QXBasicChorus::prepare(float rate, int frames) {
    QXDSPEffect::prepare(rate, frames);
    build(rate);
}

void QXBasicChorus::doChorus(float xL, float xR, float* outLeft, float* outRight) {
    const float sr = sampleRate;
    const float m = smoothModAmount;
    const float s = smoothSpread;
    // Full spread puts the taps a quarter cycle either side of phaseA, so they move in opposition.
    const float uA = (std::sin(phaseA - s * fxsupport::kPi / 2.0f) + 1.0f) / 2.0f;
    const float uB = (std::sin(phaseA + s * fxsupport::kPi / 2.0f) + 1.0f) / 2.0f;
    const float modA = 1.0f - m * uA + 3.0f * m * noiseA;
    const float modB = 1.0f - m * uB + 3.0f * m * noiseB;
    // With m at 1 and no noise the delay swings between 5 and 10 ms. Noise can take modA from -3
    // to 4; the absolute value folds the negative part back, so the delay stays within 5 to 25 ms,
    // far inside the one-second line.
    const float delayA = 0.005f + std::fabs(0.005f * modA);
    const float delayB = 0.005f + std::fabs(0.005f * modB);
    *outLeft = runUniComb(leftComb.get(), xL, delayA, 1.0f, 0.0f, 0.75f, sr);
    *outRight = runUniComb(rightComb.get(), xR, delayB, 1.0f, 0.0f, 0.75f, sr);
}

void QXBasicChorus::runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                              float tempo) {
    if (!inLeft || !inRight || !outLeft || !outRight || frames <= 0) return;
    // Leaves the outputs unwritten and the state where it was; in place, the dry signal simply
    // remains.
    if (bypass.intValue() != 0) return;
    const float sr = sampleRate;
    const float mixTarget = mix.normalized;
    const float f = tempoSync ? timeDivisionToFrequency(4, 4, fxsupport::usableTempo(tempo)) : static_cast<float>(modFrequency.value);
    const float inVolume = inputVolume.normalized;
    const float outVolume = outputVolume.normalized;
    const bool noise = modShape.intValue() == 1;
    // At 0.25 Hz the glide lasts about 9.85 s against a 4 s cycle, so the noise is still moving
    // when its next target arrives.
    const float noiseCoefficient = noiseGlideCoefficient(f, sr);
    const float crossCorner = fxsupport::heldCorner(100.0f, sr);
    const float inputCorner = fxsupport::heldCorner(200.0f, sr);

    for (int n = 0; n < frames; ++n) {
        const float dL = inLeft[n];
        const float dR = inRight[n];
        float xL = dL * inVolume;
        float xR = dR * inVolume;
        if (fxsupport::advancePhase(phaseA, fxsupport::kTwoPi * (f / sr)))
            noiseTargetB = static_cast<float>(2.0 * random.next() - 1.0);
        // phaseB only times these draws. Spread runs it up to 0.5 Hz faster than phaseA, so the
        // two noise targets change at different moments.
        if (fxsupport::advancePhase(phaseB, fxsupport::kTwoPi * (f + 0.5f * smoothSpread) / sr))
            noiseTargetA = static_cast<float>(2.0 * random.next() - 1.0);
        if (noise) glideNoise(noiseCoefficient);
        glideControls(spread.normalized, modAmount.normalized, mixTarget);
        if (inputHighPass) {
            setTPTCutoff(&inputLeft, inputCorner, sr);
            setTPTCutoff(&inputRight, inputCorner, sr);
            xL = runTPTOnePole(&inputLeft, 1, xL);
            xR = runTPTOnePole(&inputRight, 1, xR);
        }
        float L = 0.0f;
        float R = 0.0f;
        doChorus(xL, xR, &L, &R);
        setTPTCutoff(&crossLeft, crossCorner, sr);
        setTPTCutoff(&crossRight, crossCorner, sr);
        // Both sums take the raw L and R, so neither side gets its own cross-feed back.
        const float L2 = L + 0.3f * runTPTOnePole(&crossLeft, 1, -R);
        const float R2 = R + 0.3f * runTPTOnePole(&crossRight, 1, -L);
        const float wL = outVolume * L2;
        const float wR = outVolume * R2;
        // Mode 1 keeps the dry signal at full level and adds the wet; otherwise a mix of 0.25
        // gives 0.75 dry and 0.25 wet.
        if (mixMode == 1) {
            outLeft[n] = dL + smoothMix * wL;
            outRight[n] = dR + smoothMix * wR;
        } else {
            outLeft[n] = (1.0f - smoothMix) * dL + smoothMix * wL;
            outRight[n] = (1.0f - smoothMix) * dR + smoothMix * wR;
        }
    }
}
