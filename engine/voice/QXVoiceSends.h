// The voice's two effect sends, one after the other over its output: an echo, then a plate
// reverb, both built at the voice's rate and built again when the rate changes, never prepared
// (the echo keeps its saturating lines), their bypass value stored as 0 directly. Per block each send scales the output by its
// level per frame (the send plus its routed modulation, in percent), runs its effect in place on
// that copy at full wet mix, and adds the result back. A send whose effect has had no input (its
// level 0, or the voice silent) and an output below -120 dB for longer than its longest line
// comes to rest at the next control period: its effect is not run, only moved on in time, until
// the frame its input is non-zero again. A silent send costs nearly nothing, and turning a send
// to 0 or letting the voice fall silent lets its tail finish.
// Scratch is sized for the largest render call at construction; longer blocks run in slices.
// Bypassed, the sends add nothing: the output is the dry voice, while both effects are fed
// silence so that what they held dies away out of earshot (and then stops running, as a silent
// send does); ending the bypass brings back only what is played from then on.
// Render thread: no allocation.
#pragma once

#include "engine/core/QXDSPParameter.h"
#include "engine/effects/QXBasicDelay.h"
#include "engine/effects/QXEcoVerb.h"
#include "platform/runtime/RenderLimits.h"

#include <memory>
#include <vector>

class QXVoiceSends {
public:
    static constexpr int kMaxFrames = plat::kMaxRenderFrames;

    // What the voice hands its sends each block, its block modulation already added.
    struct Settings {
        float delaySend = 0.0f;                   // normalized "delaySend"
        const float* delaySendModulation = nullptr;  // per frame, in percent; none reads as 0
        float delayTime = 250.0f;                 // "delayTime" in ms
        float delayFeedback = 0.5f;               // normalized "delayFeedback"
        float reverbSend = 0.0f;                  // normalized "reverbSend"
        const float* reverbSendModulation = nullptr;
        float reverbHighpass = 0.0f;              // "reverbHighpass", 0 to 1
        float reverbDecay = 0.5f;                 // normalized "reverbDecay"
        bool periodStarts = true;                 // the block starts a control period: a send may come to rest
        bool inputSilent = false;                 // the output handed in is zero at every frame: not scanned
    };

    explicit QXVoiceSends(float sampleRate);
    QXVoiceSends(const QXVoiceSends&) = delete;
    QXVoiceSends& operator=(const QXVoiceSends&) = delete;

    // Builds both effects afresh at a rate other than theirs (their tails are dropped); allocates,
    // so never on the render thread. A rate the effects refuse throws and changes nothing.
    void prepare(float sampleRate);
    // Both sends over the output, in place.
    void run(float* outL, float* outR, int frames, float tempo, const Settings& settings);

    // Render thread, between blocks.
    void setBypassed(bool bypassed) noexcept { bypassed_ = bypassed; }
    bool bypassed() const noexcept { return bypassed_; }

    QXBasicDelay& echo() noexcept { return *echo_; }
    QXEcoVerb& reverb() noexcept { return *reverb_; }

    // Whether the last block ran the echo / the reverb (over any part of it).
    bool echoRan() const noexcept { return echoTail_.ran; }
    bool reverbRan() const noexcept { return reverbTail_.ran; }

    // Off: both effects run every block whatever their send level (the reference the tests hold
    // the skipping against).
    bool skipSilentSends = true;

private:
    // A send's state: frames since its effect last had input or an output at the tail threshold.
    struct Tail {
        int quietFrames;
        int holdFrames;  // quiet this long, the effect holds nothing audible
        bool resting;    // the effect is left alone until its input is non-zero
        bool ran = false;
        int ranFrames = 0;  // frames the effect has run since it was built, up to holdFrames
    };

    // Runs `effect` on the input scaled by the level (scaled: l and r hold that already; noLevel:
    // 0 at every frame; inputSilent: that product is) into l and r unless the send rests; true
    // when it ran over any part of the block.
    template <typename Effect>
    bool _runSend(Effect& effect, Tail& tail, const float* level, bool scaled, bool noLevel, bool inputSilent, const float* inL,
                  const float* inR, float* l, float* r, int frames, float tempo, bool periodStarts);
    void _build(float sampleRate);
    void _runSlice(float* outL, float* outR, int frames, float tempo, const Settings& settings, int offset);
    bool _idleResting(int frames, float tempo, const Settings& settings);

    float rate_ = 0.0f;
    std::unique_ptr<QXBasicDelay> echo_;
    std::unique_ptr<QXEcoVerb> reverb_;
    // The effects' parameters the sends drive, found by identifier (spare_ when one is missing).
    QXDSPParameter* echoMix_ = nullptr;
    QXDSPParameter* echoTime_ = nullptr;
    QXDSPParameter* echoFeedback_ = nullptr;
    QXDSPParameter* reverbMix_ = nullptr;
    QXDSPParameter* reverbDecay_ = nullptr;
    QXDSPParameter* reverbHighpass_ = nullptr;
    bool bypassed_ = false;
    QXDSPParameter spare_;
    std::vector<float> echoLeft_, echoRight_, reverbLeft_, reverbRight_;
    std::vector<float> echoLevel_, reverbLevel_, zeros_;
    Tail echoTail_;
    Tail reverbTail_;
};
