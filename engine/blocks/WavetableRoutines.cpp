/*
 * Renders a wavetable oscillator one sample at a time and adds sine partials to 16-bit tables.
 * initWTOsc must succeed before runWTOsc gives sound, and its buffer starts silent, so the caller
 * fills it. Between calls the record carries the phases, which one helper folds back into the
 * table. The partial adder shares no state with the oscillator.
 */
#include "engine/blocks/WavetableRoutines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr long kMaxBufferBytes = 1L << 30;

// [0, length) by floor; a non-finite phase restarts at 0.
double wavetableRoutinesWrapPhase(double p, double length) {
    if (p >= 0.0 && p < length) return p;
    if (!std::isfinite(p)) return 0.0;
    // With length 600, a phase of -1.5 gives floor -1 and wraps to 598.5. A tiny negative such as
    // -1e-20 rounds up to exactly 600, which the last test turns into 0.
    p -= std::floor(p / length) * length;
    return p >= 0.0 && p < length ? p : 0.0;
}

}  // namespace

extern "C" {

int initWTOsc(WTOscState* state, int length, int subtables, int tables, int bytesPerSample) {
    if (!state) return 0;
    releaseWTOsc(state);
    if (length < 1 || subtables < 1 || tables < 1 || bytesPerSample < 1) return 0;
    const long bytes = static_cast<long>(bytesPerSample) * length * subtables * tables;
    if (bytes / bytesPerSample / length / subtables != tables || bytes > kMaxBufferBytes) return 0;
    // at least one float per entry, so runWTOsc's float reads stay inside for any byte size
    const long floats = std::max(bytes / static_cast<long>(sizeof(float)), bytes / bytesPerSample);
    auto* buffer = static_cast<float*>(std::calloc(static_cast<std::size_t>(floats), sizeof(float)));
    if (!buffer) return 0;
    state->frequency = 440.0f;
    state->level = 0.0f;
    state->currentSubtable = 1;
    state->subtables = subtables;
    state->length = length;
    state->phase = 0.0;
    state->secondPhase = 0.0;
    state->sampleBuffer = buffer;
    state->tables = tables;
    // Fits an int because the byte cap above already bounds the larger product.
    state->lengthTimesSubtables = length * subtables;
    state->tableIndex = 0.0f;
    state->lastOutput = 0.0f;
    return 1;
}

void releaseWTOsc(WTOscState* state) {
    if (!state) return;
    // Freeing null does nothing, so releasing an empty record again is harmless.
    std::free(state->sampleBuffer);
    *state = WTOscState{};
}

float runWTOsc(WTOscState* state, float x, float, float, float, float sampleRate) {
    if (!state || !state->sampleBuffer || state->length < 1) return 0.0f;
    const int length = state->length;
    const double sr = sampleRate;

    // Subtable s starts where the step in entries per sample, x * length / sr, reaches 0.9 *
    // 1.44^s. At 440 Hz, 44100 Hz and length 600 the step is about 5.99, which gives s = 5.
    const double s = std::floor((std::log(static_cast<double>(x)) - std::log(0.9) - std::log(sr / length)) /
                                std::log(1.44));
    state->currentSubtable = std::isfinite(s) && s > 0.0 ? static_cast<int>(std::fmin(s, state->subtables - 1)) : 0;

    // the buffer holds at least length * subtables * tables floats; a table is read only when
    // all of its entries lie inside
    const long floats = static_cast<long>(length) * state->subtables * state->tables;
    // Table 0 fits whatever the sizes, so the search below ends there at worst. With 600 * 52 * 3
    // = 93600 floats, index 3 would need 94200 and drops to 2.
    long table = std::isfinite(state->tableIndex) && state->tableIndex > 0.0f ? static_cast<long>(state->tableIndex) : 0;
    while (table > 0 && table * kWTOscTableStride + length > floats) --table;
    const float* t = state->sampleBuffer + table * kWTOscTableStride;

    // Wrapped again before the read, since the caller can change the phase or length between calls
    // and i must index inside the table.
    state->phase = wavetableRoutinesWrapPhase(state->phase, length);
    const int i = static_cast<int>(state->phase);
    const int j = i + 1 < length ? i + 1 : 0;
    const float f = static_cast<float>(state->phase - i);
    const float y = t[i] + f * (t[j] - t[i]);

    const double inc = length * static_cast<double>(x) / sr;
    state->phase = wavetableRoutinesWrapPhase(state->phase + inc, length);
    state->secondPhase = wavetableRoutinesWrapPhase(state->secondPhase + 0.5 * inc, length);
    state->frequency = x;
    state->lastOutput = y;
    return y;
}

void fourierTableInt16AddHarmonics(int harmonics, const float* amplitudes, int length, short* table, float phase) {
    if (!table || length < 1) return;
    constexpr double kTwoPi = 6.283185307179586;
    for (int k = 1; k <= harmonics; ++k) {
        const double a = amplitudes ? amplitudes[k - 1] : 1.0;
        for (int i = 0; i < length; ++i) {
            // Truncation and clipping happen after each partial, so order matters: 100 plus a
            // full-scale peak stays at 32767, and later partials subtract from that. A NaN sum
            // leaves the entry unchanged.
            const double v = std::trunc(a * std::sin(k * kTwoPi * i / length + kTwoPi * phase) * 32767.0 + table[i]);
            // saturates where the plain conversion would wrap round to the other sign
            table[i] = static_cast<short>(std::isnan(v) ? table[i] : std::fmax(-32768.0, std::fmin(32767.0, v)));
        }
    }
}

}  // extern "C"
