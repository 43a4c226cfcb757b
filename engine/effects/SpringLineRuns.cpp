// The chains advance stage by stage over short stretches: a stage's recursion runs alongside the
// next stage's, so the serial allpasses no longer wait on one another sample by sample.
#include "engine/effects/SpringLineRuns.h"

#include "engine/effects/DelayLineIndex.h"
#include "platform/dsp/FastMath.h"
#include "platform/dsp/TargetClones.h"

#include <cstring>
#include <type_traits>

namespace springrun {

namespace {

// Samples worked out together in one pass of a chain.
constexpr int kRun = 64;
// Most stages of a SIAP chain worked out in two passes.
constexpr int kMaxSIAPChain = 32;

// runSIAP's read for a write slot: the entry read, its distance behind the slot and the
// interpolator coefficient, which moves with the single-precision read position.
struct SIAPRead {
    int write, read, back;
    float a;
};

SIAPRead siapRead(int slot, float D, int length) {
    const float p = delayline::wrapOnce(static_cast<float>(slot) - D, length);
    const int i = static_cast<int>(p);
    const int j = i - 1 < 0 ? length - 1 : i - 1;
    const float f = 1.0f + (p - static_cast<float>(i));
    int back = slot - j;
    if (back <= 0) back += length;
    return {slot, j, back, (1.0f - f) / (1.0f + f)};
}

// Walks frames write slots from slot on in runs of kRun: forms each run's reads, then hands
// stretch(reads, y, m) the run's stretches of m (1 to 4) samples at y within x whose reads lie
// behind every write of the stretch. Returns the slot after the last.
template <typename Stretch>
[[gnu::always_inline]] inline int siapStretches(int slot, float D, int length, float* x, int frames,
                                                Stretch&& stretch) {
    SIAPRead reads[kRun];
    for (int start = 0; start < frames; start += kRun) {
        const int n = frames - start < kRun ? frames - start : kRun;
        for (int k = 0; k < n; ++k) {
            reads[k] = siapRead(slot, D, length);
            slot = slot < length - 1 ? slot + 1 : 0;
        }
        int k = 0;
        while (k < n) {
            int m = 1;
            while (m < 4 && k + m < n && reads[k + m].back > m) ++m;
            stretch(reads + k, x + start + k, m);
            k += m;
        }
    }
    return slot;
}

// count samples of one SIAP stage: reads never reach a slot written in the same call.
template <int Count>
[[gnu::always_inline]] inline void siapStage(AllpassLine* line, float* x, const SIAPRead* r, int count, float g) {
    float* const buffer = line->buffer;
    float state = line->interpolatorState;
    const int n = Count > 0 ? Count : count;
    for (int m = 0; m < n; ++m) {
        const float s = buffer[r[m].read];
        const float u = s + r[m].a * state;
        const float v = state - r[m].a * u;
        state = u;
        const float w = x[m] + g * v;
        buffer[r[m].write] = w;
        x[m] = g * w - v;
    }
    line->interpolatorState = state;
}

// Vectors of four stages that a one-sample allpass chain runs together over short stretches.
constexpr int kBandVectors = 4;
// Stretches shorter than this run the chain in bands of 4 * kBandVectors stages: the lanes below
// spend more steps filling and draining than such a stretch takes.
constexpr int kShortStretch = 24;

// Group stages of a one-sample allpass chain over frames samples: in the step of sample n stage j
// takes sample n - j, so the Group recursions advance together. Each step reads only the stage's
// last write (the neighbour beside it has weight 0), so the stages keep it in last and store it at
// slot end, after their last step; prior holds each stage's last write before the first.
template <int Group>
[[gnu::always_inline]] inline void unitAPGroup(AllpassLine* const* lines, float* x, int frames, int prior, int end, float g) {
    float last[Group];
    float out[Group];  // each stage's output of the previous step
    for (int j = 0; j < Group; ++j) {
        last[j] = lines[j]->buffer[prior];
        out[j] = 0.0f;
    }
    const auto step = [&](int j, int n) __attribute__((always_inline)) {
        const float in = j == 0 ? x[n] : out[j - 1];
        const float y = last[j] - g * in;
        last[j] = in + g * y;
        out[j] = y;
        if (j == Group - 1) x[n] = y;
    };
    const int steps = frames + Group - 1;
    int s = 0;
    for (; s < Group - 1 && s < steps; ++s)
        for (int j = Group - 1; j >= 0; --j)
            if (s - j >= 0 && s - j < frames) step(j, s - j);
    for (; s < frames; ++s) {
#pragma GCC unroll 16
        for (int j = Group - 1; j >= 0; --j) step(j, s - j);
    }
    for (; s < steps; ++s)
        for (int j = Group - 1; j >= 0; --j)
            if (s - j >= 0 && s - j < frames) step(j, s - j);
    for (int j = 0; j < Group; ++j) lines[j]->buffer[end] = last[j];
}

// 4 * Vectors stages of a one-sample allpass chain as a band of vectors, four stages to a vector,
// skewed as unitAPGroup is. In the first and last 4 * Vectors - 1 steps the stages without a sample
// keep their last write.
template <int Vectors>
[[gnu::always_inline]] inline void unitAPBand(AllpassLine* const* lines, float* x, int frames, int prior, int end, float g) {
    typedef float Lanes __attribute__((vector_size(16)));
    typedef int Stages __attribute__((vector_size(16)));
    constexpr int S = 4 * Vectors;
    alignas(16) float last[S];
    for (int k = 0; k < S; ++k) last[k] = lines[k]->buffer[prior];
    Lanes L[Vectors], O[Vectors];  // each stage's last write and output of the previous step
    std::memcpy(L, last, sizeof L);
    for (int v = 0; v < Vectors; ++v) O[v] = Lanes{0.0f, 0.0f, 0.0f, 0.0f};
    const auto step = [&](int s, auto masked) __attribute__((always_inline)) {
        const float input = s < frames ? x[s] : 0.0f;
#pragma GCC unroll 8
        for (int v = Vectors - 1; v >= 0; --v) {
            const Lanes before = v > 0 ? O[v - 1] : Lanes{0.0f, 0.0f, 0.0f, input};
            const Lanes in = __builtin_shufflevector(before, O[v], 3, 4, 5, 6);
            const Lanes y = L[v] - g * in;
            const Lanes next = in + g * y;
            if constexpr (decltype(masked)::value) {
                // stage k takes sample s - k
                const Stages k = Stages{0, 1, 2, 3} + 4 * v;
                const Stages started = k <= s;
                const Stages running = k > s - frames;
                L[v] = (started & running) ? next : L[v];
            } else {
                L[v] = next;
            }
            O[v] = y;
        }
        if (s >= S - 1) x[s - S + 1] = O[Vectors - 1][3];
    };
    const int steps = frames + S - 1;
    const int head = S - 1 < frames ? S - 1 : frames;
    int s = 0;
    for (; s < head; ++s) step(s, std::true_type{});
    for (; s < frames; ++s) step(s, std::false_type{});
    for (; s < steps; ++s) step(s, std::true_type{});
    std::memcpy(last, L, sizeof L);
    for (int k = 0; k < S; ++k) lines[k]->buffer[end] = last[k];
}

// Most vectors of eight stages that a one-sample allpass chain runs together over longer stretches.
constexpr int kLaneVectors = 7;

// count <= 8 * Q stages of a one-sample allpass chain over frames samples, stage k in lane k / Q of
// vector k % Q. In step s stage k takes sample s - k, so each vector takes the outputs its
// predecessor gave in the previous step in the same lanes, and the first vector takes the last
// one's, one lane on, with sample s in lane 0: the stages' recursions advance together. Each step
// reads only the stage's last write (the neighbour beside it has weight 0), so the stages keep it
// in a lane and store it at slot end after their last step; prior holds each stage's last write
// before the first. Stages without a sample in a step keep their last write; lanes past count
// run on what nothing reads. OutFirst: the last stage lies in vector 0.
template <int Q, bool OutFirst>
[[gnu::always_inline]] inline void unitAPLanes(AllpassLine* const* lines, int count, float* x, int frames, int prior,
                                               int end, float g) {
    typedef float Lanes __attribute__((vector_size(32)));
    typedef int Stages __attribute__((vector_size(32)));
    alignas(32) float last[Q][8];
    for (int v = 0; v < Q; ++v)
        for (int l = 0; l < 8; ++l) {
            const int k = l * Q + v;
            last[v][l] = k < count ? lines[k]->buffer[prior] : 0.0f;
        }
    Lanes L[Q], O[Q];  // each stage's last write and output of the previous step
    std::memcpy(L, last, sizeof L);
    for (int v = 0; v < Q; ++v) O[v] = Lanes{};
    // stage k of lane l in vector v is l * Q + v: behind[v] = s - k in step s, less v
    Stages behind = -Stages{0, 1, 2, 3, 4, 5, 6, 7} * Q;
    const int outVector = (count - 1) % Q;
    const int outLane = (count - 1) / Q;
    Stages isOut[Q];
    for (int v = 0; v < Q; ++v) isOut[v] = Stages{} - (v == outVector ? 1 : 0);
    const auto step = [&](int s, auto started, auto running) __attribute__((always_inline)) {
        const float input = s < frames ? x[s] : 0.0f;
        const Lanes carry = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, input};
        const Lanes first = __builtin_shufflevector(carry, O[Q - 1], 7, 8, 9, 10, 11, 12, 13, 14);
        Lanes pick = Lanes{};
#pragma GCC unroll 8
        for (int v = Q - 1; v >= 0; --v) {
            const Lanes in = v > 0 ? O[v - 1] : first;
            const Lanes y = L[v] - g * in;
            const Lanes next = in + g * y;
            if constexpr (decltype(started)::value || decltype(running)::value) {
                // stage k takes sample s - k = behind - v when 0 <= s - k < frames
                Stages active = behind >= v;
                if constexpr (!decltype(started)::value) active = Stages{} - 1;
                if constexpr (decltype(running)::value) active &= behind < frames + v;
                L[v] = active ? next : L[v];
            } else {
                L[v] = next;
            }
            O[v] = y;
            if constexpr (OutFirst) {
                if (v == 0) pick = y;
            } else {
                pick = isOut[v] ? y : pick;
            }
        }
        if (s >= count - 1) x[s - count + 1] = pick[outLane];
        behind += 1;
    };
    const int steps = frames + count - 1;
    const int head = count - 1 < frames ? count - 1 : frames;
    const int body = count - 1 > frames ? count - 1 : frames;
    int s = 0;
    for (; s < head; ++s) step(s, std::true_type{}, std::false_type{});
    if (frames >= count - 1) {
        for (; s < frames; ++s) step(s, std::false_type{}, std::false_type{});
    } else {
        for (; s < body; ++s) step(s, std::true_type{}, std::true_type{});
    }
    for (; s < steps; ++s) step(s, std::false_type{}, std::true_type{});
    std::memcpy(last, L, sizeof L);
    for (int v = 0; v < Q; ++v)
        for (int l = 0; l < 8; ++l) {
            const int k = l * Q + v;
            if (k < count) lines[k]->buffer[end] = last[v][l];
        }
}

}  // namespace

