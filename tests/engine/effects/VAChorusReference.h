// The VA chorus as it rendered before its loop was split into stages over chunks of frames: one
// frame at a time through the whole chain, the vintage model's 113-tap low-pass as a circular FIR
// step. Kept for the tests to hold the chunked render against.
#pragma once

#include "engine/blocks/FIRRoutines.h"
#include "engine/effects/QXVAChorus.h"

#include <algorithm>
#include <cmath>
#include <new>

// Renders the chorus with the controls, filters, phases and noise state inherited from QXVAChorus,
// adding only one low-pass history per channel. A call reads most settings once, then takes each
// frame through the band split, phase advance, glides, chosen model, cross-feed, shelves and mix.
// Filters and phases carry over between frames and calls, so the order of steps within a frame is
// part of the result.
class VAChorusReference : public QXVAChorus {
public:
    explicit VAChorusReference(float rate) : QXVAChorus(rate) {
        for (FIRState& state : firStates)
            if (initFIR(&state, fir::kLength113, firCoefficients) == 0) throw std::bad_alloc();
    }
    ~VAChorusReference() override {
        for (FIRState& state : firStates) releaseFIR(&state);
    }

    void runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                   float tempo) override {
        if (!inLeft || !inRight || !outLeft || !outRight || frames <= 0) return;
        // Bypass leaves the output buffers unwritten, so an in-place caller keeps its dry signal.
        if (bypass.intValue() != 0) return;
        const float sr = sampleRate;
        const float mixTarget = mix.normalized;
        const float f = tempoSync ? timeDivisionToFrequency(4, 4, fxsupport::usableTempo(tempo)) : static_cast<float>(modFrequency.value);
        const float noiseCoefficient = noiseGlideCoefficient(f, sr);
        const float crossCorner = fxsupport::heldCorner(100.0f, sr);
        const int model = program.intValue();
        // A depth of 8 gives 2^8 - 1 = 255 levels; a depth of 0 would give 0 and is held at 1.
        const float levels = std::max(1.0f, std::trunc(std::exp2(bitDepth.value) - 1.0f));
        const float inVolume = inputVolume.normalized;
        const float outVolume = outputVolume.normalized;
        const float gLow = inGainLow.value, gMid = inGainMid.value, gHigh = inGainHigh.value;
        const float crossShape = 0.5f * shape.value;
        const float crossAnimate = animate.value;

        for (int n = 0; n < frames; ++n) {
            const float dL = inLeft[n];
            const float dR = inRight[n];
            const float xL = dL * inVolume;
            const float xR = dR * inVolume;
            float hL, mL, lL, hR, mR, lR;
            doBandSplit(xL, xR, &hL, &mL, &lL, &hR, &mR, &lR);
            float L = hL * gHigh + lL * gLow + mL * gMid;
            float R = hR * gHigh + lR * gLow + mR * gMid;

            for (int i = 0; i < kStages; ++i) {
                const float extra = 0.05f * static_cast<float>(i);
                // Stage i runs 0.05 * i Hz above f, so with f = 1 stage 2 turns at 1.1 Hz. Both
                // banks draw from the same generator, so the order of these two checks decides
                // which target gets which number; if several stages trigger in one frame, the last
                // draw stays.
                if (fxsupport::advancePhase(phase[0][i], fxsupport::kTwoPi * (f + extra) / sr))
                    noiseTargetB = static_cast<float>(2.0 * random.next() - 1.0);
                if (fxsupport::advancePhase(phase[1][i], fxsupport::kTwoPi * (f + extra + 0.5f * smoothSpread) / sr))
                    noiseTargetA = static_cast<float>(2.0 * random.next() - 1.0);
            }
            glideNoise(noiseCoefficient);
            glideControls(spread.normalized, modAmount.normalized, mixTarget);

            switch (model) {
                case 0: doAnalog(L, R, &L, &R); break;
                case 1: doDigital(L, R, &L, &R, sr); break;
                case 2:
                    // Bits are reduced before the delay and the low-pass runs after it, each
                    // channel with its own history.
                    L = reduceBits(L, levels);
                    R = reduceBits(R, levels);
                    doDigital(L, R, &L, &R, sr);
                    L = halfband(&firStates[0], 1, L);
                    R = halfband(&firStates[1], 1, R);
                    break;
                case 3: doAnalog2(L, R, &L, &R); break;
                // Any other model number skips the chorus, but the band gains, cross-feed and
                // shelves still apply.
                default: break;
            }

            const float sA = std::sin(phase[0][0]);
            const float sB = std::sin(phase[0][0] + smoothSpread * fxsupport::kPi / 2.0f);
            setTPTCutoff(&crossFeed[0], crossCorner, sr);
            setTPTCutoff(&crossFeed[1], crossCorner, sr);
            // Both sums need the L and R from before the cross-feed, hence the separate L2 and R2.
            // With shape 0.4 and animate 0.2 the gain swings between 0 and 0.4.
            const float L2 = L + runTPTOnePole(&crossFeed[0], 1, -R) * (crossShape + crossAnimate * sA);
            const float R2 = R + runTPTOnePole(&crossFeed[1], 1, -L) * (crossShape + crossAnimate * sB);
            float L3, R3;
            doLowShelf(L2, R2, &L3, &R3);
            doHighShelf(L3, R3, &L3, &R3);
            L3 *= outVolume;
            R3 *= outVolume;
            // The dry part is the raw input, untouched by the input and output volumes.
            outLeft[n] = (1.0f - smoothMix) * dL + smoothMix * L3;
            outRight[n] = (1.0f - smoothMix) * dR + smoothMix * R3;
        }
    }
    using QXDSPEffect::runEffect;

private:
    FIRState firStates[2] = {};
};
