// Spectrum analyzer: collects the left input into frames of N samples, and for each full frame
// takes a normalized-Hann-windowed real FFT, finds the peak bin and the bins above 0.01, and hands
// the N/2 magnitudes to a data callback on the render thread. The audio passes unchanged.
#pragma once

#include "engine/core/QXDSPEffect.h"
#include "platform/dsp/RealFFT.h"

#include <cstdint>
#include <memory>
#include <vector>

class QXSpectrumAnalyzer : public QXDSPEffect {
public:
    using DataCallback = void (*)(const float* magnitudes, int count, void* context);
    static constexpr int kMaxSize = 44100;  // the window's capacity

    // N must be a power of two from 2 to kMaxSize and the sample size 4 bytes (float); other
    // sizes make an analyzer that analyses nothing (valid() false) and still passes the audio.
    QXSpectrumAnalyzer(float sampleRate, int fftSize, int bytesPerSample);
    ~QXSpectrumAnalyzer() override;

    // Copies the inputs to the outputs after feeding the left one to the analysis. A null input or
    // output, or frames <= 0, does nothing.
    void runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                   float tempo) override;
    using QXDSPEffect::runEffect;
    void reset() override {}

    // Sizes every buffer for N (made here, off the render thread); false for a refused size.
    bool setupFFT(int fftSize);
    void setDataCallback(DataCallback callback, void* context);
    // Appends to the frame; a frame that fills runs process() and the rest of the block is dropped.
    void processBuffer(const float* samples, int frames);
    void process();

    bool valid() const { return fft_ != nullptr; }

    std::int32_t binCount = 0;    // bins above 0.01 in the last analysis
    std::int32_t peakBin = 0;
    float peakFrequency = 0.0f;   // Hz
    std::int32_t fftSize = 0;
    std::int32_t bytesPerSample = 0;
    std::int32_t log2Size = 0;
    std::int32_t halfSize = 0;
    std::int64_t capacity = 0;
    std::int64_t fill = 0;

private:
    std::unique_ptr<plat::RealFFT> fft_;
    std::vector<float> input_, windowed_, window_, real_, imag_, magnitudes_;
    DataCallback callback_ = nullptr;
    void* context_ = nullptr;
};
