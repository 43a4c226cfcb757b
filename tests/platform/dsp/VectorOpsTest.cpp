/*
 * Checks float and double vector routines against plain scalar arithmetic, mostly by exact
 * equality rather than a tolerance. A table of cases gives each element-wise routine a common call
 * signature, an input range and a scalar formula; three tests walk that table for odd lengths, for
 * output written over an input and for lengths of zero or less. Seeded random blocks supply the
 * operands, and a sentinel in the output reveals stray writes. The remaining tests take routines
 * that do not fit the table, such as sums, ramps, resampling and decimation, and drive the tanh,
 * sine and cosine loops through edge values.
 */
#include "platform/dsp/VectorOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// None of these is a multiple of eight: 7 stays below one group of eight, while 33 and 4097 leave
// a single element over after 4 and 512 groups.
constexpr int kLengths[] = {1, 7, 33, 4097};
constexpr float kS = 0.37f;  // the scalar operand of the scalar forms
// Far outside what the cases can produce from their input ranges, so finding it in an output means
// the element was not written.
constexpr float kSentinel = -12345.0f;

// The seed fixes the sequence, so a failing element comes back on the next run. Equal bounds are
// allowed: the cases without inputs pass 0 and 0 and get a block of zeros.
std::vector<float> randomBlock(int n, float lo, float hi, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (float& x : v) x = dist(gen);
    return v;
}

// Exact equality, except that two NaNs count as equal whatever their payload. It also takes +0 and
// -0 as equal, so tests that care about the sign of zero compare signbit as well.
bool same(float x, float y) { return x == y || (std::isnan(x) && std::isnan(y)); }

// A 1024-entry table with distinct neighbours, so a wrong index shows.
std::vector<float> rampTable() {
    std::vector<float> t(1024);
    for (int i = 0; i < 1024; ++i) t[static_cast<std::size_t>(i)] = std::sin(0.01f * static_cast<float>(i)) + 0.001f * static_cast<float>(i);
    return t;
}
// Lives at namespace scope so that the capture-free lambdas in cases() can use it. It is filled
// before the tests run and stays constant.
const std::vector<float> kTable = rampTable();

// Reference for the interpolating lookup: the position q = scale * a + offset is clamped to the
// table, then the two neighbouring entries are blended. With scale 0.93 and offset 1.5, a = 10
// gives q = 10.8, which is entry 10 plus 0.8 of the step to entry 11.
float tabiScalar(float a, float scale, float offset, const float* t, int m) {
    const float q = scale * a + offset;
    // Written as a negated comparison so that NaN, which fails every ordering test, lands on the
    // first entry together with zero and negative positions.
    if (!(q > 0.0f)) return t[0];
    // Must come before the conversion to int: it keeps k + 1 at or below m - 1, and it keeps huge
    // or infinite positions away from a cast whose result would be undefined.
    if (q >= static_cast<float>(m - 1)) return t[m - 1];
    const int k = static_cast<int>(std::floor(q));
    const float f = q - static_cast<float>(k);
    return t[k] + f * (t[k + 1] - t[k]);
}

// One element-wise routine: up to three vector inputs drawn from [lo, hi], its scalar definition.
struct Case {
    std::string name;
    // Number of leading vector arguments that the routine reads. The aliasing test uses it to
    // decide which inputs may double as the output; 0 means the routine just writes.
    int inputs;
    float lo, hi;
    // Takes three input pointers, the output and the length whatever the routine needs; each
    // lambda drops the arguments it has no use for.
    std::function<void(const float*, const float*, const float*, float*, int)> run;
    // Expected value of one element from the elements of a, b and c at the same index.
    std::function<float(float, float, float)> scalar;
};

