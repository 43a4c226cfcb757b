/*
 * Gathers left-channel samples in a buffer of fftSize entries and, once it is full, turns it into
 * a magnitude spectrum, a peak and a count of loud bins. runEffect feeds processBuffer before
 * copying the audio through, and processBuffer calls process when the buffer fills. The analysis
 * runs inside that render call, callback included. It depends on setupFFT having installed a
 * transform; without one, audio still passes but nothing is collected.
 */
#include "engine/effects/QXSpectrumAnalyzer.h"

#include "platform/dsp/HannWindow.h"

#include <algorithm>
#include <cmath>

QXSpectrumAnalyzer::QXSpectrumAnalyzer(float rate, int size, int bytes) : QXDSPEffect(rate) {
    key = "analyzer";
    name = "Spectrum Analyzer";
    bytesPerSample = bytes;
    // Keeps the requested size even when it is refused, so valid() tells whether analysis runs,
    // not this field.
    fftSize = size;
    // only float samples: another size would read past the caller's buffers
    if (bytes == static_cast<int>(sizeof(float))) setupFFT(size);
}

QXSpectrumAnalyzer::~QXSpectrumAnalyzer() = default;

bool QXSpectrumAnalyzer::setupFFT(int size) {
    // A power of two shares no bits with its predecessor: 1024 & 1023 is 0, while 1000 & 999 is
    // 992. Under kMaxSize the largest size accepted is 32768.
    const bool powerOfTwo = size >= 2 && size <= kMaxSize && (size & (size - 1)) == 0;
    if (!powerOfTwo) {
        fft_.reset();
        return false;
    }
    auto fft = std::make_unique<plat::RealFFT>(size);
    if (!fft->valid()) return false;
    const auto n = static_cast<std::size_t>(size);
    input_.assign(n, 0.0f);
    windowed_.assign(n, 0.0f);
    window_.assign(n, 0.0f);
    real_.assign(n / 2, 0.0f);
    imag_.assign(n / 2, 0.0f);
    magnitudes_.assign(n / 2, 0.0f);
    fftSize = size;
    log2Size = static_cast<std::int32_t>(std::log2(static_cast<double>(size)));
    halfSize = size / 2;
    capacity = size;
    fill = 0;
    fft_ = std::move(fft);
    return true;
}

void QXSpectrumAnalyzer::setDataCallback(DataCallback callback, void* context) {
    callback_ = callback;
    context_ = context;
}

void QXSpectrumAnalyzer::runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                   int frames, float) {
    if (!inLeft || !inRight || !outLeft || !outRight || frames <= 0) return;
    processBuffer(inLeft, frames);
    if (outLeft != inLeft) std::copy(inLeft, inLeft + frames, outLeft);
    if (outRight != inRight) std::copy(inRight, inRight + frames, outRight);
}

void QXSpectrumAnalyzer::processBuffer(const float* samples, int frames) {
    if (!valid() || samples == nullptr || frames <= 0) return;
    const std::int64_t room = capacity - fill;
    // With 1000 of 1024 entries filled, a block of 64 gives its first 24 samples and the next
    // frame starts with the following block.
    if (room <= frames) {
        std::copy(samples, samples + room, input_.begin() + fill);
        fill = 0;
        process();
        return;
    }
    std::copy(samples, samples + frames, input_.begin() + fill);
    fill += frames;
}

void QXSpectrumAnalyzer::process() {
    if (!valid()) return;
    const int n = fftSize;
    const int half = halfSize;
    plat::hannWindow(window_.data(), n, plat::HannForm::Normalized);
    for (int i = 0; i < n; ++i) windowed_[static_cast<std::size_t>(i)] = input_[static_cast<std::size_t>(i)] * window_[static_cast<std::size_t>(i)];
    fft_->pack(windowed_.data(), real_.data(), imag_.data());
    fft_->forward(real_.data(), imag_.data());
    for (int k = 0; k < half; ++k) {
        const auto j = static_cast<std::size_t>(k);
        magnitudes_[j] = std::sqrt(real_[j] * real_[j] + imag_[j] * imag_[j]);
    }
    magnitudes_[0] = 0.0f;
    magnitudes_[static_cast<std::size_t>(half - 1)] = 0.0f;
    fft_->unpack(real_.data(), imag_.data(), windowed_.data());

    float largest = 0.0f;
    int peak = 0;
    int count = 0;
    for (int k = 0; k < half; ++k) {
        const float m = magnitudes_[static_cast<std::size_t>(k)];
        // Ties go to the higher bin, so silence leaves the peak at half - 1 with a count of 0.
        if (m >= largest) {
            largest = m;
            peak = k;
        }
        if (m > 0.01f) ++count;
    }
    peakBin = peak;
    binCount = count;
    // Bin 10 of 1024 at 44100 Hz gives about 430.7 Hz.
    peakFrequency = count == 0 ? 0.0f : static_cast<float>(peak) * sampleRate / static_cast<float>(n);
    // The pointer leads into magnitudes_, which the next analysis overwrites.
    if (callback_ != nullptr) callback_(magnitudes_.data(), half, context_);
}