bool inLockstep(AllpassLine* const* lines, int count, bool positions) {
    if (count <= 0 || lines[0] == nullptr) return false;
    const int length = lines[0]->length;
    const int index = lines[0]->writeIndex;
    if (index < 0 || index >= length) return false;
    for (int k = 0; k < count; ++k) {
        const AllpassLine* line = lines[k];
        if (line == nullptr || line->length != length || line->writeIndex != index) return false;
        if (positions && line->writePosition != static_cast<float>(index)) return false;
    }
    return true;
}

bool positionsAtIndex(const UniCombLine* line) {
    return line->writeIndex >= 0 && line->writeIndex < line->length &&
           line->writePosition == static_cast<float>(line->writeIndex);
}

namespace {

typedef float SIAPLanes __attribute__((vector_size(16)));

// The four columns of the rows a, b, c, d.
[[gnu::always_inline]] inline void siapTranspose(SIAPLanes& a, SIAPLanes& b, SIAPLanes& c, SIAPLanes& d) {
    const SIAPLanes t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const SIAPLanes t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const SIAPLanes t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const SIAPLanes t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// Four samples y through count SIAP stages whose reads r[0..3] and writes are four consecutive
// entries each: each stage's four reads load as one vector, four stages' interpolators run
// together on the transposed loads, and the signal takes the four samples through each stage at
// once, writing them as one vector. The same operations as the stage-by-stage steps.
[[gnu::always_inline]] inline void siapGroupOfFour(float* const* buffers, float* states, int count, const SIAPRead* r,
                                                   float* y, float g) {
    alignas(16) float v[kMaxSIAPChain][4];  // each stage's interpolator outputs of the four samples
    const float a0 = r[0].a, a1 = r[1].a, a2 = r[2].a, a3 = r[3].a;
    const int read = r[0].read;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        SIAPLanes s0, s1, s2, s3;
        std::memcpy(&s0, buffers[i] + read, sizeof s0);
        std::memcpy(&s1, buffers[i + 1] + read, sizeof s1);
        std::memcpy(&s2, buffers[i + 2] + read, sizeof s2);
        std::memcpy(&s3, buffers[i + 3] + read, sizeof s3);
        siapTranspose(s0, s1, s2, s3);  // sample j of the four stages in sj
        SIAPLanes state;
        std::memcpy(&state, states + i, sizeof state);
        SIAPLanes u = s0 + a0 * state;
        SIAPLanes v0 = state - a0 * u;
        state = u;
        u = s1 + a1 * state;
        SIAPLanes v1 = state - a1 * u;
        state = u;
        u = s2 + a2 * state;
        SIAPLanes v2 = state - a2 * u;
        state = u;
        u = s3 + a3 * state;
        SIAPLanes v3 = state - a3 * u;
        std::memcpy(states + i, &u, sizeof u);
        siapTranspose(v0, v1, v2, v3);  // the four samples of stage i + q in vq
        std::memcpy(v[i], &v0, sizeof v0);
        std::memcpy(v[i + 1], &v1, sizeof v1);
        std::memcpy(v[i + 2], &v2, sizeof v2);
        std::memcpy(v[i + 3], &v3, sizeof v3);
    }
    for (; i < count; ++i) {
        const float* const buffer = buffers[i] + read;
        float state = states[i];
        const float as[4] = {a0, a1, a2, a3};
        for (int j = 0; j < 4; ++j) {
            const float u = buffer[j] + as[j] * state;
            v[i][j] = state - as[j] * u;
            state = u;
        }
        states[i] = state;
    }
    const int write = r[0].write;
    SIAPLanes Y;
    std::memcpy(&Y, y, sizeof Y);
    for (i = 0; i < count; ++i) {
        SIAPLanes V;
        std::memcpy(&V, v[i], sizeof V);
        const SIAPLanes W = Y + g * V;
        std::memcpy(buffers[i] + write, &W, sizeof W);
        Y = g * W - V;
    }
    std::memcpy(y, &Y, sizeof Y);
}

// runSIAPChain on at most kMaxSIAPChain lines. In each stretch every stage's interpolator runs
// first, on reads behind the stretch's writes and apart from the signal, so the stages'
// recursions overlap; then the signal passes the stages on all the stretch's samples at once.
[[gnu::always_inline]] inline void siapChainSplit(AllpassLine* const* lines, int count, float* x, int frames, float D, float g) {
    const int length = lines[0]->length;
    typedef float Lanes __attribute__((vector_size(16)));
    float* buffers[kMaxSIAPChain];
    alignas(16) float states[kMaxSIAPChain];
    alignas(16) float v[4][kMaxSIAPChain];  // each stage's interpolator output by sample
    for (int i = 0; i < count; ++i) {
        buffers[i] = lines[i]->buffer;
        states[i] = lines[i]->interpolatorState;
    }
    const int slot = siapStretches(lines[0]->writeIndex, D, length, x, frames,
                                   [&](const SIAPRead* r, float* y, int m) __attribute__((always_inline)) {
        if (m == 4 && r[3].read == r[0].read + 3 && r[3].write == r[0].write + 3) {
            siapGroupOfFour(buffers, states, count, r, y, g);
            return;
        }
        // the interpolators four stages to a vector
        int i = 0;
        for (; i + 4 <= count; i += 4) {
            Lanes state;
            std::memcpy(&state, states + i, sizeof state);
            for (int j = 0; j < m; ++j) {
                const int p = r[j].read;
                const Lanes s = {buffers[i][p], buffers[i + 1][p], buffers[i + 2][p], buffers[i + 3][p]};
                const Lanes u = s + r[j].a * state;
                const Lanes vj = state - r[j].a * u;
                std::memcpy(v[j] + i, &vj, sizeof vj);
                state = u;
            }
            std::memcpy(states + i, &state, sizeof state);
        }
        for (; i < count; ++i) {
            const float* const buffer = buffers[i];
            float state = states[i];
            for (int j = 0; j < m; ++j) {
                const float u = buffer[r[j].read] + r[j].a * state;
                v[j][i] = state - r[j].a * u;
                state = u;
            }
            states[i] = state;
        }
        if (m == 4) {
            float y0 = y[0], y1 = y[1], y2 = y[2], y3 = y[3];
            const int w0 = r[0].write, w1 = r[1].write, w2 = r[2].write, w3 = r[3].write;
            for (i = 0; i < count; ++i) {
                float* const buffer = buffers[i];
                const float v0 = v[0][i], v1 = v[1][i], v2 = v[2][i], v3 = v[3][i];
                const float a0 = y0 + g * v0, a1 = y1 + g * v1, a2 = y2 + g * v2, a3 = y3 + g * v3;
                buffer[w0] = a0, buffer[w1] = a1, buffer[w2] = a2, buffer[w3] = a3;
                y0 = g * a0 - v0, y1 = g * a1 - v1, y2 = g * a2 - v2, y3 = g * a3 - v3;
            }
            y[0] = y0, y[1] = y1, y[2] = y2, y[3] = y3;
        } else {
            for (i = 0; i < count; ++i) {
                for (int j = 0; j < m; ++j) {
                    const float w = y[j] + g * v[j][i];
                    buffers[i][r[j].write] = w;
                    y[j] = g * w - v[j][i];
                }
            }
        }
    });
    for (int i = 0; i < count; ++i) {
        lines[i]->interpolatorState = states[i];
        lines[i]->writeIndex = slot;
    }
}

}  // namespace