// Results are compared exactly, so a scalar formula has to round in the same steps as its routine.
// For vasm that means (a + b) * kS; the algebraically equal a * kS + b * kS could differ in the
// last bit.
std::vector<Case> cases() {
    using namespace plat;
    // The ranges are part of each case. vdiv starts at 0.5 to keep the divisor off zero, and vpow
    // at 0.01 to keep the base positive. The lookups run from -20 to 1100 so that both clamps are
    // met: with 0.93 and 1.5 the position falls to zero or below from about a = -1.61 down, and
    // reaches the last entry, 1023, from about a = 1098.4 up.
    return {
        {"vadd", 2, -4, 4, [](auto a, auto b, auto, auto o, int n) { vadd(a, b, o, n); }, [](float a, float b, float) { return a + b; }},
        {"vsub", 2, -4, 4, [](auto a, auto b, auto, auto o, int n) { vsub(a, b, o, n); }, [](float a, float b, float) { return a - b; }},
        {"vmul", 2, -4, 4, [](auto a, auto b, auto, auto o, int n) { vmul(a, b, o, n); }, [](float a, float b, float) { return a * b; }},
        {"vdiv", 2, 0.5f, 4, [](auto a, auto b, auto, auto o, int n) { vdiv(a, b, o, n); }, [](float a, float b, float) { return a / b; }},
        {"vsmul", 1, -4, 4, [](auto a, auto, auto, auto o, int n) { vsmul(a, kS, o, n); }, [](float a, float, float) { return a * kS; }},
        {"vsadd", 1, -4, 4, [](auto a, auto, auto, auto o, int n) { vsadd(a, kS, o, n); }, [](float a, float, float) { return a + kS; }},
        {"vsdiv", 1, -4, 4, [](auto a, auto, auto, auto o, int n) { vsdiv(a, kS, o, n); }, [](float a, float, float) { return a / kS; }},
        {"vsma", 2, -4, 4, [](auto a, auto b, auto, auto o, int n) { vsma(a, kS, b, o, n); }, [](float a, float b, float) { return a * kS + b; }},
        {"vma", 3, -4, 4, [](auto a, auto b, auto c, auto o, int n) { vma(a, b, c, o, n); }, [](float a, float b, float c) { return a * b + c; }},
        {"vasm", 2, -4, 4, [](auto a, auto b, auto, auto o, int n) { vasm(a, b, kS, o, n); }, [](float a, float b, float) { return (a + b) * kS; }},
        {"vintb", 2, -4, 4, [](auto a, auto b, auto, auto o, int n) { vintb(a, b, kS, o, n); }, [](float a, float b, float) { return a + kS * (b - a); }},
        {"vsq", 1, -4, 4, [](auto a, auto, auto, auto o, int n) { vsq(a, o, n); }, [](float a, float, float) { return a * a; }},
        {"vneg", 1, -4, 4, [](auto a, auto, auto, auto o, int n) { vneg(a, o, n); }, [](float a, float, float) { return -a; }},
        {"vcopy", 1, -4, 4, [](auto a, auto, auto, auto o, int n) { vcopy(a, o, n); }, [](float a, float, float) { return a; }},
        {"vtanh", 1, -6, 6, [](auto a, auto, auto, auto o, int n) { vtanh(a, o, n); }, [](float a, float, float) { return tanhFloat(a); }},
        {"vsin", 1, -7, 7, [](auto a, auto, auto, auto o, int n) { vsin(a, o, n); }, [](float a, float, float) { return sinFloat(a); }},
        {"vcos", 1, -7, 7, [](auto a, auto, auto, auto o, int n) { vcos(a, o, n); }, [](float a, float, float) { return cosFloat(a); }},
        {"vexp", 1, -10, 10, [](auto a, auto, auto, auto o, int n) { vexp(a, o, n); }, [](float a, float, float) { return std::exp(a); }},
        {"vpow", 2, 0.01f, 3, [](auto a, auto b, auto, auto o, int n) { vpow(a, b, o, n); }, [](float a, float b, float) { return std::pow(a, b); }},
        {"vpows", 1, -3, 3, [](auto a, auto, auto, auto o, int n) { vpows(a, 4.0f, o, n); }, [](float a, float, float) { return std::pow(a, 4.0f); }},
        {"vcopysign", 2, -4, 4, [](auto a, auto b, auto, auto o, int n) { vcopysign(a, b, o, n); }, [](float a, float b, float) { return std::copysign(a, b); }},
        {"vtabi", 1, -20, 1100, [](auto a, auto, auto, auto o, int n) { vtabi(a, 0.93f, 1.5f, kTable.data(), 1024, o, n); },
         [](float a, float, float) { return tabiScalar(a, 0.93f, 1.5f, kTable.data(), 1024); }},
        {"vtabiScaled", 1, -20, 1100, [](auto a, auto, auto, auto o, int n) { vtabiScaled(a, 0.93f, 1.5f, kTable.data(), 1024, 0.95f, kS, o, n); },
         [](float a, float, float) { return tabiScalar(a, 0.93f, 1.5f, kTable.data(), 1024) * 0.95f * kS; }},
        {"vfill", 0, 0, 0, [](auto, auto, auto, auto o, int n) { vfill(kS, o, n); }, [](float, float, float) { return kS; }},
        {"vclr", 0, 0, 0, [](auto, auto, auto, auto o, int n) { vclr(o, n); }, [](float, float, float) { return 0.0f; }},
    };
}

