// The digital reverb's recirculating networks: the plate tank, the resonator tank, the cross-fed
// plate, the spring's dispersion chains and network, and the early-reflection taps. The tank
// delays are fixed sample counts at every rate; the size moves only the output taps.
#include "engine/effects/QXDigiVerb.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Tank delays and output taps in samples.
constexpr float kDigiVerbTankInA1 = 672.0f, kDigiVerbTankLineA1 = 4453.0f;
constexpr float kDigiVerbTankInA2 = 1800.0f, kDigiVerbTankLineA2 = 3720.0f;
constexpr float kDigiVerbTankInB1 = 908.0f, kDigiVerbTankLineB1 = 4217.0f;
constexpr float kDigiVerbTankInB2 = 2656.0f, kDigiVerbTankLineB2 = 3163.0f;
// The plate and the resonator read line A2 at 3163 samples and line B2 at 3720: each at the
// other's length.
constexpr float kDigiVerbTankReadA2 = 3163.0f, kDigiVerbTankReadB2 = 3720.0f;
constexpr float kDigiVerbTankExcursion = 25.0f;  // samples at mod depth 1
constexpr float kDigiVerbTankOutputGain = 0.6f;

struct DigiVerbTankTaps {
    float left[5];   // B1, B1, B2, −A1, −A2
    float right[5];  // A1, A1, A2, −B1, −B2
};
constexpr DigiVerbTankTaps kDigiVerbTaps = {{266.0f, 2974.0f, 1996.0f, 1990.0f, 1066.0f},
                                            {353.0f, 3627.0f, 2673.0f, 2111.0f, 121.0f}};

// The input diffusers' delays are entries 6 to 9 of the allpass table.
constexpr int kDigiVerbFirstDiffuser = 6;

// Common quantities of the tanks for one frame.
struct DigiVerbTankFrame {
    float eA, eB;        // line excursions in samples
    float g1, g2, gd;    // diffusion gains
    float f;             // output tap scale
    float T;             // sample period of the current rate
};

DigiVerbTankFrame digiVerbTankFrame(const QXDigiVerb& v) {
    DigiVerbTankFrame c;
    c.eA = kDigiVerbTankExcursion * v.smoothedModDepth * v.lfo1SinA;
    c.eB = kDigiVerbTankExcursion * v.smoothedModDepth * v.lfo1SinB;
    c.g1 = 0.45f * v.diffusion + 0.3f;
    c.g2 = 0.3f * v.diffusion + 0.3f;
    c.gd = 0.6f * v.diffusion + 0.2f;
    c.f = 2.0f * v.smoothedSize + 0.1f;
    c.T = 1.0f / v.sampleRate;
    return c;
}

// x through the four input diffusers.
float digiVerbDiffuse(QXDigiVerb& v, const DigiVerbTankFrame& c, float x) {
    const float sr = v.sampleRate;
    const float* delays = v.allpassDelays + kDigiVerbFirstDiffuser;
    x = runAP(v.records.diffuser[0].get(), x, delays[0], c.g1, sr);
    x = runAP(v.records.diffuser[1].get(), x, delays[1], c.g1, sr);
    x = runAP(v.records.diffuser[2].get(), x, delays[2], c.g2, sr);
    return runAP(v.records.diffuser[3].get(), x, delays[3], c.g2, sr);
}

// A saturating pure delay.
float digiVerbLine(UniCombLine* line, float input, float seconds, float sr) {
    return runUniComb(line, input, seconds, 0.0f, 0.0f, 1.0f, sr);
}

}  // namespace

