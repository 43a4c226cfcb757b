/*
 * Thickens a stereo signal with up to kStages modulated delays per side. For each chunk, runEffect
 * first takes the frames through input volume, band gains, LFOs, glides and the delay model the
 * program picks, and keeps the wet signal with that frame's cross-feed gains and mix. A second
 * pass cross-feeds the channels, applies both shelves and the output volume, and blends in the dry
 * input. Settings used by the inner steps are worked out once per call in Stages and Shelves.
 * Filters, lines and phases are members that move on with every frame, so each step must run once
 * per frame and in order.
 */
#include "engine/effects/QXVAChorus.h"

#include "engine/effects/DelayLineIndex.h"
#include "platform/dsp/TargetClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Picks the modulation formula in stageModulation and is not the program number: programs 1 and 2
// both pass kVAChorusDigital, and program 3 passes kVAChorusAnalog2.
enum VAChorusModel { kVAChorusAnalog, kVAChorusDigital, kVAChorusAnalog2 };

// Eight floats. Loads and stores go through memcpy because the windows start at any float, not on
// a 32-byte boundary.
typedef float Lanes __attribute__((vector_size(32)));

// y[n] = sum of h[j] x[n - j] added from j = 0 up; x[0] follows the length - 1 inputs before it in
// history. Eight outputs at a time, the rest one by one in the same order: an output does not
// depend on where its chunk starts.
PLAT_WIDE_VECTOR_CLONES
void lowPass(const float* h, int length, const float* history, float* y, int count) {
    // With 113 coefficients x is history + 112, so y[0] reads back to x[-112], the first entry of
    // history. y must not overlap history, or finished outputs would replace inputs still needed.
    const float* const x = history + length - 1;
    int n = 0;
    // A count of 30 runs as 16, then 8, then 6 single outputs. Each lane gathers one output's sum,
    // and the topmost input read is that of the last output in the group.
    for (; n + 16 <= count; n += 16) {
        Lanes first = {}, second = {};
        for (int j = 0; j < length; ++j) {
            Lanes a, b;
            std::memcpy(&a, x + n - j, sizeof a);
            std::memcpy(&b, x + n + 8 - j, sizeof b);
            first += h[j] * a;
            second += h[j] * b;
        }
        std::memcpy(y + n, &first, sizeof first);
        std::memcpy(y + n + 8, &second, sizeof second);
    }
    for (; n + 8 <= count; n += 8) {
        Lanes sum = {};
        for (int j = 0; j < length; ++j) {
            Lanes window;
            std::memcpy(&window, x + n - j, sizeof window);
            sum += h[j] * window;
        }
        std::memcpy(y + n, &sum, sizeof sum);
    }
    for (; n < count; ++n) {
        float sum = 0.0f;
        for (int j = 0; j < length; ++j) sum += h[j] * x[n - j];
        y[n] = sum;
    }
}

// runAP's step at a delay that holds, its read worked out once; the write position follows the
// write slot as runAP's does at an increment of 1.
inline float shelfAllpass(AllpassLine* line, const delayline::SlotRead& read, float input, float g) {
    const int slot = line->writeIndex;
    // The read comes before the write to the slot. The line stores input + g * y, so the result is
    // the stored past minus g times the present input, and a constant input settles to itself.
    const float d = delayline::readSlot(line->buffer, line->length, slot, read);
    const float y = d - g * input;
    line->buffer[slot] = input + g * y;
    line->writeIndex = delayline::nextSlot(slot, line->length);
    line->writePosition = static_cast<float>(line->writeIndex);
    return y;
}

}  // namespace

