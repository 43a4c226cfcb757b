// One-channel cascade of second-order sections, each
// y[n] = b0·x[n] + b1·x[n−1] + b2·x[n−2] − a1·y[n−1] − a2·y[n−2], in direct form I: the output of
// one section is the input of the next, so the whole state is 2 · sections + 2 floats (the
// cascade's last two inputs, then the last two outputs of each section in turn). Coefficients
// are doubles, five per section in the order b0 b1 b2 a1 a2; a sample's arithmetic is done in
// double and the signal between sections is float. Coefficients hold until replaced (no glide;
// MultiBiquadCascade glides). With a float state, a section whose poles sit below about 2 Hz at
// 44.1 kHz (1 + a1 + a2 under 6e-8) can hold a small constant after its input stops; the
// multi-channel cascade keeps a double state and suits such filters.
#pragma once

#include <vector>

namespace plat {

class BiquadCascade {
public:
    static constexpr int kMaxSections = 64;
    static constexpr int kCoefficientsPerSection = 5;

    // coefficients: sections × 5 doubles, copied; null or non-finite values start with all zeros
    // (silence). sections in 0 .. kMaxSections (0 passes the input through), else
    // std::invalid_argument. The state starts at zero.
    BiquadCascade(const double* coefficients, int sections);

    BiquadCascade(const BiquadCascade&) = delete;
    BiquadCascade& operator=(const BiquadCascade&) = delete;

    int sections() const { return sections_; }
    // Floats of the state: the size of the caller-owned buffer of process(delay, ...).
    static int delayLength(int sections) { return 2 * sections + 2; }

    // Replaces every section's coefficients at once. A null array or a non-finite value changes
    // nothing and returns false.
    bool setCoefficients(const double* coefficients);
    // The five coefficients of one section; false for a bad index.
    bool coefficients(int section, double* out) const;
    // Clears the cascade's own state.
    void reset();

    // Filters frames samples with the cascade's own state; out may be in.
    void process(const float* in, float* out, int frames);
    // The same with a caller-owned state of delayLength(sections()) floats, laid out as above.
    void process(float* delay, const float* in, float* out, int frames);

private:
    int sections_;
    std::vector<double> k_;     // sections × 5
    std::vector<float> delay_;  // delayLength(sections)
};

}  // namespace plat