void QXDigiVerb::doDatorro(float left, float right, float* outLeft, float* outRight) {
    const float sr = sampleRate;
    const DigiVerbTankFrame c = digiVerbTankFrame(*this);
    const float T = c.T;
    const float q = std::sqrt(smoothedDecay);
    const float fc = fxsupport::heldCorner((1.0f - damping) * 0.34f * sr, sr);
    UniCombLine* lineA1 = records.tankLine[kTankA1].get();
    UniCombLine* lineA2 = records.tankLine[kTankA2].get();
    UniCombLine* lineB1 = records.tankLine[kTankB1].get();
    UniCombLine* lineB2 = records.tankLine[kTankB2].get();
    AllpassLine* A1 = records.tankAllpass[kTankA1].get();
    AllpassLine* A2 = records.tankAllpass[kTankA2].get();
    AllpassLine* B1 = records.tankAllpass[kTankB1].get();
    AllpassLine* B2 = records.tankAllpass[kTankB2].get();

    const float x = digiVerbDiffuse(*this, c, 0.5f * left + 0.5f * right);
    float a = x + q * uniCombGetSampleWithTimeDelay(lineA2, kDigiVerbTankReadA2 * T, sr);
    a = runAP(A1, a, kDigiVerbTankInA1 * T, -c.gd, sr);
    a = digiVerbLine(lineA1, a, (kDigiVerbTankLineA1 + c.eA) * T, sr);
    setTPTCutoff(&dampingFilter[0], fc, sr);
    a = q * runTPTOnePole(&dampingFilter[0], 0, a);
    a = runAP(A2, a, kDigiVerbTankInA2 * T, 0.5f, sr);
    a = digiVerbLine(lineA2, a, kDigiVerbTankLineA2 * T, sr);

    float b = a + q * uniCombGetSampleWithTimeDelay(lineB2, kDigiVerbTankReadB2 * T, sr);
    b = runAP(B1, b, kDigiVerbTankInB1 * T, -c.gd, sr);
    b = digiVerbLine(lineB1, b, (kDigiVerbTankLineB1 + c.eB) * T, sr);
    setTPTCutoff(&dampingFilter[1], fc, sr);
    b = q * runTPTOnePole(&dampingFilter[1], 0, b);
    b = runAP(B2, b, kDigiVerbTankInB2 * T, 0.5f, sr);
    digiVerbLine(lineB2, b, kDigiVerbTankLineB2 * T, sr);

    const float s = T * c.f;
    const auto tap = [&](AllpassLine* ap, float k) { return allpassGetSampleWithTimeDelay(ap, k * s, sr); };
    const DigiVerbTankTaps& k = kDigiVerbTaps;
    *outLeft = kDigiVerbTankOutputGain *
               (tap(B1, k.left[0]) + tap(B1, k.left[1]) + tap(B2, k.left[2]) - tap(A1, k.left[3]) - tap(A2, k.left[4]));
    *outRight = kDigiVerbTankOutputGain * (tap(A1, k.right[0]) + tap(A1, k.right[1]) + tap(A2, k.right[2]) -
                                   tap(B1, k.right[3]) - tap(B2, k.right[4]));
}

void QXDigiVerb::doResoVerb(float left, float right, float* outLeft, float* outRight) {
    const float sr = sampleRate;
    const DigiVerbTankFrame c = digiVerbTankFrame(*this);
    const float T = c.T;
    const float q = smoothedDecay;
    UniCombLine* lineA1 = records.tankLine[kTankA1].get();
    UniCombLine* lineA2 = records.tankLine[kTankA2].get();
    AllpassLine* A1 = records.tankAllpass[kTankA1].get();
    AllpassLine* A2 = records.tankAllpass[kTankA2].get();
    AllpassLine* B1 = records.tankAllpass[kTankB1].get();
    AllpassLine* B2 = records.tankAllpass[kTankB2].get();

    setTPTCutoff(&inputLowpass[1], fxsupport::heldCorner(15000.0f, sr), sr);
    float x = runTPTOnePole(&inputLowpass[1], 0, 0.5f * left + 0.5f * right);
    x = digiVerbDiffuse(*this, c, x);
    float a = x + q * uniCombGetSampleWithDelay(lineA2, kDigiVerbTankReadA2);
    a = runAP(A1, a, (kDigiVerbTankInA1 + c.eA) * T, -c.gd, sr);
    a = q * digiVerbLine(lineA1, a, kDigiVerbTankLineA1 * T, sr);
    a = runAP(A2, a, kDigiVerbTankInA2 * T, 0.5f, sr);
    digiVerbLine(lineA2, a, kDigiVerbTankLineA2 * T, sr);

    // B1 and B2 are only read here: zeros after a reset, else what the plate tank left in them
    const auto tap = [&](AllpassLine* ap, float k) { return allpassGetSampleWithDelay(ap, k * c.f); };
    const DigiVerbTankTaps& k = kDigiVerbTaps;
    const float y = kDigiVerbTankOutputGain * (tap(B1, k.left[0]) + tap(B1, k.left[1]) + tap(B2, k.left[2])) -
                    kDigiVerbTankOutputGain * (tap(A1, k.left[3]) + tap(A2, k.left[4]));
    *outLeft = y;
    *outRight = y;
}