// Parameters are registered before build runs, because build reads the spread and mix settings to
// start the glides.
QXVAChorus::QXVAChorus(float rate) : QXDSPEffect(rate) {
    // The filter runs on this member copy of the table, which lowPassRun hands to lowPass.
    std::copy(B113, B113 + fir::kLength113, firCoefficients);
    key = "vachorus";
    name = "Chorus";
    using Unit = QXDSPParameterUnit;
    initParameter("program", "Program", -1, 0.0f, 2.0f, {"Analog", "Digital", "VintageDigital"}, Unit::Indexed, 1.0f,
                  &program);
    initParameter("chorusBypass", "Bypass", -1, 0.0f, 1.0f, {}, Unit::Boolean, 0.0f, &bypass);
    initParameter("chorusMix", "Chorus Mix", -1, 0.0f, 100.0f, {"DRY", "WET"}, Unit::Percent, 50.0f, &mix);
    initParameter("spread", "Spread", -1, 0.0f, 100.0f, {}, Unit::Percent, 50.0f, &spread);
    initParameter("modFreq", "Mod Freq", -1, 0.1f, 5.0f, {}, Unit::Hertz, 0.25f, &modFrequency);
    initParameter("modAmount", "Mod Amount", -1, 0.0f, 100.0f, {}, Unit::Percent, 25.0f, &modAmount);
    initParameter("modShape", "Mod Shape", -1, 0.0f, 1.0f, {"SINE", "NOISE"}, Unit::Generic, 0.0f, &modShape);
    initParameter("modRouting", "Mod Routing", -1, 0.0f, 1.0f, {"SERIAL", "PARALLEL"}, Unit::Generic, 0.0f,
                  &modRouting);
    initParameter("numStages", "Stages", -1, 0.0f, 2.0f, {"1", "2", "3"}, Unit::Indexed, 0.0f, &numStages);
    initParameter("shape", "Shape", -1, -1.0f, 1.0f, {}, Unit::Generic, 0.0f, &shape);
    initParameter("animate", "Animate", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.0f, &animate);
    initParameter("minDelay", "Min Delay", -1, 0.0f, 150.0f, {}, Unit::Milliseconds, 25.0f, &minDelay);
    initParameter("inGainLow", "Low Gain", -1, 0.0f, 1.0f, {}, Unit::Generic, 1.0f, &inGainLow);
    initParameter("inGainMid", "Mid Gain", -1, 0.0f, 1.0f, {}, Unit::Generic, 1.0f, &inGainMid);
    initParameter("inGainHigh", "High Gain", -1, 0.0f, 1.0f, {}, Unit::Generic, 1.0f, &inGainHigh);
    initParameter("lowShelf", "Low Shelf", -1, -6.0f, 6.0f, {}, Unit::Decibels, 0.0f, &lowShelf);
    initParameter("highShelf", "High Shelf", -1, -6.0f, 6.0f, {}, Unit::Decibels, 0.0f, &highShelf);
    initParameter("inputVolume", "Input Volume", -1, 0.0f, 100.0f, {"DRY", "WET"}, Unit::Percent, 75.0f,
                  &inputVolume);
    initParameter("outputVolume", "Output Volume", -1, 0.0f, 100.0f, {"DRY", "WET"}, Unit::Percent, 75.0f,
                  &outputVolume);
    // the two members nothing registers: a range so that their normalized readings are defined
    feedback.identifier = "feedback";
    feedback.maximum = 1.0f;
    feedback = 0.0f;
    bitDepth.identifier = "bitDepth";
    bitDepth.maximum = 24.0f;
    bitDepth = 12.0f;
    // the records exist from construction on, so a chorus that is never prepared still runs
    build(rate);
}

QXVAChorus::~QXVAChorus() = default;

// Makes all delay records for the given rate and starts the chorus afresh: LFO phases go to 0, the
// low-pass history to silence and the filters to their initial state. Both the constructor and
// prepare come through here.
void QXVAChorus::build(float rate) {
    // One second is ample for the combs: the base delay reaches 0.015 s and the sine modulation
    // adds at most a few milliseconds. The shelf lines are read one frame back.
    const int second = fxsupport::lineLength(1.0, rate);
    // everything new is made first, so a failed allocation leaves the old records in place
    fxsupport::BBDPtr newBBD[2][kStages];
    fxsupport::UniCombPtr newComb[2][kStages];
    fxsupport::AllpassPtr newLow[2], newHigh[2];
    for (int ch = 0; ch < 2; ++ch) {
        newLow[ch] = fxsupport::makeAllpass(second);
        newHigh[ch] = fxsupport::makeAllpass(second);
        for (int s = 0; s < kStages; ++s) {
            newComb[ch][s] = fxsupport::makeUniComb(second, false);
            newBBD[ch][s] = fxsupport::makeBBD(512, 1.0f, rate);
        }
    }
    for (int ch = 0; ch < 2; ++ch) {
        initTPT(&crossFeed[ch]);
        lowShelfLine[ch] = std::move(newLow[ch]);
        highShelfLine[ch] = std::move(newHigh[ch]);
        std::fill(std::begin(lowPassHistory[ch]), std::end(lowPassHistory[ch]), 0.0f);
        for (int s = 0; s < kStages; ++s) {
            comb[ch][s] = std::move(newComb[ch][s]);
            bbd[ch][s] = std::move(newBBD[ch][s]);
            phase[ch][s] = 0.0f;
        }
        initTPT(&bandSplit[ch][0]);
        initTPT(&bandSplit[ch][1]);
        // The band corners depend on the rate alone, so they are set once here, unlike the
        // cross-feed filters, which runEffect retunes as it goes.
        setTPTCutoff(&bandSplit[ch][0], fxsupport::heldCorner(5000.0f, rate), rate);
        setTPTCutoff(&bandSplit[ch][1], fxsupport::heldCorner(1000.0f, rate), rate);
    }
    seedSmoothing(rate, spread.normalized, mix.normalized);
}

