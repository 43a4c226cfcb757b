#include "engine/voice/QXVoiceSends.h"

#include "platform/dsp/TargetClones.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <cmath>

namespace {

// Lines of the effects: the echo's is 5 s long, the reverb's are 1 s each.
constexpr double kEchoLineSeconds = 5.0;
constexpr double kReverbLineSeconds = 1.0;
constexpr float kTailThreshold = 1e-6f;  // -120 dB
constexpr float kPlateReferenceRate = 44100.0f;  // the rate whose samples the plate's tank delays count

int sendHoldFrames(float sampleRate, double lineSeconds) {
    const double frames = std::ceil(lineSeconds * static_cast<double>(sampleRate));
    return frames > 0.0 && frames < 1e9 ? static_cast<int>(frames) : 1000000000;
}

// Whether no sample of a or b reaches the tail threshold (a NaN does).
bool belowTailThreshold(const float* a, const float* b, int n) {
    int loud = 0;
    for (int i = 0; i < n; ++i) loud |= !(std::fabs(a[i]) < kTailThreshold) | !(std::fabs(b[i]) < kTailThreshold);
    return loud == 0;
}

QXDSPParameter* effectParameter(QXDSPEntity& effect, const char* identifier, QXDSPParameter* fallback) {
    QXDSPParameter* p = effect.parameterForIdentifier(identifier);
    return p ? p : fallback;
}

// A send's level per frame, send + modulation / 100.
void sendLevel(const float* modulation, float send, float* level, int frames) {
    plat::vsmul(modulation, 0.01f, level, frames);
    plat::vsadd(level, send, level, frames);
}

}  // namespace

QXVoiceSends::QXVoiceSends(float sampleRate)
    : echoLeft_(kMaxFrames),
      echoRight_(kMaxFrames),
      reverbLeft_(kMaxFrames),
      reverbRight_(kMaxFrames),
      echoLevel_(kMaxFrames),
      reverbLevel_(kMaxFrames),
      zeros_(kMaxFrames) {
    _build(sampleRate);
}

void QXVoiceSends::prepare(float sampleRate) {
    if (sampleRate != rate_) _build(sampleRate);
}

void QXVoiceSends::_build(float sampleRate) {
    // a rate the effects refuse throws before anything is replaced
    auto echo = std::make_unique<QXBasicDelay>(sampleRate);
    auto reverb = std::make_unique<QXEcoVerb>(sampleRate);
    echo_ = std::move(echo);
    reverb_ = std::move(reverb);
    rate_ = sampleRate;
    // the plate's tank keeps its 44.1 kHz times, so its decay and density hold at every rate
    reverb_->delayScale = sampleRate / kPlateReferenceRate;
    // both effects start empty: nothing to finish until a send has input
    const int echoHold = sendHoldFrames(sampleRate, kEchoLineSeconds);
    const int reverbHold = sendHoldFrames(sampleRate, kReverbLineSeconds);
    echoTail_ = Tail{echoHold, echoHold};
    reverbTail_ = Tail{reverbHold, reverbHold};
    echoMix_ = effectParameter(*echo_, "echoMix", &spare_);
    echoTime_ = effectParameter(*echo_, "echoTime", &spare_);
    echoFeedback_ = effectParameter(*echo_, "echoFeedback", &spare_);
    // only the value: the send runs the echo whatever the normalized value says
    effectParameter(*echo_, "echoBypass", &spare_)->value = 0.0f;

    reverbMix_ = effectParameter(*reverb_, "reverbMix", &spare_);
    reverbDecay_ = effectParameter(*reverb_, "reverbDecay", &spare_);
    reverbHighpass_ = effectParameter(*reverb_, "highpass", &spare_);
    effectParameter(*reverb_, "reverbBypass", &spare_)->value = 0.0f;
}

void QXVoiceSends::run(float* outL, float* outR, int frames, float tempo, const Settings& settings) {
    for (int start = 0; start < frames; start += kMaxFrames)
        _runSlice(outL + start, outR + start, std::min(kMaxFrames, frames - start), tempo, settings, start);
}

PLAT_WIDE_VECTOR_CLONES
void QXVoiceSends::_runSlice(float* outL, float* outR, int frames, float tempo, const Settings& settings,
                             int offset) {
    float* const eL = echoLeft_.data();
    float* const eR = echoRight_.data();
    float* const rL = reverbLeft_.data();
    float* const rR = reverbRight_.data();
    const float* echoMod = settings.delaySendModulation ? settings.delaySendModulation + offset : zeros_.data();
    const float* reverbMod = settings.reverbSendModulation ? settings.reverbSendModulation + offset : zeros_.data();

    sendLevel(echoMod, settings.delaySend, echoLevel_.data(), frames);
    *echoMix_ = 100.0f;
    *echoTime_ = settings.delayTime;
    *echoFeedback_ = settings.delayFeedback;
    // bypassed: the echo hears silence and its output is dropped
    if (_runSend(*echo_, echoTail_, bypassed_ ? zeros_.data() : echoLevel_.data(), outL, outR, eL, eR, frames, tempo)) {
        // the output is the dry input until here
        if (!bypassed_) {
            plat::vadd(eL, outL, outL, frames);
            plat::vadd(eR, outR, outR, frames);
        }
    } else {
        echo_->idle(frames, tempo);  // the echo resumes at the time and place it would have reached
    }

    sendLevel(reverbMod, settings.reverbSend, reverbLevel_.data(), frames);
    *reverbMix_ = 100.0f;
    *reverbHighpass_ = settings.reverbHighpass;
    *reverbDecay_ = settings.reverbDecay;
    if (_runSend(*reverb_, reverbTail_, bypassed_ ? zeros_.data() : reverbLevel_.data(), outL, outR, rL, rR, frames,
                 tempo)) {
        if (!bypassed_) {
            plat::vadd(outL, rL, outL, frames);
            plat::vadd(outR, rR, outR, frames);
        }
    } else {
        reverb_->idle(frames);  // its modulation resumes at the phase it would have reached
    }
}

// The effect's input is the output scaled by the level. An input of zeros throughout (a level of
// 0, or a voice at rest) adds nothing: once the effect's output has stayed below the threshold
// for its longest line, nothing audible remains in it and it is left alone, its state kept, until
// its input is non-zero again.
template <typename Effect>
bool QXVoiceSends::_runSend(Effect& effect, Tail& tail, const float* level, const float* inL, const float* inR,
                            float* l, float* r, int frames, float tempo) {
    const bool ended = skipSilentSends && tail.quietFrames >= tail.holdFrames;
    const bool noLevel = plat::vallzero(level, frames);
    tail.ran = !(noLevel && ended);
    if (!tail.ran) return false;
    plat::vmul(inL, level, l, frames);
    plat::vmul(inR, level, r, frames);
    const bool silent = noLevel || (plat::vallzero(l, frames) && plat::vallzero(r, frames));
    tail.ran = !(silent && ended);
    if (!tail.ran) return false;
    effect.runEffect(l, r, l, r, frames, tempo);
    if (silent && belowTailThreshold(l, r, frames))
        tail.quietFrames = std::min(tail.quietFrames + frames, tail.holdFrames);
    else
        tail.quietFrames = 0;
    return true;
}