// Input blocks for one case and length. Each block has its own seed, for n = 7 these are 8, 108
// and 209, so a routine that swaps two operands gives a visibly different result.
struct Operands {
    std::vector<float> a, b, c;
    explicit Operands(const Case& k, int n)
        : a(randomBlock(n, k.lo, k.hi, 1u + static_cast<unsigned>(n))),
          b(randomBlock(n, k.lo, k.hi, 101u + static_cast<unsigned>(n))),
          c(randomBlock(n, k.lo, k.hi, 202u + static_cast<unsigned>(n))) {}
    // Reads the blocks held here, which the tests never hand out for writing, so the reference
    // stays valid after a routine has overwritten a copy.
    float ref(const Case& k, int i) const { return k.scalar(a[i], b[i], c[i]); }
};

TEST(VectorOpsTest, EveryRoutineMatchesItsScalarLoopAtOddLengths) {
    for (const Case& k : cases()) {
        for (int n : kLengths) {
            const Operands x(k, n);
            // One element more than the routine is told about; it has to hold the sentinel
            // afterwards.
            std::vector<float> out(static_cast<std::size_t>(n) + 1, kSentinel);
            k.run(x.a.data(), x.b.data(), x.c.data(), out.data(), n);
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE(same(out[i], x.ref(k, i))) << k.name << " n=" << n << " i=" << i << ": " << out[i] << " vs " << x.ref(k, i);
            EXPECT_EQ(out[n], kSentinel) << k.name << " wrote past n=" << n;
        }
    }
}

// Runs each routine in place, once for each input it reads. A routine that wrote an element before
// it had finished reading the inputs at that index, or at later ones, would fail here.
TEST(VectorOpsTest, OutputMayBeAnyOfTheInputs) {
    for (const Case& k : cases()) {
        for (int n : {7, 33}) {
            const Operands x(k, n);
            for (int alias = 0; alias < k.inputs; ++alias) {
                // Fresh copies for each round, because the previous round overwrote one of them.
                // The expected values come from x, which is left alone.
                std::vector<float> a = x.a, b = x.b, c = x.c;
                // A reference, not a copy: the routine receives the same pointer as input and as
                // output. Cases with no inputs never get here, since the loop runs zero times for
                // them.
                std::vector<float>& target = alias == 0 ? a : alias == 1 ? b : c;
                k.run(a.data(), b.data(), c.data(), target.data(), n);
                for (int i = 0; i < n; ++i)
                    ASSERT_TRUE(same(target[i], x.ref(k, i))) << k.name << " aliased with input " << alias << " i=" << i;
            }
        }
    }
}