PLAT_WIDE_VECTOR_CLONES
void runSIAPChain(AllpassLine* const* lines, int count, float* x, int frames, float delaySamples, float g) {
    if (count <= 0 || frames <= 0) return;
    const int length = lines[0]->length;
    if (count <= kMaxSIAPChain) {
        siapChainSplit(lines, count, x, frames, delayline::clampDelay(delaySamples, length), g);
        return;
    }
    const float D = delayline::clampDelay(delaySamples, length);
    const int slot = siapStretches(lines[0]->writeIndex, D, length, x, frames,
                                   [&](const SIAPRead* r, float* y, int m) __attribute__((always_inline)) {
        if (m == 4) {
            for (int i = 0; i < count; ++i) siapStage<4>(lines[i], y, r, 4, g);
        } else {
            for (int i = 0; i < count; ++i) siapStage<0>(lines[i], y, r, m, g);
        }
    });
    for (int i = 0; i < count; ++i) lines[i]->writeIndex = slot;
}

PLAT_WIDE_VECTOR_CLONES
void runUnitAPChain(AllpassLine* const* lines, int count, float* x, int frames, float g) {
    if (count <= 0 || frames <= 0) return;
    const int length = lines[0]->length;
    const int first = lines[0]->writeIndex;
    const int prior = first > 0 ? first - 1 : length - 1;
    const int end = (first + (frames - 1) % length) % length;
    if (frames < kShortStretch) {
        constexpr int kBand = 4 * kBandVectors;
        int i = 0;
        for (; i + kBand <= count; i += kBand) unitAPBand<kBandVectors>(lines + i, x, frames, prior, end, g);
        for (; i + 2 <= count; i += 2) unitAPGroup<2>(lines + i, x, frames, prior, end, g);
        for (; i < count; ++i) unitAPGroup<1>(lines + i, x, frames, prior, end, g);
    } else {
        for (int i = 0; i < count; i += 8 * kLaneVectors) {
            const int n = count - i < 8 * kLaneVectors ? count - i : 8 * kLaneVectors;
            AllpassLine* const* const band = lines + i;
            // the spring's 50 stages end in vector 0 of seven
            if ((n - 1) % kLaneVectors == 0 && n > 8 * (kLaneVectors - 1)) {
                unitAPLanes<kLaneVectors, true>(band, n, x, frames, prior, end, g);
                continue;
            }
            switch ((n + 7) / 8) {
                case 1: unitAPLanes<1, false>(band, n, x, frames, prior, end, g); break;
                case 2: unitAPLanes<2, false>(band, n, x, frames, prior, end, g); break;
                case 3: unitAPLanes<3, false>(band, n, x, frames, prior, end, g); break;
                case 4: unitAPLanes<4, false>(band, n, x, frames, prior, end, g); break;
                case 5: unitAPLanes<5, false>(band, n, x, frames, prior, end, g); break;
                case 6: unitAPLanes<6, false>(band, n, x, frames, prior, end, g); break;
                default: unitAPLanes<7, false>(band, n, x, frames, prior, end, g); break;
            }
        }
    }
    const int next = end < length - 1 ? end + 1 : 0;
    for (int i = 0; i < count; ++i) {
        lines[i]->writeIndex = next;
        lines[i]->writePosition = static_cast<float>(next);
    }
}

