/*
 * Each frame is guarded, run through the chosen stages and mixed with its dry sample. runEffect
 * sets the place of the modulation stage from the program and works out the delay targets once per
 * block, then glides the times and the feedback frame by frame before the stages read them. The
 * stages are member-function pointers of one signature that take their input by value, so a stage
 * can write over the pair it was given. Lines, filter states, LFO phases and smoothed values carry
 * on from block to block.
 */
#include "engine/effects/QXDigiDelay.h"

#include "platform/runtime/Diagnostics.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kDelaySeconds = 10.0;
constexpr double kModSeconds = 5.0;
constexpr float kHottestWetInput = 1.5f;  // the wet path's input is held to +-this

// A fraction of a beat that runEffect scales by a power of two. Case 1 is 1.5 times the default
// fraction and case 2 is two thirds of it.
float digiDelayUnit(int division) {
    switch (division) {
        case 1: return 0.09375f;
        case 2: return 1.0f / 24.0f;
        default: return 0.0625f;
    }
}

}  // namespace

QXDigiDelay::QXDigiDelay(float rate) : QXDSPEffect(rate) {
    buildLines();
    initTPT(&lowPassLeft);
    initTPT(&lowPassRight);
    initTPT(&highPassLeft);
    initTPT(&highPassRight);
    timeCoefficient = fxsupport::glideCoefficient(0.01f, static_cast<double>(rate) * 500.0 * 0.001);
    depthCoefficient = fxsupport::glideCoefficient(0.01f, static_cast<double>(rate) * 250.0 * 0.001);
}

QXDigiDelay::~QXDigiDelay() = default;

void QXDigiDelay::buildLines() {
    delayLeft = fxsupport::makeUniComb(fxsupport::lineLength(kDelaySeconds, sampleRate), false);
    delayRight = fxsupport::makeUniComb(fxsupport::lineLength(kDelaySeconds, sampleRate), false);
    modLeft = fxsupport::makeUniComb(fxsupport::lineLength(kModSeconds, sampleRate), false);
    modRight = fxsupport::makeUniComb(fxsupport::lineLength(kModSeconds, sampleRate), false);
}

void QXDigiDelay::prepare(float rate, int frames) {
    QXDSPEffect::prepare(rate, frames);
    // reset() measures the lines against sampleRate, so it has to follow the base call.
    reset();
}

// Checking the left line of each pair is enough, because buildLines() makes all four together and
// gives both channels the same length.
void QXDigiDelay::reset() {
    // the lines are cleared in place: same length at the same rate, and nothing is allocated
    if (delayLeft && delayLeft->length == fxsupport::lineLength(kDelaySeconds, sampleRate) && modLeft &&
        modLeft->length == fxsupport::lineLength(kModSeconds, sampleRate)) {
        for (UniCombLine* line : {delayLeft.get(), delayRight.get(), modLeft.get(), modRight.get()})
            resetUniComb(line);
        return;
    }
    buildLines();
}

// A NaN in either channel silences both for this frame, since a stored NaN would come back through
// the feedback. With a blend of 0 and a feed-forward of 1, the output is the saturated delayed
// sample alone; the dry share is added in runEffect.
void QXDigiDelay::doDelay(float left, float right, float* outLeft, float* outRight) {
    if (std::isnan(left) || std::isnan(right)) {
        plat::diagDeferred("NaN!");
        left = right = 0.0f;
    }
    *outLeft = runUniComb(delayLeft.get(), left, smoothTimeLeft, 0.0f, smoothFeedback, 1.0f, sampleRate);
    *outRight = runUniComb(delayRight.get(), right, smoothTimeRight, 0.0f, smoothFeedback, 1.0f, sampleRate);
}

// The high-pass runs first and feeds the low-pass. Both channels share the corners but keep their
// own filter states, and the coefficients are set again on each call, so a changed cutoff applies
// from the next frame.
void QXDigiDelay::doFilter(float left, float right, float* outLeft, float* outRight) {
    const float sr = sampleRate;
    const float lp = fxsupport::heldCorner(lowPassCutoff, sr);
    const float hp = fxsupport::heldCorner(highPassCutoff, sr);
    setTPTCutoff(&lowPassLeft, lp, sr);
    setTPTCutoff(&lowPassRight, lp, sr);
    setTPTCutoff(&highPassLeft, hp, sr);
    setTPTCutoff(&highPassRight, hp, sr);
    *outLeft = runTPTOnePole(&lowPassLeft, 0, runTPTOnePole(&highPassLeft, 1, left));
    *outRight = runTPTOnePole(&lowPassRight, 0, runTPTOnePole(&highPassRight, 1, right));
}