// A length below one has to be treated as an empty block. Negative values matter because a signed
// length turned into an unsigned one would become an enormous count.
TEST(VectorOpsTest, ZeroOrNegativeLengthWritesNothing) {
    const std::vector<float> in(8, 1.0f);
    for (const Case& k : cases()) {
        for (int n : {0, -1, -7}) {
            std::vector<float> out(8, kSentinel);
            k.run(in.data(), in.data(), in.data(), out.data(), n);
            for (float v : out) ASSERT_EQ(v, kSentinel) << k.name << " n=" << n;
        }
    }
    std::vector<float> out(8, kSentinel);
    plat::vramp(1.0f, 1.0f, out.data(), 0);
    plat::vgen(0.0f, 1.0f, out.data(), -2);
    plat::vgenp(in.data(), in.data(), 8, out.data(), 0);
    plat::desamp(in.data(), 2, in.data(), 3, out.data(), 0);
    for (float v : out) EXPECT_EQ(v, kSentinel);
    // The sum has no output block to leave untouched, so an empty or negative length is checked
    // through its result, zero.
    EXPECT_EQ(plat::sve(in.data(), 0), 0.0f);
    EXPECT_EQ(plat::sve(in.data(), -3), 0.0f);
}

// Every frame against the first: a difference anywhere (the last frame too) or a NaN anywhere makes
// the block unequal; +0 and -0 are equal; a block of at most one frame is equal, NaN or not.
TEST(VectorOpsTest, AllEqualComparesEveryFrameWithTheFirst) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int n : {2, 7, 8, 9, 15, 16, 17, 64, 255, 256}) {
        SCOPED_TRACE(n);
        std::vector<float> a(static_cast<std::size_t>(n), 0.25f);
        EXPECT_TRUE(plat::vallequal(a.data(), n));
        // a difference at any frame, the frames past the last whole group of eight too
        for (int at = 1; at < n; ++at) {
            // Starts from the uniform block again, so exactly one frame differs at a time and an
            // unchecked position cannot hide behind another difference.
            std::vector<float> b = a;
            b[static_cast<std::size_t>(at)] = 0.5f;
            EXPECT_FALSE(plat::vallequal(b.data(), n)) << "at " << at;
        }
        // Hides the outer Case within this loop: a frame index, the value put there and the
        // expected answer.
        struct Case {
            int at;
            float value;
            bool equal;
        };
        // Changing frame 0 alters the value that the others are compared with. A NaN there must
        // fail as well, since NaN does not even equal itself.
        for (const Case c : {Case{0, 0.5f, false}, Case{n - 1, 0.5f, false}, Case{n / 2, nan, false}, Case{0, nan, false},
                             Case{n - 1, nan, false}}) {
            std::vector<float> b = a;
            b[static_cast<std::size_t>(c.at)] = c.value;
            EXPECT_EQ(plat::vallequal(b.data(), n), c.equal) << "at " << c.at << " " << c.value;
        }
        std::vector<float> zeros(static_cast<std::size_t>(n), 0.0f);
        zeros[static_cast<std::size_t>(n - 1)] = -0.0f;
        EXPECT_TRUE(plat::vallequal(zeros.data(), n));
    }
    // With one frame or none there is no comparison to make, so even a NaN passes.
    const float one[] = {nan};
    EXPECT_TRUE(plat::vallequal(one, 1));
    EXPECT_TRUE(plat::vallequal(one, 0));
    EXPECT_TRUE(plat::vallequal(one, -3));
}

// Float addition is not associative, so exact equality pins the order of accumulation. For
// instance 1e8 + 1 - 1e8 gives 0 in float from left to right, but 1 if the large terms cancel
// first. Adding in several partial sums would therefore show up here.
TEST(VectorOpsTest, SumAccumulatesInIndexOrder) {
    for (int n : kLengths) {
        const std::vector<float> a = randomBlock(n, -1, 1, 7u + static_cast<unsigned>(n));
        float s = 0.0f;
        for (float v : a) s += v;
        EXPECT_EQ(plat::sve(a.data(), n), s) << "n=" << n;
    }
}