void QXDigiVerb::doEchoVerb(float left, float right, float* outLeft, float* outRight) {
    const float sr = sampleRate;
    const DigiVerbTankFrame c = digiVerbTankFrame(*this);
    const float T = c.T;
    const float q = smoothedDecay;
    const float fc = fxsupport::heldCorner((1.0f - damping) * 20000.0f, sr);
    UniCombLine* lineA1 = records.tankLine[kTankA1].get();
    UniCombLine* lineA2 = records.tankLine[kTankA2].get();
    UniCombLine* lineB1 = records.tankLine[kTankB1].get();
    UniCombLine* lineB2 = records.tankLine[kTankB2].get();
    AllpassLine* A1 = records.tankAllpass[kTankA1].get();
    AllpassLine* A2 = records.tankAllpass[kTankA2].get();
    AllpassLine* B1 = records.tankAllpass[kTankB1].get();
    AllpassLine* B2 = records.tankAllpass[kTankB2].get();

    const float raw = 0.5f * left + 0.5f * right;
    setTPTCutoff(&inputLowpass[1], fxsupport::heldCorner(15000.0f, sr), sr);
    const float x = digiVerbDiffuse(*this, c, runTPTOnePole(&inputLowpass[1], 0, raw));
    setTPTCutoff(&dampingFilter[0], fc, sr);
    setTPTCutoff(&dampingFilter[1], fc, sr);

    float a = x + q * uniCombGetSampleWithDelay(lineB2, kDigiVerbTankLineB2);
    a = runAP(A1, a, (kDigiVerbTankInA1 + c.eA) * T, -c.gd, sr);
    a = digiVerbLine(lineA1, a, kDigiVerbTankLineA1 * T, sr);
    a = q * runTPTOnePole(&dampingFilter[0], 0, a);
    a = runAP(A2, a, kDigiVerbTankInA2 * T, 0.5f, sr);
    digiVerbLine(lineA2, a, kDigiVerbTankLineA2 * T, sr);

    // the second half takes the raw input of this call, crossed with the first half's line
    float b = raw + q * uniCombGetSampleWithDelay(lineA2, kDigiVerbTankLineA2);
    b = runAP(B1, b, (kDigiVerbTankInB1 + c.eB) * T, -c.gd, sr);
    b = digiVerbLine(lineB1, b, kDigiVerbTankLineB1 * T, sr);
    b = q * runTPTOnePole(&dampingFilter[1], 0, b);
    b = runAP(B2, b, kDigiVerbTankInB2 * T, 0.5f, sr);
    digiVerbLine(lineB2, b, kDigiVerbTankLineB2 * T, sr);

    const auto tap = [&](AllpassLine* ap, float k) { return allpassGetSampleWithDelay(ap, k * c.f); };
    const DigiVerbTankTaps& k = kDigiVerbTaps;
    *outLeft = kDigiVerbTankOutputGain *
               (tap(B1, k.left[0]) + tap(B1, k.left[1]) + tap(B2, k.left[2]) - tap(A1, k.left[3]) - tap(A2, k.left[4]));
    *outRight = kDigiVerbTankOutputGain * (tap(A1, k.right[0]) + tap(A1, k.right[1]) + tap(A2, k.right[2]) -
                                   tap(B1, k.right[3]) - tap(B2, k.right[4]));
}

