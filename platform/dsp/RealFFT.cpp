/*
 * Runs real transforms of power-of-two length N through FFTW, in place on two arrays of N/2
 * floats. Time data lies there as even samples in real and odd samples in imag; forward() replaces
 * them with the doubled spectrum and inverse() turns that back into samples. Both work through the
 * object's own buffers, so calls on one object must not overlap.
 */
#include "platform/dsp/RealFFT.h"

#include <fftw3.h>

#include <mutex>

namespace plat {

namespace {

// FFTW's planner is not thread-safe; transforms on distinct plans are.
std::mutex& plannerMutex() {
    static std::mutex m;
    return m;
}

constexpr int kMaxLog2 = 24;

}  // namespace

RealFFT::RealFFT(int length) {
    int bits = 0;
    while (bits <= kMaxLog2 && (1 << bits) < length) ++bits;
    // Length 12 stops the loop at bits = 4, and 16 != 12 rejects it.
    if (length < 2 || bits > kMaxLog2 || (1 << bits) != length) return;

    std::lock_guard<std::mutex> lock(plannerMutex());
    auto* time = fftwf_alloc_real(static_cast<std::size_t>(length));
    auto* spectrum = fftwf_alloc_complex(static_cast<std::size_t>(length / 2 + 1));
    if (!time || !spectrum) {
        fftwf_free(time);
        fftwf_free(spectrum);
        return;
    }
    // Each plan is bound to these two buffers, so they must live as long as the plans.
    fftwf_plan f = fftwf_plan_dft_r2c_1d(length, time, spectrum, FFTW_ESTIMATE);
    fftwf_plan b = fftwf_plan_dft_c2r_1d(length, spectrum, time, FFTW_ESTIMATE);
    if (!f || !b) {
        if (f) fftwf_destroy_plan(f);
        if (b) fftwf_destroy_plan(b);
        fftwf_free(time);
        fftwf_free(spectrum);
        return;
    }
    length_ = length;
    log2_ = bits;
    time_ = time;
    spectrum_ = spectrum;
    forwardPlan_ = f;
    inversePlan_ = b;
}

RealFFT::~RealFFT() {
    if (!valid()) return;
    // Destroying plans touches the planner's shared state too, hence the lock.
    std::lock_guard<std::mutex> lock(plannerMutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(forwardPlan_));
    fftwf_destroy_plan(static_cast<fftwf_plan>(inversePlan_));
    fftwf_free(time_);
    fftwf_free(static_cast<fftwf_complex*>(spectrum_));
}

void RealFFT::pack(const float* x, float* real, float* imag) const {
    for (int i = 0; i < length_ / 2; ++i) {
        real[i] = x[2 * i];
        imag[i] = x[2 * i + 1];
    }
}

void RealFFT::unpack(const float* real, const float* imag, float* x) const {
    for (int i = 0; i < length_ / 2; ++i) {
        x[2 * i] = real[i];
        x[2 * i + 1] = imag[i];
    }
}

void RealFFT::forward(float* real, float* imag) {
    if (!valid()) return;
    const int half = length_ / 2;
    unpack(real, imag, time_);
    fftwf_execute(static_cast<fftwf_plan>(forwardPlan_));
    const auto* X = static_cast<const fftwf_complex*>(spectrum_);
    // For real input the DC and Nyquist bins have no imaginary part, so imag[0] is free to carry
    // Nyquist.
    real[0] = 2.0f * X[0][0];
    imag[0] = 2.0f * X[half][0];
    for (int k = 1; k < half; ++k) {
        real[k] = 2.0f * X[k][0];
        imag[k] = 2.0f * X[k][1];
    }
}

void RealFFT::inverse(float* real, float* imag) {
    if (!valid()) return;
    const int half = length_ / 2;
    auto* X = static_cast<fftwf_complex*>(spectrum_);
    // FFTW's unnormalised inverse of the doubled spectrum gives 2N x
    X[0][0] = real[0];
    X[0][1] = 0.0f;
    X[half][0] = imag[0];
    X[half][1] = 0.0f;
    for (int k = 1; k < half; ++k) {
        X[k][0] = real[k];
        X[k][1] = imag[k];
    }
    // Nothing is scaled back: with N = 4, samples 1,0,0,0 return as 8,0,0,0 after forward() and
    // inverse().
    fftwf_execute(static_cast<fftwf_plan>(inversePlan_));
    pack(time_, real, imag);
}

}  // namespace plat