// Whatever still sounded in the old lines is dropped, since build replaces them. The block size is
// passed to the base class only, as runEffect works in chunks on the stack.
void QXVAChorus::prepare(float rate, int frames) {
    QXDSPEffect::prepare(rate, frames);
    build(rate);
}

// Settings 0, 1 and 2 mean one, two and three stages. The upper bound keeps the stage index inside
// the record arrays, the lower one keeps the parallel average from dividing by 0.
int QXVAChorus::stageCount() const { return std::clamp(numStages.intValue() + 1, 1, kStages); }

float QXVAChorus::reduceBits(float x, float levels) {
    const double q = std::round((static_cast<double>(x) + 1.0) * levels);
    return static_cast<float>(q / levels - 1.0);
}

// Splits by subtraction: the first filter's output a is filtered again to b, and the bands are x -
// a, a - b and b. They add up to the input apart from rounding, so equal band gains only scale it.
// Each call advances the filter states, so call it once per frame.
void QXVAChorus::doBandSplit(float left, float right, float* highLeft, float* midLeft, float* lowLeft,
                             float* highRight, float* midRight, float* lowRight) {
    const float aL = runTPTOnePole(&bandSplit[0][0], 0, left);
    const float bL = runTPTOnePole(&bandSplit[0][1], 0, aL);
    const float aR = runTPTOnePole(&bandSplit[1][0], 0, right);
    const float bR = runTPTOnePole(&bandSplit[1][1], 0, aR);
    *highLeft = left - aL;
    *midLeft = aL - bL;
    *lowLeft = bL;
    *highRight = right - aR;
    *midRight = aR - bR;
    *lowRight = bR;
}

// Gathers the settings the stage loops need so that runEffect reads them once per call. The
// routing is held twice: the exact value chooses the starting signal and the average, the whole
// number chooses the branch.
QXVAChorus::Stages QXVAChorus::stages() const {
    Stages st;
    // The base delay in seconds as the lines take it: a setting of 25 gives 0.0025 and the top of
    // the range, 150, gives 0.015.
    st.D = minDelay.value / 10000.0f;
    st.S = stageCount();
    st.routingValue = modRouting.value;
    st.routing = modRouting.intValue();
    st.kind = modShape.intValue();
    st.digitalFeedback = feedback.normalized;
    return st;
}

// Reads the current phases, noise and glided amounts without changing them, so the order of calls
// within a frame does not matter. The result may be negative; the callers take its magnitude.
float QXVAChorus::stageModulation(int model, int s, bool right, int kind) const {
    const float m = smoothModAmount;
    const float half = smoothSpread * fxsupport::kPi / 2.0f;
    if (kind == 0) {
        const float p = phase[0][s];
        switch (model) {
            case kVAChorusAnalog:
                // The sides are shifted by half the spread each way, so full spread puts them pi
                // apart. The formula runs from 0 to m.
                return right ? m * (std::sin(p + half) + 1.0f) / 2.0f : m * (std::sin(p - half) + 1.0f) / 2.0f;
            case kVAChorusDigital:
                // Only the right side is shifted here, by at most pi / 2, while the left follows
                // the phase itself.
                return right ? m * (std::sin(p + half) + 1.0f) / 2.0f : m * (std::sin(p) + 1.0f) / 2.0f;
            default:
                // The right side has phases of its own, which runEffect advances faster as the
                // spread grows. The sine is not lifted above 0, so the caller's magnitude gives
                // two delay peaks per turn.
                return right ? m * std::sin(phase[1][s]) : m * std::sin(p);
        }
    }
    if (kind == 1) {
        const float scale = model == kVAChorusAnalog ? 3.0f : 1.0f;
        // The noise does not depend on the stage, so a side's stages move together.
        return scale * m * (right ? noiseB : noiseA);
    }
    return 0.0f;
}

