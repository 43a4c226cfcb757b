/*
 * Checks plat::MultiBiquadCascade, which filters several channels at once, each with its own
 * sections, and can glide from one coefficient set to another. Coefficients are built per channel
 * by design and laid out by interleave, then given to the constructor, to setCoefficients for an
 * immediate change or to setTargets for a glide that process advances sample by sample. The glide
 * tests pin its exact length, its path and its independence of block sizes. The series tests run
 * twin sets of cascades, one through processSeries and one through process in turn, and demand
 * identical bits.
 */
#include "platform/dsp/MultiBiquadCascade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "tests/platform/dsp/BiquadDesigns.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"

using namespace biquad_test;

namespace {

constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;
// What the engine passes: half the remaining way per glide step, snap at 0.5 % left.
constexpr float kGlideRate = 0.5f;
constexpr float kGlideThreshold = 0.005f;
// Samples run on moving coefficients: the next one, ceil(64 · log2(200)) = 490, runs on the targets.
constexpr int kGlideLength = 489;

// Equal n and seed reproduce the same samples, which lets a test filter in place and later make
// the original input again to compare with.
std::vector<float> multiBiquadCascadeNoise(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (float& x : v) x = d(gen);
    return v;
}

std::vector<float> sine(double hz, int n) {
    std::vector<float> v(static_cast<std::size_t>(n));
    // The phase is computed from the index and not summed up, so rounding does not build up over
    // long buffers.
    for (int i = 0; i < n; ++i) v[i] = static_cast<float>(std::sin(2.0 * kPi * hz * i / kRate));
    return v;
}

// Runs both channels over whole buffers in blocks of the given size.
void run(plat::MultiBiquadCascade& bq, std::vector<float>& l, std::vector<float>& r, int from, int to, int block) {
    // Works in place, and the cascade keeps its state and glide position between blocks, so
    // consecutive calls with adjoining ranges act as one run. The last block is cut to what is
    // left before to.
    for (int at = from; at < to; at += block) {
        const int n = std::min(block, to - at);
        const float* in[2] = {l.data() + at, r.data() + at};
        float* out[2] = {l.data() + at, r.data() + at};
        bq.process(in, out, n);
    }
}

// Turns a relative tolerance into an absolute one; an empty vector gives 0.
double peakOf(const std::vector<double>& v) {
    double p = 0;
    for (double x : v) p = std::max(p, std::fabs(x));
    return p;
}

// Pole frequency of a coefficient set, as tan(π·f/rate).
double poleG(const double* k) { return std::sqrt((1.0 + k[3] + k[4]) / (1.0 - k[3] + k[4])); }

// The two channels get unlike filters, so coefficients or state mixed up between channels would
// show as an error against the separate references.
TEST(MultiBiquadCascadeTest, EachChannelFollowsItsOwnDifferenceEquation) {
    struct Pair {
        const char* name;
        std::vector<Section> left, right;
    };
    const Pair pairs[] = {
        {"low-pass x3 / high-pass x3", design(Kind::LowPass, 800, 3), design(Kind::HighPass, 3000, 3)},
        {"high-pass 1 Hz / high-pass 100 Hz", design(Kind::HighPass, 1, 1), design(Kind::HighPass, 100, 1)},
        {"low-pass 15000 Hz / peak -9 dB", design(Kind::LowPass, 15000, 1), design(Kind::Peak, 700, 1, kRate, -9.0)},
        {"band-pass x10 / one-pole", design(Kind::BandPass, 1000, 10), [] {
             // interleave takes the section count from the first channel and indexes the others
             // with it, so the single one-pole section has to be padded to the ten of the
             // band-pass.
             std::vector<Section> s = design(Kind::OnePoleLowPass, 300, 1);
             s.resize(10, Section{1, 0, 0, 0, 0});  // identity sections after the one-pole
             return s;
         }()},
    };
    for (const Pair& p : pairs) {
        const int sections = static_cast<int>(p.left.size());
        plat::MultiBiquadCascade bq(interleave({p.left, p.right}).data(), sections, 2);
        std::vector<float> l = impulse(4000), r = impulse(4000);
        run(bq, l, r, 0, 4000, 4000);
        const std::vector<double> refL = referenceResponse(p.left, impulse(4000));
        const std::vector<double> refR = referenceResponse(p.right, impulse(4000));
        // Each channel is measured against its own peak, since the peaks of two unlike filters can
        // lie far apart.
        const double tolL = 1e-5 * peakOf(refL), tolR = 1e-5 * peakOf(refR);
        for (int i = 0; i < 4000; ++i) {
            ASSERT_NEAR(l[i], refL[i], tolL) << p.name << " left, sample " << i;
            ASSERT_NEAR(r[i], refR[i], tolR) << p.name << " right, sample " << i;
        }
    }
}

TEST(MultiBiquadCascadeTest, DegenerateSectionsStayFinite) {
    // Silence, identity, a cutoff of 0 (double pole on z = 1) and a pole at Nyquist.
    const Section cases[] = {
        {0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {0, 0, 0, -2, 1}, {1, -2, 1, -2, 1}, {0.5, 0.5, 0, 1, 0},
    };
    for (const Section& s : cases) {
        plat::MultiBiquadCascade bq(flat({s}).data(), 1, 1);
        std::vector<float> x = multiBiquadCascadeNoise(8192, 6);
        // The filter runs in place, so the identity check below needs a copy of what went in.
        const std::vector<float> in = x;
        const float* i[1] = {x.data()};
        float* o[1] = {x.data()};
        bq.process(i, o, 8192);
        EXPECT_TRUE(testing_signal::allFinite(x)) << s[0] << " " << s[3];
        // Holds for the silent section and for the cutoff of 0. The latter has a double pole on z
        // = 1, where the smallest disturbance would grow without end, so its output must be
        // exactly zero and not merely small.
        if (s[0] == 0 && s[1] == 0) {
            EXPECT_TRUE(testing_signal::allZero(x));
        }
        // Selects the identity section alone. The section {1, -2, 1, -2, 1} also cancels to 1 on
        // paper, but its a1 is not 0 and it is only required to stay finite.
        if (s[0] == 1 && s[3] == 0) {
            EXPECT_EQ(x, in);
        }
    }
}

// Pins the glide's length to the sample and shows that it lands on the target values bit for bit,
// with no remainder left to creep away afterwards.
TEST(MultiBiquadCascadeTest, GlideEndsOnExactlyTheTargets) {
    const std::vector<double> from = interleave({design(Kind::HighPass, 1, 2), design(Kind::LowPass, 15000, 2)});
    const std::vector<double> to = interleave({design(Kind::HighPass, 5001, 2), design(Kind::LowPass, 300, 2)});
    plat::MultiBiquadCascade bq(from.data(), 2, 2);
    std::vector<float> l = multiBiquadCascadeNoise(2000, 1), r = multiBiquadCascadeNoise(2000, 2);
    // The glide starts on a filter that is already running, 100 samples in.
    run(bq, l, r, 0, 100, 100);
    ASSERT_TRUE(bq.setTargets(to.data(), kGlideRate, kGlideThreshold, 0, 0, 2, 2));
    EXPECT_TRUE(bq.gliding());
    // 488 samples in blocks of 37, the last one 7 long, which leaves exactly one sample of the
    // glide to run.
    run(bq, l, r, 100, 100 + kGlideLength - 1, 37);
    EXPECT_TRUE(bq.gliding());
    double k[5];
    ASSERT_TRUE(bq.coefficients(1, 0, k));
    // Section 1, channel 0, a1: index (1 · 2 + 0) · 5 + 3 = 13. One sample before the end the
    // value in force is still short of its target.
    EXPECT_NE(k[3], to[(1 * 2 + 0) * 5 + 3]);
    run(bq, l, r, 100 + kGlideLength - 1, 100 + kGlideLength, 1);
    EXPECT_FALSE(bq.gliding());
    for (int s = 0; s < 2; ++s) {
        for (int c = 0; c < 2; ++c) {
            ASSERT_TRUE(bq.coefficients(s, c, k));
            // Compared with EXPECT_EQ on doubles: a value recomputed from the glide's internal
            // form would generally miss in the last bits.
            for (int j = 0; j < 5; ++j) EXPECT_EQ(k[j], to[(s * 2 + c) * 5 + j]) << s << "," << c << "," << j;
        }
    }
    // The filter in force is the target filter itself: from silence it answers like a new one.
    bq.reset();
    // reset has cleared the other cascade's states, so a difference from this one could come only
    // from the coefficients or from a glide still at work.
    plat::MultiBiquadCascade fresh(to.data(), 2, 2);
    std::vector<float> a = impulse(512), b = impulse(512), fa = impulse(512), fb = impulse(512);
    run(bq, a, b, 0, 512, 512);
    run(fresh, fa, fb, 0, 512, 512);
    EXPECT_EQ(a, fa);
    EXPECT_EQ(b, fb);
}

// The glide moves g = tan(π·f/rate) along a logarithmic scale. From g = 0.0071 at 100 Hz towards
// 0.49 at 6400 Hz, the first 64 samples reach the geometric mean, about 0.059, and the next 64
// about 0.170.
TEST(MultiBiquadCascadeTest, PoleFrequencyMovesEvenlyInOctaves) {
    const std::vector<double> from = flat(design(Kind::LowPass, 100, 1));
    const std::vector<double> to = flat(design(Kind::LowPass, 6400, 1));
    plat::MultiBiquadCascade bq(from.data(), 1, 1);
    bq.setTargets(to.data(), kGlideRate, kGlideThreshold, 0, 0, 1, 1);
    // Silence will do as input, because the test reads back coefficients and not sound.
    std::vector<float> x(64 * 4, 0.0f);
    // For design's two-pole sections 1 + a1 + a2 = 4K²Q/N and 1 − a1 + a2 = 4Q/N, so the root of
    // their ratio is K, the tangent the cutoff was designed from.
    double previous = poleG(from.data());
    for (int step = 1; step <= 4; ++step) {
        const float* i[1] = {x.data()};
        float* o[1] = {x.data()};
        bq.process(i, o, 64);
        double k[5];
        bq.coefficients(0, 0, k);
        // Every 64 samples half of the remaining way in ln g.
        const double remaining = std::pow(0.5, step);
        // The start's distance from the target in ln g, shrunk by remaining and added to the
        // target: after step 2 a quarter of ln(from / to) is left.
        const double expected = std::exp(std::log(poleG(to.data())) + remaining * std::log(poleG(from.data()) / poleG(to.data())));
        EXPECT_NEAR(poleG(k), expected, 1e-9 * expected) << "after " << 64 * step << " samples";
        EXPECT_GT(poleG(k), previous);
        previous = poleG(k);
    }
}

// The library's glide and the fast one, each alike in blocks of any sizes.
TEST(MultiBiquadCascadeTest, GlideIsTheSameWhateverTheBlockSizes) {
    const std::vector<double> from = interleave({design(Kind::BandPass, 300, 2), design(Kind::BandPass, 300, 2)});
    const std::vector<double> to = interleave({design(Kind::BandPass, 3000, 2), design(Kind::BandPass, 80, 2)});
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast glide" : "library glide");
        std::vector<float> l1 = multiBiquadCascadeNoise(3000, 4), r1 = multiBiquadCascadeNoise(3000, 5);
        std::vector<float> l2 = l1, r2 = r1;
        plat::MultiBiquadCascade a(from.data(), 2, 2), b(from.data(), 2, 2);
        // Chosen before the first process call, and the same for both cascades. This test compares
        // a glide with itself under other block sizes; the two kinds are compared with each other
        // in the next test.
        a.setFastGlide(fast);
        b.setFastGlide(fast);
        run(a, l1, r1, 0, 200, 200);
        // Both have run 200 frames when the targets arrive, one in a single block and the other in
        // sevens, so the glides start from the same state.
        run(b, l2, r2, 0, 200, 7);
        a.setTargets(to.data(), kGlideRate, kGlideThreshold, 0, 0, 2, 2);
        b.setTargets(to.data(), kGlideRate, kGlideThreshold, 0, 0, 2, 2);
        run(a, l1, r1, 200, 3000, 2800);
        for (int at = 200, k = 0; at < 3000; ++k) {
            // Blocks of 1, 33 and 64 add up to 98 frames, so their edges drift against the glide's
            // 64-sample steps and cut those steps at many different places.
            const int n = std::min(k % 3 == 0 ? 1 : k % 3 == 1 ? 33 : 64, 3000 - at);
            run(b, l2, r2, at, at + n, n);
            at += n;
        }
        // Exact equality: a block edge must neither restart a step nor round differently.
        EXPECT_EQ(l1, l2);
        EXPECT_EQ(r1, r2);
    }
}

// A low-pass cutoff retargeted every 256 samples, as a voice's gliding cutoff is, after one jump
// too wide for the fast steps at first: the fast glide keeps the output within -100 dB of the
// library's.
TEST(MultiBiquadCascadeTest, FastGlideStaysWithinAHundredDecibelsOfTheLibrary) {
    // Shorter than the 489 samples a glide needs, so each retarget interrupts one still under way,
    // with 1/16 of its distance left after four halvings.
    constexpr int kPeriod = 256;
    constexpr int kPeriods = 60;
    const std::vector<float> input = multiBiquadCascadeNoise(kPeriod * kPeriods, 9);
    const auto render = [&](bool fast) {
        const std::vector<double> start = interleave({design(Kind::LowPass, 10000, 2), design(Kind::LowPass, 10000, 2)});
        plat::MultiBiquadCascade bq(start.data(), 2, 2);
        bq.setFastGlide(fast);
        std::vector<float> l = input, r = input;
        // The first targets jump from 10000 Hz down to 10 Hz. From there each period covers a
        // tenth of the way to 12000 Hz: 10, 1209, 2288 and so on, up to about 11976 Hz in the last
        // period.
        double cutoff = 10.0;
        for (int p = 0; p < kPeriods; ++p) {
            const std::vector<double> to = interleave({design(Kind::LowPass, cutoff, 2), design(Kind::LowPass, cutoff, 2)});
            bq.setTargets(to.data(), kGlideRate, kGlideThreshold, 0, 0, 2, 2);
            run(bq, l, r, p * kPeriod, (p + 1) * kPeriod, kPeriod);
            cutoff += 0.1 * (12000.0 - cutoff);
        }
        // Both channels have the same input and design, so the left one stands for the pair.
        return l;
    };
    const std::vector<float> library = render(false), fast = render(true);
    std::vector<float> error(library.size());
    for (std::size_t i = 0; i < error.size(); ++i) error[i] = fast[i] - library[i];
    const double level = testing_signal::rms(library.data(), library.size());
    // Makes sure there is a signal to compare. A nearly silent output would turn the ratio below
    // into noise or a division by zero.
    ASSERT_GT(level, 0.05);
    // The tiny addend keeps the logarithm finite should the two renders be identical.
    EXPECT_LT(20.0 * std::log10(testing_signal::rms(error.data(), error.size()) / level + 1e-30), -100.0);
}

// Cascades in series give exactly what each one's process gives in turn: fused (no glide, at most
// four stages), while one glides, with too many stages, with a cascade of no sections, and with
// coefficients set at once between short blocks.
TEST(MultiBiquadCascadeTest, SeriesMatchesEachCascadeInTurn) {
    struct Case {
        std::vector<int> sections;
        int retargetAt;  // block at which the second cascade gets new targets (-1: never)
        bool atOnce = false;  // set as coefficients, not as glide targets
        int missing = -1;     // the place of a null cascade in the series, which skips it (-1: none)
    };
    // Three entries aim at the edges: {2, 2, 1} has five sections in all, one beyond the fused
    // limit; {1, 0, 1} has an empty cascade in the middle; {4} is a series of one.
    const Case cases[] = {{{1, 1, 1}, -1}, {{2, 2}, -1},      {{1, 1, 1}, 3},       {{2, 2, 1}, -1},
                          {{1, 0, 1}, 2},  {{4}, -1},         {{1, 1, 1}, 4, true}, {{2, 1}, 5, true},
                          {{1, 1}, -1, false, 1}, {{1, 1, 1}, 3, false, 2}};
    for (const Case& c : cases) {
        const int count = static_cast<int>(c.sections.size());
        // Twin sets with equal coefficients. A cascade changes its state as it runs, so the two
        // routes cannot share objects.
        std::vector<std::unique_ptr<plat::MultiBiquadCascade>> fused, single;
        for (int j = 0; j < count; ++j) {
            const int n = c.sections[j];
            // Even places get low-passes and odd ones high-passes, with other cutoffs on the right
            // channel. The left chain of three is 3000 Hz low-pass, 100 Hz high-pass and 5000 Hz
            // low-pass, which leaves a band open for the noise.
            const std::vector<double> k = interleave(
                {design(j % 2 ? Kind::HighPass : Kind::LowPass, j % 2 ? 60.0 + 40.0 * j : 3000.0 + 1000.0 * j, n),
                 design(j % 2 ? Kind::HighPass : Kind::LowPass, j % 2 ? 90.0 + 30.0 * j : 5000.0 + 700.0 * j, n)});
            fused.push_back(std::make_unique<plat::MultiBiquadCascade>(k.data(), n, 2));
            single.push_back(std::make_unique<plat::MultiBiquadCascade>(k.data(), n, 2));
        }
        const std::vector<float> inL = multiBiquadCascadeNoise(1200, 11), inR = multiBiquadCascadeNoise(1200, 12);
        std::vector<float> fL(1200), fR(1200), sL(1200), sR(1200);
        std::vector<plat::MultiBiquadCascade*> chain;
        // The null stands in the middle or at the end of the list, where the series has to pass
        // the signal on past it.
        for (int j = 0; j < count; ++j) chain.push_back(j == c.missing ? nullptr : fused[j].get());
        for (int b = 0, at = 0; at < 1200; ++b) {
            // blocks shorter than the stages too: the fused loop starts and ends part of them idle;
            // short blocks (up to 15 frames) run the stages frame by frame, longer ones as a wavefront
            const int sizes[] = {93, 256, 1, 2, 3, 16, 24, 25};
            // The eight sizes sum to 420 frames, so 1200 frames take two full rounds and part of a
            // third, whose final block is cut from 16 to 5. A glide begun at block 3, frame 350,
            // runs to frame 839 and so meets short and long blocks alike.
            const int n = std::min(sizes[b % 8], 1200 - at);
            // The order of the conditions matters: the case with a single cascade has no
            // sections[1], and its retargetAt of -1 never equals b, so the index is not evaluated
            // there.
            if (b == c.retargetAt && c.sections[1] > 0) {
                const std::vector<double> t = interleave({design(Kind::BandPass, 3000, c.sections[1]),
                                                          design(Kind::BandPass, 90, c.sections[1])});
                // Both twins get the change before the same block; otherwise their coefficients
                // would part from that frame on.
                for (auto* bq : {fused[1].get(), single[1].get()}) {
                    if (c.atOnce)
                        bq->setCoefficients(t.data(), 0, 0, c.sections[1], 2);
                    else
                        bq->setTargets(t.data(), kGlideRate, kGlideThreshold, 0, 0, c.sections[1], 2);
                }
            }
            const float* in[2] = {inL.data() + at, inR.data() + at};
            float* fo[2] = {fL.data() + at, fR.data() + at};
            plat::MultiBiquadCascade::processSeries(chain.data(), count, in, fo, n);
            float* so[2] = {sL.data() + at, sR.data() + at};
            for (int j = 0; j < count; ++j) {
                // Leaving in as it is hands the previous stage's output straight to the next,
                // which is what the series must do with a null.
                if (j == c.missing) continue;
                single[j]->process(in, so, n);
                // From the second stage on the filter reads the output buffer it also writes, so
                // only the first stage sees the source noise.
                in[0] = so[0];
                in[1] = so[1];
            }
            at += n;
        }
        EXPECT_EQ(fL, sL) << "stages " << ::testing::PrintToString(c.sections);
        EXPECT_EQ(fR, sR) << "stages " << ::testing::PrintToString(c.sections);
        // Two silent outputs would be equal as well; this shows that the comparison had something
        // to compare.
        EXPECT_GT(*std::max_element(fL.begin(), fL.end()), 0.05f) << "the chain passes the noise";
    }
}

// A fused series keeps its sections' states between calls; a member reset, run alone or run in
// another series between the calls starts from and leaves the states a run of each cascade in
// turn would.
TEST(MultiBiquadCascadeTest, SeriesStatesFollowWhatMembersDoBetweenCalls) {
    // What happens to the members between two series calls. Each action is done to both twin sets,
    // and the next series call then shows whether the states still agree.
    enum class Between { Nothing, ResetSecond, ResetHead, ThirdAlone, SecondHeadsASeries };
    // Nothing stands between the actions, so that series calls directly following one another are
    // tested too, along with those right after a disturbance.
    const Between plan[] = {Between::Nothing,    Between::ResetSecond, Between::Nothing,
                            Between::ThirdAlone, Between::Nothing,     Between::SecondHeadsASeries,
                            Between::Nothing,    Between::ResetHead,   Between::Nothing};
    // Four sections together, which is still within what the fused loop takes.
    const int sections[3] = {1, 1, 2};
    std::unique_ptr<plat::MultiBiquadCascade> fused[3], single[3];
    for (int j = 0; j < 3; ++j) {
        const std::vector<double> k = interleave({design(j == 1 ? Kind::HighPass : Kind::LowPass, 500.0 + 900.0 * j, sections[j]),
                                                  design(j == 1 ? Kind::HighPass : Kind::LowPass, 700.0 + 800.0 * j, sections[j])});
        fused[j] = std::make_unique<plat::MultiBiquadCascade>(k.data(), sections[j], 2);
        single[j] = std::make_unique<plat::MultiBiquadCascade>(k.data(), sections[j], 2);
    }
    // Nine plan steps at 16, 32 and 8 frames use 504 frames in all, so reading one block ahead for
    // the side runs stays well inside the buffer.
    const std::vector<float> noiseL = multiBiquadCascadeNoise(2048, 31), noiseR = multiBiquadCascadeNoise(2048, 32);
    // each cascade in turn over its own copy of the input, as a series gives it
    const auto inTurn = [](plat::MultiBiquadCascade* const* chain, int count, const float* l, const float* r,
                           std::vector<float>& outL, std::vector<float>& outR, int n) {
        // Sizes the output to this block and clears what the last run left, so that comparing
        // whole vectors compares only current frames.
        outL.assign(n, 0.0f);
        outR.assign(n, 0.0f);
        const float* in[2] = {l, r};
        float* out[2] = {outL.data(), outR.data()};
        for (int j = 0; j < count; ++j) {
            chain[j]->process(in, out, n);
            in[0] = out[0];
            in[1] = out[1];
        }
    };
    const auto series = [](plat::MultiBiquadCascade* const* chain, int count, const float* l, const float* r,
                           std::vector<float>& outL, std::vector<float>& outR, int n) {
        outL.assign(n, 0.0f);
        outR.assign(n, 0.0f);
        const float* in[2] = {l, r};
        float* out[2] = {outL.data(), outR.data()};
        plat::MultiBiquadCascade::processSeries(chain, count, in, out, n);
    };
    // Plain arrays, so that a shorter chain is just a pointer further in: + 1 starts at the second
    // cascade and + 2 at the third.
    plat::MultiBiquadCascade* const fusedChain[3] = {fused[0].get(), fused[1].get(), fused[2].get()};
    plat::MultiBiquadCascade* const singleChain[3] = {single[0].get(), single[1].get(), single[2].get()};
    std::vector<float> fL, fR, sL, sR;
    int at = 0;
    // Neither at nor the filter states start over when the block size changes, so the move from
    // one way of running to the other is tested as well.
    for (const int block : {16, 32, 8}) {  // the wavefront, and the frame-by-frame stages below 16
        for (const Between between : plan) {
            series(fusedChain, 3, noiseL.data() + at, noiseR.data() + at, fL, fR, block);
            inTurn(singleChain, 3, noiseL.data() + at, noiseR.data() + at, sL, sR, block);
            ASSERT_EQ(fL, sL) << "block " << block << " at " << at;
            ASSERT_EQ(fR, sR) << "block " << block << " at " << at;
            at += block;
            switch (between) {
                case Between::Nothing: break;
                // Resets the same member of both sets; its neighbours keep their states, which a
                // fused run must not clear or restore along with it.
                case Between::ResetSecond: fused[1]->reset(), single[1]->reset(); break;
                case Between::ResetHead: fused[0]->reset(), single[0]->reset(); break;
                case Between::ThirdAlone:
                    // Left and right are swapped to give the third cascade a signal it would not
                    // get from the series, so its states must really move. at stays where it is:
                    // the next series call reads these same frames again.
                    inTurn(fusedChain + 2, 1, noiseR.data() + at, noiseL.data() + at, fL, fR, block);
                    inTurn(singleChain + 2, 1, noiseR.data() + at, noiseL.data() + at, sL, sR, block);
                    EXPECT_EQ(fL, sL) << "the third alone, block " << block;
                    break;
                case Between::SecondHeadsASeries:
                    // The second cascade, a follower until now, leads a series here. Its state as
                    // a head and its state as a follower have to be one and the same.
                    series(fusedChain + 1, 2, noiseR.data() + at, noiseL.data() + at, fL, fR, block);
                    // Only the left output is compared at this point; a wrong state on the right
                    // would show in the next full series.
                    inTurn(singleChain + 1, 2, noiseR.data() + at, noiseL.data() + at, sL, sR, block);
                    EXPECT_EQ(fL, sL) << "the second's series, block " << block;
                    break;
            }
        }
    }
    // The plan ends with Nothing, so fL still holds the output of the last full series and not
    // that of a side run.
    EXPECT_GT(*std::max_element(fL.begin(), fL.end()), 0.01f) << "the chain passes the noise";
}

// Coefficients set between calls reach the next call, alone and in a series: once reset, a cascade
// given new coefficients runs exactly as a fresh one built with them.
TEST(MultiBiquadCascadeTest, CoefficientsSetBetweenCallsReachTheNextCall) {
    // First and second differ in filter kind on both channels, so a run that kept anything derived
    // from the old coefficients could not match by chance.
    const std::vector<double> first = interleave({design(Kind::LowPass, 800.0, 2), design(Kind::LowPass, 900.0, 2)});
    const std::vector<double> second =
        interleave({design(Kind::HighPass, 3000.0, 2), design(Kind::BandPass, 200.0, 2)});
    const std::vector<float> inL = multiBiquadCascadeNoise(512, 21), inR = multiBiquadCascadeNoise(512, 22);
    for (const bool series : {false, true}) {
        const auto runOnce = [&](plat::MultiBiquadCascade& bq, std::vector<float>& l, std::vector<float>& r) {
            // Each run starts from a new copy of the input, because the filter overwrites its
            // buffers.
            l = inL;
            r = inR;
            const float* in[2] = {l.data(), r.data()};
            float* out[2] = {l.data(), r.data()};
            // A series of one cascade, so the other entry point is tested with no neighbours
            // involved.
            plat::MultiBiquadCascade* chain[1] = {&bq};
            if (series)
                plat::MultiBiquadCascade::processSeries(chain, 1, in, out, 512);
            else
                bq.process(in, out, 512);
        };
        plat::MultiBiquadCascade moved(first.data(), 2, 2), fresh(second.data(), 2, 2);
        std::vector<float> l, r, freshL, freshR;
        // Runs once on the first coefficients, so that whatever the cascade prepares from them
        // exists before they are replaced.
        runOnce(moved, l, r);
        ASSERT_TRUE(moved.setCoefficients(second.data(), 0, 0, 2, 2));
        // Removes the states left by the first run, which the fresh cascade does not have; without
        // it the outputs would differ even with the right coefficients.
        moved.reset();
        runOnce(moved, l, r);
        runOnce(fresh, freshL, freshR);
        EXPECT_EQ(l, freshL) << (series ? "series" : "alone");
        EXPECT_EQ(r, freshR) << (series ? "series" : "alone");
    }
}

// Holding sections run a folded form of the state-variable step; on long noise, through the fused
// series and through each cascade alone (one channel), they stay within -100 dB of the peak of
// their difference equations evaluated in double.
TEST(MultiBiquadCascadeTest, HoldingSectionsStayWithinAHundredDecibelsOfTheirEquations) {
    // Strings the stages' sections together in order, because the reference runs the whole chain
    // as one cascade.
    const auto join = [](std::vector<std::vector<Section>> parts) {
        std::vector<Section> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case {
        const char* name;
        std::vector<std::vector<Section>> stages;  // one cascade each, the same on both channels
    };
    const Case cases[] = {
        {"send reverb input: high-pass 1 Hz, high-pass 100 Hz, low-pass 15 kHz",
         {design(Kind::HighPass, 1, 1), design(Kind::HighPass, 100, 1), design(Kind::LowPass, 15000, 1)}},
        {"band-pass 40 Hz x2, peak +12 dB at 60 Hz", {design(Kind::BandPass, 40, 2), design(Kind::Peak, 60, 1, kRate, 12.0)}},
        {"low-pass 20 kHz x2, high-pass 5 Hz x2", {design(Kind::LowPass, 20000, 2), design(Kind::HighPass, 5, 2)}},
    };
    // 30000 frames are about 0.7 s, long enough for rounding errors in the sections with low
    // cutoffs to build up if they are going to.
    constexpr int kFrames = 30000;
    const std::vector<float> noise = multiBiquadCascadeNoise(kFrames, 21);
    for (const Case& c : cases) {
        const std::vector<double> ref = referenceResponse(join(c.stages), noise);
        // 1e-5 of the peak is the −100 dB of the test's name: 20 · log10(1e-5) = −100.
        const double tolerance = 1e-5 * peakOf(ref);
        // The same filters in two forms, each with its own states: two-channel cascades run as a
        // series, and one-channel cascades run one after another.
        std::vector<std::unique_ptr<plat::MultiBiquadCascade>> stereo, mono;
        std::vector<plat::MultiBiquadCascade*> chain;
        for (const auto& stage : c.stages) {
            const int n = static_cast<int>(stage.size());
            stereo.push_back(std::make_unique<plat::MultiBiquadCascade>(interleave({stage, stage}).data(), n, 2));
            mono.push_back(std::make_unique<plat::MultiBiquadCascade>(flat(stage).data(), n, 1));
            chain.push_back(stereo.back().get());
        }
        std::vector<float> l(kFrames), r(kFrames), m(kFrames);
        for (int at = 0; at < kFrames; at += 256) {
            const int n = std::min(256, kFrames - at);
            const float* in[2] = {noise.data() + at, noise.data() + at};
            float* out[2] = {l.data() + at, r.data() + at};
            plat::MultiBiquadCascade::processSeries(chain.data(), static_cast<int>(chain.size()), in, out, n);
            const float* monoIn[1] = {noise.data() + at};
            float* monoOut[1] = {m.data() + at};
            for (auto& cascade : mono) {
                // The first cascade reads the noise; the line after it points the input at the
                // output buffer, so the later ones continue in place.
                cascade->process(monoIn, monoOut, n);
                monoIn[0] = monoOut[0];
            }
        }
        double worst = 0.0;
        for (int i = 0; i < kFrames; ++i)
            for (float y : {l[i], r[i], m[i]}) worst = std::max(worst, std::fabs(y - ref[i]));
        // The message gives the error in decibels relative to the peak, which can be read directly
        // against the −100 dB limit.
        EXPECT_LE(worst, tolerance) << c.name << ": " << 20.0 * std::log10(worst / peakOf(ref)) << " dB of the peak";
        EXPECT_GT(peakOf(ref), 0.01) << c.name << " passes the noise";
    }
}

// A glide interrupted by new targets starts its full length again from wherever the coefficients
// are, and ends on the later targets.
TEST(MultiBiquadCascadeTest, NewTargetsDuringAGlideWin) {
    const std::vector<double> a = flat(design(Kind::HighPass, 1, 1));
    const std::vector<double> b = flat(design(Kind::HighPass, 5001, 1));
    const std::vector<double> c = flat(design(Kind::HighPass, 2000, 1));
    plat::MultiBiquadCascade bq(a.data(), 1, 1);
    std::vector<float> x = multiBiquadCascadeNoise(2000, 8);
    const float* i[1] = {x.data()};
    float* o[1] = {x.data()};
    bq.setTargets(b.data(), kGlideRate, kGlideThreshold, 0, 0, 1, 1);
    // 100 of the first glide's 489 samples; it would have finished 389 samples later, within the
    // next call, had it not been replaced.
    bq.process(i, o, 100);
    bq.setTargets(c.data(), kGlideRate, kGlideThreshold, 0, 0, 1, 1);
    bq.process(i, o, kGlideLength - 1);
    EXPECT_TRUE(bq.gliding());  // the second call started a full glide of its own
    bq.process(i, o, 1);
    EXPECT_FALSE(bq.gliding());
    double k[5];
    bq.coefficients(0, 0, k);
    // c was set last, so b must leave no trace in the final coefficients.
    for (int j = 0; j < 5; ++j) EXPECT_EQ(k[j], c[j]);
}

TEST(MultiBiquadCascadeTest, RatesAndThresholdsOutsideTheirRangeApplyAtOnceOrEnd) {
    const std::vector<double> from = flat(design(Kind::LowPass, 500, 1));
    const std::vector<double> to = flat(design(Kind::LowPass, 5000, 1));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row { float rate, threshold; };
    // A rate of 1 covers the whole way in one step, and a threshold of 1 counts the whole way as
    // near enough. Rates of 0, below 0 or NaN would never arrive. Each of them takes the targets
    // at once.
    for (const Row r : {Row{1.0f, 0.005f}, Row{0.0f, 0.005f}, Row{-2.0f, 0.005f}, Row{nan, 0.005f}, Row{0.5f, 1.0f}}) {
        plat::MultiBiquadCascade bq(from.data(), 1, 1);
        // Such values are not refused: the call still returns true, and only the glide is left
        // out.
        ASSERT_TRUE(bq.setTargets(to.data(), r.rate, r.threshold, 0, 0, 1, 1));
        EXPECT_FALSE(bq.gliding()) << r.rate << " " << r.threshold;
        double k[5];
        bq.coefficients(0, 0, k);
        EXPECT_EQ(k[3], to[3]);
    }
    // No threshold still ends: at a millionth of the way left, after ceil(64 · log2(1e6)) − 1 samples.
    for (float threshold : {0.0f, -1.0f, nan}) {
        plat::MultiBiquadCascade bq(from.data(), 1, 1);
        bq.setTargets(to.data(), 0.5f, threshold, 0, 0, 1, 1);
        // 64 · log2(1e6) = 1275.6, rounded up to 1276, less one is 1275: after 1274 samples the
        // glide is still on, and one more ends it.
        std::vector<float> x(1275, 0.0f);
        const float* i[1] = {x.data()};
        float* o[1] = {x.data()};
        bq.process(i, o, 1274);
        EXPECT_TRUE(bq.gliding());
        bq.process(i, o, 1);
        EXPECT_FALSE(bq.gliding()) << threshold;
    }
}

// A step of the targets under a running sine: no sample-to-sample change beyond what a sine of
// that frequency makes at the level around it (largest |y| within one period either side), with
// a margin for the phase the filter turns while it moves (a band-pass swept across the sine).
// Switching the coefficients outright fails this check by a factor of two or more.
TEST(MultiBiquadCascadeTest, StepChangeOnARunningSineDoesNotClick) {
    struct Step {
        const char* name;
        std::vector<Section> from, to;
        // The frequency of the test sine, which sets both the largest natural step and the window
        // the level is taken from.
        double hz;
        bool outrightClicks;  // the check's control: switching at once jumps
    };
    const Step steps[] = {
        {"low-pass 300 -> 8000 Hz", design(Kind::LowPass, 300, 1), design(Kind::LowPass, 8000, 1), 1000, true},
        {"low-pass 8000 -> 300 Hz", design(Kind::LowPass, 8000, 1), design(Kind::LowPass, 300, 1), 1000, false},
        {"high-pass 1 -> 5001 Hz", design(Kind::HighPass, 1, 1), design(Kind::HighPass, 5001, 1), 1000, true},
        {"high-pass 5001 -> 1 Hz", design(Kind::HighPass, 5001, 1), design(Kind::HighPass, 1, 1), 1000, false},
        {"high-pass 5001 -> 1 Hz, 100 Hz sine", design(Kind::HighPass, 5001, 1), design(Kind::HighPass, 1, 1), 100, false},
        {"peak +12 -> -12 dB", design(Kind::Peak, 1000, 1, kRate, 12), design(Kind::Peak, 1000, 1, kRate, -12), 1000, false},
        {"band-pass 500 -> 4000 Hz", design(Kind::BandPass, 500, 1), design(Kind::BandPass, 4000, 1), 1000, true},
    };
    // The first 8192 samples let the old filter settle, so the worst step found later belongs to
    // the change and not to the sine's onset.
    const int change = 8192, n = change + 8192;
    for (const Step& s : steps) {
        // Rounded up so that the window holds a whole period: 45 samples at 1000 Hz and 441 at 100
        // Hz.
        const int period = static_cast<int>(std::ceil(kRate / s.hz));
        // Neighbouring samples of a unit sine differ by at most 2 · sin(π·f/rate), which is 0.142
        // at 1000 Hz.
        const double sineStep = 2.0 * std::sin(kPi * s.hz / kRate);  // largest step of a unit sine
        for (bool glide : {true, false}) {
            const int sections = static_cast<int>(s.from.size());
            const std::vector<double> from = interleave({s.from, s.from}), to = interleave({s.to, s.to});
            plat::MultiBiquadCascade bq(from.data(), sections, 2);
            std::vector<float> l = sine(s.hz, n), r = sine(s.hz, n);
            run(bq, l, r, 0, change, 256);
            const float before = testing_signal::peak(l.data() + change - 4096, 4096);
            // The second pass, with no glide, is the control: it shows that the measure below does
            // respond to a jump.
            if (glide)
                bq.setTargets(to.data(), kGlideRate, kGlideThreshold, 0, 0, sections, 2);
            else
                bq.setCoefficients(to.data(), 0, 0, sections, 2);
            run(bq, l, r, change, n, 256);
            double worst = 0;  // the largest step over what the local level allows
            // Starting one period early covers the windows that reach into the change, and
            // stopping one period before n keeps the window of two periods inside the buffer.
            for (int i = change - period; i < n - period; ++i) {
                const float level = testing_signal::peak(l.data() + i - period, 2 * period);
                // A steady sine gives about 1 at whatever level it has; a jump at the moment of
                // the change raises the ratio, since the level nearby does not grow with it.
                worst = std::max(worst, std::fabs(l[i] - l[i - 1]) / (sineStep * level));
            }
            if (glide) {
                EXPECT_LE(worst, 1.25) << s.name;
                // Both channels had the same input and coefficients, so they must agree to the
                // last bit.
                EXPECT_EQ(l, r) << s.name;
                const float after = testing_signal::peak(l.data() + n - 4096, 4096);
                // No thump either: the unit input, or the level before or after, bounds it.
                EXPECT_LT(testing_signal::peak(l.data() + change, 4096), 2.0f * std::max({before, after, 1.0f})) << s.name;
            } else if (s.outrightClicks) {
                // Asked only of the steps marked as clicking. For the others an outright switch is
                // run but nothing is required of it.
                EXPECT_GT(worst, 2.0) << "switching outright should click: " << s.name;
            }
        }
    }
}

TEST(MultiBiquadCascadeTest, SweptHighPassStaysBoundedUnderNoise) {
    // A cutoff that jumps somewhere in 1 .. 5001 Hz every 64 frames, for two seconds.
    plat::MultiBiquadCascade bq(flat(design(Kind::HighPass, 1, 1)).data(), 1, 1);
    std::vector<float> x = multiBiquadCascadeNoise(88200, 12);
    // A fixed seed, so each run draws the same row of cutoffs.
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> cutoff(1.0, 5001.0);
    for (int at = 0; at < 88200; at += 64) {
        // New targets come every 64 frames, when a glide is only half way, so the filter is kept
        // moving and never settles. Only the last block, of 8 frames, is shorter.
        bq.setTargets(flat(design(Kind::HighPass, cutoff(gen), 1)).data(), kGlideRate, kGlideThreshold, 0, 0, 1, 1);
        const float* i[1] = {x.data() + at};
        float* o[1] = {x.data() + at};
        bq.process(i, o, std::min(64, 88200 - at));
    }
    EXPECT_TRUE(testing_signal::allFinite(x));
    // The input lies within ±1 and a high-pass that stands still passes about that; the limit
    // leaves room for what the movement adds, but not for growth over two seconds.
    EXPECT_LT(testing_signal::peak(x), 4.0f);
}

TEST(MultiBiquadCascadeTest, StandardDesignsDecayToSilence) {
    const std::vector<Section> designs[] = {
        design(Kind::HighPass, 1, 1), design(Kind::LowPass, 15000, 1), design(Kind::HighPass, 100, 1),
        design(Kind::LowPass, 50, 8), design(Kind::BandPass, 1000, 10), design(Kind::HighPass, 200, 30),
    };
    for (const std::vector<Section>& d : designs) {
        const int sections = static_cast<int>(d.size());
        plat::MultiBiquadCascade bq(interleave({d, d}).data(), sections, 2);
        std::vector<float> l = multiBiquadCascadeNoise(44100, 1), r = multiBiquadCascadeNoise(44100, 2);
        run(bq, l, r, 0, 44100, 4096);
        EXPECT_TRUE(testing_signal::allFinite(l));
        EXPECT_LT(testing_signal::peak(l), 8.0f);
        // Silence follows on the states the noise left. The 1 Hz high-pass is the slowest to die
        // away: it decays by about e^(−4.44 t), which after 2.9 s leaves 2.5e-6 of its start,
        // hence three seconds.
        std::vector<float> tl(3 * 44100, 0.0f), tr(3 * 44100, 0.0f);
        run(bq, tl, tr, 0, 3 * 44100, 4096);
        EXPECT_LT(testing_signal::peak(tl.data() + tl.size() - 4410, 4410), 1e-5f) << sections << " sections";
        EXPECT_LT(testing_signal::peak(tr.data() + tr.size() - 4410, 4410), 1e-5f) << sections << " sections";
    }
}

TEST(MultiBiquadCascadeTest, BadArgumentsAreRefusedOrIgnored) {
    EXPECT_THROW(plat::MultiBiquadCascade(nullptr, -1, 2), std::invalid_argument);
    // Construction refuses 65 sections here, and 0 and 17 channels below, by throwing; later calls
    // on a finished cascade report a refusal by returning false instead.
    EXPECT_THROW(plat::MultiBiquadCascade(nullptr, 65, 2), std::invalid_argument);
    EXPECT_THROW(plat::MultiBiquadCascade(nullptr, 2, 0), std::invalid_argument);
    EXPECT_THROW(plat::MultiBiquadCascade(nullptr, 2, 17), std::invalid_argument);

    const std::vector<double> k = interleave({design(Kind::LowPass, 1000, 2), design(Kind::LowPass, 2000, 2)});
    plat::MultiBiquadCascade bq(k.data(), 2, 2);
    std::vector<double> bad = k;
    // a1 of section 0, channel 0. One infinite value must refuse the whole set, for a glide as for
    // an immediate change.
    bad[3] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(bq.setTargets(bad.data(), 0.5f, 0.005f, 0, 0, 2, 2));
    EXPECT_FALSE(bq.setCoefficients(bad.data(), 0, 0, 2, 2));
    // After the values come the first section, the first channel, and then how many of each.
    // Starting at section 1 with a count of 2 asks for a section 2 that is not there.
    EXPECT_FALSE(bq.setTargets(k.data(), 0.5f, 0.005f, 1, 0, 2, 2));  // runs past the last section
    EXPECT_FALSE(bq.setTargets(k.data(), 0.5f, 0.005f, 0, 1, 1, 2));  // past the last channel
    EXPECT_FALSE(bq.setTargets(k.data(), 0.5f, 0.005f, -1, 0, 1, 1));
    EXPECT_FALSE(bq.setTargets(nullptr, 0.5f, 0.005f, 0, 0, 1, 1));
    // A refused call must not leave a glide half started.
    EXPECT_FALSE(bq.gliding());
    double now[5];
    ASSERT_TRUE(bq.coefficients(1, 1, now));
    // 15 is (1 · 2 + 1) · 5, the start of section 1, channel 1: the calls refused above changed
    // nothing there.
    for (int j = 0; j < 5; ++j) EXPECT_EQ(now[j], k[15 + j]);
    EXPECT_FALSE(bq.coefficients(2, 0, now));
    EXPECT_FALSE(bq.coefficients(0, 2, now));

    // A sub-range moves only its own sections and channels.
    const std::vector<double> one = flat(design(Kind::HighPass, 50, 1));
    ASSERT_TRUE(bq.setCoefficients(one.data(), 1, 1, 1, 1));
    bq.coefficients(1, 1, now);
    EXPECT_EQ(now[0], one[0]);
    bq.coefficients(1, 0, now);
    // k[10] is b0 of section 1, channel 0, next to the one just set, and it must keep its old
    // value.
    EXPECT_EQ(now[0], k[10]);

    // A missing channel is skipped and the other still runs; nothing happens for no frames.
    std::vector<float> x = multiBiquadCascadeNoise(64, 3), untouched(64, 7.0f);
    const float* in[2] = {x.data(), nullptr};
    float* out[2] = {x.data(), untouched.data()};
    bq.process(in, out, 64);
    for (float v : untouched) EXPECT_EQ(v, 7.0f);
    // x was filtered in place; making the same noise again gives the input to compare with and
    // shows that channel 0 did run.
    EXPECT_NE(x, multiBiquadCascadeNoise(64, 3));
    const std::vector<float> before = x;
    bq.process(in, out, 0);
    // A null array of inputs is a different case from a null channel in it: here nothing runs at
    // all.
    bq.process(nullptr, out, 64);
    EXPECT_EQ(x, before);
}

TEST(MultiBiquadCascadeTest, ProcessingAndRetargetingAllocateNothing) {
    const std::vector<double> a = interleave({design(Kind::LowPass, 300, 8), design(Kind::LowPass, 300, 8)});
    const std::vector<double> b = interleave({design(Kind::LowPass, 3000, 8), design(Kind::LowPass, 3000, 8)});
    plat::MultiBiquadCascade bq(a.data(), 8, 2);
    // Allocated before the scope opens, as are both coefficient sets, so the count covers the
    // cascade's calls alone.
    std::vector<float> l = multiBiquadCascadeNoise(4096, 1), r = multiBiquadCascadeNoise(4096, 2);
    testing_alloc::AllocationScope scope;
    bq.setTargets(b.data(), kGlideRate, kGlideThreshold, 0, 0, 8, 2);
    // One block of 4096 frames holds the whole glide of 489 samples, its end and a long stretch on
    // the settled targets, so each of these phases is covered by the count.
    run(bq, l, r, 0, 4096, 4096);
    bq.setCoefficients(a.data(), 0, 0, 8, 2);
    bq.reset();
    // Runs again after the immediate change and the reset, so anything put off until the next call
    // would be counted too.
    run(bq, l, r, 0, 4096, 512);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