namespace {

// runUniComb's linear read D samples behind write slot base of a line whose write position equals
// its write index: the position in double, never past the line once wrapped.
inline float uniCombRead(const float* buffer, int length, int base, float D) {
    double p = static_cast<double>(base) - static_cast<double>(delayline::clampDelay(D, length));
    if (p < 0.0) p += length;
    const int i = static_cast<int>(p);
    const double f = p - i;
    const float c = buffer[i];
    const float n = delayline::neighbourShort(buffer, i, length);
    return static_cast<float>(c + f * (n - c));
}

// The positions of uniCombRead for the write slots base, base + 1, ... of a run of m <= kRun
// frames. True when neither the slots nor the reads wrap and the reads step one entry a frame (the
// delays move by less than a sample a frame): frame k then reads entry first + k and the one after
// at fraction f[k], the same arithmetic as uniCombRead.
[[gnu::always_inline]] inline bool steppedReads(int length, int base, const float* D, int m, double* f, int& first) {
    if (m <= 0 || base + m > length) return false;
    const float longest = static_cast<float>(length);
    first = static_cast<int>(static_cast<double>(base) - static_cast<double>(delayline::clampDelay(D[0], length)));
    int off = 0;
    for (int k = 0; k < m; ++k) {
        // clampDelay as selects, so that the loop vectorises
        float d = D[k] >= 0.0f ? D[k] : 0.0f;
        d = d <= longest ? d : longest;
        const double p = static_cast<double>(base + k) - static_cast<double>(d);
        off |= !(p >= 0.0) | (static_cast<int>(p) != first + k);
        f[k] = p - static_cast<double>(first + k);
    }
    // neighbours buffer[i + 1] stay inside the line (no wrap quirk) up to i = length - 3
    return off == 0 && first >= 0 && first + m - 1 <= length - 3;
}

}  // namespace

