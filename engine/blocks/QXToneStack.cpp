#include "engine/blocks/QXToneStack.h"

#include "platform/dsp/MultiBiquadCascade.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <cmath>

namespace {

// Component values of the network.
constexpr double C1 = 0.25e-9, C2 = 20e-9, C3 = 20e-9;
constexpr double R1 = 250e3, R2 = 1e6, R3 = 25e3, R4 = 56e3;

constexpr float kToneStackGlideRate = 0.5f;
constexpr float kToneStackGlideThreshold = 0.005f;
constexpr int kToneStackPerSection = plat::MultiBiquadCascade::kCoefficientsPerSection;

float control(float v) { return v == v ? std::fmin(std::fmax(v, 0.0f), 1.0f) : 0.5f; }

// One real root of the cubic c0 z³ + c1 z² + c2 z + c3 in [-1, 1]: the network's poles are real
// and, mapped by the bilinear transform, lie inside the unit circle (one may sit at z = -1, the
// image of a pole at infinity), so the cubic changes sign over [-1, 1]. Bisection, then Newton
// steps to full precision.
double realRoot(double c0, double c1, double c2, double c3) {
    const auto f = [&](double z) { return ((c0 * z + c1) * z + c2) * z + c3; };
    double lo = -1.0, hi = 1.0;
    const bool rising = f(hi) > f(lo);
    for (int i = 0; i < 200 && hi - lo > 1e-15; ++i) {
        const double mid = 0.5 * (lo + hi);
        if ((f(mid) > 0.0) == rising)
            hi = mid;
        else
            lo = mid;
    }
    double z = 0.5 * (lo + hi);
    for (int i = 0; i < 3; ++i) {
        const double slope = (3.0 * c0 * z + 2.0 * c1) * z + c2;
        if (slope == 0.0) break;
        const double next = z - f(z) / slope;
        if (!(std::fabs(next - z) < 1e-6)) break;
        z = next;
    }
    return z;
}

// Monic quadratic z² + q1 z + q2.
struct Quadratic {
    double q1 = 0.0, q2 = 0.0;
};

// Real roots of a monic quadratic; false when they are complex.
bool realRoots(const Quadratic& q, double& r1, double& r2) {
    const double disc = q.q1 * q.q1 - 4.0 * q.q2;
    if (disc < 0.0) return false;
    const double root = std::sqrt(disc);
    r1 = 0.5 * (-q.q1 - root);
    r2 = 0.5 * (-q.q1 + root);
    return true;
}

Quadratic fromRoots(double a, double b) { return {-(a + b), a * b}; }

}  // namespace

QXToneStack::QXToneStack(float sampleRate) : sampleRate(sampleRate) { _setupBiquad(); }

QXToneStack::~QXToneStack() = default;

void QXToneStack::_setupBiquad() {
    coefficients.assign(static_cast<std::size_t>(numSections) * kToneStackPerSection * numChannels, 0.0);
    _updateCoefficients();
    setup = std::make_unique<plat::MultiBiquadCascade>(coefficients.data(), numSections, numChannels);
}

std::array<double, 6> QXToneStack::analogCoefficients(double l, double m, double t) {
    const double b1 = t * C1 * R1 + m * C3 * R3 + l * (C1 * R2 + C2 * R2) + (C1 * R3 + C2 * R3);
    const double b2 = t * (C1 * C2 * R1 * R4 + C1 * C3 * R1 * R4) - m * m * (C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3) +
                      m * (C1 * C3 * R1 * R3 + C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3) +
                      l * (C1 * C2 * R1 * R2 + C1 * C2 * R2 * R4 + C1 * C3 * R2 * R4) +
                      l * m * (C1 * C3 * R2 * R3 + C2 * C3 * R2 * R3) +
                      (C1 * C2 * R1 * R3 + C1 * C2 * R3 * R4 + C1 * C3 * R3 * R4);
    const double C123 = C1 * C2 * C3;
    const double b3 = l * m * (C123 * R1 * R2 * R3 + C123 * R2 * R3 * R4) -
                      m * m * (C123 * R1 * R3 * R3 + C123 * R3 * R3 * R4) +
                      m * (C123 * R1 * R3 * R3 + C123 * R3 * R3 * R4) + t * C123 * R1 * R3 * R4 -
                      t * m * C123 * R1 * R3 * R4 + t * l * C123 * R1 * R2 * R4;
    const double a1 = (C1 * R1 + C1 * R3 + C2 * R3 + C2 * R4 + C3 * R4) + m * C3 * R3 + l * (C1 * R2 + C2 * R2);
    const double a2 = m * (C1 * C3 * R1 * R3 - C2 * C3 * R3 * R4 + C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3) +
                      l * m * (C1 * C3 * R2 * R3 + C2 * C3 * R2 * R3) - m * m * (C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3) +
                      l * (C1 * C2 * R2 * R4 + C1 * C2 * R1 * R2 + C1 * C3 * R2 * R4 + C2 * C3 * R2 * R4) +
                      (C1 * C2 * R1 * R4 + C1 * C3 * R1 * R4 + C1 * C2 * R3 * R4 + C1 * C2 * R1 * R3 +
                       C1 * C3 * R3 * R4 + C2 * C3 * R3 * R4);
    const double a3 = l * m * (C123 * R1 * R2 * R3 + C123 * R2 * R3 * R4) -
                      m * m * (C123 * R1 * R3 * R3 + C123 * R3 * R3 * R4) +
                      m * (C123 * R3 * R3 * R4 + C123 * R1 * R3 * R3 - C123 * R1 * R3 * R4) +
                      l * C123 * R1 * R2 * R4 + C123 * R1 * R3 * R4;
    return {b1, b2, b3, a1, a2, a3};
}