// Runs one frame of the modulation: glide the depth, read and advance the LFO, then apply the
// chosen type. Both phases start at 0 and advance by the same amount, so the cosine keeps the
// right channel a quarter cycle from the left.
void QXDigiDelay::doMod(float x, float y, float* outLeft, float* outRight) {
    const float sr = sampleRate;
    smoothDepth = fxsupport::glide(smoothDepth, depthCoefficient, modDepth);
    switch (modType) {
        case 0: modMinimum = 0.005f; modRange = 0.03f; break;
        case 1: modMinimum = 0.001f; modRange = 0.003f; break;
        case 2: modMinimum = 0.001f; modRange = 0.002f; break;
        // Types 3 to 6 keep the minimum and range last set. Of these only type 6 uses them,
        // through dL and dR.
        default: break;
    }
    const float inc = fxsupport::kTwoPi * modRate / sr;
    const float s = std::sin(phaseA);
    fxsupport::advancePhase(phaseA, inc);
    const float c = std::cos(phaseB);
    fxsupport::advancePhase(phaseB, inc);

    const float mS = smoothDepth * s;
    const float mC = smoothDepth * c;
    // The absolute value keeps the delay from falling below the minimum and makes it sweep twice
    // per LFO cycle. Type 0 at full depth moves between 5 and 35 ms.
    const float dL = modMinimum + std::fabs(modRange * mS);
    const float dR = modMinimum + std::fabs(modRange * mC);
    float rL = 0.0f;
    float rR = 0.0f;
    switch (modType) {
        case 0:
            rL = runUniComb(modLeft.get(), x, dL, 1.0f, 0.0f, 0.7f, sr);
            rR = runUniComb(modRight.get(), y, dR, 1.0f, 0.0f, 0.7f, sr);
            break;
        case 1:
            rL = runUniComb(modLeft.get(), x, dL, 0.0f, 0.0f, 1.0f, sr);
            rR = runUniComb(modRight.get(), y, dR, 0.0f, 0.0f, 1.0f, sr);
            break;
        case 2:
            rL = runUniComb(modLeft.get(), x, dL, 0.7f, modFeedback, 0.7f, sr);
            rR = runUniComb(modRight.get(), y, dR, 0.7f, modFeedback, 0.7f, sr);
            break;
        case 3:
            // The gain is 1 - depth + depth * LFO: at depth 0.5 it swings between 0 and 1, and at
            // depth 1 between -1 and 1, inverting the signal for half the cycle.
            rL = (1.0f - smoothDepth) * x + mS * x;
            rR = (1.0f - smoothDepth) * y + mC * y;
            break;
        case 4: {
            // At full depth the corner sweeps from 40 to 10040 Hz before it is held for the sample
            // rate. With a one-sample delay, a and -a turn the comb into a first-order allpass.
            const float corner = fxsupport::heldCorner(40.0f + 5000.0f * smoothDepth - 5000.0f * mS, sr);
            const float t = std::tan(fxsupport::kPi * corner / sr);
            const float a = (t - 1.0f) / (t + 1.0f);
            const float one = 1.0f / sr;
            // The feedback crosses over: each channel takes the other's output of the previous
            // frame, which is why lastModLeft and lastModRight are stored only after the switch.
            rL = runUniComb(modLeft.get(), x - modFeedback * lastModRight, one, a, -a, 1.0f, sr);
            rR = runUniComb(modRight.get(), y - modFeedback * lastModLeft, one, a, -a, 1.0f, sr);
            break;
        }
        case 5:
            // Unlike type 3, both channels follow the sine, so they rise and fall together.
            rL = (1.0f - smoothDepth) * x + mS * x;
            rR = (1.0f - smoothDepth) * y + mS * y;
            break;
        case 6:
            rL = runUniComb(modLeft.get(), x, dL + smoothTimeLeft / 2.0f, 1.0f, modFeedback, 1.0f, sr);
            rR = runUniComb(modRight.get(), y, dR + smoothTimeRight / 2.0f, 1.0f, modFeedback, 1.0f, sr);
            break;
        // A type outside 0 to 6 leaves both results at 0.
        default: break;
    }
    lastModLeft = rL;
    lastModRight = rR;
    *outLeft = rL;
    *outRight = rR;
}