// For one frame on its own: it takes a fresh snapshot of the settings, where runEffect reuses one
// for the whole call. doDigital works the same way.
void QXVAChorus::doAnalog(float left, float right, float* outLeft, float* outRight) {
    runAnalog(stages(), left, right, outLeft, outRight);
}

// In series a stage takes the output of the one before; in parallel every stage takes the same
// input and the results are summed. The inputs come by value, so the outputs may be the same
// variables, as in runEffect.
void QXVAChorus::runAnalog(const Stages& st, float left, float right, float* outLeft, float* outRight) {
    const float sr = sampleRate;
    const float D = st.D;
    const int S = st.S;
    const float routingValue = st.routingValue;
    const int routing = st.routing;
    // The series chain starts from the input, while the parallel sum has to start from 0.
    float L = routingValue == 0.0f ? left : 0.0f;
    float R = routingValue == 0.0f ? right : 0.0f;
    for (int s = 0; s < S; ++s) {
        // The magnitude means modulation can only lengthen the delay, never bring it below D. With
        // the amount at 0.25 the sine adds up to 1.25 ms.
        const float delayL = D + std::fabs(0.005f * stageModulation(kVAChorusAnalog, s, false, st.kind));
        const float delayR = D + std::fabs(0.005f * stageModulation(kVAChorusAnalog, s, true, st.kind));
        if (routing == 0) {
            L = runBBDLine(bbd[0][s].get(), L, delayL, 0.5f, 0.0f, 0.75f, sr);
            R = runBBDLine(bbd[1][s].get(), R, delayR, 0.5f, 0.0f, 0.75f, sr);
        } else if (routing == 1) {
            L += runBBDLine(bbd[0][s].get(), left, delayL, 0.0f, 0.0f, 1.0f, sr);
            R += runBBDLine(bbd[1][s].get(), right, delayR, 0.0f, 0.0f, 1.0f, sr);
        }
    }
    // The parallel sum becomes an average, so the level does not rise with the number of stages.
    if (routingValue == 1.0f) {
        L /= static_cast<float>(S);
        R /= static_cast<float>(S);
    }
    *outLeft = L;
    *outRight = R;
}

void QXVAChorus::doDigital(float left, float right, float* outLeft, float* outRight, float sr) {
    runDigital(stages(), left, right, outLeft, outRight, sr);
}

void QXVAChorus::runDigital(const Stages& st, float left, float right, float* outLeft, float* outRight, float sr) {
    const float D = st.D;
    const int S = st.S;
    const float fb = st.digitalFeedback;
    const float routingValue = st.routingValue;
    const int routing = st.routing;
    float L = routingValue == 0.0f ? left : 0.0f;
    float R = routingValue == 0.0f ? right : 0.0f;
    for (int s = 0; s < S; ++s) {
        const float delayL = D + std::fabs(0.003f * stageModulation(kVAChorusDigital, s, false, st.kind));
        const float delayR = D + std::fabs(0.003f * stageModulation(kVAChorusDigital, s, true, st.kind));
        if (routing == 0) {
            L = runUniComb(comb[0][s].get(), L, delayL, 0.2f, fb, 1.0f, sr);
            R = runUniComb(comb[1][s].get(), R, delayR, 0.2f, fb, 1.0f, sr);
        } else if (routing == 1) {
            L += runUniComb(comb[0][s].get(), left, delayL, 0.0f, fb, 1.0f, sr);
            R += runUniComb(comb[1][s].get(), right, delayR, 0.0f, fb, 1.0f, sr);
        }
    }
    if (routingValue == 1.0f) {
        L /= static_cast<float>(S);
        R /= static_cast<float>(S);
    }
    *outLeft = L;
    *outRight = R;
}