float QXDigiVerb::doSpringLF(float input) {
    const float g = 0.95f * diffusion;
    const float h = halfSampleRate;
    const float D = (h / 2.0f) / (0.15f * h);  // 10/3 samples
    float a = input;
    for (auto& line : records.springLow) a = runSIAP(line.get(), a, D, g, h);
    return a;
}

float QXDigiVerb::doSpringHF(float input) {
    const float g = -0.95f * diffusion;
    const float sr = sampleRate;
    const float period = samplePeriod;
    float b = input;
    for (auto& line : records.springHigh) b = runAP(line.get(), b, period, g, sr);
    return b;
}

void QXDigiVerb::doSpring(float left, float right, bool evenFrame, float* outLeft, float* outRight) {
    const float sr = sampleRate;
    float a = 0.5f * left + 0.5f * right;
    float b = a;
    doPreDelay(a, b, &a, &b);
    doAllpass(a, b, &a, &b, 1);
    a += springFeedbackA + 0.1f * springFeedbackB;
    b -= springFeedbackB;
    // the low path runs on even frames; odd frames repeat it before the FIR
    if (evenFrame) holdLeft = doSpringLF(a);
    const float lo = halfband(&records.springFIR.state, 1, holdLeft);
    const float hi = doSpringHF(b);
    const float m = 0.0001f * lfo2Spring;
    const float fb = 0.46f * smoothedDecay + 0.5f;
    // the size setting itself, not the smoothed size
    springFeedbackA = fb * digiVerbLine(records.echo[0].get(), lo, size * 0.056f + m, sr);
    springFeedbackB = fb * digiVerbLine(records.echo[1].get(), hi, size * 0.056f / 2.3f + m, sr);
    *outLeft = lo + 0.25f * smoothedWidth * hi;
    *outRight = lo - 0.25f * smoothedWidth * hi;
}

void QXDigiVerb::doEarlyReflections(float left, float, float* outLeft, float* outRight) {
    std::vector<float>& buffer = records.early;
    const int n = static_cast<int>(buffer.size());
    if (n == 0) {
        *outLeft = *outRight = 0.0f;
        return;
    }
    // sizes above 1 are served too; NaN and negative sizes read as 0
    const float s = smoothedSize > 0.0f && std::isfinite(smoothedSize) ? smoothedSize : 0.0f;
    int w = earlyWriteIndex;
    if (w < 0 || w >= n) w = 0;
    buffer[static_cast<std::size_t>(w)] = left;
    // 1 to 18 taps for sizes 0 to 1
    const float countValue = 17.0f * s + 1.0f;
    const int count = countValue < static_cast<float>(kEarlyTaps) ? static_cast<int>(countValue) : kEarlyTaps;
    float acc = 0.0f;
    int p = w;
    for (int k = 0; k < count; ++k) {
        const float back = std::trunc(static_cast<float>(p) - static_cast<float>(earlyTapIncrements[k]) * s * 5.0f);
        // wrapped modulo the buffer: a single wrap would read before it at low rates or sizes above 1
        double wrapped = std::fmod(static_cast<double>(back), static_cast<double>(n));
        if (wrapped < 0.0) wrapped += n;
        p = std::min(static_cast<int>(wrapped), n - 1);
        acc += earlyGains[k] * buffer[static_cast<std::size_t>(p)];
    }
    earlyWriteIndex = w + 1 < n ? w + 1 : 0;
    *outLeft = acc;
    *outRight = acc;
}