// Uneven steps between the entries make a wrong neighbour visible. Position 2.75 lies between 40
// and 80 and gives 40 + 0.75 * 40 = 70, while NaN takes the first entry just as negative positions
// do.
TEST(VectorOpsTest, TableLookupClampsAtBothEnds) {
    const float t[4] = {10.0f, 20.0f, 40.0f, 80.0f};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row { float position, expected; };
    const Row rows[] = {
        {-1000.0f, 10.0f}, {-0.25f, 10.0f}, {0.0f, 10.0f}, {0.5f, 15.0f}, {1.0f, 20.0f}, {1.25f, 25.0f},
        {2.75f, 70.0f},    {2.999f, 79.96f}, {3.0f, 80.0f}, {3.5f, 80.0f}, {1e9f, 80.0f},  {inf, 80.0f},
        {-inf, 10.0f},     {nan, 10.0f},
    };
    for (const Row& r : rows) {
        float out = kSentinel;
        plat::vtabi(&r.position, 1.0f, 0.0f, t, 4, &out, 1);
        EXPECT_NEAR(out, r.expected, 1e-3f) << "position " << r.position;
    }
    // Scale and offset apply before the clamp: 2·x − 1 reaches entry 3 at x = 2.
    const float x[3] = {0.25f, 1.0f, 2.0f};
    float out[3];
    plat::vtabi(x, 2.0f, -1.0f, t, 4, out, 3);
    EXPECT_FLOAT_EQ(out[0], 10.0f);
    EXPECT_FLOAT_EQ(out[1], 20.0f);
    EXPECT_FLOAT_EQ(out[2], 80.0f);
}