// Reads its settings on each call instead of taking a snapshot, and ends by running the cross-feed
// filters on the stages' output. Those are the filters runEffect uses after the model, so the two
// uses share state and corner.
void QXVAChorus::doAnalog2(float left, float right, float* outLeft, float* outRight) {
    const float sr = sampleRate;
    const float D = minDelay.value / 10000.0f;
    const int S = stageCount();
    const float fb = feedback.value;
    const int kind = modShape.intValue();
    const float routingValue = modRouting.value;
    const int routing = modRouting.intValue();
    float L = routingValue == 0.0f ? left : 0.0f;
    float R = routingValue == 0.0f ? right : 0.0f;
    for (int s = 0; s < S; ++s) {
        const float delayL = D + std::fabs(0.003f * stageModulation(kVAChorusAnalog2, s, false, kind));
        const float delayR = D + std::fabs(0.003f * stageModulation(kVAChorusAnalog2, s, true, kind));
        if (routing == 0) {
            L = runBBDLine(bbd[0][s].get(), L, delayL, 0.0f, fb, 1.0f, sr);
            R = runBBDLine(bbd[1][s].get(), R, delayR, 0.0f, fb, 1.0f, sr);
        } else if (routing == 1) {
            L += runBBDLine(bbd[0][s].get(), left, delayL, 0.0f, fb, 1.0f, sr);
            R += runBBDLine(bbd[1][s].get(), right, delayR, 0.0f, fb, 1.0f, sr);
        }
    }
    // The corner falls as animate rises: 10050 Hz at 0 and 50 Hz at 1, before heldCorner bounds it
    // for the rate.
    const float corner = fxsupport::heldCorner((1.0f - animate.value) * 10000.0f + 50.0f, sr);
    setTPTCutoff(&crossFeed[0], corner, sr);
    setTPTCutoff(&crossFeed[1], corner, sr);
    // Both filters run before the outputs are formed, because each side receives the negated and
    // filtered signal of the other.
    const float hA = runTPTOnePole(&crossFeed[0], 1, -L);
    const float hB = runTPTOnePole(&crossFeed[1], 1, -R);
    *outLeft = L + hB * shape.value;
    *outRight = R + hA * shape.value;
}

// Filters both channels in place. The new samples are copied in behind the 112 inputs kept from
// before, and the results overwrite the channel, so count must fit the room behind those 112.
// runEffect passes at most kChunk.
void QXVAChorus::lowPassRun(float* left, float* right, int count) {
    constexpr int kKept = fir::kLength113 - 1;
    float* const channels[2] = {left, right};
    for (int ch = 0; ch < 2; ++ch) {
        float* const history = lowPassHistory[ch];
        std::memcpy(history + kKept, channels[ch], sizeof(float) * static_cast<std::size_t>(count));
        lowPass(firCoefficients, fir::kLength113, history, channels[ch], count);
        // The last 112 unfiltered inputs move to the front for the next run. After a run of 40
        // these are entries 40 to 151, which overlap their new place, hence memmove.
        std::memmove(history, history + count, sizeof(float) * kKept);
    }
}

// Does the costly powers and tangents once for a whole call and finds the one-frame read position
// of each line. The result goes stale when a shelf setting or the rate changes, or when build
// replaces the lines.
QXVAChorus::Shelves QXVAChorus::shelves() const {
    const float sr = sampleRate;
    const float gain = lowShelf.value;
    const float g = std::pow(10.0f, gain / 20.0f);
    const float t = std::tan(fxsupport::kPi * fxsupport::heldCorner(250.0f, sr) / sr);
    const float gHigh = std::pow(10.0f, highShelf.value / 20.0f);
    const float tHigh = std::tan(fxsupport::kPi * (fxsupport::heldCorner(4500.0f, sr) / sr) / 2.0f);
    Shelves s;
    // At 6 dB g is about 1.995 and the scale 0.498. A steady input settles to twice itself in the
    // shelf's sum, so it leaves at 1 + 2 * 0.498 times its level, which is g. At 0 dB the scale is
    // 0 and the signal passes unchanged.
    s.lowScale = (g - 1.0f) / 2.0f;
    // Cuts use a coefficient that includes the gain. At 0 dB g is 1 and both forms agree, so there
    // is no jump where the branch changes.
    s.lowCoefficient = gain > 0.0f ? (t - 1.0f) / (t + 1.0f) : (t - g) / (t + g);
    s.highScale = (gHigh - 1.0f) / 2.0f;
    s.highCoefficient = (tHigh - 1.0f) / (tHigh + 1.0f);
    const float one = 1.0f / sr;
    for (int ch = 0; ch < 2; ++ch) {
        // runAP's delay: one / sr seconds at sr, held to the line
        s.lowRead[ch] = delayline::slotRead(delayline::clampDelay(one * sr, lowShelfLine[ch]->length));
        s.highRead[ch] = delayline::slotRead(delayline::clampDelay(one * sr, highShelfLine[ch]->length));
    }
    return s;
}

