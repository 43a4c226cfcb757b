// Cascade of second-order sections over several channels whose coefficients can glide towards
// targets without clicks. Each section and channel has its own coefficient set b0 b1 b2 a1 a2 of
// y[n] = b0·x[n] + b1·x[n−1] + b2·x[n−2] − a1·y[n−1] − a2·y[n−2]; coefficient arrays are doubles,
// section-major: the five of (section s, channel c) start at
// ((s − firstSection) · channels + (c − firstChannel)) · 5.
//
// Realisation. A section runs in the trapezoidal state-variable form: pole frequency
// g = tan(π·f/rate), damping k and three output weights, a one-to-one image of its coefficients
// whenever 1 + a1 + a2 > 0 and 1 − a1 + a2 > 0 (every stable section), with a double state.
// Unlike the direct forms, its state keeps its meaning while the parameters move: a direct-form
// high-pass swept from 5 kHz to 1 Hz under a running signal swings to hundreds of times its input.
// While its parameters hold, a section runs the same step folded into one product of the state
// (the same state, other rounding: within -100 dB of the difference equation).
//
// Glide. setTargets() moves each section from the response in force to the target response one
// sample at a time. k and the weights follow
//   p(t) = target + (start − target) · (1 − rate)^(t / kGlideSamples)
// and ln g follows the same law (the pole frequency moves at an even pace in octaves); t counts
// the samples processed since the call, so `rate` is the fraction of the remaining way covered
// every kGlideSamples samples. At the first sample whose remaining fraction is at or below
// `threshold`, the section takes exactly the target and the glide ends. k stays between two
// positive values and g stays positive, so a glide between stable sections stays stable. A call
// during a glide starts from the parameters in force at that moment. With rate 0.5 and threshold
// 0.005 the way halves every 64 samples and the glide ends after 490 samples (11 ms at 44.1 kHz).
#pragma once

#include <cstdint>
#include <vector>

namespace plat {

class MultiBiquadCascade {
public:
    static constexpr int kMaxSections = 64;
    static constexpr int kMaxChannels = 16;
    static constexpr int kCoefficientsPerSection = 5;
    static constexpr int kGlideSamples = 64;
    // Thresholds below this are raised to it, so every glide ends in a finite number of samples.
    static constexpr double kMinThreshold = 1e-6;

    // coefficients: sections × channels × 5 doubles; null or non-finite values start with all
    // zeros (silence). sections in 0 .. kMaxSections (0 passes the input through), channels in
    // 1 .. kMaxChannels, else std::invalid_argument. The state starts at zero.
    MultiBiquadCascade(const double* coefficients, int sections, int channels);
    ~MultiBiquadCascade();

    MultiBiquadCascade(const MultiBiquadCascade&) = delete;
    MultiBiquadCascade& operator=(const MultiBiquadCascade&) = delete;

    int sections() const { return sections_; }
    int channels() const { return channels_; }

    // Replaces the coefficients of a range of sections and channels at once, ending their glides.
    // A range outside the cascade, a null array or a non-finite value changes nothing: false.
    bool setCoefficients(const double* coefficients, int firstSection, int firstChannel, int sections, int channels);
    // Glide targets for a range (see the glide law above); false and no change as for
    // setCoefficients. rate outside (0, 1) (or NaN) and threshold at or above 1 apply the targets
    // at once.
    bool setTargets(const double* targets, float rate, float threshold, int firstSection, int firstChannel,
                    int sections, int channels);
    // Clears every channel's state; coefficients and glides are kept.
    void reset();
    // Off at first. On, a glide steps g by its ratio to the next sample's g, e^(Δ ln g) through
    // plat::expNearZero, wherever |Δ ln g| <= plat::kExpNearZeroLimit (the library's exp of
    // ln g elsewhere): no library call on most samples, the output within -100 dB of the library glide.
    void setFastGlide(bool fast) { fastGlide_ = fast; }

    // in[c] to out[c] for every channel; out[c] may be in[c] but not another channel's input.
    // A null channel pointer skips that channel (its glide does not advance either).
    void process(const float* const* in, float* const* out, int frames);
    // Two-channel cascades in series over one block: in through the first into out, then each
    // following cascade in place on out; the same samples as process() on each in turn. When no
    // section glides and the stages number at most kMaxSeriesStages, every stage of both channels
    // runs in one loop over the frames, so their recursions overlap instead of following each other.
    static constexpr int kMaxSeriesStages = 4;
    static void processSeries(MultiBiquadCascade* const* cascades, int count, const float* const* in,
                              float* const* out, int frames);