PLAT_WIDE_VECTOR_CLONES
void runSaturatingUniCombArguments(UniCombLine* line, const float* x, const float* D, int frames, float blend,
                                   float feedback, float feedForward, float* out) {
    const int length = line->length;
    float* const buffer = line->buffer;
    int base = line->writeIndex;
    double f[kRun];
    int first = 0;
    // reads wholly behind the run's writes take the old entries before any write
    if (frames <= kRun && steppedReads(length, base, D, frames, f, first) && base - first > frames) {
        const float* const c = buffer + first;
        float w[kRun];
        for (int k = 0; k < frames; ++k) {
            const float d = static_cast<float>(c[k] + f[k] * (c[k + 1] - c[k]));
            w[k] = static_cast<float>(0.95 * x[k] + feedback * d);
            out[k] = feedForward * d + blend * w[k];
        }
        std::memcpy(buffer + base, w, static_cast<std::size_t>(frames) * sizeof(float));
        base = delayline::nextSlot(base + frames - 1, length);
    } else {
        for (int k = 0; k < frames; ++k) {
            const float d = uniCombRead(buffer, length, base, D[k]);
            const float w = static_cast<float>(0.95 * x[k] + feedback * d);
            out[k] = feedForward * d + blend * w;
            buffer[base] = w;
            base = delayline::nextSlot(base, length);
        }
    }
    line->writeIndex = base;
    line->writePosition = static_cast<float>(base);
}