// Works out the settings of both shelves for a single frame, as doHighShelf does; inside a block
// use runLowShelf with one shared result.
void QXVAChorus::doLowShelf(float left, float right, float* outLeft, float* outRight) {
    runLowShelf(shelves(), left, right, outLeft, outRight);
}

void QXVAChorus::doHighShelf(float left, float right, float* outLeft, float* outRight) {
    runHighShelf(shelves(), left, right, outLeft, outRight);
}

// Each call moves both allpass lines on by one slot, so it must run once per frame even at 0 dB,
// where the lines add nothing to the output.
void QXVAChorus::runLowShelf(const Shelves& s, float left, float right, float* outLeft, float* outRight) {
    const float a = s.lowCoefficient;
    *outLeft = left + s.lowScale * (left + shelfAllpass(lowShelfLine[0].get(), s.lowRead[0], left, a));
    *outRight = right + s.lowScale * (right + shelfAllpass(lowShelfLine[1].get(), s.lowRead[1], right, a));
}

void QXVAChorus::runHighShelf(const Shelves& s, float left, float right, float* outLeft, float* outRight) {
    const float a = s.highCoefficient;
    *outLeft = left + s.highScale * (left + shelfAllpass(highShelfLine[0].get(), s.highRead[0], left, a));
    *outRight = right + s.highScale * (right + shelfAllpass(highShelfLine[1].get(), s.highRead[1], right, a));
}