void QXToneStack::_updateCoefficients() {
    const auto [b1, b2, b3, a1, a2, a3] = analogCoefficients(bass, mid, treble);
    // Bilinear transform, c = 2·rate, in double: the poles sit close to z = 1 and single precision
    // moves them visibly.
    const double c = 2.0 * static_cast<double>(sampleRate);
    const double c2 = c * c, c3 = c2 * c;
    const double B0 = -b1 * c - b2 * c2 - b3 * c3;
    const double B1 = -b1 * c + b2 * c2 + 3.0 * b3 * c3;
    const double B2 = b1 * c + b2 * c2 - 3.0 * b3 * c3;
    const double A0 = -1.0 - a1 * c - a2 * c2 - a3 * c3;
    const double A1 = -3.0 - a1 * c + a2 * c2 + 3.0 * a3 * c3;
    const double A2 = -3.0 + a1 * c + a2 * c2 - 3.0 * a3 * c3;
    const double A3 = -1.0 + a1 * c - a2 * c2 + a3 * c3;

    // The numerator vanishes at z = 1 (the network passes no DC):
    // B0 z³ + B1 z² + B2 z + B3 = B0 (z − 1)(z² + e1 z + e2).
    const double n0 = B0, n1 = B1 + n0, n2 = B2 + n1;
    const Quadratic zeroPair{n1 / n0, n2 / n0};
    // A0 z³ + A1 z² + A2 z + A3 = A0 (z − p)(z² + d1 z + d2), p a real pole.
    const double p = realRoot(A0, A1, A2, A3);
    const Quadratic polePair{A1 / A0 + p, A2 / A0 + p * (A1 / A0 + p)};

    // The first-order section takes the lowest real pole with the real zero nearest it: at the
    // corners where the cubic terms vanish both sit at z = -1 and cancel there.
    double pole = p;
    Quadratic poles = polePair;
    if (double r1 = 0.0, r2 = 0.0; realRoots(polePair, r1, r2) && r1 < pole) {
        poles = fromRoots(p, r2);
        pole = r1;
    }
    double zero = 1.0;
    Quadratic zeros = zeroPair;
    if (double z1 = 0.0, z2 = 0.0; realRoots(zeroPair, z1, z2)) {
        const double d1 = std::fabs(z1 - pole), d2 = std::fabs(z2 - pole), dc = std::fabs(1.0 - pole);
        if (d1 <= d2 && d1 < dc) {
            zero = z1;
            zeros = fromRoots(1.0, z2);
        } else if (d2 < d1 && d2 < dc) {
            zero = z2;
            zeros = fromRoots(1.0, z1);
        }
    }
    constexpr double kCancel = 1e-9;
    const double gain = B0 / A0;
    const double second[kToneStackPerSection] = {gain, gain * zeros.q1, gain * zeros.q2, poles.q1, poles.q2};
    double first[kToneStackPerSection] = {1.0, -zero, 0.0, -pole, 0.0};
    if (std::fabs(zero - pole) < kCancel) first[1] = first[3] = 0.0;  // they cancel: pass through
    for (int ch = 0; ch < numChannels; ++ch) {
        std::copy_n(second, kToneStackPerSection, coefficients.begin() + (0 * numChannels + ch) * kToneStackPerSection);
        std::copy_n(first, kToneStackPerSection, coefficients.begin() + (1 * numChannels + ch) * kToneStackPerSection);
    }
}

void QXToneStack::setControls(float newBass, float newMid, float newTreble) {
    bass = control(newBass);
    mid = control(newMid);
    treble = control(newTreble);
    _updateCoefficients();
    setup->setTargets(coefficients.data(), kToneStackGlideRate, kToneStackGlideThreshold, 0, 0, numSections, numChannels);
}

void QXToneStack::runFilter(const float* inL, const float* inR, float* outL, float* outR, int frames) {
    if (frames <= 0) return;
    const float* in[kChannels] = {inL && outL ? inL : nullptr, inR && outR ? inR : nullptr};
    float* out[kChannels] = {in[0] ? outL : nullptr, in[1] ? outR : nullptr};
    setup->process(in, out, frames);
    if (!inL && outL) plat::vclr(outL, frames);
    if (!inR && outR) plat::vclr(outR, frames);
}

void QXToneStack::reset() { setup->reset(); }
