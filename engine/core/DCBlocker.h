// First-order high-pass at a few hertz that takes the DC offset out of a stereo output and leaves
// everything audible as it is. A silent input brings its tail to exact zeros.
#pragma once

#include <cstdint>
#include <cstring>

class DCBlocker {
public:
    static constexpr double kCornerHz = 5.0;
    // Frames between the points where a silent input's tail may end.
    static constexpr int kTailPeriod = 256;

    // The corner follows the rate; the state is kept.
    void setSampleRate(float sampleRate);
    void reset();
    // In place; right may be left (one channel) or null. The same frames give the same output however
    // they are cut into calls.
    void run(float* left, float* right, int frames);

private:
    struct Channel {
        double input = 0.0;   // last input
        double output = 0.0;  // last output
    };
    // Both states zero (of either sign): exact-zero input gives exact +0.0 output. The four
    // compared at once: their bits but the signs all clear.
    bool settled() const {
        return ((bits(left_.input) | bits(left_.output) | bits(right_.input) | bits(right_.output)) << 1) == 0;
    }
    static std::uint64_t bits(double v) {
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    }
    // run past a settled block of zeros: the block cut where the tail periods end; kept out of
    // run, so that the settled block's test pays no entry of this one's frame.
    [[gnu::noinline]] void runPeriods(float* left, float* right, int frames);
    static void runChannel(Channel& channel, float* samples, int frames, double pole, bool periodEnds);
    void runPair(float* left, float* right, int frames, bool periodEnds);
    // The state after a block ending on input x1 and output y1.
    static void finish(Channel& channel, double x1, double y1, bool periodEnds);

    double pole_ = 0.9992878;  // at 44100 Hz
    Channel left_;
    Channel right_;
    int periodFrame_ = 0;  // frames run since the last period ended
};