void QXDigiDelay::runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                            float tempo) {
    if (!inLeft || !inRight || !outLeft || !outRight || frames <= 0) return;
    currentTempo = tempo;
    switch (program) {
        case 0: preModulation = &QXDigiDelay::doMod; postModulation = nullptr; break;
        case 1: preModulation = nullptr; postModulation = &QXDigiDelay::doMod; break;
        case 2: preModulation = nullptr; postModulation = nullptr; break;
        // Any other program keeps the stages chosen before.
        default: break;
    }
    const float sr = sampleRate;
    // a tempo that is not finite and positive counts as 120
    const float t = fxsupport::usableTempo(currentTempo);
    float targetLeft;
    float targetRight;
    if (tempoSync) {
        float T = time;
        // An exponent above 8 becomes 1, so a time of 250 gives two units and not 2^250.
        if (T > 8.0f) T = 1.0f;
        const float unit = 60.0f / t * digiDelayUnit(syncDivision);
        // At tempo 120 with division 0 the unit is 0.5 * 0.0625 = 0.03125 s, and T = 3 makes the
        // step 0.25 s. A spread of 1 then gives 0.3 s left and 0.2 s right.
        const float step = unit * std::exp2(T);
        targetLeft = step + spread * 50.0f / 1000.0f;
        targetRight = step - spread * 50.0f / 1000.0f;
    } else {
        targetLeft = (time + 50.0f * spread) / 1000.0f;
        targetRight = (time - 50.0f * spread) / 1000.0f;
    }
    // held inside the line, at least a sample; NaN as the shortest
    const float shortest = 1.0f / sr;
    const float longest = static_cast<float>(delayLeft->length - 1) / sr;
    auto hold = [&](float v) { return v >= shortest ? (v <= longest ? v : longest) : shortest; };
    targetLeft = hold(targetLeft);
    targetRight = hold(targetRight);
    // smoothFeedback lives on across blocks, so a non-finite target must not get into its glide.
    const float fbTarget = std::isfinite(feedback) ? feedback : 0.0f;
    const double m = static_cast<double>(mixAmount);

    for (int n = 0; n < frames; ++n) {
        smoothTimeLeft = fxsupport::glide(smoothTimeLeft, timeCoefficient, targetLeft);
        smoothTimeRight = fxsupport::glide(smoothTimeRight, timeCoefficient, targetRight);
        smoothFeedback = fxsupport::glide(smoothFeedback, timeCoefficient, fbTarget);
        if (std::isnan(smoothTimeLeft)) plat::diagDeferred("NAN TL\n");

        float xL = inLeft[n];
        float xR = inRight[n];
        // the input guard: NaN and infinity are silence; a hot sample passes dry and reaches the
        // wet path held to +-1.5, so the feedback line stays bounded
        if (!std::isfinite(xL)) xL = 0.0f;
        if (!std::isfinite(xR)) xR = 0.0f;
        float wL = std::clamp(xL, -kHottestWetInput, kHottestWetInput);
        float wR = std::clamp(xR, -kHottestWetInput, kHottestWetInput);
        if (preModulation) (this->*preModulation)(wL, wR, &wL, &wR);
        if (filterStage) (this->*filterStage)(wL, wR, &wL, &wR);
        // While delayOff is set the delay lines are neither read nor written, so their old
        // contents are still there when it is cleared.
        if (delayStage && !delayOff) (this->*delayStage)(wL, wR, &wL, &wR);
        if (postModulation) (this->*postModulation)(wL, wR, &wL, &wR);
        if (std::isnan(wL)) wL = wR = 0.0f;
        // The dry share uses the sample before the wet clamp: an input of 2 counts as 2 here
        // though the stages got 1.5.
        outLeft[n] = static_cast<float>((1.0 - m) * xL + m * wL);
        outRight[n] = static_cast<float>((1.0 - m) * xR + m * wR);
    }
}