PLAT_WIDE_VECTOR_CLONES
void readUniCombRun(const UniCombLine* line, const float* D, int frames, float* out) {
    const int length = line->length;
    const float* const buffer = line->buffer;
    int base = line->writeIndex;
    double f[kRun];
    int first = 0;
    if (frames <= kRun && steppedReads(length, base, D, frames, f, first)) {
        const float* const c = buffer + first;
        for (int k = 0; k < frames; ++k) out[k] = static_cast<float>(c[k] + f[k] * (c[k + 1] - c[k]));
        return;
    }
    for (int k = 0; k < frames; ++k) {
        out[k] = uniCombRead(buffer, length, base, D[k]);
        base = delayline::nextSlot(base, length);
    }
}

PLAT_WIDE_VECTOR_CLONES
void writeSaturatingUniCombRun(UniCombLine* line, const float* x, const float* d, int frames) {
    const int length = line->length;
    float* const buffer = line->buffer;
    int base = line->writeIndex;
    int k = 0;
    while (k < frames) {
        const int run = frames - k < length - base ? frames - k : length - base;
        for (int j = 0; j < run; ++j) {
            const float noFeedback = 0.0f * d[k + j];
            buffer[base + j] = static_cast<float>(0.95 * x[k + j] + noFeedback);
        }
        k += run;
        base += run;
        if (base >= length) base -= length;
    }
    line->writeIndex = base;
    line->writePosition = static_cast<float>(base);
}