void QXVAChorus::runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                           float tempo) {
    if (!inLeft || !inRight || !outLeft || !outRight || frames <= 0) return;
    // Bypass returns before anything moves: the outputs are not written, and the LFOs, lines and
    // glides hold until the next active call.
    if (bypass.intValue() != 0) return;
    const float sr = sampleRate;
    const float mixTarget = mix.normalized;
    // With sync on the LFO rate comes from the tempo and the Mod Freq setting is not read.
    const float f = tempoSync ? timeDivisionToFrequency(4, 4, fxsupport::usableTempo(tempo)) : static_cast<float>(modFrequency.value);
    const float noiseCoefficient = noiseGlideCoefficient(f, sr);
    const float crossCorner = fxsupport::heldCorner(100.0f, sr);
    const int model = program.intValue();
    // A depth of 12 bits gives 4095 levels. The floor of 1 keeps reduceBits from dividing by 0 at
    // a depth of 0.
    const float levels = std::max(1.0f, std::trunc(std::exp2(bitDepth.value) - 1.0f));
    const float inVolume = inputVolume.normalized;
    const float outVolume = outputVolume.normalized;
    const float gLow = inGainLow.value, gMid = inGainMid.value, gHigh = inGainHigh.value;
    const float crossShape = 0.5f * shape.value;
    const float crossAnimate = animate.value;
    const Shelves shelf = shelves();
    const Stages st = stages();
    // the second bucket-brigade model runs the cross-feed filters inside its stages as well: its
    // frames go through the whole chain one at a time
    const int chunk = model == 3 ? 1 : kChunk;
    // Each further stage runs 0.05 Hz faster, so the stages drift apart: at 0.25 Hz they turn at
    // 0.25, 0.30 and 0.35 Hz.
    float stageIncrement[kStages];
    for (int i = 0; i < kStages; ++i)
        stageIncrement[i] = fxsupport::kTwoPi * (f + 0.05f * static_cast<float>(i)) / sr;

    // without animation the cross-feed gain is the shape's (the same bits unless the shape is -0)
    const bool animated = crossAnimate != 0.0f || (crossShape == 0.0f && std::signbit(crossShape));
    // The first pass leaves per-frame values here for the second. No output is written until the
    // chunk's inputs have been read, and the second pass reads its dry frame before writing it, so
    // in-place calls work.
    float wetLeft[kChunk], wetRight[kChunk], crossA[kChunk], crossB[kChunk], mixes[kChunk];
    for (int start = 0; start < frames; start += chunk) {
        const int count = std::min(chunk, frames - start);
        // the LFOs, glides and the model, frame by frame
        for (int k = 0; k < count; ++k) {
            // The input volume acts on the wet path only; the dry signal is read again, unscaled,
            // in the second pass.
            const float xL = inLeft[start + k] * inVolume;
            const float xR = inRight[start + k] * inVolume;
            float hL, mL, lL, hR, mR, lR;
            doBandSplit(xL, xR, &hL, &mL, &lL, &hR, &mR, &lR);
            float L = hL * gHigh + lL * gLow + mL * gMid;
            float R = hR * gHigh + lR * gLow + mR * gMid;

            // The phases of unused stages advance too, so raising the stage count brings in an LFO
            // that has kept running.
            for (int i = 0; i < kStages; ++i) {
                const float extra = 0.05f * static_cast<float>(i);
                if (fxsupport::advancePhase(phase[0][i], stageIncrement[i]))
                    noiseTargetB = static_cast<float>(2.0 * random.next() - 1.0);
                // The right phases run faster by half the spread in Hz: a spread of 0.5 adds 0.25
                // Hz, and at 0 they keep the left's rate. The step is worked out per frame because
                // the spread glides.
                if (fxsupport::advancePhase(phase[1][i], fxsupport::kTwoPi * (f + extra + 0.5f * smoothSpread) / sr))
                    noiseTargetA = static_cast<float>(2.0 * random.next() - 1.0);
            }
            glideNoise(noiseCoefficient);
            // The glides step before the model runs, so the delays below use this frame's amounts.
            glideControls(spread.normalized, modAmount.normalized, mixTarget);

            switch (model) {
                case 0: runAnalog(st, L, R, &L, &R); break;
                case 1: runDigital(st, L, R, &L, &R, sr); break;
                case 2:
                    // The input is quantized before it enters the delays, and the low-pass further
                    // down smooths what comes out.
                    L = reduceBits(L, levels);
                    R = reduceBits(R, levels);
                    runDigital(st, L, R, &L, &R, sr);
                    break;
                case 3: doAnalog2(L, R, &L, &R); break;
                default: break;
            }
            wetLeft[k] = L;
            wetRight[k] = R;
            // The gains are stored per frame because by the second pass the phase and glides have
            // moved on to the end of the chunk; reading them there would give the whole chunk its
            // last frame's values.
            crossA[k] = animated ? crossShape + crossAnimate * std::sin(phase[0][0]) : crossShape;
            crossB[k] = animated ? crossShape + crossAnimate * std::sin(phase[0][0] + smoothSpread * fxsupport::kPi / 2.0f)
                                 : crossShape;
            mixes[k] = smoothMix;
        }
        // The low-pass needs no LFO or glide, so it can take the whole chunk at once between the
        // two passes.
        if (model == 2) lowPassRun(wetLeft, wetRight, count);
        // cross-feed, shelves, volume and mix
        setTPTCutoff(&crossFeed[0], crossCorner, sr);
        // Set again for each chunk, since doAnalog2 leaves these same filters at its own corner.
        setTPTCutoff(&crossFeed[1], crossCorner, sr);
        for (int k = 0; k < count; ++k) {
            const float dL = inLeft[start + k];
            const float dR = inRight[start + k];
            const float L = wetLeft[k];
            const float R = wetRight[k];
            const float L2 = L + runTPTOnePole(&crossFeed[0], 1, -R) * crossA[k];
            // Takes L, not the already cross-fed L2, so both sides are treated alike.
            const float R2 = R + runTPTOnePole(&crossFeed[1], 1, -L) * crossB[k];
            float L3, R3;
            runLowShelf(shelf, L2, R2, &L3, &R3);
            // The same variables serve as input and output, which works because the inputs are
            // passed by value.
            runHighShelf(shelf, L3, R3, &L3, &R3);
            L3 *= outVolume;
            R3 *= outVolume;
            // A linear blend with the glided mix of this frame; the output volume has scaled the
            // wet part alone.
            outLeft[start + k] = (1.0f - mixes[k]) * dL + mixes[k] * L3;
            outRight[start + k] = (1.0f - mixes[k]) * dR + mixes[k] * R3;
        }
    }
}
