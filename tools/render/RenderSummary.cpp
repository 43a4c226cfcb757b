/*
 * Accumulates peak, sum of squares and frame count over successive add() calls, and derives RMS,
 * decibels and the report line from those running totals on demand. No samples are kept, so the
 * block sizes used do not matter.
 */
#include "tools/render/RenderSummary.h"

#include <cmath>
#include <cstdio>

namespace render {

namespace {

std::string decibels(double db) {
    if (std::isnan(db)) return "nan dBFS";
    if (std::isinf(db)) return db < 0 ? "-inf dBFS" : "inf dBFS";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f dBFS", db);
    return text;
}

}  // namespace

void RenderSummary::add(const float* left, const float* right, std::size_t frames) {
    for (const float* channel : {left, right}) {
        for (std::size_t i = 0; i < frames; ++i) {
            const double x = channel[i];
            const double magnitude = std::fabs(x);
            if (magnitude > peak_) peak_ = magnitude;
            sumOfSquares_ += x * x;
        }
    }
    frames_ += frames;
}

double RenderSummary::rms() const {
    // The divisor is twice the frame count because the sum holds one square per channel: 100
    // frames with every sample at 0.5 sum to 50, and sqrt(50 / 200) is 0.5.
    return frames_ == 0 ? 0.0 : std::sqrt(sumOfSquares_ / (2.0 * static_cast<double>(frames_)));
}

double RenderSummary::dbfs(double amplitude) {
    // NaN passes through, so the report prints "nan dBFS" and not the "-inf dBFS" of silence.
    return amplitude > 0.0 ? 20.0 * std::log10(amplitude) : (std::isnan(amplitude) ? amplitude : -INFINITY);
}

std::string RenderSummary::line(double sampleRate, double elapsedSeconds) const {
    const double seconds = sampleRate > 0.0 ? static_cast<double>(frames_) / sampleRate : 0.0;
    char head[64];
    std::snprintf(head, sizeof head, "rendered %.3f s, ", seconds);
    std::string text = head;
    text += "peak " + decibels(dbfs(peak_)) + ", RMS " + decibels(dbfs(rms())) + ", ";
    if (elapsedSeconds > 0.0 && std::isfinite(elapsedSeconds)) {
        char speed[48];
        std::snprintf(speed, sizeof speed, "%.1fx real time", seconds / elapsedSeconds);
        text += speed;
    } else {
        text += "speed not measured";
    }
    return text;
}

}  // namespace render