// A table with one entry has no neighbour to blend with, so each position yields that entry. With
// no entries the output is zeros and the null pointer must not be read.
TEST(VectorOpsTest, TableLookupWithDegenerateTables) {
    const float x[3] = {-1.0f, 0.5f, 7.0f};
    const float one = 3.0f;
    float out[3];
    plat::vtabi(x, 1.0f, 0.0f, &one, 1, out, 3);
    for (float v : out) EXPECT_EQ(v, 3.0f);
    plat::vtabi(x, 1.0f, 0.0f, nullptr, 0, out, 3);
    for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(VectorOpsTest, RampsReachTheirEndPoints) {
    for (int n : kLengths) {
        std::vector<float> g(static_cast<std::size_t>(n));
        // The arguments are the first and the last value, not a step. Both ends must come out
        // exactly, and a single point takes the first value, which avoids dividing by n - 1 = 0.
        plat::vgen(-0.3f, 1.7f, g.data(), n);
        EXPECT_EQ(g.front(), -0.3f);
        EXPECT_EQ(g.back(), n == 1 ? -0.3f : 1.7f) << "n=" << n;
        for (int i = 1; i < n; ++i) {
            // Holds strictly even at 4097 points, where the step of 2 / 4096 is still far larger
            // than the spacing of floats in this range.
            ASSERT_GT(g[i], g[i - 1]);
            ASSERT_NEAR(g[i], -0.3 + 2.0 * i / (n - 1), 1e-5);
        }
        std::vector<float> r(static_cast<std::size_t>(n));
        plat::vramp(2.0f, -0.25f, r.data(), n);
        // Exact comparison is fair here: multiples of 0.25 of this size have no rounding in float.
        for (int i = 0; i < n; ++i) ASSERT_EQ(r[i], 2.0f + static_cast<float>(i) * -0.25f);
    }
}

TEST(VectorOpsTest, PiecewiseResamplingHoldsTheEndValues) {
    // 600 samples stretched onto 1024 points, sample k at k·1024/600.
    std::vector<float> a(600), x(600);
    for (int k = 0; k < 600; ++k) {
        a[k] = std::sin(0.05f * static_cast<float>(k));
        x[k] = static_cast<float>(k) * 1024.0f / 600.0f;
    }
    std::vector<float> c(1024);
    // Takes values and their positions and evaluates the piecewise linear curve at the output
    // indices 0, 1, 2 and so on.
    plat::vgenp(a.data(), x.data(), 600, c.data(), 1024);
    EXPECT_EQ(c[0], a[0]);
    for (int i = 1; i < 1024; ++i) {
        const float p = static_cast<float>(i);
        float expected = a[599];
        // This condition also bounds the search below: as p is no larger than x[599], the scan
        // stops with k + 1 at 599 at the latest.
        if (p <= x[599]) {
            int k = 0;
            while (x[k + 1] < p) ++k;
            expected = a[k] + (a[k + 1] - a[k]) * ((p - x[k]) / (x[k + 1] - x[k]));
        }
        ASSERT_NEAR(c[i], expected, 1e-6f) << "i=" << i;
    }
    EXPECT_EQ(c[1023], a[599]);  // 1023 lies after the last position 1022.29
    // Position 300 * 1024 / 600 is exactly 512, so the output there falls on a sample.
    EXPECT_NEAR(c[512], a[300], 1e-6f);

    // Before the first position the first value holds; repeated positions never divide by zero.
    const float va[3] = {1.0f, 5.0f, 9.0f};
    const float vx[3] = {2.0f, 4.0f, 4.0f};
    float out[7];
    plat::vgenp(va, vx, 3, out, 7);
    // Index 3 is halfway between positions 2 and 4, so 1 + 0.5 * (5 - 1) = 3. At index 4 the first
    // of the two equal positions supplies the value 5; past it the last value 9 holds.
    const float expected[7] = {1.0f, 1.0f, 1.0f, 3.0f, 5.0f, 9.0f, 9.0f};
    for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << "i=" << i;
    // With no points to interpolate the block is filled with zeros rather than left as it was.
    plat::vgenp(va, vx, 0, out, 7);
    for (float v : out) EXPECT_EQ(v, 0.0f);
}

// Output i is the sum of a[i * d + p] * f[p] over the taps, with the kernel applied in its stored
// order, not reversed. The sum is compared exactly, so the routine has to add the products in the
// same order.
TEST(VectorOpsTest, DecimatorMatchesItsScalarSum) {
    for (const int d : {1, 2, 8}) {
        for (int n : kLengths) {
            const int taps = 37;
            const std::vector<float> f = randomBlock(taps, -1, 1, 11u);
            // Just long enough for the last output, which starts at (n - 1) * d and reads one
            // value per tap. For n = 33 and d = 8 that is 256 + 37 = 293 samples.
            const std::vector<float> a = randomBlock((n - 1) * d + taps, -1, 1, 12u + static_cast<unsigned>(n));
            std::vector<float> c(static_cast<std::size_t>(n) + 1, kSentinel);
            plat::desamp(a.data(), d, f.data(), taps, c.data(), n);
            for (int i = 0; i < n; ++i) {
                float s = 0.0f;
                for (int p = 0; p < taps; ++p) s += a[i * d + p] * f[p];
                ASSERT_EQ(c[i], s) << "d=" << d << " n=" << n << " i=" << i;
            }
            EXPECT_EQ(c[n], kSentinel);
        }
    }
    // An empty kernel or a decimation below 1 gives zeros instead of reading out of range.
    const float a[4] = {1, 2, 3, 4};
    float c[2] = {kSentinel, kSentinel};
    plat::desamp(a, 0, a, 2, c, 2);
    EXPECT_EQ(c[0], 0.0f);
    EXPECT_EQ(c[1], 0.0f);
    // Reset so that the zero left by the previous call cannot pass for the result of the next one.
    c[0] = kSentinel;
    plat::desamp(a, 2, a, 0, c, 1);
    EXPECT_EQ(c[0], 0.0f);
}

}  // namespace