    // The coefficients in force for (section, channel): exactly those given once a glide has
    // ended, the equivalent of the moving parameters during one. False for a bad index.
    bool coefficients(int section, int channel, double* out) const;
    bool gliding() const;

    // A holding section's integrators and output weights folded into one step of its state.
    struct FoldedStep {
        double a11, a12, b1, a21, a22, b2, c1, c2, d;
    };

private:
    struct Shape {
        double g = 1.0, k = 2.0, m0 = 0.0, m1 = 0.0, m2 = 0.0;  // all-zero coefficients
    };
    struct Section;
    typedef double Lanes __attribute__((vector_size(32)));
    // Stages 0 and 1 of a fused series, or stages 2 and 3: each field's lanes are (stage left,
    // stage right, next stage left, next stage right); missing stages are zero.
    struct StageLanes {
        Lanes a11, a12, b1, a21, a22, b2, c1, c2, d;  // the folded steps
        Lanes ic1, ic2;                               // the states while the pack holds them
    };
    // The folded steps of a fused series in lanes, packed by the series' first cascade and kept
    // while the same cascades hold the same parameters (their epochs unchanged). Between fused
    // calls the pack keeps the sections' states too: a cascade whose statesIn_ names a pack takes
    // them back before anything else runs or clears its sections.
    struct SeriesPack {
        MultiBiquadCascade* cascades[kMaxSeriesStages] = {};
        std::uint64_t epochs[kMaxSeriesStages] = {};
        int count = 0;   // 0: nothing packed
        int stages = 0;  // 0: the series does not fuse
        bool holdsStates = false;
        Section* left[kMaxSeriesStages] = {};
        Section* right[kMaxSeriesStages] = {};
        StageLanes lanes[2] = {};
    };
    struct Section {
        double given[kCoefficientsPerSection] = {};  // the coefficients last set or targeted
        Shape now;                                   // in force
        Shape target;
        Shape delta;                                 // start − target (delta.g holds ln start − ln target)
        double lnTarget = 0.0;                       // ln target.g, while a glide runs
        double fraction = 0.0;                       // remaining share of delta
        double decay = 1.0;                          // fraction factor per sample
        int glideLeft = 0;                           // interpolated samples before the snap
        double ic1 = 0.0, ic2 = 0.0;                 // state of the two integrators
        Shape folded;                                // the parameters `step` was folded from
        FoldedStep step{};                           // valid while folded has now's bits
        bool stepFolded = false;                     // step worked out at least once
    };
    // The folded step of the section's parameters in force, worked out again only when they change.
    static const FoldedStep& foldedStep(Section& q);

    static Shape shapeOf(const double* k);
    // A new epoch, unique over every cascade, for a change of any section's parameters or glide.
    void changed();
    static bool packHolds(const SeriesPack& pack, MultiBiquadCascade* const* cascades, int count);
    static void packSeries(SeriesPack& pack, MultiBiquadCascade* const* cascades, int count);
    // The pack's states into the lanes (taken from wherever they are) or back to their sections.
    static void holdStates(SeriesPack& pack);
    static void releaseStates(SeriesPack& pack);
    // The sections' states back from a pack that holds them, before they are read or cleared.
    void ownStates() {
        if (statesIn_) releaseStates(*statesIn_);
    }
    bool accepts(const double* array, int firstSection, int firstChannel, int sections, int channels) const;
    Section& at(int section, int channel) { return stages_[section * channels_ + channel]; }
    template <typename Then>
    void retarget(const double* array, int firstSection, int firstChannel, int sections, int channels, Then then);
    void runSection(Section& q, const float* in, float* out, int frames);
    void runSectionPair(Section& a, Section& b, const float* const* in, float* const* out, int frames);
    template <int N>
    [[gnu::always_inline]] static inline void runStageWave(SeriesPack& pack, const float* const* in,
                                                           float* const* out, int frames);
    template <int N>
    [[gnu::always_inline]] static inline void runStagePairs(SeriesPack& pack, const float* const* in,
                                                            float* const* out, int frames);

    int sections_;
    int channels_;
    bool fastGlide_ = false;
    std::uint64_t epoch_ = 0;
    std::vector<Section> stages_;  // sections × channels, section-major
    SeriesPack pack_;              // of the series this cascade heads
    SeriesPack* statesIn_ = nullptr;  // the pack holding this cascade's states, if any
};

}  // namespace plat
