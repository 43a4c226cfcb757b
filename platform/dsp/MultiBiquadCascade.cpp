#include "platform/dsp/MultiBiquadCascade.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/dsp/FastMath.h"
#include "platform/dsp/TargetClones.h"
#include "platform/dsp/VectorOps.h"

namespace plat {

namespace {
// Floor of 1 ± a1 + a2: a pole at z = ±1 (a cutoff of 0 or at Nyquist) maps to a finite g.
constexpr double kMinPoleTerm = 1e-20;
// Longest glide in samples (over six hours at 44.1 kHz): keeps a near-zero rate finite.
constexpr double kMaxGlideSamples = 1e9;

// Gains of the trapezoidal integrators for pole frequency g and damping k.
struct Gains {
    double h1, h2, h3;
};

Gains gainsOf(double g, double k) {
    const double h1 = 1.0 / (1.0 + g * (g + k));
    const double h2 = g * h1;
    return {h1, h2, g * h2};
}

// One sample x through the integrators (states ic1, ic2); v1 and v2 are the band-pass and
// low-pass outputs.
void integrate(const Gains& h, double x, double& ic1, double& ic2, double& v1, double& v2) {
    const double v3 = x - ic2;
    v1 = h.h1 * ic1 + h.h2 * v3;
    v2 = ic2 + h.h2 * ic1 + h.h3 * v3;
    ic1 = 2.0 * v1 - ic1;
    ic2 = 2.0 * v2 - ic2;
}

// integrate() and the output weights of a section whose parameters hold, folded into one step of
// its state: next = A·(ic1, ic2) + b·x and y = c·(ic1, ic2) + d·x. The state terms do not wait
// for x, so a frame's recursion is a product and two sums instead of integrate()'s five steps.
using Step = MultiBiquadCascade::FoldedStep;

Step stepOf(double g, double k, double m0, double m1, double m2) {
    const Gains h = gainsOf(g, k);
    return {2.0 * h.h1 - 1.0,        -2.0 * h.h2, 2.0 * h.h2,
            2.0 * h.h2,              1.0 - 2.0 * h.h3, 2.0 * h.h3,
            m1 * h.h1 + m2 * h.h2,   m2 * (1.0 - h.h3) - m1 * h.h2, m0 + m1 * h.h2 + m2 * h.h3};
}

// Epochs of every cascade come from one count, so no two changes anywhere share one.
std::atomic<std::uint64_t> nextEpoch{1};

// One sample x through a holding section; returns its output.
[[gnu::always_inline]] inline double step(const Step& m, double x, double& ic1, double& ic2) {
    const double y = (m.c1 * ic1 + m.c2 * ic2) + m.d * x;
    const double n1 = (m.a11 * ic1 + m.a12 * ic2) + m.b1 * x;
    const double n2 = (m.a21 * ic1 + m.a22 * ic2) + m.b2 * x;
    ic1 = n1;
    ic2 = n2;
    return y;
}
}  // namespace

const MultiBiquadCascade::FoldedStep& MultiBiquadCascade::foldedStep(Section& q) {
    // compared bit for bit: the same bits give the same step
    if (!q.stepFolded || std::memcmp(&q.folded, &q.now, sizeof(Shape)) != 0) {
        q.step = stepOf(q.now.g, q.now.k, q.now.m0, q.now.m1, q.now.m2);
        q.folded = q.now;
        q.stepFolded = true;
    }
    return q.step;
}

void MultiBiquadCascade::changed() { epoch_ = nextEpoch.fetch_add(1, std::memory_order_relaxed); }

MultiBiquadCascade::MultiBiquadCascade(const double* coefficients, int sections, int channels)
    : sections_(sections), channels_(channels) {
    changed();
    if (sections < 0 || sections > kMaxSections)
        throw std::invalid_argument("MultiBiquadCascade: sections must be 0 to 64");
    if (channels < 1 || channels > kMaxChannels)
        throw std::invalid_argument("MultiBiquadCascade: channels must be 1 to 16");
    stages_.resize(static_cast<std::size_t>(sections) * static_cast<std::size_t>(channels));
    setCoefficients(coefficients, 0, 0, sections, channels);
}

// No pack keeps this cascade's states or writes into its sections after it.
MultiBiquadCascade::~MultiBiquadCascade() {
    ownStates();
    releaseStates(pack_);
}

// Inverse bilinear image of a section: the analog prototype (A·s² + B·s + C) / (s² + k·s + 1)
// at pole frequency g, with output weights m0 = A, m1 = B − k·A, m2 = C − A on the input, the
// band-pass and the low-pass integrator outputs.
MultiBiquadCascade::Shape MultiBiquadCascade::shapeOf(const double* c) {
    const double b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
    const double dp = std::max(1.0 + a1 + a2, kMinPoleTerm);
    const double dm = std::max(1.0 - a1 + a2, kMinPoleTerm);
    Shape s;
    s.g = std::sqrt(dp / dm);
    s.k = 2.0 * (1.0 - a2) / (dm * s.g);
    const double A = (b0 - b1 + b2) / dm;
    const double B = 2.0 * (b0 - b2) / (dm * s.g);
    const double C = (b0 + b1 + b2) / dp;
    s.m0 = A;
    s.m1 = B - s.k * A;
    s.m2 = C - A;
    return s;
}

bool MultiBiquadCascade::accepts(const double* array, int firstSection, int firstChannel, int sections,
                                 int channels) const {
    if (!array || firstSection < 0 || firstChannel < 0 || sections < 0 || channels < 0 ||
        sections > sections_ - firstSection || channels > channels_ - firstChannel)
        return false;
    const int n = sections * channels * kCoefficientsPerSection;
    return std::all_of(array, array + n, [](double v) { return std::isfinite(v); });
}

// Stores each section's five values of array as its given coefficients and target, then hands
// the section to then.
template <typename Then>
void MultiBiquadCascade::retarget(const double* array, int firstSection, int firstChannel, int sections, int channels,
                                  Then then) {
    for (int s = 0; s < sections; ++s) {
        for (int c = 0; c < channels; ++c) {
            const double* k = array + (s * channels + c) * kCoefficientsPerSection;
            Section& q = at(firstSection + s, firstChannel + c);
            std::copy(k, k + kCoefficientsPerSection, q.given);
            q.target = shapeOf(k);
            then(q);
        }
    }
}

bool MultiBiquadCascade::setCoefficients(const double* coefficients, int firstSection, int firstChannel,
                                         int sections, int channels) {
    if (!accepts(coefficients, firstSection, firstChannel, sections, channels)) return false;
    changed();
    retarget(coefficients, firstSection, firstChannel, sections, channels, [](Section& q) {
        q.now = q.target;
        q.delta = Shape{0.0, 0.0, 0.0, 0.0, 0.0};
        q.fraction = 0.0;
        q.glideLeft = 0;
    });
    return true;
}

bool MultiBiquadCascade::setTargets(const double* targets, float rate, float threshold, int firstSection,
                                    int firstChannel, int sections, int channels) {
    if (!accepts(targets, firstSection, firstChannel, sections, channels)) return false;
    if (!(rate > 0.0f && rate < 1.0f)) return setCoefficients(targets, firstSection, firstChannel, sections, channels);
    const double snapAt = threshold >= kMinThreshold ? static_cast<double>(threshold) : kMinThreshold;  // NaN too
    const double decay = std::pow(1.0 - static_cast<double>(rate), 1.0 / kGlideSamples);
    // The first sample whose remaining fraction decay^t is at or below the threshold takes the target.
    const double snapSample = std::ceil(std::log(std::min(snapAt, 1.0)) / std::log(decay));
    if (!(snapSample > 1.0)) return setCoefficients(targets, firstSection, firstChannel, sections, channels);
    const int glide = static_cast<int>(std::min(snapSample - 1.0, kMaxGlideSamples));
    changed();
    retarget(targets, firstSection, firstChannel, sections, channels, [decay, glide](Section& q) {
        q.lnTarget = std::log(q.target.g);
        q.delta.g = std::log(q.now.g) - q.lnTarget;
        q.delta.k = q.now.k - q.target.k;
        q.delta.m0 = q.now.m0 - q.target.m0;
        q.delta.m1 = q.now.m1 - q.target.m1;
        q.delta.m2 = q.now.m2 - q.target.m2;
        q.fraction = 1.0;
        q.decay = decay;
        q.glideLeft = glide;
    });
    return true;
}

void MultiBiquadCascade::reset() {
    ownStates();
    for (Section& q : stages_) {
        q.ic1 = 0.0;
        q.ic2 = 0.0;
    }
}

void MultiBiquadCascade::process(const float* const* in, float* const* out, int frames) {
    if (!in || !out || frames <= 0) return;
    ownStates();
    int first = 0;
    if (channels_ == 2 && sections_ > 0 && in[0] && out[0] && in[1] && out[1] && out[0] != in[1] &&
        out[1] != in[0] && out[0] != out[1]) {
        // a stereo pair runs its two independent recursions in one loop, interleaved
        const float* src[2] = {in[0], in[1]};
        for (int s = 0; s < sections_; ++s) {
            runSectionPair(at(s, 0), at(s, 1), src, out, frames);
            src[0] = out[0];
            src[1] = out[1];
        }
        first = 2;
    }
    for (int c = first; c < channels_; ++c) {
        if (!in[c] || !out[c]) continue;
        if (sections_ == 0) vcopy(in[c], out[c], frames);
        const float* src = in[c];
        for (int s = 0; s < sections_; ++s) {
            runSection(at(s, c), src, out[c], frames);
            src = out[c];
        }
    }
}

// One section over the block: the gliding samples first, each with its own parameters, then the
// rest with the parameters in force.
void MultiBiquadCascade::runSection(Section& q, const float* in, float* out, int frames) {
    double ic1 = q.ic1;
    double ic2 = q.ic2;
    int i = 0;
    if (q.glideLeft > 0) {
        const Shape& t = q.target;
        const Shape& d = q.delta;
        const double lnTarget = q.lnTarget;
        const int n = std::min(frames, q.glideLeft);
        const bool fast = fastGlide_;
        // the parameters with fraction f of delta left; g is the pole frequency there
        const auto shapeAt = [&](double f, double g) {
            return Shape{g, t.k + f * d.k, t.m0 + f * d.m0, t.m1 + f * d.m1, t.m2 + f * d.m2};
        };
        double f = q.fraction;
        double g = q.now.g;
        for (; i < n; ++i) {
            const double next = f * q.decay;
            // the fast glide steps g by the ratio to the next sample's, once that is near 1
            const double lnStep = (next - f) * d.g;
            if (fast && std::fabs(lnStep) <= kExpNearZeroLimit)
                g *= expNearZero(lnStep);
            else
                g = std::exp(lnTarget + next * d.g);
            f = next;
            const Shape p = shapeAt(f, g);
            const double x = in[i];
            double v1, v2;
            integrate(gainsOf(p.g, p.k), x, ic1, ic2, v1, v2);
            out[i] = static_cast<float>(p.m0 * x + p.m1 * v1 + p.m2 * v2);
        }
        q.glideLeft -= n;
        changed();
        if (q.glideLeft > 0) {
            q.fraction = f;
            q.now = shapeAt(f, g);
        } else {
            q.fraction = 0.0;
            q.now = t;
        }
    }
    const Step& m = foldedStep(q);
    for (; i < frames; ++i) out[i] = static_cast<float>(step(m, in[i], ic1, ic2));
    q.ic1 = ic1;
    q.ic2 = ic2;
}

// Two sections of one stage over the block, one per channel: each glides alone, then both run
// side by side with the parameters in force.
void MultiBiquadCascade::runSectionPair(Section& a, Section& b, const float* const* in, float* const* out,
                                        int frames) {
    if (a.glideLeft > 0 || b.glideLeft > 0) {
        runSection(a, in[0], out[0], frames);
        runSection(b, in[1], out[1], frames);
        return;
    }
    const float* const x0 = in[0];
    const float* const x1 = in[1];
    float* const y0 = out[0];
    float* const y1 = out[1];
    const Step& ma = foldedStep(a);
    const Step& mb = foldedStep(b);
    double a1 = a.ic1, a2 = a.ic2, b1 = b.ic1, b2 = b.ic2;
    for (int i = 0; i < frames; ++i) {
        y0[i] = static_cast<float>(step(ma, x0[i], a1, a2));
        y1[i] = static_cast<float>(step(mb, x1[i], b1, b2));
    }
    a.ic1 = a1;
    a.ic2 = a2;
    b.ic1 = b1;
    b.ic2 = b2;
}

// Whether the pack was made from these cascades with the parameters they hold now.
bool MultiBiquadCascade::packHolds(const SeriesPack& pack, MultiBiquadCascade* const* cascades, int count) {
    if (count != pack.count) return false;
    for (int j = 0; j < count; ++j)
        if (cascades[j] != pack.cascades[j] || cascades[j]->epoch_ != pack.epochs[j]) return false;
    return true;
}

// The stages of the series, fused when every cascade has two channels, no section glides and the
// stages number at most kMaxSeriesStages; their folded steps in lanes.
void MultiBiquadCascade::packSeries(SeriesPack& pack, MultiBiquadCascade* const* cascades, int count) {
    releaseStates(pack);
    pack = SeriesPack{};
    if (count > kMaxSeriesStages) return;  // no pack: the series takes the path of one that does not fuse
    int stages = 0;
    bool fused = true;
    for (int j = 0; fused && j < count; ++j) {
        MultiBiquadCascade* const c = cascades[j];
        // a cascade twice in the series runs its sections twice, one after the other
        fused = c && c->channels_ == 2 && c->sections_ <= kMaxSeriesStages - stages &&
                std::find(cascades, cascades + j, c) == cascades + j;
        for (int s = 0; fused && s < c->sections_; ++s) {
            Section& a = c->at(s, 0);
            Section& b = c->at(s, 1);
            fused = a.glideLeft == 0 && b.glideLeft == 0;
            pack.left[stages] = &a;
            pack.right[stages] = &b;
            ++stages;
        }
    }
    if (fused) {
        for (int s = 0; s < stages; ++s) {
            for (int c = 0; c < 2; ++c) {
                const Step& m = foldedStep(c == 0 ? *pack.left[s] : *pack.right[s]);
                StageLanes& w = pack.lanes[s / 2];
                const int l = 2 * (s % 2) + c;
                w.a11[l] = m.a11, w.a12[l] = m.a12, w.b1[l] = m.b1;
                w.a21[l] = m.a21, w.a22[l] = m.a22, w.b2[l] = m.b2;
                w.c1[l] = m.c1, w.c2[l] = m.c2, w.d[l] = m.d;
            }
        }
        pack.stages = stages;
    }
    // a series with a null cascade is packed anew every call: a null has no epoch to check
    if (std::find(cascades, cascades + count, nullptr) != cascades + count) return;
    for (int j = 0; j < count; ++j) {
        pack.cascades[j] = cascades[j];
        pack.epochs[j] = cascades[j]->epoch_;
    }
    pack.count = count;
}

void MultiBiquadCascade::holdStates(SeriesPack& pack) {
    for (int j = 0; j < pack.count; ++j) pack.cascades[j]->ownStates();
    for (StageLanes& w : pack.lanes) w.ic1 = w.ic2 = Lanes{};
    for (int s = 0; s < pack.stages; ++s) {
        StageLanes& w = pack.lanes[s / 2];
        const int l = 2 * (s % 2);
        w.ic1[l] = pack.left[s]->ic1, w.ic2[l] = pack.left[s]->ic2;
        w.ic1[l + 1] = pack.right[s]->ic1, w.ic2[l + 1] = pack.right[s]->ic2;
    }
    for (int j = 0; j < pack.count; ++j) pack.cascades[j]->statesIn_ = &pack;
    pack.holdsStates = true;
}

void MultiBiquadCascade::releaseStates(SeriesPack& pack) {
    if (!pack.holdsStates) return;
    for (int s = 0; s < pack.stages; ++s) {
        const StageLanes& w = pack.lanes[s / 2];
        const int l = 2 * (s % 2);
        pack.left[s]->ic1 = w.ic1[l], pack.left[s]->ic2 = w.ic2[l];
        pack.right[s]->ic1 = w.ic1[l + 1], pack.right[s]->ic2 = w.ic2[l + 1];
    }
    for (int j = 0; j < pack.count; ++j)
        if (pack.cascades[j]->statesIn_ == &pack) pack.cascades[j]->statesIn_ = nullptr;
    pack.holdsStates = false;
}

// The clone's three-operand forms spare the register copies of the baseline in the fused loops.
constexpr int kShortSeries = 15;  // at 16 frames the wavefront costs a little less (callgrind, three stages)
PLAT_WIDE_VECTOR_CLONES void MultiBiquadCascade::processSeries(MultiBiquadCascade* const* cascades, int count, const float* const* in,
                                       float* const* out, int frames) {
    if (!cascades || count <= 0 || !in || !out || frames <= 0) return;
    const bool apart = in[0] && out[0] && in[1] && out[1] && out[0] != in[1] && out[1] != in[0] && out[0] != out[1];
    int stages = 0;
    SeriesPack* const pack = apart && count <= kMaxSeriesStages && cascades[0] ? &cascades[0]->pack_ : nullptr;
    if (pack) {
        if (!packHolds(*pack, cascades, count)) packSeries(*pack, cascades, count);
        stages = pack->stages;
        if (stages > 0 && !pack->holdsStates) holdStates(*pack);
    }
    // A wavefront spends stages - 1 steps filling and as many emptying: a short block runs the
    // stages frame by frame instead (the same arithmetic in every lane, so the same bits).
    if (frames <= kShortSeries) {
        switch (stages) {
            case 2: runStagePairs<2>(*pack, in, out, frames); return;
            case 3: runStagePairs<3>(*pack, in, out, frames); return;
            case 4: runStagePairs<4>(*pack, in, out, frames); return;
            default: break;
        }
    }
    switch (stages) {
        case 1: runStagePairs<1>(*pack, in, out, frames); return;
        case 2: runStageWave<2>(*pack, in, out, frames); return;
        case 3: runStageWave<3>(*pack, in, out, frames); return;
        case 4: runStageWave<4>(*pack, in, out, frames); return;
        default: break;
    }
    // channels past the second have no buffers and are skipped
    const float* src[kMaxChannels] = {in[0], in[1]};
    float* const dst[kMaxChannels] = {out[0], out[1]};
    for (int j = 0; j < count; ++j) {
        if (!cascades[j]) continue;
        cascades[j]->process(src, dst, frames);
        src[0] = dst[0];
        src[1] = dst[1];
    }
}

// N stages of both channels frame by frame, the two channels as the lanes of one pair vector
// (lane arithmetic is the scalar arithmetic of step()), each stage's output rounded to float
// as a block pass between stages stores it.
template <int N>
void MultiBiquadCascade::runStagePairs(SeriesPack& pack, const float* const* in, float* const* out, int frames) {
    typedef double Pair __attribute__((vector_size(16)));
    typedef float PairF __attribute__((vector_size(8)));
    Pair a11[N], a12[N], b1[N], a21[N], a22[N], b2[N], c1[N], c2[N], d[N], ic1[N], ic2[N];
    // stage s's pair: the lower or upper half of its lanes
    const auto pair = [](const Lanes& v, int s) {
        Pair p;
        std::memcpy(&p, reinterpret_cast<const double*>(&v) + 2 * (s % 2), sizeof p);
        return p;
    };
    for (int s = 0; s < N; ++s) {
        const StageLanes& w = pack.lanes[s / 2];
        a11[s] = pair(w.a11, s);
        a12[s] = pair(w.a12, s);
        b1[s] = pair(w.b1, s);
        a21[s] = pair(w.a21, s);
        a22[s] = pair(w.a22, s);
        b2[s] = pair(w.b2, s);
        c1[s] = pair(w.c1, s);
        c2[s] = pair(w.c2, s);
        d[s] = pair(w.d, s);
        ic1[s] = pair(w.ic1, s);
        ic2[s] = pair(w.ic2, s);
    }
    const float* const x0 = in[0];
    const float* const x1 = in[1];
    float* const y0 = out[0];
    float* const y1 = out[1];
    for (int i = 0; i < frames; ++i) {
        PairF y = {x0[i], x1[i]};
        // unrolled, so the states stay in registers from frame to frame
#pragma GCC unroll 4
        for (int s = 0; s < N; ++s) {
            const Pair x = __builtin_convertvector(y, Pair);
            // step() on both lanes
            const Pair out = (c1[s] * ic1[s] + c2[s] * ic2[s]) + d[s] * x;
            const Pair n1 = (a11[s] * ic1[s] + a12[s] * ic2[s]) + b1[s] * x;
            const Pair n2 = (a21[s] * ic1[s] + a22[s] * ic2[s]) + b2[s] * x;
            ic1[s] = n1;
            ic2[s] = n2;
            y = __builtin_convertvector(out, PairF);
        }
        y0[i] = y[0];
        y1[i] = y[1];
    }
    for (int s = 0; s < N; ++s) {
        StageLanes& w = pack.lanes[s / 2];
        std::memcpy(reinterpret_cast<double*>(&w.ic1) + 2 * (s % 2), &ic1[s], sizeof(Pair));
        std::memcpy(reinterpret_cast<double*>(&w.ic2) + 2 * (s % 2), &ic2[s], sizeof(Pair));
    }
}

// runStagePairs as a wavefront: every stage of both channels is a pair of lanes, stages 0 and 1
// in one vector and stages 2 and 3 in another, stage s working on frame t - s at step t, so that
// a vector step advances them all; each lane runs step() as runStagePairs does, and a stage's
// output, rounded to float, is the next stage's input one step later. The steps at the start and
// end of the block, where stages have no frame, leave those stages' states alone.
template <int N>
void MultiBiquadCascade::runStageWave(SeriesPack& pack, const float* const* in, float* const* out, int frames) {
    typedef Lanes Quad;
    typedef float QuadF __attribute__((vector_size(16)));
    typedef long long QuadM __attribute__((vector_size(32)));
    typedef StageLanes Stages;
    // stages 0 and 1, stages 2 and 3, with the states the pack holds; lanes of missing stages idle
    // (their steps are zero, and nothing reads what they give)
    constexpr bool kSecond = N > 2;
    Stages v[2];
    v[0] = pack.lanes[0];
    if (kSecond) v[1] = pack.lanes[1];
    const float* const x0 = in[0];
    const float* const x1 = in[1];
    float* const y0 = out[0];
    float* const y1 = out[1];
    QuadF yA{}, yB{};
    const auto advance = [](Stages& w, const Quad& x, bool whole, const QuadM& on) __attribute__((always_inline)) {
        const Quad o = (w.c1 * w.ic1 + w.c2 * w.ic2) + w.d * x;
        const Quad n1 = (w.a11 * w.ic1 + w.a12 * w.ic2) + w.b1 * x;
        const Quad n2 = (w.a21 * w.ic1 + w.a22 * w.ic2) + w.b2 * x;
        if (whole) {
            w.ic1 = n1;
            w.ic2 = n2;
        } else {
            w.ic1 = on ? n1 : w.ic1;
            w.ic2 = on ? n2 : w.ic2;
        }
        return __builtin_convertvector(o, QuadF);
    };
    // stage s has a frame at step t when 0 <= t - s < frames: onA and onB say which lanes do
    // runA, runB: whether the half steps at all (a half none of whose lanes has a frame gives what
    // only idle lanes read)
    const auto stepWith = [&](int t, bool whole, const QuadM& onA, const QuadM& onB, bool runA,
                              bool runB) __attribute__((always_inline)) {
        QuadF frame{};
        if (t < frames) frame[0] = x0[t], frame[1] = x1[t];
#if defined(__clang__)
        const QuadF inA = __builtin_shufflevector(frame, yA, 0, 1, 4, 5);
        const QuadF inB = __builtin_shufflevector(yA, yB, 2, 3, 4, 5);
#else
        typedef int QuadI __attribute__((vector_size(16)));
        const QuadF inA = __builtin_shuffle(frame, yA, QuadI{0, 1, 4, 5});
        const QuadF inB = __builtin_shuffle(yA, yB, QuadI{2, 3, 4, 5});
#endif
        if (runA) yA = advance(v[0], __builtin_convertvector(inA, Quad), whole, onA);
        if (kSecond && runB) yB = advance(v[1], __builtin_convertvector(inB, Quad), whole, onB);
        const int f = t - (N - 1);
        if (f >= 0) {
            const QuadF& last = N <= 2 ? yA : yB;
            y0[f] = last[2 * ((N - 1) % 2)];
            y1[f] = last[2 * ((N - 1) % 2) + 1];
        }
    };
    // Blocks come here longer than kShortSeries, so step E of the filling steps (t = E) and of the
    // emptying ones (t = frames + E) has the same lanes on whatever the block: masks known when built.
    static_assert(kShortSeries >= kMaxSeriesStages - 1);
    const auto edge = [&]<int E, bool Filling>() __attribute__((always_inline)) {
        constexpr auto has = [](int s) { return s < N && (Filling ? s <= E : E < s); };
        QuadM onA{}, onB{};
        for (int l = 0; l < 4; ++l) {
            onA[l] = has(l / 2) ? -1 : 0;
            onB[l] = has(2 + l / 2) ? -1 : 0;
        }
        constexpr bool runA = has(0) || has(1);
        constexpr bool runB = has(2) || has(3);
        stepWith(Filling ? E : frames + E, false, onA, onB, runA, runB);
    };
    [&]<int... E>(std::integer_sequence<int, E...>) __attribute__((always_inline)) {
        (edge.template operator()<E, true>(), ...);
    }(std::make_integer_sequence<int, N - 1>{});
    for (int t = N - 1; t < frames; ++t) stepWith(t, true, QuadM{}, QuadM{}, true, true);
    [&]<int... E>(std::integer_sequence<int, E...>) __attribute__((always_inline)) {
        (edge.template operator()<E, false>(), ...);
    }(std::make_integer_sequence<int, N - 1>{});
    for (int h = 0; h < (kSecond ? 2 : 1); ++h) {
        pack.lanes[h].ic1 = v[h].ic1;
        pack.lanes[h].ic2 = v[h].ic2;
    }
}

bool MultiBiquadCascade::coefficients(int section, int channel, double* out) const {
    if (!out || section < 0 || section >= sections_ || channel < 0 || channel >= channels_) return false;
    const Section& q = stages_[section * channels_ + channel];
    if (q.glideLeft == 0) {
        std::copy(q.given, q.given + kCoefficientsPerSection, out);
        return true;
    }
    // Forward bilinear image of the parameters in force.
    const Shape& p = q.now;
    const double g2 = p.g * p.g;
    const double d0 = 1.0 + p.k * p.g + g2;
    const double A = p.m0, B = p.m1 + p.k * p.m0, C = p.m2 + p.m0;
    out[0] = (A + B * p.g + C * g2) / d0;
    out[1] = (2.0 * C * g2 - 2.0 * A) / d0;
    out[2] = (A - B * p.g + C * g2) / d0;
    out[3] = (2.0 * g2 - 2.0) / d0;
    out[4] = (1.0 - p.k * p.g + g2) / d0;
    return true;
}

bool MultiBiquadCascade::gliding() const {
    return std::any_of(stages_.begin(), stages_.end(), [](const Section& q) { return q.glideLeft > 0; });
}

}  // namespace plat
