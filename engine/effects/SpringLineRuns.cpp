// The chains advance stage by stage over short stretches: a stage's recursion runs alongside the
// next stage's, so the serial allpasses no longer wait on one another sample by sample.
#include "engine/effects/SpringLineRuns.h"

#include "engine/effects/DelayLineIndex.h"
#include "platform/dsp/FastMath.h"

#include <cstring>

namespace springrun {

namespace {

// Samples worked out together in one pass of a chain.
constexpr int kRun = 64;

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

// count samples of one SIAP stage: reads never reach a slot written in the same call.
template <int Count>
inline void siapStage(AllpassLine* line, float* x, const SIAPRead* r, int count, float g) {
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

// Stages first to first + Group - 1 of a one-sample allpass chain over frames samples: in the step
// of sample n stage j takes sample n - j, so the Group recursions advance together. slots[n] is
// sample n's write slot; before the first, every stage's last write sits at slot prior.
template <int Group>
void unitAPGroup(AllpassLine* const* lines, float* x, int frames, const int* slots, int prior, float g) {
    float* buffer[Group];
    float last[Group];  // each stage's last write: what its next step reads
    float out[Group];   // each stage's output of the previous step
    for (int j = 0; j < Group; ++j) {
        buffer[j] = lines[j]->buffer;
        last[j] = buffer[j][prior];
        out[j] = 0.0f;
    }
    const auto step = [&](int j, int n) {
        const float in = j == 0 ? x[n] : out[j - 1];
        const float y = last[j] - g * in;
        const float w = in + g * y;
        buffer[j][slots[n]] = w;
        last[j] = w;
        out[j] = y;
        if (j == Group - 1) x[n] = y;
    };
    const int steps = frames + Group - 1;
    const int full = frames;  // steps Group - 1 to frames - 1 run every stage
    int s = 0;
    for (; s < Group - 1 && s < steps; ++s)
        for (int j = Group - 1; j >= 0; --j)
            if (s - j >= 0 && s - j < frames) step(j, s - j);
    for (; s < full; ++s) {
#pragma GCC unroll 16
        for (int j = Group - 1; j >= 0; --j) step(j, s - j);
    }
    for (; s < steps; ++s)
        for (int j = Group - 1; j >= 0; --j)
            if (s - j >= 0 && s - j < frames) step(j, s - j);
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

void runSIAPChain(AllpassLine* const* lines, int count, float* x, int frames, float delaySamples, float g) {
    if (count <= 0 || frames <= 0) return;
    const int length = lines[0]->length;
    const float D = delayline::clampDelay(delaySamples, length);
    int slot = lines[0]->writeIndex;
    SIAPRead reads[kRun];
    for (int start = 0; start < frames; start += kRun) {
        const int n = frames - start < kRun ? frames - start : kRun;
        for (int k = 0; k < n; ++k) {
            reads[k] = siapRead(slot, D, length);
            slot = slot < length - 1 ? slot + 1 : 0;
        }
        // stretches of at most four samples whose reads lie behind every write of the stretch
        int k = 0;
        while (k < n) {
            int m = 1;
            while (m < 4 && k + m < n && reads[k + m].back > m) ++m;
            float* const y = x + start + k;
            if (m == 4) {
                for (int i = 0; i < count; ++i) siapStage<4>(lines[i], y, reads + k, 4, g);
            } else {
                for (int i = 0; i < count; ++i) siapStage<0>(lines[i], y, reads + k, m, g);
            }
            k += m;
        }
    }
    for (int i = 0; i < count; ++i) lines[i]->writeIndex = slot;
}

void runUnitAPChain(AllpassLine* const* lines, int count, float* x, int frames, float g) {
    if (count <= 0 || frames <= 0) return;
    constexpr int kGroup = 5;
    const int length = lines[0]->length;
    int slot = lines[0]->writeIndex;
    int slots[kRun];
    for (int start = 0; start < frames; start += kRun) {
        const int n = frames - start < kRun ? frames - start : kRun;
        const int prior = slot > 0 ? slot - 1 : length - 1;
        for (int k = 0; k < n; ++k) {
            slots[k] = slot;
            slot = slot < length - 1 ? slot + 1 : 0;
        }
        int i = 0;
        for (; i + kGroup <= count; i += kGroup) unitAPGroup<kGroup>(lines + i, x + start, n, slots, prior, g);
        for (; i < count; ++i) unitAPGroup<1>(lines + i, x + start, n, slots, prior, g);
    }
    for (int i = 0; i < count; ++i) {
        lines[i]->writeIndex = slot;
        lines[i]->writePosition = static_cast<float>(slot);
    }
}

void runSaturatingUniCombArguments(UniCombLine* line, const float* x, const float* D, int frames, float blend,
                                   float feedback, float feedForward, float* out) {
    const int length = line->length;
    float* const buffer = line->buffer;
    for (int k = 0; k < frames; ++k) {
        const float delay = delayline::clampDelay(D[k], length);
        const int base = static_cast<int>(line->writePosition);
        double p = static_cast<double>(base) - static_cast<double>(delay);
        if (p < 0.0) p += length;
        if (p > length) p = length - 2;
        p = delayline::wrapOnce(p, length);
        const float d = delayline::readLinear(buffer, p, length);
        const float w = static_cast<float>(0.95 * x[k] + feedback * d);
        out[k] = feedForward * d + blend * w;
        buffer[base] = w;
        delayline::advanceWriteIndex(line);
        line->writePosition = delayline::nextWritePosition(line->writePosition, 1.0f, length);
    }
}

void readUniCombRun(const UniCombLine* line, const float* D, int frames, float* out) {
    const int length = line->length;
    const float* const buffer = line->buffer;
    float position = line->writePosition;
    for (int k = 0; k < frames; ++k) {
        const float delay = delayline::clampDelay(D[k], length);
        const int base = static_cast<int>(position);
        double p = static_cast<double>(base) - static_cast<double>(delay);
        if (p < 0.0) p += length;
        if (p > length) p = length - 2;
        p = delayline::wrapOnce(p, length);
        out[k] = delayline::readLinear(buffer, p, length);
        position = delayline::nextWritePosition(position, 1.0f, length);
    }
}

void writeSaturatingUniCombRun(UniCombLine* line, const float* x, const float* d, int frames) {
    const int length = line->length;
    float* const buffer = line->buffer;
    for (int k = 0; k < frames; ++k) {
        const float noFeedback = 0.0f * d[k];
        buffer[static_cast<int>(line->writePosition)] = static_cast<float>(0.95 * x[k] + noFeedback);
        delayline::advanceWriteIndex(line);
        line->writePosition = delayline::nextWritePosition(line->writePosition, 1.0f, length);
    }
}

void tanhRun(float* x, int frames) {
    for (int k = 0; k < frames; ++k) x[k] = plat::tanhFloat(x[k]);
}

void halfbandRun(FIRState* record, const float* x, float* y, int frames) {
    const int L = record != nullptr ? record->length : 0;
    if (L < 1 || L > kMaxFIRLength || record->history == nullptr || record->coefficients == nullptr) {
        for (int k = 0; k < frames; ++k) y[k] = halfband(record, 1, x[k]);
        return;
    }
    typedef float Lanes __attribute__((vector_size(16)));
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
        for (; k + 4 <= n; k += 4) {
            Lanes acc = {0.0f, 0.0f, 0.0f, 0.0f};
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

}  // namespace springrun
