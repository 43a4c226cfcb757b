// The product voice's two effect sends as the voice drives them: an echo and a plate reverb
// built at the voice's rate and never prepared (the echo keeps its saturating lines), their
// bypass value set to 0 by a direct store. Each block the send level scales the voice output
// into work blocks, the effect processes them in place and the result is added back.
#pragma once

#include "engine/effects/QXBasicDelay.h"
#include "engine/effects/QXEcoVerb.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <vector>

namespace testing_fx {

// What the voice writes into its sends each block, its modulation already added.
struct VoiceSendSettings {
    float delaySend = 0.0f;       // normalized "delaySend" (send / 100)
    float delayTime = 250.0f;     // "delayTime" in ms
    float delayFeedback = 0.5f;   // normalized "delayFeedback"
    float reverbSend = 0.0f;      // normalized "reverbSend"
    float reverbHighpass = 0.0f;  // "reverbHighpass", 0 to 1, unmodulated
    float reverbDecay = 0.5f;     // normalized "reverbDecay"
};

class VoiceSendHarness {
public:
    static constexpr int kMaxFrames = 4096;

    explicit VoiceSendHarness(float sampleRate)
        : echo(sampleRate),
          reverb(sampleRate),
          dryL_(kMaxFrames),
          dryR_(kMaxFrames),
          workL_(kMaxFrames),
          workR_(kMaxFrames) {
        echo.bypass.value = 0.0f;
        reverb.bypass.value = 0.0f;
    }

    // Both sends over the voice's output, in place; blocks beyond 4096 frames run in slices.
    void run(float* outL, float* outR, int frames, float tempo) {
        for (int start = 0; start < frames; start += kMaxFrames) {
            const int n = std::min(kMaxFrames, frames - start);
            runSlice(outL + start, outR + start, n, tempo);
        }
    }

    VoiceSendSettings settings;
    QXBasicDelay echo;
    QXEcoVerb reverb;

private:
    void runSlice(float* outL, float* outR, int n, float tempo) {
        float* const wl = workL_.data();
        float* const wr = workR_.data();

        plat::vcopy(outL, dryL_.data(), n);
        plat::vcopy(outR, dryR_.data(), n);
        plat::vsmul(outL, settings.delaySend, wl, n);
        plat::vsmul(outR, settings.delaySend, wr, n);
        echo.mix = 100.0f;
        echo.time = settings.delayTime;
        echo.feedback = settings.delayFeedback;
        echo.runEffect(wl, wr, wl, wr, n, tempo);
        plat::vadd(wl, dryL_.data(), outL, n);
        plat::vadd(wr, dryR_.data(), outR, n);

        plat::vsmul(outL, settings.reverbSend, wl, n);
        plat::vsmul(outR, settings.reverbSend, wr, n);
        reverb.mix = 100.0f;
        reverb.highpass = settings.reverbHighpass;
        reverb.decay = settings.reverbDecay;
        reverb.runEffect(wl, wr, wl, wr, n, tempo);
        plat::vadd(outL, wl, outL, n);
        plat::vadd(outR, wr, outR, n);
    }

    std::vector<float> dryL_, dryR_, workL_, workR_;
};

}  // namespace testing_fx