PLAT_WIDE_VECTOR_CLONES
void tanhRun(float* x, int frames) {
    for (int k = 0; k < frames; ++k) x[k] = plat::tanhFloat(x[k]);
}

PLAT_WIDE_VECTOR_CLONES
void halfbandRun(FIRState* record, const float* x, float* y, int frames) {
    const int L = record != nullptr ? record->length : 0;
    if (L < 1 || L > kMaxFIRLength || record->history == nullptr || record->coefficients == nullptr) {
        for (int k = 0; k < frames; ++k) y[k] = halfband(record, 1, x[k]);
        return;
    }
    typedef float Lanes __attribute__((vector_size(32)));
    const float* const c = record->coefficients;
    float* const history = record->history;
    int p = record->position >= 0 && record->position < L ? record->position : 0;
    // the L - 1 previous inputs, oldest first, then the new ones
    float X[kMaxFIRLength - 1 + kRun];
    for (int i = 0; i < L - 1; ++i) {
        int s = p + 1 + i;
        if (s >= L) s -= L;
        X[i] = history[s];
    }
    for (int start = 0; start < frames; start += kRun) {
        const int n = frames - start < kRun ? frames - start : kRun;
        std::memcpy(X + L - 1, x + start, static_cast<std::size_t>(n) * sizeof(float));
        // each output sums from the oldest tap to the newest, as the circular step does
        int k = 0;
        for (; k + 32 <= n; k += 32) {
            Lanes acc0 = {}, acc1 = {}, acc2 = {}, acc3 = {};
            for (int j = L - 1; j >= 0; --j) {
                const float* const in = X + L - 1 + k - j;
                Lanes v0, v1, v2, v3;
                std::memcpy(&v0, in, sizeof v0);
                std::memcpy(&v1, in + 8, sizeof v1);
                std::memcpy(&v2, in + 16, sizeof v2);
                std::memcpy(&v3, in + 24, sizeof v3);
                acc0 += c[j] * v0;
                acc1 += c[j] * v1;
                acc2 += c[j] * v2;
                acc3 += c[j] * v3;
            }
            std::memcpy(y + start + k, &acc0, sizeof acc0);
            std::memcpy(y + start + k + 8, &acc1, sizeof acc1);
            std::memcpy(y + start + k + 16, &acc2, sizeof acc2);
            std::memcpy(y + start + k + 24, &acc3, sizeof acc3);
        }
        for (; k + 8 <= n; k += 8) {
            Lanes acc = {};
            for (int j = L - 1; j >= 0; --j) {
                Lanes v;
                std::memcpy(&v, X + L - 1 + k - j, sizeof v);
                acc += c[j] * v;
            }
            std::memcpy(y + start + k, &acc, sizeof acc);
        }
        for (; k < n; ++k) {
            float acc = 0.0f;
            for (int j = L - 1; j >= 0; --j) acc += c[j] * X[L - 1 + k - j];
            y[start + k] = acc;
        }
        for (k = 0; k < n; ++k) {
            history[p] = x[start + k];
            if (++p == L) p = 0;
        }
        std::memmove(X, X + n, static_cast<std::size_t>(L - 1) * sizeof(float));
    }
    record->position = p;
}

void foldPairs(const float* coefficients, int length, float* onFirst, float* onSecond) {
    // c[j] meets the input j frames back; an index past either end adds nothing
    const auto c = [&](int j) { return j >= 0 && j < length ? coefficients[j] : 0.0f; };
    for (int q = 0; q < pairTaps(length); ++q) {
        const float first = c(length - 1 - 2 * q) + c(length - 2 - 2 * q);
        const float second = q == 0 ? c(length - 1) : c(length - 2 * q) + c(length - 1 - 2 * q);
        onFirst[2 * q] = onSecond[2 * q + 1] = first;
        onFirst[2 * q + 1] = onSecond[2 * q] = second;
    }
}

