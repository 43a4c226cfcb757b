// Real FFT of a power-of-two length N on FFTW (single precision), in the split-complex packing the
// engine's table code is written against: a real signal x of N samples is held as N/2 complex
// values, even samples in real, odd samples in imag. forward() turns that into twice the DFT:
// real[0] = 2 X[0] (DC), imag[0] = 2 X[N/2] (Nyquist), real[k] + i imag[k] = 2 X[k] for
// 0 < k < N/2. inverse() undoes it up to scale: forward then inverse gives 2N times the input.
// Plans and work memory are made at construction; transforms neither allocate nor lock, and one
// object is used by one thread at a time.
#pragma once

#include <cstddef>

namespace plat {

class RealFFT {
public:
    // A length that is not a power of two of at least 2 makes an empty transform (valid() false)
    // whose operations do nothing.
    explicit RealFFT(int length);
    ~RealFFT();
    RealFFT(const RealFFT&) = delete;
    RealFFT& operator=(const RealFFT&) = delete;

    bool valid() const noexcept { return length_ > 0; }
    int length() const noexcept { return length_; }
    int log2Length() const noexcept { return log2_; }

    // Even samples of x into real, odd into imag (N/2 each).
    void pack(const float* x, float* real, float* imag) const;
    // The inverse of pack.
    void unpack(const float* real, const float* imag, float* x) const;

    // In place on the split arrays, N/2 floats each.
    void forward(float* real, float* imag);
    void inverse(float* real, float* imag);

private:
    int length_ = 0;
    int log2_ = 0;
    float* time_ = nullptr;  // N samples
    void* spectrum_ = nullptr;  // N/2 + 1 complex values
    void* forwardPlan_ = nullptr;
    void* inversePlan_ = nullptr;
};

}  // namespace plat