namespace {

// Double precision counterparts: widening is exact for each float, and the strided routines take
// an element step for input and output separately.
TEST(VectorOpsTest, DoubleRoutinesWidenRampStrideAndResample) {
    const float f[5] = {0.1f, -2.5f, 3.0f, 1e-20f, -0.0f};
    double d[5];
    plat::vspdp(f, d, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(d[i], static_cast<double>(f[i]));

    double ramp[4];
    plat::vrampD(1.5, -0.5, ramp, 4);
    EXPECT_EQ(std::vector<double>(ramp, ramp + 4), (std::vector<double>{1.5, 1.0, 0.5, 0.0}));

    // Stride 3 reads every third value; the output stride spreads them.
    const double a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    double out[6] = {0, 0, 0, 0, 0, 0};
    plat::vsmulD(a, 3, 2.0, out, 2, 3);
    EXPECT_EQ(std::vector<double>(out, out + 6), (std::vector<double>{2, 0, 8, 0, 14, 0}));
    // Runs in place with the same stride on both sides; the zeros between the written elements
    // have to survive.
    plat::vsaddD(out, 2, 1.0, out, 2, 3);
    EXPECT_EQ(std::vector<double>(out, out + 6), (std::vector<double>{3, 0, 9, 0, 15, 0}));

    const float sine[4] = {1, -1, 1, -1};
    EXPECT_FLOAT_EQ(plat::rmsqv(sine, 4), 1.0f);
    // An empty block gives 0, where dividing a zero sum by a zero count would give NaN.
    EXPECT_EQ(plat::rmsqv(sine, 0), 0.0f);

    // Same points as in the float resampling test, so both versions agree on held ends and
    // repeated positions.
    const double va[3] = {1.0, 5.0, 9.0};
    const double vx[3] = {2.0, 4.0, 4.0};
    double g[7];
    plat::vgenpD(va, vx, 3, g, 7);
    EXPECT_EQ(std::vector<double>(g, g + 7), (std::vector<double>{1, 1, 1, 3, 5, 9, 9}));
    plat::vgenpD(va, vx, 0, g, 7);
    for (double v : g) EXPECT_EQ(v, 0.0);
}

}  // namespace

namespace {

// Values at the edges of the transcendental loops' branches, repeated to odd lengths so the wide
// and the remainder parts of a vectorised loop both meet each of them.
std::vector<float> vectorOpsEdgeValues(bool withNonFinite) {
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    std::vector<float> v = {0.0f,   -0.0f,    tiny,      -tiny,  1e-30f,   0.6249999f, 0.625f,   -0.625f,
                            9.999f, 10.0f,    -10.0f,    88.0f,  3.14159f, -1.5707964f, 8191.9f, -8192.0f,
                            1e-7f,  0.78539f, -2.35619f, 100.5f};
    if (withNonFinite) v.insert(v.end(), {inf, -inf, std::numeric_limits<float>::quiet_NaN()});
    std::vector<float> out;
    // One round is 20 or 23 values, not a multiple of eight, so repeats fall into different places
    // of a group. With 23, the value at index 0 returns at 23, 46, 69 and 92, which are places 7,
    // 6, 5 and 4.
    for (int r = 0; r < 5; ++r) out.insert(out.end(), v.begin(), v.end());
    out.resize(out.size() - 3);
    return out;
}

}  // namespace

TEST(VectorOpsTest, TranscendentalLoopsMatchTheirScalarFormsAtEdgeValues) {
    // Infinities and NaN take part for tanh; the sine and cosine loops further down get the finite
    // values.
    const std::vector<float> t = vectorOpsEdgeValues(true);
    std::vector<float> out(t.size());
    plat::vtanh(t.data(), out.data(), static_cast<int>(t.size()));
    for (std::size_t i = 0; i < t.size(); ++i)
        ASSERT_TRUE(same(out[i], plat::tanhFloat(t[i])) && std::signbit(out[i]) == std::signbit(plat::tanhFloat(t[i])))
            << "tanh of " << t[i];
    const std::vector<float> s = vectorOpsEdgeValues(false);
    // The second list is shorter, so the output is cut to match before it is reused.
    out.resize(s.size());
    plat::vsin(s.data(), out.data(), static_cast<int>(s.size()));
    for (std::size_t i = 0; i < s.size(); ++i) ASSERT_TRUE(same(out[i], plat::sinFloat(s[i]))) << "sin of " << s[i];
    plat::vcos(s.data(), out.data(), static_cast<int>(s.size()));
    for (std::size_t i = 0; i < s.size(); ++i) ASSERT_TRUE(same(out[i], plat::cosFloat(s[i]))) << "cos of " << s[i];
}

// vtanh takes the polynomial alone for groups of eight small inputs: quiet blocks, blocks where a
// single frame (at or past the limit, or NaN) needs the full form, in the first, a middle or the
// last group with small groups after it, a tail past the last group (or a block shorter than a
// group) and the two groups of a 16-frame block give tanhFloat's bits,
// signs of zero included, in place as well, and write nothing past the block.
TEST(VectorOpsTest, TanhOfQuietGroupsMatchesTheScalarFormBitForBit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The largest float below the limit, so the quiet inputs come as close to the boundary as
    // possible without needing the full form.
    const float below = std::nextafter(plat::kTanhPolynomialLimit, 0.0f);
    // In groups of eight: 5 is less than one group, 16 is two, 21 is two with a tail of 5, and 45
    // is five with a tail of 5.
    for (int n : {5, 16, 21, 45}) {
        for (float odd : {0.0f, 0.625f, -0.625f, 0.7f, -9.0f, nan}) {
            // Places 0, 4 and 7 lie in the first group, 8 and 13 in the second; 20 is in the tail
            // for n = 21 but in the third group for n = 45, where 41 is in the tail.
            for (int at : {0, 4, 7, 8, 13, 20, 25, 41}) {
                if (at >= n) continue;
                std::vector<float> x(static_cast<std::size_t>(n));
                for (int i = 0; i < n; ++i) x[i] = (i % 3 == 0 ? -1.0f : 1.0f) * below * static_cast<float>(i % 7) / 6.0f;
                // Index 3 is not among the odd positions, so this negative zero stays in each
                // block and tests the sign of the result.
                x[3] = -0.0f;
                x[static_cast<std::size_t>(at)] = odd;
                std::vector<float> out(x.size() + 1, kSentinel), inPlace = x;
                inPlace.push_back(kSentinel);
                plat::vtanh(x.data(), out.data(), n);
                plat::vtanh(inPlace.data(), inPlace.data(), n);
                for (int i = 0; i < n; ++i) {
                    const float want = plat::tanhFloat(x[i]);
                    for (float got : {out[i], inPlace[i]})
                        ASSERT_TRUE(same(got, want) && std::signbit(got) == std::signbit(want))
                            << "tanh of " << x[i] << " at " << i << " with " << odd << " at " << at << ", n=" << n;
                }
                EXPECT_EQ(out[n], kSentinel) << "wrote past n=" << n;
                EXPECT_EQ(inPlace[n], kSentinel) << "wrote past n=" << n << " in place";
            }
        }
    }
}

// A million inputs spread evenly over every float's bit pattern (both signs, denormals, the
// polynomial's limit, infinities and NaNs among them): vtanh gives tanhFloat's bits for each, in
// place and out of place, the run in place starting off the vectors' alignment.
TEST(VectorOpsTest, TanhOfAMillionInputsMatchesTheScalarFormBitForBit) {
    constexpr std::uint32_t kCount = 1000000;
    constexpr std::uint32_t kStride = 4294u;  // kCount steps of it span the 32-bit patterns
    std::vector<float> x(kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) {
        // The largest pattern is below 4,294,000,000 and so under 2^32, which means the product
        // does not wrap. Multiples of the even stride alone would leave the lowest bit at 0;
        // adding i % 7 varies the low bits.
        const std::uint32_t bits = i * kStride + (i % 7);
        // Copies the bit pattern into the float; a numeric conversion would give the value of the
        // integer instead.
        std::memcpy(&x[i], &bits, sizeof bits);
    }
    std::vector<float> out(kCount), inPlace = x;
    plat::vtanh(x.data(), out.data(), static_cast<int>(kCount));
    plat::vtanh(inPlace.data() + 3, inPlace.data() + 3, static_cast<int>(kCount) - 3);
    for (std::uint32_t i = 0; i < kCount; ++i) {
        const float want = plat::tanhFloat(x[i]);
        ASSERT_TRUE(same(out[i], want) && std::signbit(out[i]) == std::signbit(want)) << "tanh of " << x[i];
        // The in-place run began at index 3, so the first three elements still hold their inputs.
        if (i < 3) continue;
        ASSERT_TRUE(same(inPlace[i], want) && std::signbit(inPlace[i]) == std::signbit(want))
            << "in place, tanh of " << x[i];
    }
}