namespace {

// halfbandPairsRun over at most kRun frames.
[[gnu::always_inline]] inline void halfbandPairsStretch(FIRState* record, const float* onFirst, const float* onSecond,
                                                       const float* x, float* y, int frames, int parity) {
    typedef float Lanes __attribute__((vector_size(32)));
    typedef int Mask __attribute__((vector_size(32)));
    const int L = record->length;
    float* const history = record->history;
    const int p = record->position >= 0 && record->position < L ? record->position : 0;
    // the L - 1 previous inputs, oldest first, then the new ones, and a copy of the newest past them
    // for the second of its pair, which may be still to come
    float X[kMaxFIRLength + kRun + 8];
    std::memcpy(X, history + p + 1, static_cast<std::size_t>(L - 1 - p) * sizeof(float));
    std::memcpy(X + L - 1 - p, history, static_cast<std::size_t>(p) * sizeof(float));
    std::memcpy(X + L - 1, x, static_cast<std::size_t>(frames) * sizeof(float));
    const int total = L - 1 + frames;
    for (int i = total; i < total + 8; ++i) X[i] = X[total - 1];
    // X[i] is the first of a pair for i + s even; X[0] may be a second whose first has left the history
    const int s = (parity + L - 1) & 1;
    // x comes in pairs; a frame whose window meets a first frame of the history with a different second
    // (the filter fed otherwise before, or the alignment moved) takes the full filter: the frames up to
    // the newest such first
    const Mask onFirsts = s == 0 ? Mask{-1, 0, -1, 0, -1, 0, -1, 0} : Mask{0, -1, 0, -1, 0, -1, 0, -1};
    Mask differ = {};
    for (int i = 0; i < L - 1; i += 8) {
        Lanes a, b;
        std::memcpy(&a, X + i, sizeof a);
        std::memcpy(&b, X + i + 1, sizeof b);
        differ |= (a != b) & onFirsts;
    }
    int full = 0;
    if (((differ[0] | differ[1]) | (differ[2] | differ[3])) | ((differ[4] | differ[5]) | (differ[6] | differ[7]))) {
        for (int i = s; i < L - 1; i += 2)
            if (X[i] != X[i + 1]) full = i + 1;
    }
    const float* const h = record->coefficients;
    int n = 0;
    for (; n < full && n < frames; ++n) {
        float acc = 0.0f;
        for (int j = L - 1; j >= 0; --j) acc += h[j] * X[n + L - 1 - j];
        y[n] = acc;
    }
    // frame n's window starts at X[n]: on a pair's first frame for n + s even, else on its second.
    // Either way X[n + 2q] holds the value of the q-th pair the window meets.
    typedef double Pairs __attribute__((vector_size(32)));
    const int taps = pairTaps(L);
    for (; n + 8 <= frames; n += 8) {
        const float* const c = ((n + s) & 1) == 0 ? onFirst : onSecond;
        Lanes acc = {};
        for (int q = 0; q < taps; ++q) {
            // the two sums, repeated across the lanes
            double two;
            std::memcpy(&two, c + 2 * q, sizeof two);
            const Pairs pairs = {two, two, two, two};
            Lanes f, v;
            std::memcpy(&f, &pairs, sizeof f);
            std::memcpy(&v, X + n + 2 * q, sizeof v);
            acc += f * v;
        }
        std::memcpy(y + n, &acc, sizeof acc);
    }
    for (; n < frames; ++n) {
        const float* const c = ((n + s) & 1) == 0 ? onFirst : onSecond;
        float acc = 0.0f;
        for (int q = 0; q < taps; ++q) acc += c[2 * q] * X[n + 2 * q];
        y[n] = acc;
    }
    // the history as the steps leave it: the last L inputs stored, in two straight runs
    const int kept = frames < L ? frames : L;
    int w = (p + frames - kept) % L;
    const int run = L - w < kept ? L - w : kept;
    std::memcpy(history + w, x + frames - kept, static_cast<std::size_t>(run) * sizeof(float));
    std::memcpy(history, x + frames - kept + run, static_cast<std::size_t>(kept - run) * sizeof(float));
    w += kept;
    record->position = w >= L ? w - L : w;
}

}  // namespace

PLAT_WIDE_VECTOR_CLONES
void halfbandPairsRun(FIRState* record, const float* onFirst, const float* onSecond, const float* x, float* y,
                      int frames, int parity) {
    const int L = record != nullptr ? record->length : 0;
    if (L < 1 || L > kMaxFIRLength || record->history == nullptr || record->coefficients == nullptr) {
        halfbandRun(record, x, y, frames);
        return;
    }
    for (int start = 0; start < frames; start += kRun) {
        const int n = frames - start < kRun ? frames - start : kRun;
        halfbandPairsStretch(record, onFirst, onSecond, x + start, y + start, n, (parity + start) & 1);
    }
}

}  // namespace springrun
